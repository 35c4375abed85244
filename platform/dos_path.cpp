/*
 * Handles DOS-style names and the host's slash-separated paths as plain text, and matches file
 * names against wildcard patterns. A DOS name is split into drive, directories and leaf; its
 * directories can then be resolved against a base list and joined onto a host directory. Nothing
 * here keeps state between calls.
 */
#include "dos_path.h"

#include "platform/names.h"
#include "utf8.h"

namespace tallix {
namespace {

// Letter case is ignored just for single-byte characters; a multi-byte UTF-8 character must match
// byte for byte.
bool sameCharacter(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.size() == 1) return upperAscii(a[0]) == upperAscii(b[0]);
    return a == b;
}

bool matchesWildcards(std::string_view pattern, std::string_view name) {
    constexpr std::size_t none = std::string_view::npos;
    std::size_t p = 0;
    std::size_t n = 0;
    // Where the last * stood and how much of the name it has taken so far:
    // on a mismatch the star takes one more character and matching resumes.
    std::size_t starPattern = none;
    std::size_t starName = 0;
    while (n < name.size()) {
        // Tested before the literal comparison, so a * in the pattern acts as a wildcard even
        // where the name itself holds a *.
        if (p < pattern.size() && pattern[p] == '*') {
            starPattern = ++p;
            starName = n;
            continue;
        }
        if (p < pattern.size()) {
            const std::size_t nameLength = characterLength(name.substr(n));
            if (pattern[p] == '?') {
                ++p;
                n += nameLength;
                continue;
            }
            const std::size_t patternLength = characterLength(pattern.substr(p));
            if (sameCharacter(pattern.substr(p, patternLength), name.substr(n, nameLength))) {
                p += patternLength;
                n += nameLength;
                continue;
            }
        }
        if (starPattern == none) return false;
        // The star grows by a whole character, so matching never resumes inside a UTF-8 sequence.
        // With "*.txt" and "a.b.txt", the first dot matches but "b" fails against "t"; the star
        // then grows to "a.b" and the rest fits.
        starName += characterLength(name.substr(starName));
        n = starName;
        p = starPattern;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

std::optional<DosName> parseDosName(std::string_view name) {
    DosName parsed;
    // Must see the name before the drive prefix is cut off below.
    parsed.fromRoot = startsAtRoot(name);
    if (hasDrive(name)) {
        const char letter = upperAscii(name[0]);
        if (letter < 'A' || letter > 'Z') return std::nullopt;
        parsed.drive = letter - 'A';
        name.remove_prefix(2);
    }
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !isSeparator(name[end])) ++end;
        // Empty pieces are dropped, so doubled, leading and trailing separators add no directory.
        if (end > start) pieces.emplace_back(name.substr(start, end - start));
        start = end + 1;
    }
    const bool endsInSeparator = name.empty() || isSeparator(name.back());
    // A final "." or ".." stays among the directories, and a name ending in a separator, or empty
    // after its drive, has no leaf.
    if (!endsInSeparator && !pieces.empty() && pieces.back() != "." && pieces.back() != "..") {
        parsed.leaf = std::move(pieces.back());
        pieces.pop_back();
    }
    parsed.directories = std::move(pieces);
    return parsed;
}

std::vector<std::string> applyDirectories(std::vector<std::string> base, const std::vector<std::string>& relative) {
    for (const std::string& piece : relative) {
        if (piece == ".") continue;
        if (piece == "..") {
            // At the root ".." changes nothing: {"a"} with {"..", "..", "b"} gives {"b"}.
            if (!base.empty()) base.pop_back();
            continue;
        }
        base.push_back(piece);
    }
    return base;
}

std::vector<std::string> splitHostPath(std::string_view path) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) pieces.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string joinHostPath(std::string_view directory, std::string_view name) {
    std::string path(directory);
    // An empty directory counts as the root, so joining "" and "a" gives "/a".
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

std::string joinHostPath(std::string_view directory, const std::vector<std::string>& names) {
    std::string path(directory);
    for (const std::string& name : names) path = joinHostPath(path, name);
    return path;
}

// The result has no leading backslash: "/home/docs" becomes "home\docs", and "/" an empty string.
std::string dosDirectoryOf(std::string_view hostPath) {
    std::string dos;
    for (const std::string& piece : splitHostPath(hostPath)) {
        if (!dos.empty()) dos += '\\';
        dos += piece;
    }
    return dos;
}

bool hasWildcards(std::string_view pattern) { return pattern.find_first_of("?*") != std::string_view::npos; }

bool matchesPattern(std::string_view pattern, std::string_view name) {
    if (matchesWildcards(pattern, name)) return true;
    // As in DOS, a trailing ".*" also accepts a name without a dot: "*.*" matches "README" because
    // "*" alone does.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
        name.find('.') == std::string_view::npos)
        return matchesWildcards(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

}  // namespace tallix
