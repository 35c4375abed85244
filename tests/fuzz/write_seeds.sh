#!/usr/bin/env bash
# Writes the fuzzers' seed corpus (committed under corpus/). Each seed's first
# byte picks the command line (fuzz_fixture.cpp, wordsFor: source + 5 * target
# + 20 * action), the rest are keys. For the key fuzzer a printable byte is
# its character's key and control bytes are special keys: 01 F1, 02 F2,
# 03 F3, 04 F4, 05 F10, 06 Shift-F1, 0A Alt-F1, 0B Up, 0C Down, 0D Enter,
# 0E Left, 0F Right, 10 Home, 11 End, 14 Ins, 15 Del, 1B Esc; a byte with its
# top bit set is typed ahead, after as many polls as 7F n last said. The
# terminal-byte fuzzer takes what a terminal sends, FE marking a pause.
# tests/fuzz_seeds_test.cpp replays every seed and checks that it
# reaches what its name says.
set -euo pipefail
corpus="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/corpus"
keys="$corpus/keys_fuzzer"
bytes="$corpus/terminal_bytes_fuzzer"
mkdir -p "$keys" "$bytes"
seed() { printf "$2" >"$1"; }

# Selectors: 00 the menu, \x14 /C, \x15 *.* /C, \x1a *.* C:\OUT /C,
# $ *.* . /C, . *.* C:\OUT /M, = *.* /P, Q *.* /D, R SUB\*.TXT /D,
# S c:\work\*.t* /D, T nothing.* /D, d /E, x /x.
seed "$keys/copy_marked"        '\x1ax\x03mm\r'
seed "$keys/copy_typed_target"  '\x15x\\OUT\r*\r'
seed "$keys/copy_stopped"       '\x1ax*\r\x7f\x03\xf1'
seed "$keys/copy_same_path"     '$x*\rk'
seed "$keys/copy_create_fails"  '\x15x\\NOWHERE\r*\r'
seed "$keys/move_all"           '.x*\ry'
seed "$keys/move_refused"       '.x*\rn'
seed "$keys/delete_sub"         'Rx*\ry'
seed "$keys/delete_read_only"   'Sx*\ry'
seed "$keys/print_all"          '=x*\r\r'
seed "$keys/print_stopped"      '=x*\r\r\x7f\x01\xf1'
seed "$keys/menu_copy"          '\x00xc\r\\OUT\r*\r'
seed "$keys/menu_help"          '\x80x\x01k\x0ak\x06k\x0c\x0c \x0b\x10\r\x01k\x1b'
seed "$keys/menu_f10"           '\x00x\x05'
seed "$keys/catalogue"          '\x00\x01k\x1b'
seed "$keys/edit_mode"          '\x14x\x02\x0f\x0f\x0f\x15\x14W\x0e\x10\r\\OUT\r*\r'
seed "$keys/list_keys"          'Qx\x01k\x03\x04a\x0c\x11\x10\x0e\x0f\x0b\x02k=* \x08\x1b'
seed "$keys/no_match"           'Tx'
seed "$keys/exit_option"        'dx'
seed "$keys/invalid_option"     'xk'

seed "$bytes/copy_sorted"       '\x1ax\x1bORmm\r'
seed "$bytes/menu_move"         '\x00xm\r\\OUT\r*\ry'
seed "$bytes/menu_help_keys"    '\x00x\x1bOPk\x1b[1;3Pk\x1b[1;2Pk\x1b[B\x1b[B\x1b[A\x1b[H\x1b\xfe'
seed "$bytes/edit_mode"         '\x14x\x1bOQ\x1b[C\x1b[C\x1b[C\x1b[3~\x1b[2~W\x1b[D\x1b[H\r\\OUT\r*\r'
seed "$bytes/delete_all"        'Rx*\ry'
seed "$bytes/print_all"         '=x*\r\r'
seed "$bytes/menu_f10"          '\x00x\x1b[21~'
seed "$bytes/list_keys"         'Qx\x1bOPk\x1bOR\x1bOSa\x1b[B\x1b[F\x1b[H\x1bOQk=* \x7f\x1b\xfe'
seed "$bytes/other_terminals"   '\x00\x1b[1;5P\xfe\x1b[[A \x1b[25~ \x1b[21~'
