// The power-on hooks of the pieces behind the host file services, called
// when the machine starts (tests start it many times in one process).
#pragma once

#include <optional>

#include "platform/platform.h"

namespace tallix {

// Forgets the transfer area of the last program run.
void resetSearches();
// Forgets what was learnt about the process's user and groups.
void resetCredentials();
// Forgets the reason of the last failed file service.
void resetFileError();
// Starts the program's clock at `date` (none: the host's local date).
void resetProgramClock(std::optional<DosDate> date);

}  // namespace tallix
