// The machine's rules for names, the same in every layer: \ and / both
// separate directories, and only the ASCII letters have a case (every other
// byte, those of UTF-8 included, stays as it is and compares exactly).
#pragma once

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

namespace tallix {

constexpr bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The capital of a letter a to z; any other character code (a char, a
// KeyCode) stays as it is.
template <std::integral Character>
constexpr Character upperAscii(Character c) {
    return (c >= 'a' && c <= 'z') ? static_cast<Character>(c - 'a' + 'A') : c;
}

// `text` with the letters a to z in capitals and every other byte as it is:
// the form the screens show words in, and the key under which names equal
// but for case meet.
inline std::string foldCase(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) c = upperAscii(c);
    return folded;
}

// Equal but for the case of ASCII letters.
constexpr bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upperAscii(a[i]) != upperAscii(b[i])) return false;
    return true;
}

}  // namespace tallix
