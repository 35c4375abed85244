// The texts a user asks for before a run: usage in full and the version.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tallix {

// For the single word --help or -h, --version or -V, the plain text that
// answers it (for standard output, no terminal needed); none for every other
// command line, which runs the program.
std::optional<std::string> informationFor(const std::vector<std::string>& words);

// The version number of the title screen and of --version.
inline constexpr const char* versionNumber = "1.00";

}  // namespace tallix
