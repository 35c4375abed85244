// Verified copies: a target is flushed, dropped from the cache and read back
// from its device, and compared with its source, before it is put in place.
#include "host_verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_paths.h"
#include "host_services.h"
#include "host_writeout.h"
#include "platform/platform.h"

namespace tallix {
namespace {

// Reads large enough that a device streams, small enough that a key is seen
// soon on a slow one.
constexpr std::size_t smallestBlock = 1u << 20;
constexpr std::size_t largestBlock = 8u << 20;
// Parts whose write-out is under way ahead of the one waited for, so that
// the device always has work queued.
constexpr std::int64_t partsAhead = 4;

CopyStep differsAt(std::int64_t offset) {
    return {verifyDiffers, Failure{"verification failed at byte " + std::to_string(offset)}};
}

// Reads up to `count` bytes at `offset`; fewer only at the end of the file.
ssize_t readAt(int fd, char* buffer, std::size_t count, std::int64_t offset) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t part = pread(fd, buffer + got, count - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (part < 0 && errno == EINTR) continue;
        if (part < 0) return -1;
        if (part == 0) break;
        got += static_cast<std::size_t>(part);
    }
    return static_cast<ssize_t>(got);
}

// Writes the next part of the target out to the device and waits for it,
// with the copy's own write-behind, so that no single step waits for the
// whole file; after the last part the file's data and length are synced and
// its pages dropped, so that what is read next comes from the device.
CopyStep flushStep(Verification& state, int targetFd, std::size_t chunk, RunTarget* target) {
    screenUpToDate();
    if (target) {
        // The worker waits; a step here is short whatever the device does,
        // and tells no more than a part of what the device took.
        const auto size = static_cast<std::int64_t>(chunk);
        const auto part = waitNextPart(*target, false);
        if (!part) return {copyWriteFailed, part.failure()};
        if (*part == copyWaits) return {copyWaits};
        const bool done = *part == 0;
        const std::int64_t taken = done ? state.length : std::min(state.length, state.writeOut.written + *part);
        state.writeOut.written = taken;
        if (state.credited < taken) {
            const std::int64_t told = std::min(size, taken - state.credited);
            state.credited += told;
            return {static_cast<long>(told)};
        }
        if (!done) return {copyWaits};
        posix_fadvise(targetFd, 0, 0, POSIX_FADV_DONTNEED);
        posix_fadvise(targetFd, 0, 0, POSIX_FADV_SEQUENTIAL);
        state.synced = true;
        return {};
    }
    if (!state.writeOut.whole && state.writeOut.written < state.length) {
        const auto size = static_cast<std::int64_t>(chunk);
        // The parts ahead are only started: the device always has work queued.
        startWriteOut(state.writeOut, targetFd, std::min(state.length, state.writeOut.written + partsAhead * size));
        const std::int64_t before = state.writeOut.written;
        const std::int64_t part = std::min(size, state.length - before);
        if (auto written = waitWriteOut(state.writeOut, targetFd, before + part); !written)
            return {copyWriteFailed, written.failure()};
        // A file system that cannot write out a range is synced whole below.
        if (!state.writeOut.whole) return {static_cast<long>(part)};
        return {static_cast<long>(state.length - before)};
    }
    if (auto synced = syncData(targetFd); !synced) return {copyWriteFailed, synced.failure()};
    posix_fadvise(targetFd, 0, 0, POSIX_FADV_DONTNEED);
    posix_fadvise(targetFd, 0, 0, POSIX_FADV_SEQUENTIAL);
    state.synced = true;
    return {};
}

CopyStep compareStep(Verification& state, int sourceFd, int targetFd) {
    const std::size_t block = state.targetBlock.size();
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(block),
                                                                       state.length - state.compared));
    if (count == 0) {
        // The source must end where the copy does: one more byte is a difference.
        char extra;
        const ssize_t got = readAt(sourceFd, &extra, 1, state.length);
        if (got < 0) return readFailure(errno);
        if (got > 0) return differsAt(state.length);
        state.done = true;
        return {};
    }
    // The device reads the next block while this one is compared.
    const std::int64_t next = state.compared + static_cast<std::int64_t>(count);
    if (next < state.length) posix_fadvise(targetFd, next, static_cast<off_t>(block), POSIX_FADV_WILLNEED);
    const ssize_t back = readAt(targetFd, state.targetBlock.data(), count, state.compared);
    if (back < 0) return writeFailure(errno);
    const ssize_t original = readAt(sourceFd, state.sourceBlock.data(), count, state.compared);
    if (original < 0) return readFailure(errno);
    const auto common = static_cast<std::size_t>(std::min(back, original));
    if (std::memcmp(state.targetBlock.data(), state.sourceBlock.data(), common) != 0) {
        const auto at = std::mismatch(state.targetBlock.begin(), state.targetBlock.begin() + static_cast<long>(common),
                                      state.sourceBlock.begin());
        return differsAt(state.compared + (at.first - state.targetBlock.begin()));
    }
    // One side ended early: the source was cut short since, or the target
    // lost what it was written with.
    if (common < count) return differsAt(state.compared + static_cast<std::int64_t>(common));
    state.compared = next;
    return {static_cast<long>(count)};
}

}  // namespace

bool verifyingCopies() {
    const char* setting = std::getenv("TALLIX_VERIFY");
    return setting && *setting;
}

CopyStep verifyStep(Verification& state, int sourceFd, int targetFd, std::size_t chunk, RunTarget* target) {
    if (state.done) return {};
    if (!state.started) {
        struct stat status;
        if (fstat(targetFd, &status) != 0) return writeFailure(errno);
        state.started = true;
        state.length = status.st_size;
        const std::size_t block = std::clamp(chunk, smallestBlock, largestBlock);
        state.targetBlock.resize(block);
        state.sourceBlock.resize(block);
        // The source is read where the copy left it, in the cache if it is
        // still there: only the target must come from its device.
        posix_fadvise(sourceFd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    if (!state.synced) {
        const CopyStep flushed = flushStep(state, targetFd, chunk, target);
        if (flushed.count != 0 || !state.synced) return flushed;
    }
    const CopyStep compared = compareStep(state, sourceFd, targetFd);
    if (state.done) {
        state.targetBlock = {};
        state.sourceBlock = {};
    }
    return compared;
}

}  // namespace tallix
