// The one UTF-8 decoder of the platform: the display's cells, the name
// matching and the terminal's key input all split texts with it.
#pragma once

#include <cstddef>
#include <string_view>

namespace tallix {

enum class Utf8Status {
    complete,    // a whole, well-formed character
    invalid,     // bytes that no character begins with or that a character cannot hold
    incomplete,  // the text ends inside a character that may still turn out well-formed
};

struct Utf8Character {
    Utf8Status status;
    // complete: the character's bytes; invalid: the bytes of the ill-formed
    // piece (1 for a byte that starts nothing, those before a byte that cannot
    // continue the character, all of an overlong form, a surrogate or a value
    // past U+10FFFF); incomplete: every byte of the text.
    std::size_t length;
    char32_t codePoint;  // complete only
};

// The character at the start of `text`, which is not empty.
Utf8Character decodeUtf8(std::string_view text);

// The bytes of the character at the start of `text` (not empty) as the
// display takes it into one cell: a whole UTF-8 character, else the one byte
// that stands as a character of its own.
inline std::size_t characterLength(std::string_view text) {
    const Utf8Character decoded = decodeUtf8(text);
    return decoded.status == Utf8Status::complete ? decoded.length : 1;
}

// Characters a terminal acts on instead of showing: the C0 and C1 controls,
// DEL, and the bidirectional embeddings, overrides and isolates, which
// reorder the rest of the line as it is shown.
constexpr bool steersTerminal(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace tallix
