// Keystrokes as the program compares them, the cursor and the beep.
#pragma once

#include <cstdint>

namespace tallix {

// The character code when it is not 0, else scan code × 256.
using KeyCode = std::uint16_t;

namespace key {
constexpr KeyCode backspace = 0x0008;
constexpr KeyCode tab = 0x0009;
constexpr KeyCode enter = 0x000D;
constexpr KeyCode escape = 0x001B;
constexpr KeyCode space = 0x0020;
constexpr KeyCode asterisk = 0x002A;
constexpr KeyCode equals = 0x003D;
constexpr KeyCode f1 = 0x3B00;
constexpr KeyCode f2 = 0x3C00;
constexpr KeyCode f3 = 0x3D00;
constexpr KeyCode f4 = 0x3E00;
constexpr KeyCode f10 = 0x4400;
constexpr KeyCode home = 0x4700;
constexpr KeyCode up = 0x4800;
constexpr KeyCode left = 0x4B00;
constexpr KeyCode right = 0x4D00;
constexpr KeyCode end = 0x4F00;
constexpr KeyCode down = 0x5000;
constexpr KeyCode insert = 0x5200;
constexpr KeyCode del = 0x5300;
constexpr KeyCode shiftF1 = 0x5400;
constexpr KeyCode ctrlF1 = 0x5E00;
constexpr KeyCode altF1 = 0x6800;
}  // namespace key

// Waits for a key and converts its keystroke word.
KeyCode readKeyCode();
// The KeyCode of a keystroke word.
constexpr KeyCode keyCodeOf(std::uint16_t word) { return (word & 0xFF) ? (word & 0xFF) : word; }
// One beep.
void beep();
// Hides the cursor by placing it below the last row.
void parkCursor();

}  // namespace tallix
