// Reading a finished copy back from its device and comparing it with its
// source, in steps the caller can watch the keyboard between. Private to the
// platform and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "failure.h"
#include "host_writeout.h"

namespace tallix {

// Where the verification of one target stands between steps.
struct Verification {
    bool started = false;
    bool synced = false;   // on the device, its cached pages dropped
    bool done = false;
    std::int64_t length = 0;    // the target's length when verification began
    WriteBehind writeOut;       // how far it is written out to the device
    std::int64_t credited = 0;  // of what the write-out worker took, the bytes told so far
    std::int64_t compared = 0;  // bytes read back and found equal so far
    std::vector<char> targetBlock;
    std::vector<char> sourceBlock;
};

// One step of verifying the file open as `targetFd` (readable) against
// `sourceFd`, moving at most about `chunk` bytes: the count covered (the
// whole covers the length twice, flushed and compared), 0 once done, or
// copyReadFailed, copyWriteFailed or verifyDiffers with why. With `target`
// (the run's record of it), its write-out is the write-out worker's, and a
// step where the device took nothing yet is copyWaits.
CopyStep verifyStep(Verification& state, int sourceFd, int targetFd, std::size_t chunk, RunTarget* target = nullptr);

}  // namespace tallix
