// Hints for a command line gone wrong, kept for standard error: the screens
// stay as they are, and the hint says what the shell or the user's habits
// did to the words.
#include "shell/hints.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tallix {

namespace {

// What a word names as a host path: nothing, a file or a directory. A word
// with a wildcard left in it names nothing: the shell expanded no such word.
enum class Named { nothing, file, directory };

Named namedBy(const std::string& word) {
    if (word.empty() || word.find_first_of("*?") != std::string::npos) return Named::nothing;
    FindRecord record;
    setTransferArea(&record);
    const bool found = findFirst(word, attrHidden | attrSystem | attrDirectory);
    setTransferArea(nullptr);
    if (!found) return Named::nothing;
    return (record.attribute & attrDirectory) ? Named::directory : Named::file;
}

// Everything up to the last '/', which the shell leaves as it was typed.
std::string_view typedDirectory(std::string_view word) {
    const std::size_t slash = word.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : word.substr(0, slash + 1);
}

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The longest start that all of `names` share, ending between characters.
std::size_t commonPrefix(const std::vector<std::string_view>& names) {
    const std::string_view first = names.front();
    std::size_t length = first.size();
    for (const std::string_view name : names) {
        std::size_t shared = 0;
        while (shared < std::min(length, name.size()) && name[shared] == first[shared]) ++shared;
        length = shared;
    }
    while (length > 0 && length < first.size() && continuationByte(first[length])) --length;
    return length;
}

// The longest end that all of `names` share, beginning on a character.
std::size_t commonSuffix(const std::vector<std::string_view>& names) {
    const std::string_view first = names.front();
    std::size_t length = first.size();
    for (const std::string_view name : names) {
        std::size_t shared = 0;
        while (shared < std::min(length, name.size()) &&
               name[name.size() - 1 - shared] == first[first.size() - 1 - shared])
            ++shared;
        length = shared;
    }
    while (length > 0 && continuationByte(first[first.size() - length])) --length;
    return length;
}

// One pattern for the names of `run`, which share their directory: what
// their file names share at the start and the end around a `*`.
std::string patternOf(const std::vector<std::string>& run) {
    const std::string_view directory = typedDirectory(run.front());
    std::vector<std::string_view> names;
    for (const std::string& word : run) names.push_back(std::string_view(word).substr(directory.size()));
    const std::size_t prefix = commonPrefix(names);
    for (std::string_view& name : names) name.remove_prefix(prefix);
    const std::size_t suffix = commonSuffix(names);
    std::string pattern(directory);
    pattern += run.front().substr(directory.size(), prefix);
    pattern += '*';
    pattern += names.front().substr(names.front().size() - suffix);
    // A word that begins with '/' would be an option.
    if (pattern.front() == '/') pattern.insert(0, "C:");
    return pattern;
}

}  // namespace

std::optional<std::string> expandedWildcardHint(const std::vector<std::string>& words) {
    std::vector<Named> named;
    for (const std::string& word : words) named.push_back(namedBy(word));
    if (std::count_if(named.begin(), named.end(), [](Named n) { return n != Named::nothing; }) < 2)
        return std::nullopt;
    const std::string sentence = "the shell expanded the wildcard; quote the source";

    // The expansion: the first words that name entries of one directory.
    const auto first = static_cast<std::size_t>(
        std::find_if(named.begin(), named.end(), [](Named n) { return n != Named::nothing; }) - named.begin());
    std::size_t end = first + 1;
    while (end < words.size() && named[end] != Named::nothing &&
           typedDirectory(words[end]) == typedDirectory(words[first]))
        ++end;
    // A directory behind the files is the target, not one of them.
    while (end - first > 2 && named[end - 1] == Named::directory &&
           std::any_of(named.begin() + static_cast<std::ptrdiff_t>(first),
                       named.begin() + static_cast<std::ptrdiff_t>(end - 1),
                       [](Named n) { return n == Named::file; }))
        --end;
    if (end - first < 2) return sentence;

    std::string line = sentence + ": tallix";
    for (std::size_t i = 0; i < words.size(); ++i) {
        line += ' ';
        if (i == first) {
            const std::vector<std::string> run(words.begin() + static_cast<std::ptrdiff_t>(first),
                                               words.begin() + static_cast<std::ptrdiff_t>(end));
            line += quotedForShell(patternOf(run), true);
            i = end - 1;
        } else {
            line += quotedForShell(words[i], false);
        }
    }
    return line;
}

std::optional<std::string> expandedIntoTwoHint(const std::vector<std::string>& words) {
    std::vector<std::string> plain;
    for (const std::string& word : words)
        if (!word.starts_with('/')) plain.push_back(word);
    if (plain.size() != 2 || typedDirectory(plain[0]) != typedDirectory(plain[1])) return std::nullopt;
    if (namedBy(plain[0]) != Named::file || namedBy(plain[1]) != Named::file) return std::nullopt;
    return expandedWildcardHint(words);
}

}  // namespace tallix
