// The DOS file handles on host files, the printer and the program's clock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dos_path.h"
#include "platform/dos_time.h"
#include "platform/host_internal.h"
#include "platform/host_paths.h"
#include "platform/host_printer.h"
#include "platform/host_services.h"

namespace tallix {
namespace {

// DOS hands out handles from 5 on; 0 to 4 are its standard devices.
constexpr FileHandle firstHandle = 5;
constexpr std::size_t textReadChunk = 16384;
constexpr char endOfText = 0x1A;

struct OpenFile {
    int fd = -1;
    FileMode mode = FileMode::binary;
    bool stampOnClose = false;  // made by createFile: gets the program's date
    std::optional<PrinterConnection> printer;

    // Text-mode reading: bytes read ahead of the caller, a carriage return
    // waiting to see whether a line feed follows, and the 0x1A seen.
    std::vector<char> input;
    std::size_t inputAt = 0;
    bool carriageReturnHeld = false;
    bool textEnded = false;
};

std::vector<std::unique_ptr<OpenFile>> openFiles;

// The program's date as days after the host's local date.
std::int64_t dateOffset = 0;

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

DosDate hostDate() {
    const time_t now = time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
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

// Signals a write can raise must not end the program: writes to a printer
// whose reader has gone away are not checked (SIGPIPE), and a file that
// reaches the process's file-size limit is a full disk (SIGXFSZ), which the
// copy reports. A printer's writes are guarded one by one; a file made by
// createFile holds SIGXFSZ ignored from its creation to its close, which
// spares two system calls around every block of a copy.
class WriteSignalsIgnored {
public:
    explicit WriteSignalsIgnored(bool toPrinter) : toPrinter_(toPrinter) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &previousSizeLimit_);
        if (toPrinter_) sigaction(SIGPIPE, &ignore, &previousPipe_);
    }
    ~WriteSignalsIgnored() {
        sigaction(SIGXFSZ, &previousSizeLimit_, nullptr);
        if (toPrinter_) sigaction(SIGPIPE, &previousPipe_, nullptr);
    }
    WriteSignalsIgnored(const WriteSignalsIgnored&) = delete;
    WriteSignalsIgnored& operator=(const WriteSignalsIgnored&) = delete;

private:
    bool toPrinter_;
    struct sigaction previousSizeLimit_ {};
    struct sigaction previousPipe_ {};
};

int sizeSignalHolders = 0;
struct sigaction sizeSignalBefore {};

void holdSizeSignal() {
    if (sizeSignalHolders++ > 0) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &sizeSignalBefore);
}

void releaseSizeSignal() {
    if (--sizeSignalHolders == 0) sigaction(SIGXFSZ, &sizeSignalBefore, nullptr);
}

// The disk is full for this file: no space, or the file-size limit reached.
bool diskFull(int result) { return result == ENOSPC || result == EFBIG; }

long writeText(const OpenFile& file, const char* data, std::size_t count) {
    std::string out;
    out.reserve(count + count / 8);
    for (std::size_t i = 0; i < count; ++i) {
        if (data[i] == '\n') out += '\r';
        out += data[i];
    }
    std::size_t written = 0;
    const int result = writeAll(file.fd, out.data(), out.size(), written);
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
void stampWithProgramDate(int fd) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm moment{};
    if (!localtime_r(&now.tv_sec, &moment)) return;
    const DosDate date = getDate();
    moment.tm_year = date.year - 1900;
    moment.tm_mon = date.month - 1;
    moment.tm_mday = date.day;
    moment.tm_isdst = -1;
    const time_t stamp = mktime(&moment);
    if (stamp == static_cast<time_t>(-1)) return;
    const timespec times[2] = {{stamp, now.tv_nsec}, {stamp, now.tv_nsec}};
    futimens(fd, times);
}

bool isPrinterName(const std::string& name) { return sameNameIgnoringCase(name, "prn:"); }

// A copy asks whether its target is the open source and creates that target
// right after: the create takes the name as the question resolved it rather
// than reading the target directory a second time. Any other file operation
// in between forgets it.
struct Resolution {
    std::string name;
    std::optional<HostName> found;
};
std::optional<Resolution> justResolved;

std::optional<HostName> resolveForCreate(const std::string& name) {
    std::optional<Resolution> last = std::move(justResolved);
    justResolved.reset();
    if (last && last->name == name) return std::move(last->found);
    return resolveName(name);
}

}  // namespace

FileHandle openFile(const std::string& name, FileMode mode) {
    justResolved.reset();
    const auto found = resolveName(name);
    if (!found || !found->exists) return noFile;
    // Without O_NONBLOCK a FIFO that took a listed file's place would hold
    // the open for ever. Only a regular file is a file to read: the searches
    // the program makes list nothing else.
    const int fd = open(found->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return noFile;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
        close(fd);
        return noFile;
    }
    auto file = std::make_unique<OpenFile>();
    file->fd = fd;
    file->mode = mode;
    return addFile(std::move(file));
}

FileHandle createFile(const std::string& name, FileMode mode) {
    auto file = std::make_unique<OpenFile>();
    file->mode = mode;
    if (isPrinterName(name)) {
        file->printer = openPrinter();
        if (!file->printer) return noFile;
        file->fd = file->printer->fd;
        return addFile(std::move(file));
    }
    const auto found = resolveForCreate(name);
    if (!found || found->leaf.empty()) return noFile;
    const std::string path = found->path();
    if (found->exists) {
        // Only a regular file that may be written is truncated; a device or
        // FIFO is no file to copy into, and opening one could wait forever.
        struct stat status;
        if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return noFile;
        if (attributeOf(found->leaf, status) & attrReadOnly) return noFile;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return noFile;
    file->fd = fd;
    file->stampOnClose = true;
    holdSizeSignal();
    return addFile(std::move(file));
}

long readFile(FileHandle handle, void* buffer, std::size_t count) {
    OpenFile* file = fileOf(handle);
    if (!file || file->printer) return -1;
    if (file->mode == FileMode::text) return readText(*file, static_cast<char*>(buffer), count);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t part = read(file->fd, static_cast<char*>(buffer) + got, count - got);
        if (part < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (part == 0) break;
        got += static_cast<std::size_t>(part);
    }
    return static_cast<long>(got);
}

long writeFile(FileHandle handle, const void* buffer, std::size_t count) {
    OpenFile* file = fileOf(handle);
    if (!file) return -1;
    std::optional<WriteSignalsIgnored> quiet;
    if (file->printer) quiet.emplace(true);
    const char* data = static_cast<const char*>(buffer);
    if (file->mode == FileMode::text) return writeText(*file, data, count);
    std::size_t written = 0;
    const int result = writeAll(file->fd, data, count, written);
    if (result != 0 && !diskFull(result)) return -1;
    return static_cast<long>(written);
}

bool closeFile(FileHandle handle) {
    justResolved.reset();
    OpenFile* file = fileOf(handle);
    if (!file) return false;
    bool closed;
    if (file->printer) {
        closed = closePrinter(*file->printer);
    } else {
        if (file->stampOnClose) stampWithProgramDate(file->fd);
        closed = close(file->fd) == 0;
        if (file->stampOnClose) releaseSizeSignal();
    }
    openFiles[static_cast<std::size_t>(handle - firstHandle)].reset();
    return closed;
}

bool deleteFile(const std::string& name) {
    justResolved.reset();
    const auto found = resolveName(name);
    if (!found || !found->exists) return false;
    const std::string path = found->path();
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return false;
    // A link is judged by what it names, as the directory search shows it.
    if (S_ISLNK(status.st_mode)) stat(path.c_str(), &status);
    const std::uint8_t attribute = attributeOf(found->leaf, status);
    if (attribute & (attrDirectory | attrReadOnly)) return false;
    if (access(found->directory.c_str(), W_OK) != 0) return false;
    return unlink(path.c_str()) == 0;
}

bool isSameHostFile(FileHandle handle, const std::string& name) {
    const OpenFile* file = fileOf(handle);
    if (!file) return false;
    const auto found = resolveName(name);
    justResolved = Resolution{name, found};
    if (!found || !found->exists) return false;
    struct stat open;
    struct stat named;
    if (fstat(file->fd, &open) != 0 || stat(found->path().c_str(), &named) != 0) return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

DosDate getDate() { return dateOfDayNumber(dayNumber(hostDate()) + dateOffset); }

bool setDate(int year, int month, int day) {
    if (!isValidDosDate(year, month, day)) return false;
    dateOffset = dayNumber({year, month, day}) - dayNumber(hostDate());
    return true;
}

void resetProgramClock(std::optional<DosDate> date) {
    dateOffset = date ? dayNumber(*date) - dayNumber(hostDate()) : 0;
}

void closeAllFiles() {
    for (std::size_t index = 0; index < openFiles.size(); ++index)
        if (openFiles[index]) closeFile(firstHandle + static_cast<FileHandle>(index));
    openFiles.clear();
}

void resetHostServices(std::optional<DosDate> date) {
    closeAllFiles();
    justResolved.reset();
    resetSearches();
    resetCredentials();
    resetProgramClock(date);
}

}  // namespace tallix
