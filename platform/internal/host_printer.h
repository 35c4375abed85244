// The printer as the host provides it: a device or file named by
// TALLIX_PRINTER, a shell command reading the pages, or the print system.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "failure.h"

namespace tallix {

// An open printer: where the pages go and the print command taking them.
struct PrinterConnection {
    int fd = -1;         // -1 once the printer has been given up
    pid_t command = -1;  // -1 when the pages go to a device or file
    int errors = -1;     // what the print command writes to standard error
    // A key came while the printer took nothing: it is sent nothing more and
    // its command is not waited for (or a key ended the command at the close).
    bool givenUp = false;
    // The print system lays the pages onto sheets: each page ends with a
    // form feed, so that it starts a sheet of its own.
    bool formFeeds = false;
    bool pipe = false;             // a pipe or FIFO, which tells what it still holds
    std::uint64_t accepted = 0;    // bytes the writes handed over
    std::uint64_t keysAtOpen = 0;  // keys the program had read when it opened
    std::string name;              // the printer as standard error names it
    // The print system's lp is ended when it takes nothing more, nor ends,
    // for as long as it is given to answer: since when it has not moved,
    // and what its pipe held then.
    bool answerLimited = false;
    std::optional<std::int64_t> lastMove;
    std::uint64_t pendingThen = 0;
    // When TALLIX began to wait for the command after the key that stopped
    // the pages.
    std::optional<std::int64_t> waitBegan;
    // A write was refused: its failure is kept, and closing fails as well.
    std::optional<Failure> refusal;
};

// A file by device and inode.
using FileIdentity = std::pair<dev_t, ino_t>;

// Opens the printer; a failure when the pages could go nowhere (no print
// command, one that cannot start, no destination, a path that is one of
// `printed`, another user's link, file or FIFO in a sticky directory on the
// way, a print system that does not answer in time). A device or FIFO that
// takes no writer yet is waited for with the keyboard watched, and so are
// the print system's questions; a key gives a printer that takes nothing.
// A job of the print system is titled `title` (none when empty).
Result<PrinterConnection> openPrinter(const std::vector<FileIdentity>& printed, const std::string& title);

// Sends `size` bytes; a failure when the printer refused them (full, closed
// by its reader, an I/O error), or refused earlier ones. While the
// printer takes nothing now, the keyboard is watched: the key that stops
// the pages waits for a printer that is still reading, and gives up one that
// takes nothing; a key after that one gives it up at once.
Outcome writePrinter(PrinterConnection& printer, const char* data, std::size_t size);

// A page of the pages sent ends: the print system gets a form feed, a device
// or a command nothing.
void endPrinterPage(PrinterConnection& printer);

// Ends the pages and waits for the print command with the keyboard watched:
// it is given the time it needs for the pages it was handed, and a key after
// the one that stopped the pages ends it at once (the first key already
// does where it took nothing). The first key stays for the program to read.
// A failure when closing failed, a write was refused or the print command
// ended with a failure.
Outcome closePrinter(PrinterConnection& printer);

// At the program's end: the pages end and a print command still running is
// ended with its process group.
void abandonPrinter(PrinterConnection& printer);

}  // namespace tallix
