// The printer as the host provides it: a device or file named by
// TALLIX_PRINTER, a shell command reading the pages, or the print system.
#pragma once

#include <sys/types.h>

#include <optional>

namespace tallix {

// An open printer: where the pages go and the print command taking them.
struct PrinterConnection {
    int fd = -1;
    pid_t command = -1;  // -1 when the pages go to a device or file
};

// Opens the printer; none when the pages could go nowhere (no print
// command, one that cannot start, no destination).
std::optional<PrinterConnection> openPrinter();

// Ends the pages and waits for the print command; false when closing failed.
bool closePrinter(const PrinterConnection& printer);

}  // namespace tallix
