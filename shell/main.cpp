#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/terminal_console.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
    std::string error;
    auto console = tallix::openTerminalConsole(error);
    if (!console) {
        std::fprintf(stderr, "tallix: %s\n", tallix::printable(error).c_str());
        return 1;
    }
    return tallix::runTallix(*console, std::vector<std::string>(argv + 1, argv + argc));
}
