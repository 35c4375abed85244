/*
 * Decodes the single character at the front of a text that must not be empty, and tells malformed
 * bytes from a sequence that merely stops too early.
 */
#include "utf8.h"

namespace tallix {

Utf8Character decodeUtf8(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {Utf8Status::complete, 1, lead};
    std::size_t length;
    char32_t value;
    char32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) { length = 2; value = lead & 0x1F; minimum = 0x80; }
    else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; value = lead & 0x0F; minimum = 0x800; }
    else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; value = lead & 0x07; minimum = 0x10000; }
    else return {Utf8Status::invalid, 1, 0};
    for (std::size_t i = 1; i < length; ++i) {
        if (i == text.size()) return {Utf8Status::incomplete, i, 0};
        if ((byte(i) & 0xC0) != 0x80) return {Utf8Status::invalid, i, 0};
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // The lead byte alone does not rule out overlong forms: E0 80 80 passes the loop with value 0,
    // below the minimum 0x800, and is refused here with length 3.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return {Utf8Status::invalid, length, 0};
    return {Utf8Status::complete, length, value};
}

}  // namespace tallix
