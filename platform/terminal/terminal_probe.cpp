// What the console asks of terminfo itself: whether curses can drive a
// terminal type, asked before curses starts (a failed start leaves memory
// behind that nothing can free), and the bytes of a capability string.
#include "platform/terminal/terminal_console.h"

// After every header of the program: term.h defines a macro for each
// capability name (bell, lines, columns ...).
#include <curses.h>
#include <term.h>

#include "platform/platform.h"

namespace tallix {

std::string terminalTypeProblem(const char* type, int fd) {
    int found = 0;
    if (setupterm(type, fd, &found) != OK) return std::string("the terminal type \"") + printable(type) + "\" is not one that curses can drive";
    const char* moveCursor = tigetstr("cup");
    const bool canMoveCursor = moveCursor != nullptr && moveCursor != reinterpret_cast<const char*>(-1);
    del_curterm(cur_term);
    if (!canMoveCursor) return std::string("the terminal type \"") + printable(type) + "\" cannot place the cursor";
    return {};
}

bool linuxConsoleType(std::string_view type) {
    if (!type.starts_with("linux")) return false;
    type.remove_prefix(5);
    return type.empty() || type.front() == '-' || (type.front() >= '0' && type.front() <= '9');
}

namespace {

std::string* bytesCollected = nullptr;

int collectByte(int byte) {
    bytesCollected->push_back(static_cast<char>(byte));
    return byte;
}

}  // namespace

std::string terminalBytes(const char* capability) {
    const char* value = tigetstr(capability);
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
    std::string bytes;
    bytesCollected = &bytes;
    tputs(value, 1, collectByte);
    bytesCollected = nullptr;
    return bytes;
}

}  // namespace tallix
