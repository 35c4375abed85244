// What a run writes, onto its device: parts written out behind the copy, a
// replacing file synced before it takes the name, and the rest of the run's
// files and changed directories synced before the run ends. Every call that
// may wait on a device is the write-out worker's; the program asks, goes on,
// and looks for the replies in steps short enough for the caller to read keys
// and draw between them.
#include "host_writeout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "host_worker.h"

namespace tallix {

namespace {

// How the file system a target is on gets its data to a device.
enum class Medium {
    device,  // writes a range out, syncs what it is asked to
    memory,  // no device at all (tmpfs, ramfs): nothing to wait for
    whole,   // cannot write out a range (FUSE, network file systems): the file's sync does it
};

// A whole range in flight towards the device: the wait's ticket, the end it covers.
struct Part {
    WorkerTicket ticket = 0;
    std::int64_t end = 0;
};

}  // namespace

struct RunTarget {
    int fd = -1;       // the run's own descriptor of the file
    std::string name;  // the DOS name it was made for
    dev_t device = 0;  // the file system it is on
    Medium medium = Medium::device;
    WriteBehind progress;
    std::int64_t length = 0;  // once placed: its length
    bool placed = false;
    bool dataSynced = false;  // fdatasync done: data and length on the device
    // A write-out of an earlier part failed after the copy had moved on.
    std::optional<Failure> failure;

    // Whether `fd` is the list's own, or the descriptor the file is being
    // written through (until it is placed).
    bool owned = false;

    int handle = -1;  // the worker's descriptor of it
    std::deque<Part> parts;
    // Its sync in flight (data and length, or with `full` all of it), with
    // the device's flush after it where its file system needs one.
    WorkerTicket sync = 0;
    std::int64_t syncCovers = 0;
    std::vector<WorkerTicket> flushes;
    bool durablePlacement = false;  // placed by a move: synced whole with its name before the source goes
    WorkerTicket directorySync = 0;
    int directoryHandle = -1;
    std::shared_ptr<HeldDirectory> directory;
    bool placementDone = false;

    ~RunTarget() {
        workerRelease(handle);
        workerRelease(directoryHandle);
        if (owned && fd >= 0) close(fd);
    }
};

namespace {

// What a file system cannot do (write out a range of a file, sync a
// directory, sync itself): the file's sync does the first, the file
// system's sync the second, each file's own the third.
bool unsupported(int error) { return error == EINVAL || error == ESPIPE || error == ENOSYS || error == EOPNOTSUPP; }

using Clock = std::chrono::steady_clock;

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// How a file system's device is made to hold what its syncs were told: some
// FUSE file systems answer a sync before their daemon's writes are on the
// device they write through.
struct DeviceFlush {
    bool needed = false;
    std::string path;  // the block device (or image) under it; empty: the file system's sync, then everything
    // A directory of it where the run removed a name: where its daemon is
    // made to write out its tables before the device's flush.
    std::shared_ptr<HeldDirectory> changed;
};

struct ChangedDirectory {
    std::shared_ptr<HeldDirectory> directory;
    std::string name;  // a DOS name of a file whose entry changed in it
    // The names it gained: a file could be missing from them after a crash
    // (a removed name that comes back loses nothing).
    std::vector<std::string> gained;
    int handle = -1;
    WorkerTicket sync = 0;
    bool fellBack = false;  // its own sync is not offered: the file system's was asked
    bool finished = false;
};

// A file system's share of the end of a run.
struct EndOfFileSystem {
    dev_t device = 0;
    bool oneSync = false;  // one syncfs for its files instead of each one's own
    WorkerTicket sync = 0;
    int handle = -1;
    std::vector<WorkerTicket> flushes;
    bool flushAsked = false;
};

struct RunWriteOut {
    std::deque<std::shared_ptr<RunTarget>> targets;
    std::vector<ChangedDirectory> directories;
    std::map<dev_t, DeviceFlush> flushes;
    // The end of the run, once its wait began.
    bool ending = false;
    std::vector<EndOfFileSystem> fileSystems;
    // The flushes of the FUSE file systems' devices, after all of their files and names.
    bool flushesAsked = false;
    std::vector<WorkerTicket> endFlushes;
    std::deque<std::pair<std::string, std::pair<std::string, bool>>> failures;  // name, reason, name only
    // Bytes the device has taken, at moments of the last few seconds.
    std::int64_t confirmed = 0;
    std::deque<std::pair<std::int64_t, std::int64_t>> samples;
    // The name a failed flush of a device is told under: the run's last placed file.
    std::string lastName;
    bool notedFlushFailure = false;
    std::int64_t othersSince = -1;  // since when others' writes seem ahead of the run's
};

RunWriteOut run;

// Placed files the run keeps a descriptor of while their sync waits for the
// run's end; past this many, the oldest are synced at once.
constexpr std::size_t heldTargetsAtMost = 256;
// What one step that waits for the device may take, so that the caller reads
// a key and draws between steps.
constexpr int stepMilliseconds = 100;

// When the device last took some of the run's data, and how much its own
// counter said it had written then.
struct DeviceWatch {
    dev_t device = 0;
    std::int64_t since = 0;
    std::int64_t written = -1;
};
DeviceWatch watch;

// Bytes the block device of file system `device` has written since it
// started, -1 where that is not known (no block device under it).
std::int64_t deviceWritten(dev_t device) {
    std::ifstream stat("/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) +
                       "/stat");
    std::int64_t field = -1;
    for (int at = 0; at < 7 && stat >> field; ++at) {
    }
    return stat ? field * 512 : -1;
}

void restartWatch(dev_t device) {
    watch.device = device;
    watch.since = nowMs();
    watch.written = deviceWritten(device);
}

void noteConfirmed(std::int64_t bytes) {
    if (bytes <= 0) return;
    run.confirmed += bytes;
    restartWatch(watch.device);
    const std::int64_t now = nowMs();
    if (run.samples.empty() || now - run.samples.back().first >= 100) run.samples.emplace_back(now, run.confirmed);
    while (run.samples.size() >= 2 && run.samples[1].first <= now - 3000) run.samples.pop_front();
}

// The device's rate as its completions show it, bytes a second; 0 while too
// little is measured.
double deviceRate() {
    if (run.samples.size() < 2) return 0;
    const std::int64_t span = nowMs() - run.samples.front().first;
    if (span < 500) return 0;
    return static_cast<double>(run.confirmed - run.samples.front().second) * 1000.0 / static_cast<double>(span);
}

// A part of a range wait: about half a second of the device's work, so that
// its completions measure the rate.
std::int64_t partBytes() {
    const double rate = deviceRate();
    if (rate <= 0) return 1 << 20;
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(rate / 2), 128 << 10, 8 << 20);
}

struct Mount {
    std::string point;
    std::string type;
    std::string source;
};

// The mount of `device` in /proc/self/mountinfo (its fields escaped).
std::optional<Mount> mountOf(dev_t device) {
    std::ifstream table("/proc/self/mountinfo");
    // Read twice before the device is taken as unknown, which costs the
    // machine's whole sync, a wait for every other device too.
    if (!table.is_open()) table.open("/proc/self/mountinfo");
    std::string line;
    const std::string numbers = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, pair, root;
        Mount mount;
        fields >> id >> parent >> pair >> root >> mount.point;
        if (pair != numbers) continue;
        std::string field;
        while (fields >> field && field != "-") {
        }
        fields >> mount.type >> mount.source;
        return mount;
    }
    return std::nullopt;
}

// Undoes mountinfo's octal escapes (\040 for a space).
std::string unescaped(const std::string& text) {
    std::string plain;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto octal = [&](std::size_t index) { return index < text.size() && text[index] >= '0' && text[index] <= '7'; };
        if (text[at] == '\\' && octal(at + 1) && octal(at + 2) && octal(at + 3)) {
            plain += static_cast<char>((text[at + 1] - '0') * 64 + (text[at + 2] - '0') * 8 + (text[at + 3] - '0'));
            at += 3;
        } else {
            plain += text[at];
        }
    }
    return plain;
}

// A block device or a file at `path` (relative to `directory`): what a FUSE
// daemon may write a file system through.
std::optional<std::string> deviceOrImage(const std::string& path, const std::string& directory) {
    if (path.empty()) return std::nullopt;
    const std::string full = path.front() == '/' ? path : directory + "/" + path;
    struct stat status;
    if (stat(full.c_str(), &status) != 0 || !(S_ISBLK(status.st_mode) || S_ISREG(status.st_mode))) return std::nullopt;
    return full;
}

// The device or image a FUSE daemon serving `point` was started with: the
// daemon is the process whose command line names the mount point, and the
// device a word beside it that is a block device or a file.
std::optional<std::string> daemonsDevice(const std::string& point) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        std::vector<std::string> words;
        for (std::string word; std::getline(file, word, '\0');) words.push_back(word);
        char cwd[PATH_MAX];
        const ssize_t length = readlink((entry.path() / "cwd").c_str(), cwd, sizeof cwd - 1);
        const std::string directory = length > 0 ? std::string(cwd, static_cast<std::size_t>(length)) : "/";
        // A daemon gone to "/" no longer says where its relative words
        // were: they are taken as the mount point's neighbours.
        const std::string beside = point.substr(0, point.rfind('/'));
        const auto names = [&](const std::string& word) {
            if (word.empty()) return false;
            std::string full = word.front() == '/' ? word : directory + "/" + word;
            while (full.size() > 1 && full.back() == '/') full.pop_back();
            char resolved[PATH_MAX];
            if (full == point || (realpath(full.c_str(), resolved) && point == resolved)) return true;
            return word.front() != '/' && directory == "/" && point == beside + "/" + word;
        };
        if (words.size() < 2 || std::none_of(words.begin() + 1, words.end(), names)) continue;
        for (std::size_t at = 1; at < words.size(); ++at) {
            if (words[at].starts_with("-")) {
                if (words[at] == "-o") ++at;  // its options
                continue;
            }
            if (names(words[at])) continue;
            if (auto found = deviceOrImage(words[at], directory)) return found;
            if (auto found = words[at].front() != '/' && directory == "/" ? deviceOrImage(words[at], beside)
                                                                          : std::nullopt)
                return found;
        }
    }
    return std::nullopt;
}

// How a FUSE file system's device is reached: a daemon that writes through
// a block device (or an image file) may answer a sync before its own writes
// are on the device, so that device is flushed too (the mount's source, or
// what its daemon was started with); one with no device under it (a network
// share: a source such as `host:path`) is trusted with its own sync; and
// where the device cannot be told, the file system's sync and the machine's
// make sure.
DeviceFlush flushOf(dev_t device) {
    if (const auto known = run.flushes.find(device); known != run.flushes.end()) return known->second;
    DeviceFlush flush;
    flush.needed = true;
    const auto mount = mountOf(device);
    // Only FUSE daemons write through a device of their own; NFS, SMB and
    // the like are trusted with their syncs.
    if (mount && !mount->type.starts_with("fuse")) flush.needed = false;
    if (mount && flush.needed) {
        const std::string source = unescaped(mount->source);
        if (auto found = !source.empty() && source.front() == '/' ? deviceOrImage(source, "/") : std::nullopt) {
            flush.path = *found;
        } else if (source.find(':') != std::string::npos || mount->type == "fuse.sshfs") {
            flush.needed = false;
        } else if (auto daemons = daemonsDevice(unescaped(mount->point))) {
            flush.path = *daemons;
        }
    }
    run.flushes[device] = flush;
    return flush;
}

// Asks the flush of the device of file system `device` (`handle`: a file
// of it the worker holds), after what was asked before.
std::vector<WorkerTicket> askFlush(dev_t device, int handle) {
    const DeviceFlush flush = flushOf(device);
    if (!flush.needed) return {};
    std::vector<WorkerTicket> tickets;
    if (!flush.path.empty()) {
        // Tried twice before the machine's whole sync, which waits for every other device too.
        int fd = open(flush.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) fd = open(flush.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            const int held = workerAdopt(fd);
            close(fd);
            if (held >= 0) {
                tickets.push_back(workerAsk(WorkerCall::fullSync, held));
                workerRelease(held);
                return tickets;
            }
        }
    }
    if (handle >= 0) tickets.push_back(workerAsk(WorkerCall::fileSystemSync, handle));
    tickets.push_back(workerAsk(WorkerCall::everything, -1));
    return tickets;
}

std::vector<WorkerTicket> askFlush(const RunTarget& target) {
    if (target.medium != Medium::whole) return {};
    return askFlush(target.device, target.handle);
}

Medium mediumOf(int fd) {
    struct statfs system;
    if (fstatfs(fd, &system) != 0) return Medium::device;
    switch (static_cast<unsigned long>(system.f_type)) {
    case 0x01021994UL:  // tmpfs
    case 0x858458f6UL:  // ramfs
        return Medium::memory;
    case 0x65735546UL:  // FUSE
    case 0x6969UL:      // NFS
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x01021997UL:  // 9p
        return Medium::whole;
    default:
        return Medium::device;
    }
}

std::int64_t aheadOfDevices() {
    std::int64_t ahead = 0;
    for (const auto& target : run.targets)
        if (target->medium != Medium::memory) ahead += target->progress.started - target->progress.written;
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

void ensureHandle(RunTarget& target) {
    if (target.handle < 0 && target.fd >= 0) target.handle = workerAdopt(target.fd);
}

// Starts the write-out of `target` up to `end`; a failure shows when it is waited for.
void askStart(RunTarget& target, std::int64_t end) {
    if (end <= target.progress.started) return;
    if (target.medium == Medium::memory) {
        target.progress.started = target.progress.written = end;
        return;
    }
    if (target.medium == Medium::device && !target.progress.whole) {
        ensureHandle(target);
        workerAsk(WorkerCall::startRange, target.handle, target.progress.started, end - target.progress.started);
    }
    target.progress.started = end;
}

// Takes in what the worker said of `target`.
void settle(RunTarget& target) {
    while (!target.parts.empty()) {
        const auto error = workerTake(target.parts.front().ticket);
        if (!error) break;
        const std::int64_t end = target.parts.front().end;
        target.parts.pop_front();
        if (*error == 0) {
            if (end > target.progress.written) {
                noteConfirmed(end - target.progress.written);
                target.progress.written = end;
            }
        } else if (unsupported(*error)) {
            // The file's sync writes it out.
            target.progress.whole = true;
        } else if (!target.failure) {
            target.failure = failureOf(*error);
        }
    }
    if (target.sync) {
        if (const auto error = workerTake(target.sync)) {
            target.sync = 0;
            if (*error != 0) {
                if (!target.failure) target.failure = failureOf(*error);
            } else if (auto whole = target.placed && target.fd >= 0 ? asLongAsPlaced(target) : succeeded(); !whole) {
                if (!target.failure) target.failure = whole.failure();
            } else {
                target.dataSynced = true;
            }
        }
    }
    std::erase_if(target.flushes, [&](WorkerTicket ticket) {
        const auto error = workerTake(ticket);
        // A flush of the device that cannot be made is one thing the run
        // cannot promise: the failure is the file's.
        if (error && *error != 0 && !target.failure) target.failure = failureOf(*error);
        return error.has_value();
    });
    // Its bytes are on the device once synced, and flushed where that is needed.
    if (target.dataSynced && !target.sync && target.flushes.empty() && target.syncCovers > target.progress.written) {
        noteConfirmed(target.syncCovers - target.progress.written);
        target.progress.written = target.syncCovers;
    }
}

void collect(int milliseconds) {
    workerCollect(milliseconds);
    for (const auto& target : run.targets) settle(*target);
}

bool busy(const RunTarget& target) { return !target.parts.empty() || target.sync || !target.flushes.empty(); }

// Asks the next range waits of `target` up to `end`, two at most in flight.
void askParts(RunTarget& target, std::int64_t end) {
    askStart(target, end);
    if (target.medium != Medium::device || target.progress.whole) return;
    ensureHandle(target);
    std::int64_t from = target.parts.empty() ? target.progress.written : target.parts.back().end;
    while (from < end && target.parts.size() < 2) {
        const std::int64_t upTo = std::min(end, from + partBytes());
        target.parts.push_back({workerAsk(WorkerCall::waitRange, target.handle, from, upTo - from), upTo});
        from = upTo;
    }
}

// Whether every part of `target` up to `end` was asked to be waited for.
bool partsAsked(const RunTarget& target, std::int64_t end) {
    if (target.medium != Medium::device || target.progress.whole) return true;
    const std::int64_t asked = target.parts.empty() ? target.progress.written : target.parts.back().end;
    return asked >= end;
}

// Asks `target`'s sync covering its first `end` bytes (fsync with `full`).
void askSync(RunTarget& target, std::int64_t end, bool full) {
    ensureHandle(target);
    target.sync = workerAsk(full ? WorkerCall::fullSync : WorkerCall::dataSync, target.handle);
    target.syncCovers = end;
}

// One step of making `target`'s first `end` bytes and its length durable
// (its data waited for, then its fdatasync, then its device's flush): true
// once done or failed.
bool stepTowardsSynced(RunTarget& target, std::int64_t end, bool full = false) {
    settle(target);
    if (target.failure) return true;
    if (target.medium == Medium::memory || target.fd < 0) return true;
    if (target.dataSynced && target.syncCovers >= end && target.flushes.empty()) return true;
    if (!target.sync && target.flushes.empty()) {
        askParts(target, end);
        if (partsAsked(target, end)) {
            askSync(target, end, full);
            target.flushes = askFlush(target);
        }
    }
    return false;
}

// The sync of a directory the worker holds as `handle`; where it could not be
// handed over, the machine's sync, which needs no descriptor and still
// carries a renamed or removed name to the device.
WorkerTicket askDirectoryHeld(WorkerCall call, int handle) {
    if (handle < 0) return workerAsk(WorkerCall::everything, -1);
    return workerAsk(call, handle);
}

void askDirectorySync(ChangedDirectory& changed) {
    if (changed.handle < 0) changed.handle = workerAdopt(changed.directory->fd);
    changed.sync = askDirectoryHeld(changed.fellBack ? WorkerCall::fileSystemSync : WorkerCall::fullSync, changed.handle);
}

// A directory's sync that is not offered: the file system's (the names go
// with it); where that is not offered either, with the file system's own writes.
std::optional<int> settleDirectory(ChangedDirectory& changed) {
    if (!changed.sync) return std::nullopt;
    const auto error = workerTake(changed.sync);
    if (!error) return std::nullopt;
    changed.sync = 0;
    if (*error != 0 && unsupported(*error) && !changed.fellBack) {
        changed.fellBack = true;
        askDirectorySync(changed);
        return std::nullopt;
    }
    return *error != 0 && !unsupported(*error) ? *error : 0;
}

// Others' data not yet on any device (the kernel's count of dirty pages and
// those being written), beside the run's own.
std::int64_t dirtyOnTheMachine() {
    std::ifstream memory("/proc/meminfo");
    std::string key;
    std::int64_t kib = 0;
    std::int64_t total = 0;
    std::string unit;
    while (memory >> key >> kib) {
        std::getline(memory, unit);
        if (key == "Dirty:" || key == "Writeback:") total += kib * 1024;
    }
    return total;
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
    target->medium = mediumOf(fd);
    run.targets.push_back(target);
    return target;
}

void keepDescriptor(RunTarget& target, int fd) {
    target.fd = fd;
    target.owned = fd >= 0;
    // Without a descriptor the file's data go with the file system's own
    // writes; the end of the run cannot wait for them.
    if (fd < 0) {
        target.progress.whole = true;
        workerRelease(target.handle);
        target.handle = -1;
    }
}

void letGoOfDescriptor(RunTarget& target) {
    if (target.handle < 0) return;
    // Only FUSE keeps a file under a hidden name while a descriptor is open,
    // and there a while at most is waited for: the worker closes it between
    // two calls, and one stuck on the device leaves the hidden name for later.
    if (target.medium == Medium::whole)
        workerReleaseNow(target.handle, 300);
    else
        workerRelease(target.handle);
    target.handle = -1;
}

std::int64_t writeBehindRoom() {
    collect(0);
    return std::max<std::int64_t>(0, writeOutWindow - aheadOfDevices());
}

std::int64_t writeBehindStep(std::int64_t largest) {
    // About a quarter of a second of the device's work: a copy's writes into
    // the host's memory wait for the device once too much is waiting there,
    // and a key is read between steps.
    const double rate = deviceRate();
    if (rate <= 0) return largest;
    return std::min(largest, std::max<std::int64_t>(static_cast<std::int64_t>(rate / 4), 64 << 10));
}

namespace {

// The oldest parts still on their way are asked to be waited for: their
// replies free the window and measure the device's rate.
void askOldestParts() {
    for (const auto& held : run.targets) {
        RunTarget& target = *held;
        settle(target);
        if (target.medium == Medium::memory || target.failure || target.progress.started <= target.progress.written)
            continue;
        if (target.medium == Medium::device && !target.progress.whole) {
            askParts(target, target.progress.started);
            break;
        }
        if (!target.sync) askSync(target, target.progress.started, false);
        break;
    }
}

}  // namespace

void awaitWriteBehind() {
    askOldestParts();
    collect(stepMilliseconds);
}

Outcome writeBehind(RunTarget& target, std::int64_t end) {
    if (target.fd < 0) return succeeded();
    askStart(target, end);
    collect(0);
    // Waited for from a quarter of the window on, so that the device's rate
    // is known long before the window is full.
    if (aheadOfDevices() > writeOutWindow / 4) askOldestParts();
    if (target.failure) return *target.failure;
    return succeeded();
}

Result<long> waitNextPart(RunTarget& target, bool full) {
    if (target.fd < 0) return 0L;
    if (target.failure) return *target.failure;
    struct stat status;
    if (fstat(target.fd, &status) != 0) return failureOf(errno);
    const std::int64_t before = target.progress.written;
    if (stepTowardsSynced(target, status.st_size, full)) {
        if (target.failure) return *target.failure;
        return static_cast<long>(std::max<std::int64_t>(target.progress.written - before, 0));
    }
    workerCollect(stepMilliseconds);
    stepTowardsSynced(target, status.st_size, full);
    if (target.failure) return *target.failure;
    const std::int64_t covered = target.progress.written - before;
    if (covered > 0) return static_cast<long>(covered);
    const bool done = target.dataSynced && target.syncCovers >= status.st_size && !busy(target);
    return done ? 0L : copyWaits;
}

Outcome syncTargetNow(RunTarget& target, bool dataSync) {
    if (target.fd < 0) return succeeded();
    if (target.failure) return *target.failure;
    struct stat status;
    if (fstat(target.fd, &status) != 0) return failureOf(errno);
    // Where the copy's own wait did not come first, the wait is here, whole.
    while (!stepTowardsSynced(target, status.st_size, !dataSync)) workerCollect(stepMilliseconds);
    if (target.failure) return *target.failure;
    return succeeded();
}

void targetPlaced(RunTarget& target, const std::shared_ptr<HeldDirectory>& directory, bool synced, bool shared,
                  std::int64_t length) {
    run.lastName = target.name;
    if (synced) {
        // A move's: synced whole with its name (syncPlacement), and on the
        // list until then.
        target.placed = true;
        target.durablePlacement = true;
        target.directory = directory;
        target.length = std::max<std::int64_t>(length, 0);
        return;
    }
    directoryChanged(directory, target.name, true);
    // Synced before it replaced another file: only its name is left.
    if (target.dataSynced && !busy(target) && (length < 0 || target.syncCovers >= length)) {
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
    askStart(target, length);
    std::size_t held = 0;
    for (const auto& each : run.targets) held += each->placed ? 1 : 0;
    if (held <= heldTargetsAtMost) return;
    // Too many descriptors held: the oldest half are synced now (their
    // write-out was asked for as each was finished), and go once done.
    std::size_t asked = 0;
    for (const auto& each : run.targets) {
        if (!each->placed || each->durablePlacement || asked >= heldTargetsAtMost / 2) continue;
        ++asked;
        stepTowardsSynced(*each, each->length);
    }
    collect(0);
    std::erase_if(run.targets, [](const auto& each) {
        return each->placed && !each->durablePlacement && !each->failure && each->dataSynced && !busy(*each);
    });
}

void syncPlacement(RunTarget& target, const std::shared_ptr<HeldDirectory>& directory) {
    target.directory = directory;
    if (target.medium == Medium::memory) {
        target.placementDone = true;
        return;
    }
    // Its times, stamped after its data were synced, go with it.
    ensureHandle(target);
    if (target.handle >= 0) askSync(target, target.length, true);
    if (directory) {
        target.directoryHandle = workerAdopt(directory->fd);
        target.directorySync = askDirectoryHeld(WorkerCall::fullSync, target.directoryHandle);
    }
    target.flushes = askFlush(target);
}

FileCount writeOutPlacement() {
    // The newest placement of a move is the one waited for: a move waits for
    // each before its source goes.
    const auto newest = std::find_if(run.targets.rbegin(), run.targets.rend(),
                                     [](const auto& held) { return held->durablePlacement; });
    if (newest == run.targets.rend()) return {0, {}};
    const std::shared_ptr<RunTarget> target = *newest;
    for (int round = 0; round < 2; ++round) {
        settle(*target);
        if (target->directorySync) {
            if (const auto error = workerTake(target->directorySync)) {
                target->directorySync = 0;
                // A directory that cannot be synced: the file system's sync takes its names.
                if (*error != 0 && unsupported(*error) && target->directoryHandle >= 0)
                    target->directorySync = workerAsk(WorkerCall::fileSystemSync, target->directoryHandle);
                else if (*error != 0 && !unsupported(*error) && !target->failure)
                    target->failure = failureOf(*error);
            }
        }
        if (target->failure) {
            const Failure failure = *target->failure;
            dropTarget(*target);
            return handedBack(CopyStep{copyWriteFailed, failure});
        }
        if (!busy(*target) && !target->directorySync) {
            dropTarget(*target);
            return {0, {}};
        }
        if (round == 0) workerCollect(stepMilliseconds);
    }
    return {copyWaits, {}};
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
        // A FUSE file system's names reach its device with the device's
        // flush at the end, as its files do.
        if (mediumOf(directory->fd) == Medium::whole) flushOf(directory->device);
    }
    if (gained) changed->gained.push_back(name);
    // A name removed frees its file's space, which a FUSE daemon may keep in
    // its tables past the directory's sync.
    if (const auto flush = run.flushes.find(directory->device);
        !gained && flush != run.flushes.end() && flush->second.needed && !flush->second.changed)
        flush->second.changed = directory;
}

void resetWriteOut() {
    workerAbandon();
    run = {};
}

std::int64_t writeOutLeft() {
    std::int64_t left = 0;
    for (const auto& target : run.targets)
        if (target->placed && !target->failure && target->medium != Medium::memory)
            left += std::max<std::int64_t>(0, target->length - target->progress.written);
    return left;
}

std::int64_t writeOutAhead() {
    std::int64_t ahead = writeOutLeft();
    for (const auto& target : run.targets)
        if (!target->placed && !target->failure && target->medium != Medium::memory)
            ahead += std::max<std::int64_t>(0, target->progress.started - target->progress.written);
    return ahead;
}

namespace {

// Plans the end of the run: which file systems get one sync for all their
// files. A file system's sync writes every program's data on it: it is used
// only where little else waits for the devices, so that it costs no more
// than the files' own syncs.
void planTheEnd() {
    run.ending = true;
    std::map<dev_t, std::size_t> files;
    for (const auto& target : run.targets)
        if (target->placed && !target->durablePlacement && target->medium == Medium::device) ++files[target->device];
    const std::int64_t own = writeOutLeft();
    const std::int64_t others = std::max<std::int64_t>(0, dirtyOnTheMachine() - own);
    for (const auto& [device, count] : files) {
        EndOfFileSystem end;
        end.device = device;
        // The machine's count is of every device: what waits there beside
        // the run's own is at most that, and a few times the run's own costs
        // less than a journal commit for each of its files.
        end.oneSync = count >= 8 && others <= std::max<std::int64_t>(8 << 20, 4 * own);
        run.fileSystems.push_back(end);
    }
}

EndOfFileSystem* endOf(dev_t device) {
    for (EndOfFileSystem& each : run.fileSystems)
        if (each.device == device) return &each;
    return nullptr;
}

void fail(const RunTarget& target) {
    run.failures.push_back({target.name, {target.failure->reason, false}});
}

}  // namespace

WriteOutStep writeOutNext() {
    WriteOutStep step;
    // A move's placement not waited for by its move is waited for here.
    while (std::any_of(run.targets.begin(), run.targets.end(), [](const auto& held) { return held->durablePlacement; })) {
        const std::string name = std::find_if(run.targets.rbegin(), run.targets.rend(), [](const auto& held) {
                                     return held->durablePlacement;
                                 })->get()->name;
        const FileCount placed = writeOutPlacement();
        if (placed == copyWaits) {
            step.othersAhead = writeOutLeft() == 0;
            return step;
        }
        if (placed != 0) {
            step.failedName = name;
            step.reason = placed.outcome.reason;
            return step;
        }
    }
    if (!run.ending) planTheEnd();
    const std::int64_t before = run.confirmed;
    for (int round = 0; round < 2; ++round) {
        collect(0);
        // Each file's data are waited for, then its sync asked (or its file
        // system's, once all of its files' data are asked for); the worker
        // makes them in that order.
        bool filesAsked = true;
        for (const auto& held : run.targets) {
            RunTarget& target = *held;
            if (!target.placed || target.durablePlacement || target.failure) continue;
            if (target.medium == Medium::memory) {
                target.dataSynced = true;
                continue;
            }
            const EndOfFileSystem* end = endOf(target.device);
            if (end && end->oneSync) {
                askParts(target, target.length);
                if (!partsAsked(target, target.length)) filesAsked = false;
                continue;
            }
            // In the list's order, so that failures are found in it too.
            if (!stepTowardsSynced(target, target.length)) {
                filesAsked = false;
                if (!target.sync) break;
            }
        }
        for (EndOfFileSystem& end : run.fileSystems) {
            if (!end.oneSync) continue;
            if (end.sync) {
                const auto error = workerTake(end.sync);
                if (!error) continue;
                end.sync = 0;
                workerRelease(end.handle);
                end.handle = -1;
                end.oneSync = false;  // done, or each file's own sync instead
                for (const auto& held : run.targets) {
                    if (!held->placed || held->durablePlacement || held->device != end.device || held->failure) continue;
                    if (auto whole = *error == 0 ? asLongAsPlaced(*held) : succeeded(); !whole) {
                        held->failure = whole.failure();
                    } else if (*error == 0) {
                        held->dataSynced = true;
                        held->syncCovers = held->length;
                        if (held->length > held->progress.written) noteConfirmed(held->length - held->progress.written);
                        held->progress.written = std::max(held->progress.written, held->length);
                    } else if (!unsupported(*error)) {
                        held->failure = failureOf(*error);
                    }
                }
                continue;
            }
            bool ready = true;
            int fd = -1;
            for (const auto& held : run.targets)
                if (held->placed && !held->durablePlacement && held->device == end.device && !held->failure) {
                    if (!partsAsked(*held, held->length)) ready = false;
                    if (fd < 0) fd = held->fd;
                }
            if (!ready) continue;
            if (fd < 0) {
                end.oneSync = false;
                continue;
            }
            end.handle = workerAdopt(fd);
            end.sync = workerAsk(WorkerCall::fileSystemSync, end.handle);
            filesAsked = false;
        }
        for (const auto& held : run.targets)
            if (held->placed && !held->durablePlacement && held->failure && !held->dataSynced) {
                fail(*held);
                held->dataSynced = true;  // reported once
            }
        // Done files go from the list; the names they gained stay with their directories.
        std::erase_if(run.targets, [](const auto& held) {
            return held->placed && !held->durablePlacement && held->dataSynced && !busy(*held);
        });
        bool filesPending = std::any_of(run.targets.begin(), run.targets.end(),
                                        [](const auto& held) { return held->placed && !held->durablePlacement; });
        for (const EndOfFileSystem& end : run.fileSystems) filesPending = filesPending || end.sync || end.oneSync;
        // The directories once every file's sync is asked: the worker makes
        // them after those.
        if (filesAsked || !filesPending) {
            for (ChangedDirectory& changed : run.directories) {
                if (!changed.sync && !changed.finished) askDirectorySync(changed);
                if (const auto error = settleDirectory(changed)) {
                    changed.finished = true;
                    if (*error != 0) run.failures.push_back({changed.name, {failureOf(*error).reason, true}});
                }
            }
            std::erase_if(run.directories, [](ChangedDirectory& changed) {
                if (changed.finished) workerRelease(changed.handle);
                return changed.finished;
            });
        }
        // A FUSE file system's device last, after all of its files and names.
        if (!filesPending && run.directories.empty()) {
            if (!run.flushesAsked) {
                run.flushesAsked = true;
                for (const auto& [device, flush] : run.flushes) {
                    if (!flush.needed) continue;
                    // A removed file's space may be freed on the device only
                    // once its daemon writes its tables: that comes first.
                    if (flush.changed) {
                        if (const int handle = workerAdopt(flush.changed->fd); handle >= 0) {
                            run.endFlushes.push_back(workerAsk(WorkerCall::tablesWriteOut, handle));
                            workerRelease(handle);
                        }
                    }
                    for (WorkerTicket ticket : askFlush(device, -1)) run.endFlushes.push_back(ticket);
                }
            }
            bool again = false;
            std::erase_if(run.endFlushes, [&](WorkerTicket ticket) {
                const auto error = workerTake(ticket);
                if (error && *error != 0 && !run.notedFlushFailure) {
                    run.failures.push_back({run.lastName, {failureOf(*error).reason, false}});
                    run.notedFlushFailure = true;
                    again = true;
                }
                return error.has_value();
            });
            // A flush that failed is made once more, its failure told all the
            // same: what a device can still take of the run (the removal of
            // a name the run made for a while) should not stay behind.
            if (again)
                for (const auto& [device, flush] : run.flushes)
                    if (flush.needed)
                        for (WorkerTicket ticket : askFlush(device, -1)) run.endFlushes.push_back(ticket);
        }
        const bool done = !filesPending && run.directories.empty() && run.endFlushes.empty();
        if (done || run.confirmed > before || !run.failures.empty()) break;
        if (round == 0) workerCollect(stepMilliseconds);
    }
    step.bytes = run.confirmed - before;
    if (!run.failures.empty()) {
        step.failedName = run.failures.front().first;
        step.reason = run.failures.front().second.first;
        step.nameOnly = run.failures.front().second.second;
        run.failures.pop_front();
        return step;
    }
    const bool filesPending = std::any_of(run.targets.begin(), run.targets.end(),
                                          [](const auto& held) { return held->placed && !held->durablePlacement; });
    step.done = !filesPending && run.directories.empty() && run.endFlushes.empty() && run.flushesAsked;
    bool othersAhead = !step.done && writeOutLeft() == 0;
    // The device goes on writing while none of the run's data reach it:
    // what it writes is another program's, queued before them.
    if (!step.done && !othersAhead) {
        const auto waited = std::find_if(run.targets.begin(), run.targets.end(), [](const auto& held) {
            return held->placed && !held->failure && held->medium == Medium::device;
        });
        if (waited != run.targets.end()) {
            if ((*waited)->device != watch.device || watch.written < 0) restartWatch((*waited)->device);
            const std::int64_t written = deviceWritten(watch.device);
            othersAhead = nowMs() - watch.since >= 1000 && written - watch.written >= (256 << 10);
        }
    }
    // Said once it has held for a second: the syncs of the run's own names
    // are quick where nothing else is ahead of them.
    if (!othersAhead) run.othersSince = -1;
    else if (run.othersSince < 0) run.othersSince = nowMs();
    step.othersAhead = othersAhead && nowMs() - run.othersSince >= 1000;
    if (step.done) {
        run.ending = false;
        run.fileSystems.clear();
        run.flushesAsked = false;
        run.flushes.clear();
    }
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
