// The DOS file handles on host files and the printer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "open_files.h"
#include "platform/names.h"

namespace tallix {
namespace {

// DOS hands out handles from 5 on; 0 to 4 are its standard devices.
constexpr FileHandle firstHandle = 5;
constexpr std::size_t textReadChunk = 16384;
constexpr char endOfText = 0x1A;

std::vector<std::unique_ptr<OpenFile>> openFiles;

// The files the run is to print: the printer is none of them.
std::vector<FileIdentity> printedFiles;

}  // namespace

OpenFile* fileOf(FileHandle handle) {
    if (handle < firstHandle) return nullptr;
    const auto index = static_cast<std::size_t>(handle - firstHandle);
    return index < openFiles.size() ? openFiles[index].get() : nullptr;
}

namespace {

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

}  // namespace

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

namespace {

bool isPrinterName(const std::string& name) { return sameNameIgnoringCase(name, "prn:"); }

using Opened = Result<std::unique_ptr<OpenFile>>;

// A file of 4 GiB or more fails on FAT, the kernel's or through FUSE (which
// would take it and keep less), before anything is written.
Outcome mayHoldSize(const HeldDirectory& directory, const OpenFile* source) {
    const ReadFile* reading = readingOf(source);
    if (reading && reading->opened.st_size >= fatLimit && onFat(directory.fd)) return Failure{tooLargeForFat};
    return succeeded();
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
        // The files open for reading are being printed, and so are those
        // the run noted; the job is named after the one a PRINT has open.
        std::vector<FileIdentity> printed = printedFiles;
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
    if (file->fd < 0) return creationFailure(*file->directory, errno, file->leaf);
    made.durable = options.durable;
    made.dosName = name;
    made.movedFrom = options.movedFrom;
    made.writeOut = trackTarget(file->fd, name, file->directory->device);
    if (!made.temporary.empty()) notePendingTemporary(*file);
    return file;
}

}  // namespace

void notePrintedFiles(const std::vector<std::string>& names) {
    printedFiles.clear();
    for (const std::string& name : names) {
        std::string leaf;
        const auto held = holdDirectoryOfFile(name, leaf);
        if (!held) continue;
        struct stat entry;
        const auto spelled = findEntryIn(**held, leaf, entry);
        // The file a link names is the one printed.
        if (spelled && fstatat((*held)->fd, spelled->c_str(), &entry, 0) == 0)
            printedFiles.emplace_back(entry.st_dev, entry.st_ino);
    }
}

OpenedFile openFile(const std::string& name, FileMode mode) {
    auto file = openForReading(name, mode);
    if (!file) return {noFile, handedBack(file.failure())};
    return {addFile(std::move(*file)), {}};
}

OpenedFile createFile(const std::string& name, FileMode mode, CreateOptions options) {
    auto file = makeFile(name, mode, options);
    if (!file) return {noFile, handedBack(file.failure())};
    return {addFile(std::move(*file)), {}};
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

FileCount readFile(FileHandle handle, void* buffer, std::size_t count) {
    OpenFile* file = fileOf(handle);
    ReadFile* reading = readingOf(file);
    if (!reading) return handedBack(-1L, failureOf(EBADF));
    if (file->mode == FileMode::text) {
        const long got = readText(file->fd, *reading, static_cast<char*>(buffer), count);
        if (got < 0) return handedBack(got, failureOf(errno));
        return {got, {}};
    }
    std::size_t got = 0;
    while (got < count) {
        const ssize_t part = read(file->fd, static_cast<char*>(buffer) + got, count - got);
        if (part < 0) {
            if (errno == EINTR) continue;
            return handedBack(-1L, failureOf(errno));
        }
        if (part == 0) break;
        got += static_cast<std::size_t>(part);
    }
    return {static_cast<long>(got), {}};
}

FileCount writeFile(FileHandle handle, const void* buffer, std::size_t count) {
    OpenFile* file = fileOf(handle);
    if (!file) return handedBack(-1L, failureOf(EBADF));
    const char* data = static_cast<const char*>(buffer);
    if (PrinterConnection* printer = printerOf(file)) {
        const PipeSignalIgnored quiet;
        const std::string out = file->mode == FileMode::text ? withCarriageReturns(data, count) : std::string();
        const Outcome sent = file->mode == FileMode::text ? writePrinter(*printer, out.data(), out.size())
                                                          : writePrinter(*printer, data, count);
        if (!sent) return handedBack(-1L, sent.failure());
        return {static_cast<long>(count), {}};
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
    return handedBack(written.count, written.failure);
}

namespace {

const char* const changedWhileMoved = "changed while it was being moved";

}  // namespace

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

void endPrintedPage(FileHandle printer) {
    if (PrinterConnection* connection = printerOf(fileOf(printer))) endPrinterPage(*connection);
}

namespace {
bool lastPrinterGivenUp = false;
}  // namespace

bool printerGivenUp() { return lastPrinterGivenUp; }

FileOutcome closeFile(FileHandle handle) {
    OpenFile* file = fileOf(handle);
    if (!file) return handedBack(failureOf(EBADF));
    Outcome closed = succeeded();
    if (PrinterConnection* printer = printerOf(file)) {
        closed = closePrinter(*printer);
        lastPrinterGivenUp = printer->givenUp;
    } else if (madeOf(file)) {
        closed = putInPlace(*file);
    } else if (close(file->fd) != 0) {
        closed = failureOf(errno);
    }
    const CreatedFile* made = madeOf(file);
    const bool leftUnderName = !closed && made && made->leftIncomplete;
    openFiles[static_cast<std::size_t>(handle - firstHandle)].reset();
    FileOutcome outcome = handedBack(closed);
    outcome.leftUnderName = leftUnderName;
    return outcome;
}

bool abandonFile(FileHandle handle, bool keepPartial) {
    OpenFile* file = fileOf(handle);
    if (!file) return false;
    if (!madeOf(file)) {
        closeFile(handle);
        return false;
    }
    const bool left = settleIncomplete(*file, keepPartial);
    openFiles[static_cast<std::size_t>(handle - firstHandle)].reset();
    return left;
}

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
    if (sameDirectory(to, from) && sameEntry(from, *source, leaf)) return Failure{"source and target are the same file"};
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

FileOutcome renameFile(const std::string& sourceName, const std::string& targetName) {
    return handedBack(renameEntry(sourceName, targetName));
}

FileOutcome deleteFile(const std::string& name) { return handedBack(deleteEntry(name)); }

FileOutcome deleteOpenedFile(FileHandle handle) { return handedBack(deleteOpenedEntry(fileOf(handle))); }

FileOutcome sourceUnchanged(FileHandle handle) {
    const OpenFile* file = fileOf(handle);
    return handedBack(readingOf(file) ? unchangedSinceOpened(*file) : Outcome(failureOf(EBADF)));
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
    printedFiles.clear();
    resetFileError();
    resetCopyEngine();
    resetPlaced();
    resetTargets();
    resetWriteOut();
    ignoreSizeSignal();
    childSignalDefault();
    resetSearches();
    resetCredentials();
    resetNameCache();
    resetProgramClock(date);
}

}  // namespace tallix
