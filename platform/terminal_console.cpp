// Stand-in until the curses console lands.
#include "platform/terminal_console.h"

namespace tallix {
std::unique_ptr<Console> openTerminalConsole(std::string& error) {
    error = "no terminal console yet";
    return nullptr;
}
}  // namespace tallix
