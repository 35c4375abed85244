// The printer as the host provides it: a device or file named by
// TALLIX_PRINTER, a shell command reading the pages, or the print system.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tallix {

// An open printer: where the pages go and the print command taking them.
struct PrinterConnection {
    int fd = -1;         // -1 once the printer has been given up
    pid_t command = -1;  // -1 when the pages go to a device or file
    int errors = -1;     // what the print command writes to standard error
    // A key came while the printer took nothing: it is sent nothing more and
    // its command is not waited for.
    bool givenUp = false;
    // The print system lays the pages onto sheets: each page ends with a
    // form feed, so that it starts a sheet of its own.
    bool formFeeds = false;
};

// A file by device and inode.
using FileIdentity = std::pair<dev_t, ino_t>;

// Opens the printer; none when the pages could go nowhere (no print
// command, one that cannot start, no destination, a path that is one of
// `printed`). A device or FIFO that takes no writer yet is waited for with
// the keyboard watched; a key gives a printer that takes nothing. A job of
// the print system is titled `title` (none when empty).
std::optional<PrinterConnection> openPrinter(const std::vector<FileIdentity>& printed, const std::string& title);

// Sends `size` bytes; while the printer takes none, the keyboard is watched,
// and a key waiting gives the printer up. Writes to a printer are not checked.
void writePrinter(PrinterConnection& printer, const char* data, std::size_t size);

// A page of the pages sent ends: the print system gets a form feed, a device
// or a command nothing.
void endPrinterPage(PrinterConnection& printer);

// Ends the pages and waits for the print command, the keyboard watched (a
// key ends the command); false when closing failed or the print command
// ended with a failure, whose error text is kept for standard error.
bool closePrinter(PrinterConnection& printer);

// At the program's end: the pages end and a print command still running is
// ended with its process group.
void abandonPrinter(PrinterConnection& printer);

}  // namespace tallix
