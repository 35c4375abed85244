// Keystroke words of the PC keyboard (scan code high, character low).
#pragma once

#include <cstdint>

namespace tallix {

// The word a US PC keyboard gives for a byte typed as a character: Enter
// 0x1C0D, Esc 0x011B, Backspace 0x0E08, Tab 0x0F09, letters with their key's
// scan code, control characters with their letter's scan code; a byte
// without a key of its own has scan code 0.
std::uint16_t keystrokeForByte(unsigned char character);

// The scan code of the key that carries ASCII letter or digit `c` (Alt
// combinations give this code with character 0); 0 for other characters.
std::uint8_t scanCodeOfKey(unsigned char c);

}  // namespace tallix
