// Runs the file list once over a directory on the simulated console: the
// scan of every match, the table of the first 105, the screen, and Enter.
// Prints the number of slots listed and the time the run took.
#include <chrono>
#include <cstdio>
#include <string>

#include "filelist/filelist.h"
#include "platform/sim_console.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: %s /absolute/host/directory\n", argv[0]);
        return 2;
    }
    std::string spec = "C:";
    for (const char* c = argv[1]; *c; ++c) {
        const char byte = *c == '/' ? '\\' : *c;
        spec += (byte >= 'a' && byte <= 'z') ? static_cast<char>(byte - 'a' + 'A') : byte;
    }
    spec += "\\*.*";

    tallix::SimConsole console;
    console.keepFrames(false).key(tallix::keys::enter);
    const auto start = std::chrono::steady_clock::now();
    const int status = tallix::runOnConsole(console, [&] {
        tallix::resetProgramState();
        tallix::sourceSpec = spec;
        tallix::showFileList();
    });
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (status != tallix::returnedNormally) {
        std::fprintf(stderr, "the file list ended with status %d\n", status);
        return 1;
    }
    std::printf("%u slots listed in %.3f s\n", static_cast<unsigned>(tallix::fileCount), took.count());
    return 0;
}
