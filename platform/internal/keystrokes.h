// Keystroke words of the PC keyboard (scan code high, character low), as
// readKey gives them and the consoles make them. Not the program's KeyCodes
// (key:: in screen/keyboard.h), which drop the scan code of a key that gives
// a character: keystroke::enter is 1C0Dh, key::enter is 000Dh.
#pragma once

#include <cstdint>

namespace tallix {

namespace keystroke {
constexpr std::uint16_t enter = 0x1C0D;
constexpr std::uint16_t escape = 0x011B;
constexpr std::uint16_t backspace = 0x0E08;
constexpr std::uint16_t tab = 0x0F09;
constexpr std::uint16_t backTab = 0x0F00;
constexpr std::uint16_t space = 0x3920;
constexpr std::uint16_t f1 = 0x3B00, f2 = 0x3C00, f3 = 0x3D00, f4 = 0x3E00, f5 = 0x3F00;
constexpr std::uint16_t f6 = 0x4000, f7 = 0x4100, f8 = 0x4200, f9 = 0x4300, f10 = 0x4400;
constexpr std::uint16_t f11 = 0x8500, f12 = 0x8600;
constexpr std::uint16_t shiftF1 = 0x5400, ctrlF1 = 0x5E00, altF1 = 0x6800;
constexpr std::uint16_t home = 0x4700, up = 0x4800, pageUp = 0x4900, left = 0x4B00;
constexpr std::uint16_t right = 0x4D00, end = 0x4F00, down = 0x5000, pageDown = 0x5100;
constexpr std::uint16_t insert = 0x5200, del = 0x5300;
// A typed character that has no code page 437 byte, or only a control
// code's: no key of the PC keyboard gives this word, so every screen takes
// it as a key it has no use for, and no such character stands for another.
constexpr std::uint16_t foreignCharacter = 0xFF00;
}  // namespace keystroke

// The word a US PC keyboard gives for a byte typed as a character: Enter
// 0x1C0D, Esc 0x011B, Backspace 0x0E08, Tab 0x0F09, letters with their key's
// scan code, control characters with their letter's scan code (Ctrl-J, LF,
// is 0x240A, not Enter); a byte without a key of its own has scan code 0.
std::uint16_t keystrokeForByte(unsigned char character);

// The scan code of the key that carries ASCII letter or digit `c` (Alt
// combinations give this code with character 0); 0 for other characters.
std::uint8_t scanCodeOfKey(unsigned char c);

}  // namespace tallix
