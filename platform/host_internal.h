// Hooks between the machine (display, keyboard, program end) and the host
// file, clock and printer services. Not for the program above the platform.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace tallix {

// Power-on state of the file services: every file left open is closed and the
// program's clock starts at `date` (none: the host's local date).
void resetHostServices(std::optional<DosDate> date);
// Confines drive C: to `hostDirectory` instead of the host's root, for the
// fuzzers, whose random keys must not reach the machine's own files.
void setDriveCRoot(const std::string& hostDirectory);
// Closes every file still open, writing out what is buffered (program end).
void closeAllFiles();
// Removes the temporary name of a target still being written. Async-signal-
// safe: for the handlers of the signals that end the program.
void removeTemporaryTarget();
// Ends the print command still running, with its process group. Async-
// signal-safe, like removeTemporaryTarget.
void endPrintCommandNow();
// The most one copyFileData call copies (0: the usual 8 MiB); for tests that
// stop a copy between two parts. Power-on restores the usual size.
void setCopyChunk(std::size_t bytes);

// The final screen's text: rows 0 up to the row above the cursor, blank rows
// at the start and the end left out, trailing blanks cut, one UTF-8 line each.
std::string screenTranscript(const std::uint8_t* video, int cursorRow);

}  // namespace tallix
