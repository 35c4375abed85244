// Shared helpers of the scenario tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "keystrokes.h"
#include "platform/sim_console.h"
#include "shell/shell.h"

namespace tallix::test {

// Runs part of the program on `console` from power-on with the shared state
// at its start values; returns the exit status or returnedNormally.
template <typename Body>
int runProgram(SimConsole& console, Body&& body) {
    return runOnConsole(console, [&] {
        resetProgramState();
        body();
    });
}

// A fresh temporary directory that is the current directory for the life of
// the object; removed with everything in it afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes `content` to `relative` (directories made as needed); returns its path.
    std::filesystem::path write(const std::string& relative, const std::string& content = "") const;
    std::string read(const std::string& relative) const;
    // The directory as TALLIX spells it: C:\tmp\...
    std::string dosPath() const;

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

}  // namespace tallix::test
