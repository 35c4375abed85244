// The write-out worker: a small process of the program's own that makes
// every call that may wait on a device (a range's write-out and its wait,
// fdatasync, fsync, syncfs), so that the process that reads keys and draws
// never waits on one. A call stuck in the kernel holds only the worker, and
// the program can end at once: the worker finishes the call, sees its socket
// closed and ends too. Where no worker can be started, each call is made at
// once, as it is asked. The starts of write-outs go to a second worker of
// their own, so that they never queue behind a wait. Private to the platform
// and its tests.
#pragma once

#include <cstdint>
#include <optional>

namespace tallix {

enum class WorkerCall : std::uint32_t {
    adopt,        // the worker takes a descriptor of its own (handed over)
    release,      // and closes it
    startRange,   // sync_file_range(WRITE)
    waitRange,    // sync_file_range(WAIT_BEFORE | WRITE | WAIT_AFTER)
    dataSync,     // fdatasync
    fullSync,     // fsync
    fileSystemSync,  // syncfs
    everything,   // sync
    tablesWriteOut,  // an empty file made in the directory, synced and removed (see makeCall)
};

// A call asked of the worker; 0 is none.
using WorkerTicket = std::uint64_t;

// The worker's handle of a duplicate of `fd` (the caller keeps its own), -1
// where it cannot take it.
int workerAdopt(int fd);
// The worker closes its descriptor `handle` once the calls before are made.
void workerRelease(int handle);
// The same, waited for up to `milliseconds` (FUSE keeps a file whose name
// goes while a descriptor of it is open): whether the worker has closed it.
bool workerReleaseNow(int handle, int milliseconds);
// Asks `call` of the descriptor `handle` (none for `everything`); the
// calls are made one after another, in the order asked (the starts apart).
WorkerTicket workerAsk(WorkerCall call, int handle, std::int64_t offset = 0, std::int64_t length = 0);
// Takes in the replies that came; where none came and calls are still
// being made, waits up to `milliseconds` for one.
void workerCollect(int milliseconds);
// The outcome of `ticket` once made: 0 or the call's errno; the outcome is
// forgotten once taken.
std::optional<int> workerTake(WorkerTicket ticket);
// Whether a reply to `ticket` is still awaited.
bool workerPending(WorkerTicket ticket);
// The program goes on without the worker's replies: what was asked is still
// made, and the worker ends after it. A later call starts a new worker.
void workerAbandon();
// The process id of the worker that waits, while one runs (for tests), else 0.
int workerProcess();

}  // namespace tallix
