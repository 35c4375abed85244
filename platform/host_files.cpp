// The DOS file handles on host files and the printer.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "dos_path.h"
#include "host_folding.h"
#include "host_paths.h"
#include "host_printer.h"
#include "host_services.h"
#include "host_verify.h"
#include "host_writeout.h"
#include "platform/names.h"

namespace tallix {
namespace {

// DOS hands out handles from 5 on; 0 to 4 are its standard devices.
constexpr FileHandle firstHandle = 5;
constexpr std::size_t textReadChunk = 16384;
constexpr char endOfText = 0x1A;

constexpr std::size_t defaultCopyChunk = 8u << 20;
constexpr std::size_t largestCopyBuffer = 1u << 20;
// A part of a copy this large may take a while on a slow device.
constexpr off_t longPart = 1 << 20;
// The most one copyFileData call moves, so that a key is seen between calls.
std::size_t copyChunk = defaultCopyChunk;

// Where a copy stands between calls of copyFileData.
struct CopyProgress {
    bool started = false;
    bool kernelCopy = true;  // copy_file_range until it proves unusable
    bool sparse = false;     // the source has holes worth keeping
    bool shared = false;     // made as a reflink: the source's own extents
    off_t size = 0;          // the source's size when the copy began
    off_t offset = 0;        // source bytes covered so far
    std::vector<char> buffer;
};

// A file openFile opened for reading.
struct ReadFile {
    struct stat opened {};  // its status when it was opened
    std::string dosName;    // the name it was opened by
    // Text-mode reading: bytes read ahead of the caller, a carriage return
    // waiting to see whether a line feed follows, and the 0x1A seen.
    std::vector<char> input;
    std::size_t inputAt = 0;
    bool carriageReturnHeld = false;
    bool textEnded = false;
};

// A file createFile is making: written without a name or under `temporary`,
// put in place under the file's name when closed, stamped with the program's
// date on the way.
struct CreatedFile {
    bool durable = false;
    bool unnamed = false;    // no name at all until it is placed
    bool stood = false;      // an entry stood at the final name when it was made
    dev_t stoodDevice = 0;   // ... and which file it was
    ino_t stoodInode = 0;
    std::string temporary;   // the hidden name in the directory, when it has one
    timespec stamped{};      // the date it was given
    FileHandle movedFrom = noFile;
    CopyProgress copy;
    Verification verification;
    // Its way to the device, on the run's list until it is there.
    std::shared_ptr<RunTarget> writeOut;
};

struct OpenFile {
    int fd = -1;
    FileMode mode = FileMode::binary;
    // The directory the file was opened or is made in, and its name there
    // (for a made file, the name it is put in place under); none for the printer.
    std::shared_ptr<HeldDirectory> directory;
    std::string leaf;
    std::variant<ReadFile, CreatedFile, PrinterConnection> kind;
};

ReadFile* readingOf(OpenFile* file) { return file ? std::get_if<ReadFile>(&file->kind) : nullptr; }
const ReadFile* readingOf(const OpenFile* file) { return file ? std::get_if<ReadFile>(&file->kind) : nullptr; }
CreatedFile* madeOf(OpenFile* file) { return file ? std::get_if<CreatedFile>(&file->kind) : nullptr; }
PrinterConnection* printerOf(OpenFile* file) { return file ? std::get_if<PrinterConnection>(&file->kind) : nullptr; }

std::vector<std::unique_ptr<OpenFile>> openFiles;

// The hidden name of the target being written and its directory, for a
// signal handler to remove: the program writes one target at a time.
std::atomic<int> pendingDirectory{-1};
std::atomic<const char*> pendingTemporary{nullptr};

// Pairs of file systems (source device, target device) between which the
// reflink was refused: it is not asked again this run.
std::vector<std::pair<dev_t, dev_t>> refusedClones;

OpenFile* fileOf(FileHandle handle) {
    if (handle < firstHandle) return nullptr;
    const auto index = static_cast<std::size_t>(handle - firstHandle);
    return index < openFiles.size() ? openFiles[index].get() : nullptr;
}

FileHandle addFile(std::unique_ptr<OpenFile> file) {
    for (std::size_t index = 0; index < openFiles.size(); ++index) {
        if (!openFiles[index]) {
            openFiles[index] = std::move(file);
            return firstHandle + static_cast<FileHandle>(index);
        }
    }
    openFiles.push_back(std::move(file));
    return firstHandle + static_cast<FileHandle>(openFiles.size() - 1);
}

// Writes all `size` bytes unless the disk fills up or an error occurs;
// `written` tells how many went out. Returns 0, ENOSPC or the error.
int writeAll(int fd, const char* data, std::size_t size, std::size_t& written) {
    written = 0;
    while (written < size) {
        const ssize_t sent = write(fd, data + written, size - written);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (sent == 0) return ENOSPC;
        written += static_cast<std::size_t>(sent);
    }
    return 0;
}

// A file that reaches the process's file-size limit is a full disk, which
// the copy reports: SIGXFSZ never ends the program. It is ignored for the
// whole run (print commands get it back as they start).
void ignoreSizeSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

// A print command's end is learned from its status: SIGCHLD inherited as
// ignored would have the kernel reap it unasked, and a failed print would
// pass for a printed one.
void childSignalDefault() {
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    sigemptyset(&usual.sa_mask);
    sigaction(SIGCHLD, &usual, nullptr);
}

// A printer whose reader has gone away refuses the write (EPIPE) rather
// than ending the program: SIGPIPE is ignored around each printer write.
class PipeSignalIgnored {
public:
    PipeSignalIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &previous_);
    }
    ~PipeSignalIgnored() { sigaction(SIGPIPE, &previous_, nullptr); }
    PipeSignalIgnored(const PipeSignalIgnored&) = delete;
    PipeSignalIgnored& operator=(const PipeSignalIgnored&) = delete;

private:
    struct sigaction previous_ {};
};

// The disk is full for this file: no space, the quota or the file-size
// limit reached.
bool diskFull(int result) { return result == ENOSPC || result == EDQUOT || result == EFBIG; }

// Text as it is written: every line end as CR LF.
std::string withCarriageReturns(const char* data, std::size_t count) {
    std::string out;
    out.reserve(count + count / 8);
    for (std::size_t i = 0; i < count; ++i) {
        if (data[i] == '\n') out += '\r';
        out += data[i];
    }
    return out;
}

// What a write gave: the count of the caller's bytes that reached the file
// (-1: none can be told), and why it stopped short where it did.
struct Written {
    long count = 0;
    std::optional<Failure> failure;
};

Written writeText(const OpenFile& file, const char* data, std::size_t count) {
    const std::string out = withCarriageReturns(data, count);
    std::size_t written = 0;
    const int result = writeAll(file.fd, out.data(), out.size(), written);
    std::optional<Failure> failure;
    if (result != 0) failure = failureOf(result);
    if (result != 0 && !diskFull(result)) return {-1, failure};
    if (written == out.size()) return {static_cast<long>(count), failure};
    // Count the caller's bytes whose whole translation reached the file.
    std::size_t sent = 0;
    std::size_t taken = 0;
    while (taken < count) {
        sent += data[taken] == '\n' ? 2 : 1;
        if (sent > written) break;
        ++taken;
    }
    return {static_cast<long>(taken), failure};
}

long readText(int fd, ReadFile& file, char* out, std::size_t count) {
    std::size_t produced = 0;
    while (produced < count && !file.textEnded) {
        if (file.inputAt == file.input.size()) {
            file.input.resize(textReadChunk);
            ssize_t got;
            do {
                got = read(fd, file.input.data(), textReadChunk);
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                file.input.clear();
                file.inputAt = 0;
                return -1;
            }
            file.input.resize(static_cast<std::size_t>(got));
            file.inputAt = 0;
            if (got == 0) {
                if (file.carriageReturnHeld) {
                    out[produced++] = '\r';
                    file.carriageReturnHeld = false;
                }
                file.textEnded = true;
                break;
            }
        }
        const char c = file.input[file.inputAt];
        if (file.carriageReturnHeld) {
            file.carriageReturnHeld = false;
            if (c == '\n') {
                ++file.inputAt;
                out[produced++] = '\n';
            } else {
                out[produced++] = '\r';
            }
            continue;
        }
        ++file.inputAt;
        if (c == endOfText) {
            file.textEnded = true;
        } else if (c == '\r') {
            file.carriageReturnHeld = true;
        } else {
            out[produced++] = c;
        }
    }
    return static_cast<long>(produced);
}

// The moment of local date `date` at the local time of day of `now`, found
// with the time zone rules loaded once: mktime would ask the host for its
// time zone file again at every file stamped.
bool localMoment(const DosDate& date, time_t now, time_t& moment) {
    std::tm local{};
    if (!localtime_r(&now, &local)) return false;
    std::tm wanted = local;
    wanted.tm_year = date.year - 1900;
    wanted.tm_mon = date.month - 1;
    wanted.tm_mday = date.day;
    // The wanted fields read as if they were UTC; the guess moves by what its
    // own local fields are off by, which settles within a step or two (one
    // more across a change of daylight saving time).
    const time_t target = timegm(&wanted);
    if (target == static_cast<time_t>(-1)) return false;
    time_t guess = target - local.tm_gmtoff;
    for (int step = 0; step < 3; ++step) {
        std::tm at{};
        if (!localtime_r(&guess, &at)) return false;
        const time_t shown = timegm(&at);
        if (shown == target) break;
        guess += target - shown;
    }
    moment = guess;
    return true;
}

// Gives the file the program's date and the time of day now, which
// `stamped` tells.
bool stampWithProgramDate(int fd, timespec& stamped) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    time_t stamp = 0;
    if (!localMoment(getDate(), now.tv_sec, stamp)) return false;
    stamped = {stamp, now.tv_nsec};
    const timespec times[2] = {stamped, stamped};
    return futimens(fd, times) == 0;
}

const char* const notRegular = "not a regular file";
const char* const readOnly = "read-only";

// Whether a new file may take the place of the entry `leaf` of `directory`
// whose status (not following a link) is `entry`. Judged as the file list
// shows the entry (a link by what it names), but the entry itself is what
// gets replaced.
Outcome mayReplace(const HeldDirectory& directory, const std::string& leaf, const struct stat& entry) {
    struct stat named = entry;
    const bool brokenLink = S_ISLNK(entry.st_mode) && fstatat(directory.fd, leaf.c_str(), &named, 0) != 0;
    if (!brokenLink) {
        if (S_ISDIR(named.st_mode)) return failureOf(EISDIR);
        if (!S_ISREG(named.st_mode)) return Failure{notRegular};
        if (attributeOf(leaf, named) & attrReadOnly) return Failure{readOnly};
    }
    // In a sticky directory only the entry's owner, the directory's owner
    // and root may replace it.
    const uid_t user = geteuid();
    if (user == 0 || entry.st_uid == user) return succeeded();
    struct stat status;
    if (fstat(directory.fd, &status) != 0) return failureOf(errno);
    if ((status.st_mode & S_ISVTX) && status.st_uid != user) return failureOf(EPERM);
    return succeeded();
}

// A free hidden name beside `leaf` in `directory`, made as a link to the
// file `fd` has open (linkUnnamed) or created empty (open): `make` returns
// the result of the attempt. Never follows or reuses anything planted there.
// The name is noted for the signal handlers before it is made, with the
// signals held back until the attempt is over, so that no signal leaves it
// and none removes a name that was someone else's.
template <typename Make>
int underHiddenName(int directory, const std::string& leaf, std::string& temporary, Make&& make) {
    constexpr std::size_t longestName = 255;
    constexpr std::size_t prefixRoom = 16;
    std::string shortened = leaf;
    if (shortened.size() > longestName - prefixRoom) {
        // Cut between characters: a file system that takes only whole ones
        // (exFAT, NTFS) refuses a name ending in part of one.
        std::size_t cut = longestName - prefixRoom;
        while (cut > 0 && (static_cast<unsigned char>(leaf[cut]) & 0xC0) == 0x80) --cut;
        shortened.resize(cut);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const EndingSignalsHeld held;
        temporary = attempt == 0 ? ".tallix-" + shortened : ".tallix-" + std::to_string(attempt) + "-" + shortened;
        pendingDirectory.store(directory);
        pendingTemporary.store(temporary.c_str());
        const int result = make(temporary.c_str());
        if (result >= 0) return result;
        const int error = errno;
        pendingTemporary.store(nullptr);
        errno = error;
        if (errno != EEXIST) break;
    }
    temporary.clear();
    return -1;
}

// How a file without a name gets one: through its descriptor where the
// process may (root), else through /proc. Learnt once per run.
bool linkThroughProc = false;

// Gives the unnamed file that `fd` has open the name `name` in `directory`;
// fails with EEXIST when that name is taken, replacing nothing.
int linkUnnamed(int fd, int directory, const char* name) {
    if (!linkThroughProc) {
        if (linkat(fd, "", directory, name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM) return -1;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int linked = linkat(AT_FDCWD, self.c_str(), directory, name, AT_SYMLINK_FOLLOW);
    if (linked == 0) linkThroughProc = true;
    return linked;
}

// Opens the new file of `file` in its directory with `permissions`: without
// a name where the file system can, else under a hidden name.
int createTarget(OpenFile& file, mode_t permissions) {
    CreatedFile& made = std::get<CreatedFile>(file.kind);
    HeldDirectory& directory = *file.directory;
    if (directory.unnamedFiles) {
        // Readable too, here and below: a verified copy is read back through this handle.
        const int fd = openat(directory.fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, permissions);
        if (fd >= 0) {
            made.unnamed = true;
            return fd;
        }
        // EOPNOTSUPP, or EISDIR from a kernel that does not know the flag.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
        directory.unnamedFiles = false;
    }
    return underHiddenName(directory.fd, file.leaf, made.temporary, [&](const char* name) {
        return openat(directory.fd, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW,
                      permissions);
    });
}

// Says on standard error that `path` is left behind and why.
void reportLeftBehind(const std::string& path, int error) {
    reportAtExit(path + " is left behind (" + failureOf(error).reason + "); delete it");
}

void notePendingTemporary(const OpenFile& file) {
    const CreatedFile& made = std::get<CreatedFile>(file.kind);
    pendingDirectory.store(file.directory->fd);
    pendingTemporary.store(made.temporary.c_str());
}

void forgetTemporary(OpenFile& file) {
    CreatedFile& made = std::get<CreatedFile>(file.kind);
    pendingTemporary.store(nullptr);
    made.temporary.clear();
}

// Removes the hidden name of `file`, if it has one, through its directory.
// One that cannot be removed (the file system went away, an I/O error) is
// named on standard error, so that the user knows what to delete.
void removeTemporary(OpenFile& file) {
    CreatedFile& made = std::get<CreatedFile>(file.kind);
    if (!made.temporary.empty()) {
        const EndingSignalsHeld held;
        const std::string temporary = made.temporary;
        if (unlinkat(file.directory->fd, temporary.c_str(), 0) != 0 && errno != ENOENT)
            reportLeftBehind(joinHostPath(file.directory->path, temporary), errno);
        forgetTemporary(file);
    }
}

// A created file that will not be completed, its descriptor still open: it
// takes the name only where nothing stood there (and `keepPartial`), and
// never replaces what appeared there since. True when it took the name.
bool settleIncomplete(OpenFile& file, bool keepPartial = true) {
    CreatedFile& made = std::get<CreatedFile>(file.kind);
    const int directory = file.directory->fd;
    bool placed = false;
    if (keepPartial && !made.stood) {
        if (made.unnamed) {
            placed = linkUnnamed(file.fd, directory, file.leaf.c_str()) == 0;
        } else if (!made.temporary.empty()) {
            const char* temporary = made.temporary.c_str();
            const char* name = file.leaf.c_str();
            placed = renameat2(directory, temporary, directory, name, RENAME_NOREPLACE) == 0;
            // A file system without the no-replace flag: a hard link is as careful.
            if (!placed && (errno == EINVAL || errno == ENOSYS)) {
                placed = linkat(directory, temporary, directory, name, 0) == 0;
                // Nor links (FAT): the name is taken only while it is free.
                struct stat taken;
                if (!placed && errno != EEXIST && fstatat(directory, name, &taken, AT_SYMLINK_NOFOLLOW) != 0 &&
                    errno == ENOENT)
                    placed = renameat(directory, temporary, directory, name) == 0;
            }
            if (placed && faccessat(directory, made.temporary.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0)
                forgetTemporary(file);
        }
    }
    removeTemporary(file);
    if (made.writeOut) forgetTarget(*made.writeOut);
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    return placed;
}

const char* const tooLargeForFat = "the target file system cannot hold a file of 4 GiB or more";
constexpr off_t fatLimit = off_t{4} << 30;

// A write failure of a copy whose target would reach `end`: a file too
// large for its file system (FAT's 4 GiB) is said to be that.
CopyStep fullFailure(int error, off_t end) {
    if (error == EFBIG && end >= fatLimit - 1) return {copyWriteFailed, Failure{tooLargeForFat}};
    return writeFailure(error);
}

// The fallback copy through the program's memory, at the source's offsets so
// that holes skipped stay holes.
CopyStep copyThroughMemory(OpenFile& source, OpenFile& target, std::size_t length) {
    CopyProgress& copy = std::get<CreatedFile>(target.kind).copy;
    if (copy.buffer.empty()) copy.buffer.resize(std::min(largestCopyBuffer, copyChunk));
    length = std::min(length, copy.buffer.size());
    ssize_t got;
    do {
        got = pread(source.fd, copy.buffer.data(), length, copy.offset);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return readFailure(errno);
    if (got == 0) return {};
    std::size_t written = 0;
    while (written < static_cast<std::size_t>(got)) {
        const ssize_t sent = pwrite(target.fd, copy.buffer.data() + written, static_cast<std::size_t>(got) - written,
                                    copy.offset + static_cast<off_t>(written));
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return fullFailure(sent == 0 ? ENOSPC : errno, copy.offset + got);
        written += static_cast<std::size_t>(sent);
    }
    copy.offset += got;
    return {static_cast<long>(got)};
}

// The end of a copy: a hole at the end of the source is a length, not data.
CopyStep finishCopy(OpenFile& source, OpenFile& target) {
    struct stat status;
    if (fstat(source.fd, &status) != 0) return readFailure(errno);
    struct stat written;
    if (fstat(target.fd, &written) != 0) return writeFailure(errno);
    if (written.st_size < status.st_size && status.st_size <= std::get<CreatedFile>(target.kind).copy.offset) {
        if (ftruncate(target.fd, status.st_size) != 0) return writeFailure(errno);
    }
    return {};
}

bool isPrinterName(const std::string& name) { return sameNameIgnoringCase(name, "prn:"); }

using Opened = Result<std::unique_ptr<OpenFile>>;

// Whether the directory's file system, as the kernel reports it, is FAT.
bool onFat(const HeldDirectory& directory) {
    struct statfs system;
    return fstatfs(directory.fd, &system) == 0 && static_cast<unsigned long>(system.f_type) == MSDOS_SUPER_MAGIC;
}

// A file of 4 GiB or more fails on FAT before anything is written.
Outcome mayHoldSize(const HeldDirectory& directory, const OpenFile* source) {
    const ReadFile* reading = readingOf(source);
    if (reading && reading->opened.st_size >= fatLimit && onFat(directory)) return Failure{tooLargeForFat};
    return succeeded();
}

// Why a new file could not be made in `directory` (`error` the host's
// reason): a file system that does not take the name (exFAT and FAT refuse
// some characters) says so with ENOENT, EINVAL or EILSEQ while the directory
// is there.
Failure creationFailure(const HeldDirectory& directory, int error) {
    if (error != ENOENT && error != EINVAL && error != EILSEQ) return failureOf(error);
    if (auto named = stillNamed(directory); !named) return named.failure();
    return Failure{"the target file system does not accept this name (" + failureOf(error).reason + ")"};
}

// The held directory of `name`, which must name a file in it: `leaf` is
// that file's name.
Result<std::shared_ptr<HeldDirectory>> holdDirectoryOfFile(const std::string& name, std::string& leaf) {
    auto held = holdDirectory(name, leaf);
    if (held && leaf.empty()) return failureOf(EISDIR);  // a directory names no file
    return held;
}

Opened openForReading(const std::string& name, FileMode mode) {
    std::string leaf;
    auto held = holdDirectoryOfFile(name, leaf);
    if (!held) return held.failure();
    std::shared_ptr<HeldDirectory> directory = std::move(*held);
    // Without O_NONBLOCK a FIFO that took a listed file's place would hold
    // the open for ever; on the regular file that is kept, the flag changes
    // nothing. Only a regular file is a file to read: the searches the
    // program makes list nothing else. The name as spelled is its own match;
    // only a missing one is looked for in another case.
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = openat(directory->fd, leaf.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        struct stat entry;
        const auto spelled = findEntryIn(*directory, leaf, entry);
        if (!spelled) return spelled.failure();
        leaf = *spelled;
        fd = openat(directory->fd, leaf.c_str(), flags);
    }
    if (fd < 0) return failureOf(errno);
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const Failure failure = S_ISDIR(status.st_mode) ? failureOf(EISDIR) : Failure{notRegular};
        close(fd);
        return failure;
    }
    auto file = std::make_unique<OpenFile>();
    file->fd = fd;
    file->mode = mode;
    file->directory = std::move(directory);
    file->leaf = std::move(leaf);
    ReadFile& reading = file->kind.emplace<ReadFile>();
    reading.opened = status;
    reading.dosName = name;
    return file;
}

Opened makeFile(const std::string& name, FileMode mode, CreateOptions options) {
    auto file = std::make_unique<OpenFile>();
    file->mode = mode;
    if (isPrinterName(name)) {
        // The files open for reading are the ones being printed; the job is
        // named after the one a PRINT has open.
        std::vector<FileIdentity> printed;
        std::string title;
        for (const auto& open : openFiles) {
            const ReadFile* reading = readingOf(open.get());
            if (!reading) continue;
            printed.emplace_back(reading->opened.st_dev, reading->opened.st_ino);
            title = open->leaf;
        }
        auto printer = openPrinter(printed, title);
        if (!printer) return printer.failure();
        file->fd = printer->fd;
        file->kind = std::move(*printer);
        return file;
    }
    CreatedFile& made = file->kind.emplace<CreatedFile>();
    auto held = holdDirectoryOfFile(name, file->leaf);
    if (!held) return held.failure();
    file->directory = std::move(*held);
    struct stat entry;
    if (auto spelled = findEntryIn(*file->directory, file->leaf, entry)) {
        file->leaf = std::move(*spelled);
        made.stood = true;
        made.stoodDevice = entry.st_dev;
        made.stoodInode = entry.st_ino;
        if (const auto replaced = mayReplace(*file->directory, file->leaf, entry); !replaced) return replaced.failure();
        if (const auto own = notFoldedOntoPlaced(*file->directory, file->leaf, entry); !own) return own.failure();
    }
    if (const auto holds = mayHoldSize(*file->directory, fileOf(options.modeOf)); !holds) return holds.failure();
    mode_t permissions = 0666;
    if (const OpenFile* model = fileOf(options.modeOf)) {
        struct stat status {};
        if (const ReadFile* reading = readingOf(model)) status = reading->opened;
        if (status.st_ino != 0 || fstat(model->fd, &status) == 0) permissions = status.st_mode & 0777;
    }
    file->fd = createTarget(*file, permissions);
    if (file->fd < 0) return creationFailure(*file->directory, errno);
    made.durable = options.durable;
    made.movedFrom = options.movedFrom;
    made.writeOut = trackTarget(file->fd, name, file->directory->device);
    if (!made.temporary.empty()) notePendingTemporary(*file);
    return file;
}

}  // namespace

FileHandle openFile(const std::string& name, FileMode mode) {
    auto file = openForReading(name, mode);
    return reported(file) ? addFile(std::move(*file)) : noFile;
}

FileHandle createFile(const std::string& name, FileMode mode, CreateOptions options) {
    auto file = makeFile(name, mode, options);
    return reported(file) ? addFile(std::move(*file)) : noFile;
}

namespace {

// A copy and its verification read a file openFile opened and write one
// createFile made, both binary: why `source` and `target` are not that pair.
std::optional<CopyStep> unusablePair(OpenFile* source, OpenFile* target) {
    if (!readingOf(source) || source->mode != FileMode::binary) return readFailure(EBADF);
    if (!madeOf(target) || target->mode != FileMode::binary) return writeFailure(EBADF);
    return std::nullopt;
}

// The count of a step handed to the caller; a failure becomes what
// lastFileError says.
long reportedCount(const CopyStep& step) {
    if (step.failure) setLastFileError(*step.failure);
    return step.count;
}

CopyStep copyNextPart(OpenFile* source, OpenFile* target) {
    if (const auto unusable = unusablePair(source, target)) return *unusable;
    const ReadFile* reading = readingOf(source);
    CreatedFile* made = madeOf(target);
    CopyProgress& copy = made->copy;
    if (!copy.started) {
        copy.started = true;
        // As it was opened a moment ago: what the copy covers.
        const struct stat& status = reading->opened;
        copy.size = status.st_size;
        // A file system that shares extents makes the copy at once; where
        // it was refused between these two file systems, it is not asked again.
        const std::pair<dev_t, dev_t> systems{status.st_dev, target->directory->device};
        const bool refused = std::find(refusedClones.begin(), refusedClones.end(), systems) != refusedClones.end();
        if (status.st_size > 0 && !refused) {
            if (ioctl(target->fd, FICLONE, source->fd) == 0) {
                copy.offset = status.st_size;
                copy.shared = true;
                return {static_cast<long>(status.st_size)};
            }
            if (errno == EOPNOTSUPP || errno == EXDEV || errno == ENOTTY || errno == EINVAL)
                refusedClones.push_back(systems);
        }
        copy.sparse = static_cast<off_t>(status.st_blocks) * 512 < status.st_size;
        // A file that reports no size (procfs, sysfs, some FUSE files) may
        // still read as bytes, which the kernel's copy does not see.
        if (status.st_size == 0) copy.kernelCopy = false;
    }
    // The copy covers the file as it was when it began; a file that reports
    // no size (as some special file systems do) is read to its end instead.
    if (!copy.sparse && copy.size > 0 && copy.offset >= copy.size) return {};

    const off_t length = static_cast<off_t>(std::min<std::int64_t>(static_cast<std::int64_t>(copyChunk),
                                                                    writeBehindRoom()));
    off_t start = copy.offset;
    off_t end = start + length;
    if (!copy.sparse && copy.size > 0) end = std::min(end, copy.size);
    off_t data = copy.offset;
    // A file system that cannot tell where its holes are has none to keep.
    if (copy.sparse && (data = lseek(source->fd, copy.offset, SEEK_DATA)) < 0 && errno == EINVAL) copy.sparse = false;
    if (copy.sparse) {
        if (data < 0) {
            if (errno != ENXIO) return readFailure(errno);
            // No data past the offset: the rest of the file is one hole, which
            // the end of the copy gives the target as its length.
            const off_t fileEnd = lseek(source->fd, 0, SEEK_END);
            if (fileEnd < 0) return readFailure(errno);
            copy.offset = std::max(copy.offset, fileEnd);
            return finishCopy(*source, *target);
        }
        const off_t hole = lseek(source->fd, data, SEEK_HOLE);
        if (hole < 0) return readFailure(errno);
        start = data;
        end = std::min(hole, data + length);
    }
    const off_t skipped = start - copy.offset;
    copy.offset = start;

    if (end - start >= longPart) screenUpToDate();
    long copied = 0;
    while (copy.kernelCopy) {
        loff_t in = copy.offset;
        loff_t out = copy.offset;
        const ssize_t moved = copy_file_range(source->fd, &in, target->fd, &out, static_cast<std::size_t>(end - start), 0);
        if (moved >= 0) {
            copied = static_cast<long>(moved);
            copy.offset += moved;
            break;
        }
        if (errno == EINTR) continue;
        if (diskFull(errno)) return fullFailure(errno, end);
        // Not offered between these files (EXDEV, EOPNOTSUPP, ENOSYS, EINVAL),
        // or a fault it cannot place on either side: reading and writing
        // from here on tells which side failed.
        copy.kernelCopy = false;
    }
    if (!copy.kernelCopy) {
        const CopyStep step = copyThroughMemory(*source, *target, static_cast<std::size_t>(end - start));
        if (step.failure) return step;
        copied = step.count;
    }
    if (copied == 0) {
        const CopyStep finished = finishCopy(*source, *target);
        if (finished.failure) return finished;
        return {skipped > 0 ? static_cast<long>(skipped) : 0};
    }
    // The part goes on to the device while the next is copied; the copy
    // waits for older parts, so that its progress is the device's.
    if (auto behind = writeBehind(*made->writeOut, copy.offset); !behind) return {copyWriteFailed, behind.failure()};
    return {static_cast<long>(skipped) + copied};
}

}  // namespace

long copyFileData(FileHandle source, FileHandle target) {
    return reportedCount(copyNextPart(fileOf(source), fileOf(target)));
}

long writeOutFileData(FileHandle handle) {
    CreatedFile* made = madeOf(fileOf(handle));
    if (!made) return reportedCount(writeFailure(EBADF));
    if (!(made->durable || made->stood) || !made->writeOut) return 0;
    auto part = waitNextPart(*made->writeOut);
    if (!part) return reportedCount({copyWriteFailed, part.failure()});
    return *part;
}

long verifyFileData(FileHandle sourceHandle, FileHandle targetHandle) {
    OpenFile* source = fileOf(sourceHandle);
    OpenFile* target = fileOf(targetHandle);
    CreatedFile* made = madeOf(target);
    if (const auto unusable = unusablePair(source, target)) return reportedCount(*unusable);
    if (made->copy.shared && !made->verification.done) {
        made->verification.done = true;
        return verifyShared;
    }
    return reportedCount(verifyStep(made->verification, source->fd, target->fd, copyChunk));
}

std::int64_t fileLength(FileHandle handle) {
    const OpenFile* file = fileOf(handle);
    if (!file) return -1;
    // A file opened for reading was measured as it was opened.
    struct stat status {};
    if (const ReadFile* reading = readingOf(file)) {
        status = reading->opened;
    } else if (fstat(file->fd, &status) != 0) {
        return -1;
    }
    return S_ISREG(status.st_mode) ? static_cast<std::int64_t>(status.st_size) : -1;
}

long readFile(FileHandle handle, void* buffer, std::size_t count) {
    OpenFile* file = fileOf(handle);
    ReadFile* reading = readingOf(file);
    if (!reading) {
        setLastFileError(failureOf(EBADF));
        return -1;
    }
    if (file->mode == FileMode::text) {
        const long got = readText(file->fd, *reading, static_cast<char*>(buffer), count);
        if (got < 0) setLastFileError(failureOf(errno));
        return got;
    }
    std::size_t got = 0;
    while (got < count) {
        const ssize_t part = read(file->fd, static_cast<char*>(buffer) + got, count - got);
        if (part < 0) {
            if (errno == EINTR) continue;
            setLastFileError(failureOf(errno));
            return -1;
        }
        if (part == 0) break;
        got += static_cast<std::size_t>(part);
    }
    return static_cast<long>(got);
}

long writeFile(FileHandle handle, const void* buffer, std::size_t count) {
    OpenFile* file = fileOf(handle);
    if (!file) {
        setLastFileError(failureOf(EBADF));
        return -1;
    }
    const char* data = static_cast<const char*>(buffer);
    if (PrinterConnection* printer = printerOf(file)) {
        const PipeSignalIgnored quiet;
        const std::string out = file->mode == FileMode::text ? withCarriageReturns(data, count) : std::string();
        const Outcome sent = file->mode == FileMode::text ? writePrinter(*printer, out.data(), out.size())
                                                          : writePrinter(*printer, data, count);
        return reported(sent) ? static_cast<long>(count) : -1;
    }
    Written written;
    if (file->mode == FileMode::text) {
        written = writeText(*file, data, count);
    } else {
        std::size_t sent = 0;
        const int result = writeAll(file->fd, data, count, sent);
        written.count = result != 0 && !diskFull(result) ? -1 : static_cast<long>(sent);
        if (result != 0) written.failure = failureOf(result);
    }
    // A short count is a full disk; its reason is there for the caller too.
    if (written.failure) setLastFileError(*written.failure);
    return written.count;
}

namespace {

const char* const changedWhileMoved = "changed while it was being moved";

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }
bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether `source` (a file opened for reading) is as it was opened: the same
// size, modification and change time, and the name it was opened by still
// names it.
Outcome unchangedSinceOpened(const OpenFile& source) {
    const struct stat& then = std::get<ReadFile>(source.kind).opened;
    struct stat now;
    struct stat named;
    const bool unchanged = fstat(source.fd, &now) == 0 && now.st_size == then.st_size &&
                           sameTime(now.st_mtim, then.st_mtim) && sameTime(now.st_ctim, then.st_ctim) &&
                           stillNamed(*source.directory) &&
                           fstatat(source.directory->fd, source.leaf.c_str(), &named, 0) == 0 && sameFile(named, then);
    if (!unchanged) return Failure{changedWhileMoved, true};
    return succeeded();
}

// Whether the file standing at the name of `file` now (`entry` its status)
// may be replaced: the one that stood when the file was made, or one that
// passes the same rules as that did.
Outcome mayReplaceNow(const OpenFile& file, const struct stat& entry) {
    const CreatedFile& made = std::get<CreatedFile>(file.kind);
    const HeldDirectory& directory = *file.directory;
    const bool sameAsStood = made.stood && inodesTrusted(directory.fd) && entry.st_dev == made.stoodDevice &&
                             entry.st_ino == made.stoodInode;
    if (sameAsStood) return succeeded();
    if (auto replaced = mayReplace(directory, file.leaf, entry); !replaced) return replaced;
    return notFoldedOntoPlaced(directory, file.leaf, entry);
}

// Renames the hidden name of `file` to its name, with the signals held so
// that the note for the handlers never names what is no longer there.
Outcome renameHidden(OpenFile& file, unsigned flags) {
    CreatedFile& made = std::get<CreatedFile>(file.kind);
    const int directory = file.directory->fd;
    const EndingSignalsHeld held;
    if (renameat2(directory, made.temporary.c_str(), directory, file.leaf.c_str(), flags) != 0) return failureOf(errno);
    forgetTemporary(file);
    return succeeded();
}

// Puts the hidden name of `file` in place: over what stands at its name only
// where that may be replaced, and where nothing stands, without replacing
// what may have come meanwhile.
Outcome renameOverWhatStands(OpenFile& file) {
    CreatedFile& made = std::get<CreatedFile>(file.kind);
    const int directory = file.directory->fd;
    const char* name = file.leaf.c_str();
    struct stat entry;
    if (fstatat(directory, name, &entry, AT_SYMLINK_NOFOLLOW) == 0) {
        if (auto replaceable = mayReplaceNow(file, entry); !replaceable) return replaceable;
        return renameHidden(file, 0);
    }
    if (errno != ENOENT) return failureOf(errno);
    errno = 0;
    if (renameHidden(file, RENAME_NOREPLACE)) return succeeded();
    int error = errno;
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        // No such flag here: a hard link is as careful, and the hidden name goes.
        if (linkat(directory, made.temporary.c_str(), directory, name, 0) == 0) {
            removeTemporary(file);
            return succeeded();
        }
        error = errno;
        if (error != EEXIST) {
            // Nor links (FAT): the name is taken only while it is free.
            if (fstatat(directory, name, &entry, AT_SYMLINK_NOFOLLOW) == 0) {
                error = EEXIST;
            } else if (errno == ENOENT) {
                return renameHidden(file, 0);
            } else {
                return failureOf(errno);
            }
        }
    }
    if (error != EEXIST) return failureOf(error);
    // Another file took the free name meanwhile: it is judged as one that stood.
    if (fstatat(directory, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return failureOf(errno);
    if (auto replaceable = mayReplaceNow(file, entry); !replaceable) return replaceable;
    return renameHidden(file, 0);
}

// Puts the complete `file` (`written` its status) under its name, replacing
// what stands there. A failure when that cannot be done or the name ends up
// naming another file.
Outcome placeUnderName(OpenFile& file, struct stat written) {
    CreatedFile& made = std::get<CreatedFile>(file.kind);
    HeldDirectory& directory = *file.directory;
    const char* name = file.leaf.c_str();
    if (made.unnamed && !made.stood) {
        // A link never replaces: the name is the file written, or it fails.
        if (linkUnnamed(file.fd, directory.fd, name) == 0) return succeeded();
        if (errno != EEXIST) return creationFailure(directory, errno);
        // Another file took the free name meanwhile: it is judged as one that stood.
        struct stat entry;
        if (fstatat(directory.fd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return failureOf(errno);
        if (auto replaced = mayReplace(directory, file.leaf, entry); !replaced) return replaced;
    }
    if (made.unnamed) {
        if (fstat(file.fd, &written) != 0 ||
            underHiddenName(directory.fd, file.leaf, made.temporary,
                            [&](const char* hidden) { return linkUnnamed(file.fd, directory.fd, hidden); }) < 0)
            return failureOf(errno);
    }
    // The hidden name must still be the file written: in a directory that
    // others may write, it can have been swapped for another file, which is
    // theirs and stays where they put it.
    struct stat hidden;
    const bool looked = fstatat(directory.fd, made.temporary.c_str(), &hidden, AT_SYMLINK_NOFOLLOW) == 0;
    if (!looked && errno != ENOENT) {
        // The look itself failed: the name was made by this run a moment
        // ago, through the directory held, and goes the same way.
        const Failure failure = failureOf(errno);
        removeTemporary(file);
        return failure;
    }
    if (!looked || !sameFile(hidden, written)) {
        forgetTemporary(file);
        return Failure{"its temporary name was taken by another file"};
    }
    if (auto renamed = renameOverWhatStands(file); !renamed) {
        removeTemporary(file);
        return renamed;
    }
    struct stat placed;
    const bool found = fstatat(directory.fd, name, &placed, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found && errno != ENOENT) return failureOf(errno);
    if (!found || !sameFile(placed, written))
        return Failure{"another file took its name as it was put in place"};
    return succeeded();
}

// A file system may set a file's date afresh as it renames it (fusefat
// does): the date of the file put in place at `leaf` is set again where it
// is not `date` (to the two seconds FAT keeps), and a date that does not
// hold fails.
Outcome keepDate(const HeldDirectory& directory, const std::string& leaf, const timespec& date) {
    const auto off = [&] {
        struct stat status;
        if (fstatat(directory.fd, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return true;
        const time_t apart = status.st_mtim.tv_sec - date.tv_sec;
        return apart > 2 || apart < -2;
    };
    if (!off()) return succeeded();
    const timespec times[2] = {date, date};
    if (utimensat(directory.fd, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return failureOf(errno);
    if (off()) return Failure{"its date could not be kept"};
    return succeeded();
}

// Completes a created file: stamped, on disk when asked, checked, then put
// in place under its name.
Outcome putInPlace(OpenFile& file) {
    CreatedFile& made = std::get<CreatedFile>(file.kind);
    int error = 0;
    errno = 0;
    if (!stampWithProgramDate(file.fd, made.stamped)) error = errno != 0 ? errno : EINVAL;
    // A file that replaces another is whole on its device first: a crash or
    // a device pulled never leaves the name holding less than a whole file.
    // A durable one (a move's) is synced whole, its times too.
    std::optional<Failure> syncFailure;
    if (error == 0 && (made.durable || made.stood)) {
        screenUpToDate();
        if (auto synced = syncTargetNow(*made.writeOut, !made.durable); !synced) syncFailure = synced.failure();
    }
    if (error == 0 && !syncFailure && made.durable && fsync(file.fd) != 0) error = errno;
    struct stat written {};
    if (!made.unnamed) {
        // A file with a name is closed before it takes its place, so that a
        // file system that reports its write errors on close is heard.
        if (error == 0 && fstat(file.fd, &written) != 0) error = errno;
        // The run's list keeps a descriptor of its own for the end's sync.
        keepDescriptor(*made.writeOut, error == 0 ? fcntl(file.fd, F_DUPFD_CLOEXEC, 0) : -1);
        if (close(file.fd) != 0 && error == 0) error = errno;
        file.fd = -1;
    }
    if (error != 0 || syncFailure) {
        settleIncomplete(file);
        return syncFailure ? *syncFailure : failureOf(error);
    }
    // The file is complete and nothing sees it yet: whatever must hold before
    // it replaces what stands at its name is checked here, last.
    OpenFile* source = fileOf(made.movedFrom);
    ReadFile* moved = readingOf(source);
    if (moved) {
        if (auto unchanged = unchangedSinceOpened(*source); !unchanged) {
            settleIncomplete(file);
            return unchanged;
        }
    }
    if (auto named = stillNamed(*file.directory); !named) {
        settleIncomplete(file, false);
        return named;
    }

    Outcome placed = placeUnderName(file, written);
    if (placed && file.fd >= 0) {
        // Placed: the descriptor goes on to the run's list for the end's sync.
        keepDescriptor(*made.writeOut, file.fd);
    } else {
        if (file.fd >= 0 && close(file.fd) != 0 && placed) placed = failureOf(errno);
        if (!placed) forgetTarget(*made.writeOut);
    }
    file.fd = -1;
    if (!placed) return placed;
    // Unless it is synced below, the rest of the file and its name reach the
    // device by the run's end.
    // A completed copy is as long as the source bytes it covered.
    targetPlaced(*made.writeOut, file.directory, made.durable, made.copy.shared,
                 made.copy.started ? static_cast<std::int64_t>(made.copy.offset) : -1);
    if (auto dated = keepDate(*file.directory, file.leaf, made.stamped); !dated) return dated;
    notePlaced(file.directory, file.leaf);
    // A hard link of the source replaced: the source lost a name, which
    // changes its change time and nothing else.
    if (moved && made.stood && made.stoodDevice == moved->opened.st_dev && made.stoodInode == moved->opened.st_ino) {
        struct stat now;
        if (fstat(source->fd, &now) == 0) {
            moved->opened.st_ctim = now.st_ctim;
            moved->opened.st_nlink = now.st_nlink;
        }
    }
    // Some file systems cannot sync a directory.
    if (made.durable && fsync(file.directory->fd) != 0 && errno != EINVAL) return failureOf(errno);
    return succeeded();
}

}  // namespace

void endPrintedPage(FileHandle printer) {
    if (PrinterConnection* connection = printerOf(fileOf(printer))) endPrinterPage(*connection);
}

namespace {
bool lastPrinterGivenUp = false;
}  // namespace

bool printerGivenUp() { return lastPrinterGivenUp; }

bool closeFile(FileHandle handle) {
    OpenFile* file = fileOf(handle);
    if (!file) {
        setLastFileError(failureOf(EBADF));
        return false;
    }
    Outcome closed = succeeded();
    if (PrinterConnection* printer = printerOf(file)) {
        closed = closePrinter(*printer);
        lastPrinterGivenUp = printer->givenUp;
    } else if (madeOf(file)) {
        closed = putInPlace(*file);
    } else if (close(file->fd) != 0) {
        closed = failureOf(errno);
    }
    openFiles[static_cast<std::size_t>(handle - firstHandle)].reset();
    return reported(closed);
}

bool abandonFile(FileHandle handle) {
    OpenFile* file = fileOf(handle);
    if (!file) return false;
    if (!madeOf(file)) {
        closeFile(handle);
        return false;
    }
    const bool left = settleIncomplete(*file);
    openFiles[static_cast<std::size_t>(handle - firstHandle)].reset();
    return left;
}

void removeTemporaryTarget() {
    const char* temporary = pendingTemporary.exchange(nullptr);
    if (temporary) unlinkat(pendingDirectory.load(), temporary, 0);
    removeProbeNow();
}

void setCopyChunk(std::size_t bytes) { copyChunk = bytes == 0 ? defaultCopyChunk : bytes; }

namespace {

// Whether deleteFile would remove the entry `leaf` of `directory` whose
// status (not following a link) is `entry`.
Outcome mayDelete(const HeldDirectory& directory, const std::string& leaf, struct stat entry) {
    // A link is judged by what it names, as the directory search shows it.
    if (S_ISLNK(entry.st_mode)) fstatat(directory.fd, leaf.c_str(), &entry, 0);
    const std::uint8_t attribute = attributeOf(leaf, entry);
    if (attribute & attrDirectory) return failureOf(EISDIR);
    if (attribute & attrReadOnly) return Failure{readOnly};
    if (faccessat(directory.fd, ".", W_OK, 0) != 0) return failureOf(errno);
    return succeeded();
}

Outcome renameEntry(const std::string& sourceName, const std::string& targetName) {
    std::string sourceLeaf;
    std::string targetLeaf;
    const auto heldFrom = holdDirectoryOfFile(sourceName, sourceLeaf);
    if (!heldFrom) return heldFrom.failure();
    const HeldDirectory& from = **heldFrom;
    struct stat sourceEntry;
    const auto source = findEntryIn(from, sourceLeaf, sourceEntry);
    if (!source) return source.failure();
    // A link is copied as the file it names; renaming would move the link.
    if (!S_ISREG(sourceEntry.st_mode)) return Failure{notRegular};
    if (auto deletable = mayDelete(from, *source, sourceEntry); !deletable) return deletable;
    const auto heldTo = holdDirectoryOfFile(targetName, targetLeaf);
    if (!heldTo) return heldTo.failure();
    const HeldDirectory& to = **heldTo;
    struct stat targetEntry;
    const auto target = findEntryIn(to, targetLeaf, targetEntry);
    const std::string leaf = target ? *target : targetLeaf;
    if (target) {
        if (auto replaceable = mayReplace(to, leaf, targetEntry); !replaceable) return replaceable;
    }
    // The source's own entry is no target: the copy refuses it.
    if (sameDirectory(from, to) && sameEntry(from, *source, leaf)) return Failure{"source and target are the same file"};
    if (target) {
        if (auto own = notFoldedOntoPlaced(to, leaf, targetEntry); !own) return own;
    }
    if (auto named = stillNamed(to); !named) return named;
    // Two names of one file: a rename would leave both, but the target name
    // holds the bytes already, so the move is the source name's removal.
    const bool done = target && sameFile(targetEntry, sourceEntry)
                          ? unlinkat(from.fd, source->c_str(), 0) == 0
                          : renameat(from.fd, source->c_str(), to.fd, leaf.c_str()) == 0;
    if (!done) return failureOf(errno);
    directoryChanged(*heldFrom, sourceName, false);
    directoryChanged(*heldTo, targetName, true);
    // The file keeps its date, also where the file system's rename set it.
    if (auto dated = keepDate(to, leaf, sourceEntry.st_mtim); !dated) return dated;
    notePlaced(*heldTo, leaf);
    return succeeded();
}

Outcome deleteEntry(const std::string& name) {
    std::string leaf;
    const auto held = holdDirectoryOfFile(name, leaf);
    if (!held) return held.failure();
    const HeldDirectory& directory = **held;
    struct stat entry;
    const auto spelled = findEntryIn(directory, leaf, entry);
    if (!spelled) return spelled.failure();
    if (auto deletable = mayDelete(directory, *spelled, entry); !deletable) return deletable;
    if (unlinkat(directory.fd, spelled->c_str(), 0) != 0) return failureOf(errno);
    directoryChanged(*held, name, false);
    return succeeded();
}

Outcome deleteOpenedEntry(const OpenFile* file) {
    const ReadFile* reading = readingOf(file);
    if (!reading) return failureOf(EBADF);
    const HeldDirectory& directory = *file->directory;
    struct stat entry;
    struct stat named;
    if (fstatat(directory.fd, file->leaf.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return failureOf(errno);
    if (fstatat(directory.fd, file->leaf.c_str(), &named, 0) != 0 || !sameFile(named, reading->opened))
        return Failure{changedWhileMoved, true};
    if (auto deletable = mayDelete(directory, file->leaf, entry); !deletable) return deletable;
    if (unlinkat(directory.fd, file->leaf.c_str(), 0) != 0) return failureOf(errno);
    directoryChanged(file->directory, reading->dosName, false);
    return succeeded();
}

}  // namespace

bool renameFile(const std::string& sourceName, const std::string& targetName) {
    return reported(renameEntry(sourceName, targetName));
}

bool deleteFile(const std::string& name) { return reported(deleteEntry(name)); }

bool deleteOpenedFile(FileHandle handle) { return reported(deleteOpenedEntry(fileOf(handle))); }

bool sourceUnchanged(FileHandle handle) {
    const OpenFile* file = fileOf(handle);
    return reported(readingOf(file) ? unchangedSinceOpened(*file) : Outcome(failureOf(EBADF)));
}

bool isOwnEntry(FileHandle handle, const std::string& name) {
    const OpenFile* file = fileOf(handle);
    if (!readingOf(file)) return false;
    std::string leaf;
    const auto held = holdDirectoryOfFile(name, leaf);
    if (!held) return false;
    const HeldDirectory& directory = **held;
    if (!sameDirectory(directory, *file->directory)) return false;
    struct stat entry;
    const auto spelled = findEntryIn(directory, leaf, entry);
    return spelled && sameEntry(*file->directory, file->leaf, *spelled);
}

void closeAllFiles() {
    // A target still being written at the end was not completed.
    for (std::size_t index = 0; index < openFiles.size(); ++index) {
        if (!openFiles[index]) continue;
        const FileHandle handle = firstHandle + static_cast<FileHandle>(index);
        if (PrinterConnection* printer = printerOf(openFiles[index].get())) {
            // Pages cut short: a print command still running ends with the program.
            abandonPrinter(*printer);
            openFiles[index].reset();
        } else if (madeOf(openFiles[index].get())) {
            abandonFile(handle);
        } else {
            closeFile(handle);
        }
    }
    openFiles.clear();
}

void resetHostServices(std::optional<DosDate> date) {
    closeAllFiles();
    resetFileError();
    copyChunk = defaultCopyChunk;
    refusedClones.clear();
    resetPlaced();
    linkThroughProc = false;
    resetWriteOut();
    ignoreSizeSignal();
    childSignalDefault();
    resetSearches();
    resetCredentials();
    resetNameCache();
    resetProgramClock(date);
}

}  // namespace tallix
