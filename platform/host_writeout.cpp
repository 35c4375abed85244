// What a run writes, onto its device: parts written out behind the copy, a
// replacing file synced before it takes the name, and the rest of the run's
// files and changed directories synced before the run ends.
#include "host_writeout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>
#include <vector>

namespace tallix {

struct RunTarget {
    int fd = -1;       // the run's own descriptor of the file
    std::string name;  // the DOS name it was made for
    dev_t device = 0;  // the file system it is on
    WriteBehind progress;
    std::int64_t length = 0;  // once placed: its length
    bool placed = false;
    bool dataSynced = false;  // fdatasync done: data and length on the device
    // A write-out of an earlier part failed after the copy had moved on.
    std::optional<Failure> failure;

    // Whether `fd` is the list's own, or the descriptor the file is being
    // written through (until it is placed).
    bool owned = false;

    ~RunTarget() {
        if (owned && fd >= 0) close(fd);
    }
};

namespace {

// What one wait after the copies takes at most: on a slow stick, a key is
// seen within a second.
constexpr std::int64_t waitedPart = 1 << 20;

// What a file system cannot do (write out a range of a file, sync a
// directory): the file's sync does the first, its own writes the second.
bool unsupported(int error) { return error == EINVAL || error == ESPIPE || error == ENOSYS || error == EOPNOTSUPP; }

struct ChangedDirectory {
    std::shared_ptr<HeldDirectory> directory;
    std::string name;  // a DOS name of a file whose entry changed in it
    // The names it gained: a file could be missing from them after a crash
    // (a removed name that comes back loses nothing).
    std::vector<std::string> gained;
};

struct RunWriteOut {
    std::deque<std::shared_ptr<RunTarget>> targets;
    std::vector<ChangedDirectory> directories;
};

RunWriteOut run;

// Placed files the run keeps a descriptor of while their sync waits for the
// run's end; past this many, the oldest are synced at once.
constexpr std::size_t heldTargetsAtMost = 256;

std::int64_t aheadOfDevices() {
    std::int64_t ahead = 0;
    for (const auto& target : run.targets) ahead += target->progress.started - target->progress.written;
    return ahead;
}

// Drops `target` from the list (it stays alive while a caller holds it).
void dropTarget(const RunTarget& target) {
    run.targets.erase(std::remove_if(run.targets.begin(), run.targets.end(),
                                     [&](const auto& held) { return held.get() == &target; }),
                      run.targets.end());
}

// Whether the synced `target` is as long as when it was placed: a file
// system that kept fewer bytes than it took has no good copy.
Outcome asLongAsPlaced(const RunTarget& target) {
    struct stat status;
    if (fstat(target.fd, &status) != 0) return failureOf(errno);
    if (status.st_size == target.length) return succeeded();
    return Failure{"it holds " + std::to_string(status.st_size) + " bytes, not the " + std::to_string(target.length) +
                   " of its source"};
}

// The whole of a placed `target` onto its device: the rest of its data, then
// its length.
Outcome finishTarget(RunTarget& target) {
    if (target.failure) return *target.failure;
    if (auto written = waitWriteOut(target.progress, target.fd, target.length); !written) return written;
    if (auto synced = syncData(target.fd); !synced) return synced;
    if (auto whole = asLongAsPlaced(target); !whole) return whole;
    target.dataSynced = true;
    return succeeded();
}

// Many files of the run on one file system: each file's sync would commit
// the journal and flush the device's cache on its own, one sync of the file
// system does it once for all. Their data are on the device already (each
// file's write-out reported its own failure), so it writes little else.
constexpr std::size_t filesForOneSync = 8;

// Syncs the file system of `target` where enough placed files share it, and
// drops them from the list (a failure is kept on each, for its own report).
bool syncsWholeFileSystem(const RunTarget& target) {
    std::vector<std::shared_ptr<RunTarget>> sharing;
    for (const auto& held : run.targets)
        if (held->placed && !held->failure && held->device == target.device) sharing.push_back(held);
    if (sharing.size() < filesForOneSync) return false;
    int result;
    do {
        result = syncfs(target.fd);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const Failure failure = failureOf(errno);
        for (const auto& held : sharing) held->failure = failure;
        return true;
    }
    for (const auto& held : sharing) {
        held->dataSynced = true;
        dropTarget(*held);
    }
    // The sync took the file system's directories with it.
    std::erase_if(run.directories,
                  [&](const ChangedDirectory& changed) { return changed.directory->device == target.device; });
    return true;
}

}  // namespace

void startWriteOut(WriteBehind& state, int fd, std::int64_t end) {
    if (state.whole || end <= state.started) return;
    if (sync_file_range(fd, state.started, end - state.started, SYNC_FILE_RANGE_WRITE) == 0) {
        state.started = end;
    } else if (unsupported(errno)) {
        state.whole = true;
    }
}

Outcome waitWriteOut(WriteBehind& state, int fd, std::int64_t end) {
    startWriteOut(state, fd, end);
    if (state.whole || end <= state.written) return succeeded();
    int result;
    do {
        result = sync_file_range(fd, state.written, end - state.written,
                                 SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        if (!unsupported(errno)) return failureOf(errno);
        state.whole = true;
        return succeeded();
    }
    state.written = end;
    state.started = std::max(state.started, end);
    return succeeded();
}

Outcome syncData(int fd) {
    int result;
    do {
        result = fdatasync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? succeeded() : Outcome(failureOf(errno));
}

std::shared_ptr<RunTarget> trackTarget(int fd, const std::string& name, dev_t device) {
    auto target = std::make_shared<RunTarget>();
    target->fd = fd;
    target->name = name;
    target->device = device;
    run.targets.push_back(target);
    return target;
}

void keepDescriptor(RunTarget& target, int fd) {
    target.fd = fd;
    target.owned = fd >= 0;
    // Without a descriptor the file's data go with the file system's own
    // writes; the end of the run cannot wait for them.
    if (fd < 0) target.progress.whole = true;
}

std::int64_t writeBehindRoom() {
    // Near the window, a copy goes on in small parts, each waiting for about
    // as much as it adds, so that no step waits long on a slow device.
    return std::max<std::int64_t>(waitedPart, writeOutWindow - aheadOfDevices());
}

Outcome writeBehind(RunTarget& target, std::int64_t end) {
    if (target.fd < 0) return succeeded();
    startWriteOut(target.progress, target.fd, end);
    while (aheadOfDevices() > writeOutWindow) {
        // The oldest part still on its way; at most one part is waited for
        // beyond what this step added, so a key is seen soon.
        const auto oldest = std::find_if(run.targets.begin(), run.targets.end(), [](const auto& held) {
            return held->progress.started > held->progress.written;
        });
        if (oldest == run.targets.end()) break;
        RunTarget& waited = **oldest;
        const std::int64_t upTo = std::min(waited.progress.started, waited.progress.written + waitedPart);
        const Outcome written = waitWriteOut(waited.progress, waited.fd, upTo);
        if (written) continue;
        if (&waited == &target) return written;
        // An earlier file: its failure is reported with the run's end.
        waited.failure = written.failure();
        waited.progress.started = waited.progress.written;
        waited.progress.whole = true;
    }
    return succeeded();
}

Result<long> waitNextPart(RunTarget& target) {
    // The run's earlier files first: the sync that follows commits the file
    // system's journal, which waits for their data as well.
    for (const auto& earlier : run.targets) {
        RunTarget& other = *earlier;
        if (&other == &target || !other.placed || other.failure || other.progress.whole ||
            other.progress.written >= other.length)
            continue;
        const std::int64_t before = other.progress.written;
        if (auto written = waitWriteOut(other.progress, other.fd, std::min(other.length, before + waitedPart));
            !written) {
            other.failure = written.failure();  // reported at the run's end
            continue;
        }
        return static_cast<long>(std::max<std::int64_t>(other.progress.written - before, 1));
    }
    if (target.fd < 0 || target.progress.whole) return 0L;
    if (target.failure) return *target.failure;
    struct stat status;
    if (fstat(target.fd, &status) != 0) return failureOf(errno);
    const std::int64_t before = target.progress.written;
    if (before >= status.st_size) return 0L;
    const std::int64_t upTo = std::min<std::int64_t>(status.st_size, before + waitedPart);
    if (auto written = waitWriteOut(target.progress, target.fd, upTo); !written) return written.failure();
    return static_cast<long>(std::max<std::int64_t>(target.progress.written - before, 0));
}

Outcome syncTargetNow(RunTarget& target, bool dataSync) {
    if (target.fd < 0) return succeeded();
    if (target.failure) return *target.failure;
    struct stat status;
    if (fstat(target.fd, &status) != 0) return failureOf(errno);
    if (auto written = waitWriteOut(target.progress, target.fd, status.st_size); !written) return written;
    if (!dataSync) return succeeded();
    if (auto synced = syncData(target.fd); !synced) return synced;
    target.dataSynced = true;
    return succeeded();
}

void targetPlaced(RunTarget& target, const std::shared_ptr<HeldDirectory>& directory, bool synced, bool shared,
                  std::int64_t length) {
    if (!synced) directoryChanged(directory, target.name, true);
    // Synced before it replaced another file: only its name is left.
    if (synced || target.dataSynced) {
        dropTarget(target);
        return;
    }
    struct stat status;
    if (target.fd < 0 || (length < 0 && fstat(target.fd, &status) != 0)) {
        dropTarget(target);
        return;
    }
    if (length < 0) length = status.st_size;
    target.placed = true;
    target.length = length;
    if (shared) target.progress.started = target.progress.written = length;
    // The rest of it is asked for now; it is waited for with the run's others.
    startWriteOut(target.progress, target.fd, length);
    std::size_t held = 0;
    for (const auto& each : run.targets) held += each->placed ? 1 : 0;
    if (held <= heldTargetsAtMost) return;
    // Too many descriptors held: the oldest half are synced now, together
    // (their write-out was asked for as each was finished).
    std::vector<std::shared_ptr<RunTarget>> oldest;
    for (const auto& each : run.targets)
        if (each->placed && oldest.size() < heldTargetsAtMost / 2) oldest.push_back(each);
    for (const auto& each : oldest) {
        if (auto finished = finishTarget(*each); !finished) {
            each->failure = finished.failure();
            continue;
        }
        dropTarget(*each);
    }
}

void forgetTarget(RunTarget& target) { dropTarget(target); }

void directoryChanged(const std::shared_ptr<HeldDirectory>& directory, const std::string& name, bool gained) {
    if (!directory) return;
    auto changed = std::find_if(run.directories.begin(), run.directories.end(), [&](const ChangedDirectory& each) {
        return each.directory->device == directory->device && each.directory->inode == directory->inode;
    });
    if (changed == run.directories.end()) {
        run.directories.push_back({directory, name, {}});
        changed = run.directories.end() - 1;
    }
    if (gained) changed->gained.push_back(name);
}

void resetWriteOut() { run = {}; }

std::int64_t writeOutLeft() {
    std::int64_t left = 0;
    for (const auto& target : run.targets)
        if (target->placed && !target->failure)
            left += std::max<std::int64_t>(0, target->length - target->progress.written);
    return left;
}

WriteOutStep writeOutNext() {
    WriteOutStep step;
    // The data of every file first, one part at a time so that a key is seen
    // between them: a file's sync commits the file system's journal, which
    // waits for the data of every other file written since.
    const auto unwritten = std::find_if(run.targets.begin(), run.targets.end(), [](const auto& held) {
        return held->placed && !held->failure && !held->progress.whole && held->progress.written < held->length;
    });
    if (unwritten != run.targets.end()) {
        // Small files together, up to a part's worth in one step.
        for (auto at = unwritten; at != run.targets.end() && step.bytes < waitedPart; ++at) {
            RunTarget& target = **at;
            if (!target.placed || target.failure || target.progress.whole || target.progress.written >= target.length)
                continue;
            const std::int64_t before = target.progress.written;
            const std::int64_t upTo = std::min(target.length, before + waitedPart - step.bytes);
            if (auto written = waitWriteOut(target.progress, target.fd, upTo); !written) {
                target.failure = written.failure();
                break;
            }
            step.bytes += std::max<std::int64_t>(0, target.progress.written - before);
        }
        return step;
    }
    // Then each file's length and records, cheap now.
    const auto placed =
        std::find_if(run.targets.begin(), run.targets.end(), [](const auto& held) { return held->placed; });
    if (placed != run.targets.end()) {
        const std::shared_ptr<RunTarget> target = *placed;
        if (!target->failure && syncsWholeFileSystem(*target)) return step;
        if (target->failure) {
            step.failedName = target->name;
            step.reason = target->failure->reason;
        } else if (auto synced = syncData(target->fd); !synced) {
            step.failedName = target->name;
            step.reason = synced.failure().reason;
        } else if (auto whole = asLongAsPlaced(*target); !whole) {
            step.failedName = target->name;
            step.reason = whole.failure().reason;
        }
        // A file written out whole by its sync counts now.
        if (target->progress.whole) step.bytes = std::max<std::int64_t>(0, target->length - target->progress.written);
        dropTarget(*target);
        return step;
    }
    if (!run.directories.empty()) {
        const ChangedDirectory changed = run.directories.front();
        run.directories.erase(run.directories.begin());
        // Some file systems cannot sync a directory; their names go with
        // the file system's own writes.
        if (fsync(changed.directory->fd) != 0 && !unsupported(errno) && errno != EROFS) {
            step.failedName = changed.name;
            step.nameOnly = true;
            step.reason = failureOf(errno).reason;
        }
        return step;
    }
    step.done = true;
    return step;
}

std::vector<std::string> notYetOnDevice() {
    std::vector<std::string> names;
    for (const auto& target : run.targets)
        if (target->placed) names.push_back(target->name);
    for (const ChangedDirectory& changed : run.directories)
        for (const std::string& name : changed.gained)
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    return names;
}

void stopWriteOut() { resetWriteOut(); }

}  // namespace tallix
