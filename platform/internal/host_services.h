// Hooks between the machine (display, keyboard, program end) and the host
// file, clock and printer services. Private to the platform and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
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
// How many keys the program has read since the machine started: a key
// waiting after this count moved is not the one seen waiting before.
std::uint64_t keysRead();
// Reads the key waiting and keeps it for the program's next look at the
// keyboard (keyReady, readKey), so that a key typed after it can be told
// apart: newKeyWaiting sees only those.
void holdKey();
bool newKeyWaiting();
// Before a step that may take a while (a large part of a copy, a sync): the
// screen the program last showed is on the display while it runs.
void screenUpToDate();
// The most one copyFileData call copies (0: the usual 8 MiB); for tests that
// stop a copy between two parts. Power-on restores the usual size.
void setCopyChunk(std::size_t bytes);

// The power-on hooks of the pieces behind resetHostServices (tests start the
// machine many times in one process).

// Forgets the transfer area of the last program run.
void resetSearches();
// Forgets what was learnt about the process's user and groups.
void resetCredentials();
// Forgets the reason of the last failed file service.
void resetFileError();
// Starts the program's clock at `date` (none: the host's local date).
void resetProgramClock(std::optional<DosDate> date);

}  // namespace tallix
