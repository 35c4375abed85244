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

// For a command line whose two plain words both name files of one
// directory, as `tallix *.txt /C` leaves it where two names match: the same
// hint; none otherwise (a file and a directory are a source and a target).
std::optional<std::string> expandedIntoTwoHint(const std::vector<std::string>& words);

}  // namespace tallix
