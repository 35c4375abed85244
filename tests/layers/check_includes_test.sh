#!/usr/bin/env bash
# The build's include check refuses every spelling that climbs out of a
# folder and lets every plain one through, each planted alone in a tree of
# its own beside a clean file.
set -euo pipefail
check="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

refused=(
    '#include "../filelist/filelist.h"'
    '#include <../filelist/filelist.h>'
    '#include "screen/../filelist/filelist.h"'
    '#include "../../tree/filelist/filelist.h"'
    '#include ".."'
    '#include "/usr/include/stdio.h"'
    '  #  include   "../filelist/filelist.h"'
    '#/* a comment */include "../filelist/filelist.h"'
    '#include_next "../filelist/filelist.h"'
    '#import "../filelist/filelist.h"'
    '#include UPWARD_HEADER'
    '#include \'
)
allowed=(
    '#include "screen/screen.h"'
    '#include <string>'
    '#include "keyboard.h"  // not "../keyboard.h"'
    '#include "..name.h"'
    '#include "name..h"'
    '#if 0 // #include "../filelist/filelist.h" in a comment'
    '#includes_nothing "../x.h"'
)

status=0
case_number=0
plant() {
    case_number=$((case_number + 1))
    local tree="$scratch/$case_number"
    mkdir -p "$tree/screen" "$tree/state"
    printf '#include <vector>\n#include "state/state.h"\n' > "$tree/state/state.cpp"
    printf '// keys\n%s\nint x;\n' "$1" > "$tree/screen/keyboard.cpp"
    "$check" "$tree" screen state --stamp "$tree/stamp" > "$tree/out" 2>&1
}
for line in "${refused[@]}"; do
    if plant "$line"; then
        echo "passed, but climbs out: $line"; status=1
    elif ! grep -qF "screen/keyboard.cpp:2:" "$scratch/$case_number/out"; then
        echo "refused without naming the file and line: $line"; cat "$scratch/$case_number/out"; status=1
    elif [ -e "$scratch/$case_number/stamp" ]; then
        echo "refused, yet stamped: $line"; status=1
    fi
done
for line in "${allowed[@]}"; do
    if ! plant "$line"; then
        echo "refused a plain include: $line"; cat "$scratch/$case_number/out"; status=1
    elif [ ! -e "$scratch/$case_number/stamp" ]; then
        echo "passed, but not stamped: $line"; status=1
    fi
done
# A header is checked as a source is, in a folder below a folder too.
plant '#include "keyboard.h"'
mkdir -p "$scratch/$case_number/screen/deep"
printf '#include "../../state/state.h"\n' > "$scratch/$case_number/screen/deep/frame.h"
if "$check" "$scratch/$case_number" screen state > "$scratch/out" 2>&1 ||
   ! grep -qF "screen/deep/frame.h:1:" "$scratch/out"; then
    echo "a header in a folder below passed:"; cat "$scratch/out"; status=1
fi
exit $status
