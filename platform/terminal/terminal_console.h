// The real console: the controlling terminal driven through ncursesw.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tallix {

// Opens /dev/tty as the console. On failure (no controlling terminal, a
// terminal type curses cannot drive) returns null and sets `error` to a
// message for standard error.
std::unique_ptr<Console> openTerminalConsole(std::string& error);

// Why curses cannot drive terminal type `type` on terminal `fd`, or empty
// when it can. For openTerminalConsole's own use.
std::string terminalTypeProblem(const char* type, int fd);

// Whether terminal type `type` is the Linux text console's: "linux", its
// variants ("linux-16color") and its kernel versions' ("linux3.0"). Its
// font and its keymap's keys are the console's whatever the variant.
bool linuxConsoleType(std::string_view type);

// The bytes that send terminal capability `capability` of the terminal curses
// runs now, empty when it has none: the string as tputs writes it, padding
// (the "$<50>" of vt100's clear) made into pad characters or left out as the
// terminal needs, never sent as text.
std::string terminalBytes(const char* capability);

}  // namespace tallix
