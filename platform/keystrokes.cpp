/*
 * Builds keystroke words, scan code high and character low, from a byte's position in a table of
 * keyboard rows.
 */
#include "keystrokes.h"

#include <cctype>
#include <cstring>

namespace tallix {
namespace {

// Rows of the US keyboard with their first scan code, unshifted and shifted.
struct KeyRow {
    std::uint8_t firstScan;
    // Index n in either string means scan code firstScan + n, so order matters.
    const char* plain;
    const char* shifted;
};

constexpr KeyRow keyRows[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};

}  // namespace

std::uint8_t scanCodeOfKey(unsigned char c) {
    // strchr also matches the terminating null, which would give 0x02 + 12 = 0x0E.
    if (c == 0) return 0;
    for (const auto& row : keyRows) {
        if (const char* at = std::strchr(row.plain, c)) return static_cast<std::uint8_t>(row.firstScan + (at - row.plain));
        if (const char* at = std::strchr(row.shifted, c)) return static_cast<std::uint8_t>(row.firstScan + (at - row.shifted));
    }
    return 0;
}

std::uint16_t keystrokeForByte(unsigned char c) {
    // Must precede the control-letter range, which also covers 0x08, 0x09 and 0x0D.
    switch (c) {
        case 0x0D: return 0x1C0D;
        case 0x1B: return 0x011B;
        case 0x08: case 0x7F: return 0x0E08;
        case 0x09: return 0x0F09;
        case 0x20: return 0x3920;
        default: break;
    }
    // 0x03 becomes 'c', scan code 0x2B + 3, giving 0x2E03.
    if (c >= 0x01 && c <= 0x1A) return static_cast<std::uint16_t>(scanCodeOfKey(static_cast<unsigned char>('a' + c - 1)) << 8 | c);
    // A byte on no key keeps scan code 0: 0xE9 gives 0x00E9.
    return static_cast<std::uint16_t>(scanCodeOfKey(c) << 8 | c);
}

}  // namespace tallix
