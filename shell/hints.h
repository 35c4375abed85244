// Hints for a command line gone wrong, for standard error once the terminal
// is given back.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tallix {

// For command-line words of which two or more name existing entries, as the
// shell's expansion of an unquoted specifier leaves them: the hint, with the
// command line rebuilt as far as the names allow ("the shell expanded the
// wildcard; quote the source: tallix 'src/*.txt' moved /M"); none otherwise.
std::optional<std::string> expandedWildcardHint(const std::vector<std::string>& words);

// `word` as a POSIX shell reads it back: as it is where it holds only
// characters the shell leaves alone, else (or `always`) in single quotes.
std::string quotedForShell(const std::string& word, bool always);

}  // namespace tallix
