// The machine's rules for names, the same in every layer: \ and / both
// separate directories, and only the ASCII letters have a case (every other
// byte, those of UTF-8 included, stays as it is and compares exactly).
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tallix {

constexpr bool isSeparator(char c) { return c == '\\' || c == '/'; }

// A name starts with a drive when its second character is a colon ("C:X",
// "a:\"); "prn:" has none.
constexpr bool hasDrive(std::string_view name) { return name.size() >= 2 && name[1] == ':'; }

// The name after its drive, if it has one, begins with a separator: it is
// spelled from a root ("\X", "C:/X"), not from a current directory.
constexpr bool startsAtRoot(std::string_view name) {
    if (hasDrive(name)) name.remove_prefix(2);
    return !name.empty() && isSeparator(name[0]);
}

// The directory part of a name as spelled: through its last separator, else
// through its drive ("C:\FILES\*.TXT" gives "C:\FILES\", "A:*.*" gives "A:");
// none when the name has neither.
inline std::optional<std::string> directoryPart(std::string_view name) {
    const std::size_t separator = name.find_last_of("\\/");
    if (separator != std::string_view::npos) return std::string(name.substr(0, separator + 1));
    if (hasDrive(name)) return std::string(name.substr(0, 2));
    return std::nullopt;
}

// A directory part as the directory's own name: its trailing separator
// dropped, unless it is a root ("\", "C:\").
constexpr std::string_view withoutSeparator(std::string_view part) {
    if (part.empty() || !isSeparator(part.back())) return part;
    const std::string_view rest = part.substr(0, part.size() - 1);
    return (rest.empty() || (rest.size() == 2 && hasDrive(rest))) ? part : rest;
}

// `directory` ready to take a name after it: a backslash added unless it
// ends in a separator or is a bare drive ("C:" takes "X" as "C:X").
inline std::string asDirectory(std::string directory) {
    const bool bareDrive = directory.size() == 2 && hasDrive(directory);
    if (!bareDrive && (directory.empty() || !isSeparator(directory.back()))) directory += '\\';
    return directory;
}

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
