// The DOS file handles on host files and the printer.
#include <fcntl.h>
#include <linux/fs.h>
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
#include <vector>

#include "dos_path.h"
#include "host_paths.h"
#include "host_printer.h"
#include "host_services.h"
#include "host_verify.h"
#include "platform/names.h"

namespace tallix {
namespace {

// DOS hands out handles from 5 on; 0 to 4 are its standard devices.
constexpr FileHandle firstHandle = 5;
constexpr std::size_t textReadChunk = 16384;
constexpr char endOfText = 0x1A;

constexpr std::size_t defaultCopyChunk = 8u << 20;
constexpr std::size_t largestCopyBuffer = 1u << 20;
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

struct OpenFile {
    int fd = -1;
    FileMode mode = FileMode::binary;
    // Made by createFile: written under `temporary`, put in place as `finalPath`
    // when closed, stamped with the program's date on the way.
    bool created = false;
    bool durable = false;
    bool stood = false;      // an entry stood at the final name when it was made
    std::string directory;
    std::string finalPath;
    std::string temporary;
    CopyProgress copy;
    Verification verification;
    struct stat opened {};   // made by openFile: the file's status then
    std::optional<PrinterConnection> printer;

    // Text-mode reading: bytes read ahead of the caller, a carriage return
    // waiting to see whether a line feed follows, and the 0x1A seen.
    std::vector<char> input;
    std::size_t inputAt = 0;
    bool carriageReturnHeld = false;
    bool textEnded = false;
};

std::vector<std::unique_ptr<OpenFile>> openFiles;

// The temporary name of the target being written, for a signal handler to
// remove: the program writes one target at a time.
std::atomic<const char*> pendingTemporary{nullptr};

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

// Writes to a printer whose reader has gone away are not checked: SIGPIPE is
// ignored around each of them.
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

long writeText(const OpenFile& file, const char* data, std::size_t count) {
    const std::string out = withCarriageReturns(data, count);
    std::size_t written = 0;
    const int result = writeAll(file.fd, out.data(), out.size(), written);
    if (result != 0) failWithError(result);
    if (result != 0 && !diskFull(result)) return -1;
    if (written == out.size()) return static_cast<long>(count);
    // Count the caller's bytes whose whole translation reached the file.
    std::size_t sent = 0;
    std::size_t taken = 0;
    while (taken < count) {
        sent += data[taken] == '\n' ? 2 : 1;
        if (sent > written) break;
        ++taken;
    }
    return static_cast<long>(taken);
}

long readText(OpenFile& file, char* out, std::size_t count) {
    std::size_t produced = 0;
    while (produced < count && !file.textEnded) {
        if (file.inputAt == file.input.size()) {
            file.input.resize(textReadChunk);
            ssize_t got;
            do {
                got = read(file.fd, file.input.data(), textReadChunk);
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

// Gives the file the program's date and the time of day now.
bool stampWithProgramDate(int fd) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm moment{};
    if (!localtime_r(&now.tv_sec, &moment)) return false;
    const DosDate date = getDate();
    moment.tm_year = date.year - 1900;
    moment.tm_mon = date.month - 1;
    moment.tm_mday = date.day;
    moment.tm_isdst = -1;
    const time_t stamp = mktime(&moment);
    if (stamp == static_cast<time_t>(-1)) return false;
    const timespec times[2] = {{stamp, now.tv_nsec}, {stamp, now.tv_nsec}};
    return futimens(fd, times) == 0;
}

// Whether a new file may take the place of whatever stands at `found`, and
// whether anything does. Judged as the file list shows the entry (a link by
// what it names), but the entry itself is what gets replaced.
bool mayReplace(const HostName& found, bool& stood) {
    const std::string path = found.path();
    struct stat entry;
    if (lstat(path.c_str(), &entry) != 0) {
        stood = false;
        if (errno == ENOENT) return true;
        failWithError(errno);
        return false;
    }
    stood = true;
    struct stat named = entry;
    const bool brokenLink = S_ISLNK(entry.st_mode) && stat(path.c_str(), &named) != 0;
    if (!brokenLink) {
        if (S_ISDIR(named.st_mode)) {
            failWithError(EISDIR);
            return false;
        }
        if (!S_ISREG(named.st_mode)) {
            failBecause("not a regular file");
            return false;
        }
        if (attributeOf(found.leaf, named) & attrReadOnly) {
            failBecause("read-only");
            return false;
        }
    }
    // In a sticky directory only the entry's owner, the directory's owner
    // and root may replace it.
    struct stat directory;
    if (stat(found.directory.c_str(), &directory) != 0) {
        failWithError(errno);
        return false;
    }
    const uid_t user = geteuid();
    if ((directory.st_mode & S_ISVTX) && user != 0 && entry.st_uid != user && directory.st_uid != user) {
        failWithError(EPERM);
        return false;
    }
    return true;
}

// Creates the hidden file that a target is written under until it is
// complete: beside its final name, so that putting it in place is a rename.
// O_EXCL never follows or reuses anything planted there.
int createTemporary(const HostName& found, mode_t mode, std::string& temporary) {
    constexpr std::size_t longestName = 255;
    constexpr std::size_t prefixRoom = 16;
    std::string leaf = found.leaf;
    if (leaf.size() > longestName - prefixRoom) leaf.resize(longestName - prefixRoom);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = attempt == 0 ? ".tallix-" + leaf : ".tallix-" + std::to_string(attempt) + "-" + leaf;
        temporary = HostName{found.directory, name, false}.path();
        // Readable too: a verified copy is read back through this handle.
        const int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    failWithError(errno);
    temporary.clear();
    return -1;
}

bool syncDirectory(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync a directory
    close(fd);
    return synced;
}

void forgetTemporary(OpenFile& file) {
    pendingTemporary.store(nullptr);
    file.temporary.clear();
}

// A created file that will not be completed: it takes the name only where
// nothing stood there, and never replaces what appeared there since.
// Whether it took the name.
bool settleIncomplete(OpenFile& file) {
    if (file.temporary.empty()) return false;
    bool placed = false;
    if (!file.stood) {
        placed = renameat2(AT_FDCWD, file.temporary.c_str(), AT_FDCWD, file.finalPath.c_str(), RENAME_NOREPLACE) == 0;
        // A file system without the no-replace flag: a hard link is as careful.
        if (!placed && (errno == EINVAL || errno == ENOSYS))
            placed = link(file.temporary.c_str(), file.finalPath.c_str()) == 0;
        if (placed && access(file.temporary.c_str(), F_OK) == 0) unlink(file.temporary.c_str());
    }
    if (!placed) unlink(file.temporary.c_str());
    forgetTemporary(file);
    return placed;
}

// The fallback copy through the program's memory, at the source's offsets so
// that holes skipped stay holes. The count covered, 0 at the end, or a failure.
long copyThroughMemory(OpenFile& source, OpenFile& target, std::size_t length) {
    CopyProgress& copy = target.copy;
    if (copy.buffer.empty()) copy.buffer.resize(std::min(largestCopyBuffer, copyChunk));
    length = std::min(length, copy.buffer.size());
    ssize_t got;
    do {
        got = pread(source.fd, copy.buffer.data(), length, copy.offset);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return readFailure(errno);
    if (got == 0) return 0;
    std::size_t written = 0;
    while (written < static_cast<std::size_t>(got)) {
        const ssize_t sent = pwrite(target.fd, copy.buffer.data() + written, static_cast<std::size_t>(got) - written,
                                    copy.offset + static_cast<off_t>(written));
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return writeFailure(sent == 0 ? ENOSPC : errno);
        written += static_cast<std::size_t>(sent);
    }
    copy.offset += got;
    return got;
}

// The end of a copy: a hole at the end of the source is a length, not data.
long finishCopy(OpenFile& source, OpenFile& target) {
    struct stat status;
    if (fstat(source.fd, &status) != 0) return readFailure(errno);
    struct stat written;
    if (fstat(target.fd, &written) != 0) return writeFailure(errno);
    if (written.st_size < status.st_size && status.st_size <= target.copy.offset) {
        if (ftruncate(target.fd, status.st_size) != 0) return writeFailure(errno);
    }
    return 0;
}

bool isPrinterName(const std::string& name) { return sameNameIgnoringCase(name, "prn:"); }

}  // namespace

FileHandle openFile(const std::string& name, FileMode mode) {
    const auto found = resolveName(name);
    if (!found || !found->exists) return noFile;  // the resolution said why
    // Without O_NONBLOCK a FIFO that took a listed file's place would hold
    // the open for ever. Only a regular file is a file to read: the searches
    // the program makes list nothing else.
    const int fd = open(found->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        failWithError(errno);
        return noFile;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
        if (S_ISDIR(status.st_mode)) {
            failWithError(EISDIR);
        } else {
            failBecause("not a regular file");
        }
        close(fd);
        return noFile;
    }
    auto file = std::make_unique<OpenFile>();
    file->fd = fd;
    file->mode = mode;
    file->opened = status;
    return addFile(std::move(file));
}

FileHandle createFile(const std::string& name, FileMode mode, CreateOptions options) {
    auto file = std::make_unique<OpenFile>();
    file->mode = mode;
    if (isPrinterName(name)) {
        // The files open for reading are the ones being printed.
        std::vector<FileIdentity> printed;
        for (const auto& open : openFiles)
            if (open && open->opened.st_ino != 0) printed.emplace_back(open->opened.st_dev, open->opened.st_ino);
        file->printer = openPrinter(printed);
        if (!file->printer) return noFile;
        file->fd = file->printer->fd;
        return addFile(std::move(file));
    }
    const auto found = resolveRemembered(name);
    if (!found) return noFile;
    if (found->leaf.empty()) {
        failWithError(EISDIR);
        return noFile;
    }
    bool stood = false;
    if (!mayReplace(*found, stood)) return noFile;
    mode_t permissions = 0666;
    if (const OpenFile* model = fileOf(options.modeOf)) {
        struct stat status = model->opened;
        if (status.st_ino != 0 || fstat(model->fd, &status) == 0) permissions = status.st_mode & 0777;
    }
    std::string temporary;
    const int fd = createTemporary(*found, permissions, temporary);
    if (fd < 0) return noFile;
    file->fd = fd;
    file->created = true;
    file->durable = options.durable;
    file->stood = stood;
    file->directory = found->directory;
    file->finalPath = found->path();
    file->temporary = std::move(temporary);
    pendingTemporary.store(file->temporary.c_str());
    return addFile(std::move(file));
}

long copyFileData(FileHandle sourceHandle, FileHandle targetHandle) {
    OpenFile* source = fileOf(sourceHandle);
    OpenFile* target = fileOf(targetHandle);
    if (!source || source->printer || source->mode != FileMode::binary) return readFailure(EBADF);
    if (!target || !target->created || target->mode != FileMode::binary) return writeFailure(EBADF);
    CopyProgress& copy = target->copy;
    if (!copy.started) {
        copy.started = true;
        // As it was opened a moment ago: what the copy covers.
        struct stat status = source->opened;
        if (status.st_ino == 0 && fstat(source->fd, &status) != 0) return readFailure(errno);
        copy.size = status.st_size;
        // A file system that shares extents makes the copy at once.
        if (status.st_size > 0 && ioctl(target->fd, FICLONE, source->fd) == 0) {
            copy.offset = status.st_size;
            copy.shared = true;
            return static_cast<long>(status.st_size);
        }
        copy.sparse = static_cast<off_t>(status.st_blocks) * 512 < status.st_size;
    }
    // The copy covers the file as it was when it began; a file that reports
    // no size (as some special file systems do) is read to its end instead.
    if (!copy.sparse && copy.size > 0 && copy.offset >= copy.size) return 0;

    const off_t length = static_cast<off_t>(copyChunk);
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
        if (diskFull(errno)) return writeFailure(errno);
        // Not offered between these files (EXDEV, EOPNOTSUPP, ENOSYS, EINVAL),
        // or a fault it cannot place on either side: reading and writing
        // from here on tells which side failed.
        copy.kernelCopy = false;
    }
    if (!copy.kernelCopy) {
        copied = copyThroughMemory(*source, *target, static_cast<std::size_t>(end - start));
        if (copied < 0) return copied;
    }
    if (copied == 0) {
        const long finished = finishCopy(*source, *target);
        if (finished < 0) return finished;
        return skipped > 0 ? static_cast<long>(skipped) : 0;
    }
    return static_cast<long>(skipped) + copied;
}

long verifyFileData(FileHandle sourceHandle, FileHandle targetHandle) {
    OpenFile* source = fileOf(sourceHandle);
    OpenFile* target = fileOf(targetHandle);
    if (!source || source->printer || source->mode != FileMode::binary) return readFailure(EBADF);
    if (!target || !target->created || target->mode != FileMode::binary) return writeFailure(EBADF);
    Verification& verification = target->verification;
    if (target->copy.shared && !verification.done) {
        verification.done = true;
        return verifyShared;
    }
    return verifyStep(verification, source->fd, target->fd, copyChunk);
}

std::int64_t fileLength(FileHandle handle) {
    const OpenFile* file = fileOf(handle);
    if (!file) return -1;
    // A file opened for reading was measured as it was opened.
    struct stat status = file->opened;
    if (status.st_ino == 0 && fstat(file->fd, &status) != 0) return -1;
    return S_ISREG(status.st_mode) ? static_cast<std::int64_t>(status.st_size) : -1;
}

long readFile(FileHandle handle, void* buffer, std::size_t count) {
    OpenFile* file = fileOf(handle);
    if (!file || file->printer) {
        failWithError(EBADF);
        return -1;
    }
    if (file->mode == FileMode::text) {
        const long got = readText(*file, static_cast<char*>(buffer), count);
        if (got < 0) failWithError(errno);
        return got;
    }
    std::size_t got = 0;
    while (got < count) {
        const ssize_t part = read(file->fd, static_cast<char*>(buffer) + got, count - got);
        if (part < 0) {
            if (errno == EINTR) continue;
            failWithError(errno);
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
        failWithError(EBADF);
        return -1;
    }
    const char* data = static_cast<const char*>(buffer);
    if (file->printer) {
        const PipeSignalIgnored quiet;
        if (file->mode != FileMode::text) {
            writePrinter(*file->printer, data, count);
        } else {
            const std::string out = withCarriageReturns(data, count);
            writePrinter(*file->printer, out.data(), out.size());
        }
        return static_cast<long>(count);
    }
    if (file->mode == FileMode::text) return writeText(*file, data, count);
    std::size_t written = 0;
    const int result = writeAll(file->fd, data, count, written);
    // A short count is a full disk; its reason is there for the caller too.
    if (result != 0) failWithError(result);
    if (result != 0 && !diskFull(result)) return -1;
    return static_cast<long>(written);
}

namespace {

// Completes a created file: stamped, on disk when asked, then under its name.
bool putInPlace(OpenFile& file) {
    int error = 0;
    errno = 0;
    if (!stampWithProgramDate(file.fd)) error = errno != 0 ? errno : EINVAL;
    if (error == 0 && file.durable && fsync(file.fd) != 0) error = errno;
    if (close(file.fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        failWithError(error);
        settleIncomplete(file);
        return false;
    }
    if (rename(file.temporary.c_str(), file.finalPath.c_str()) != 0) {
        failWithError(errno);
        unlink(file.temporary.c_str());
        forgetTemporary(file);
        return false;
    }
    forgetTemporary(file);
    if (file.durable && !syncDirectory(file.directory)) {
        failWithError(errno);
        return false;
    }
    return true;
}

}  // namespace

bool closeFile(FileHandle handle) {
    OpenFile* file = fileOf(handle);
    if (!file) {
        failWithError(EBADF);
        return false;
    }
    bool closed;
    if (file->printer) {
        closed = closePrinter(*file->printer);
    } else if (file->created) {
        closed = putInPlace(*file);
    } else {
        closed = close(file->fd) == 0;
        if (!closed) failWithError(errno);
    }
    openFiles[static_cast<std::size_t>(handle - firstHandle)].reset();
    return closed;
}

bool abandonFile(FileHandle handle) {
    OpenFile* file = fileOf(handle);
    if (!file) return false;
    if (!file->created) {
        closeFile(handle);
        return false;
    }
    close(file->fd);
    const bool placed = settleIncomplete(*file);
    openFiles[static_cast<std::size_t>(handle - firstHandle)].reset();
    return placed;
}

void removeTemporaryTarget() {
    const char* temporary = pendingTemporary.exchange(nullptr);
    if (temporary) unlink(temporary);
}

void setCopyChunk(std::size_t bytes) { copyChunk = bytes == 0 ? defaultCopyChunk : bytes; }

namespace {

// Whether deleteFile would remove the entry `found` with link status `entry`.
bool mayDelete(const HostName& found, struct stat entry) {
    // A link is judged by what it names, as the directory search shows it.
    if (S_ISLNK(entry.st_mode)) stat(found.path().c_str(), &entry);
    const std::uint8_t attribute = attributeOf(found.leaf, entry);
    if (attribute & attrDirectory) {
        failWithError(EISDIR);
        return false;
    }
    if (attribute & attrReadOnly) {
        failBecause("read-only");
        return false;
    }
    if (access(found.directory.c_str(), W_OK) == 0) return true;
    failWithError(errno);
    return false;
}

}  // namespace

bool renameFile(const std::string& sourceName, const std::string& targetName) {
    const auto source = resolveName(sourceName);
    if (!source || !source->exists) return false;
    struct stat sourceEntry;
    // A link is copied as the file it names; renaming would move the link.
    if (lstat(source->path().c_str(), &sourceEntry) != 0 || !S_ISREG(sourceEntry.st_mode)) return false;
    if (!mayDelete(*source, sourceEntry)) return false;
    const auto target = resolveName(targetName);
    if (!target || target->leaf.empty()) return false;
    bool stood = false;
    if (!mayReplace(*target, stood)) return false;
    if (stood) {
        // The same file under another name is the copy's to refuse.
        struct stat named;
        if (stat(target->path().c_str(), &named) == 0 && named.st_dev == sourceEntry.st_dev &&
            named.st_ino == sourceEntry.st_ino)
            return false;
    }
    return rename(source->path().c_str(), target->path().c_str()) == 0;
}

bool deleteFile(const std::string& name) {
    const auto found = resolveName(name);
    if (!found || !found->exists) return false;
    const std::string path = found->path();
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) {
        failWithError(errno);
        return false;
    }
    if (!mayDelete(*found, status)) return false;
    if (unlink(path.c_str()) == 0) return true;
    failWithError(errno);
    return false;
}

bool isSameHostFile(FileHandle handle, const std::string& name) {
    const OpenFile* file = fileOf(handle);
    if (!file) return false;
    const auto found = resolveName(name);
    rememberResolution(name, found);
    if (!found || !found->exists) return false;
    struct stat open = file->opened;
    struct stat named;
    if ((open.st_ino == 0 && fstat(file->fd, &open) != 0) || stat(found->path().c_str(), &named) != 0) return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void closeAllFiles() {
    // A target still being written at the end was not completed.
    for (std::size_t index = 0; index < openFiles.size(); ++index) {
        if (!openFiles[index]) continue;
        const FileHandle handle = firstHandle + static_cast<FileHandle>(index);
        if (openFiles[index]->printer) {
            // Pages cut short: a print command still running ends with the program.
            abandonPrinter(*openFiles[index]->printer);
            openFiles[index].reset();
        } else if (openFiles[index]->created) {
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
    ignoreSizeSignal();
    resetSearches();
    resetCredentials();
    resetNameCache();
    resetProgramClock(date);
}

}  // namespace tallix
