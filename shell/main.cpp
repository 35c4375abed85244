#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/terminal/terminal_console.h"
#include "shell/information.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    // --help and --version answer on standard output before the terminal is
    // touched, so that they work in a pipe and where there is no terminal.
    if (const auto text = tallix::informationFor(words)) {
        if (std::fputs(text->c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "tallix: standard output: %s\n", std::strerror(errno));
            return 1;
        }
        return 0;
    }
    std::string error;
    auto console = tallix::openTerminalConsole(error);
    if (!console) {
        std::fprintf(stderr, "tallix: %s\n", tallix::printable(error).c_str());
        return 1;
    }
    return tallix::runTallix(*console, std::move(words));
}
