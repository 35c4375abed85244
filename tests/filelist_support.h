// Helpers of the file list tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace tallix::test {

// The source specifier of `dir` (or of its subdirectory `sub`) as the prompt
// leaves it: in upper case, with the file specifier `mask`.
inline std::string upperSpec(const TempDir& dir, const std::string& sub = "", const std::string& mask = "*.*") {
    std::string specifier = dir.dosPath() + (sub.empty() ? "" : "\\" + sub) + "\\" + mask;
    for (char& c : specifier)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return specifier;
}

// The names of the regular files of `directory` in the host's directory order.
inline std::vector<std::string> directoryOrder(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(directory))
        if (item.is_regular_file() && item.path().filename().string()[0] != '.')
            names.push_back(item.path().filename().string());
    return names;
}

}  // namespace tallix::test
