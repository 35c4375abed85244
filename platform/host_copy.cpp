// The copy engine: a copy as a reflink where the file systems share extents,
// else by the kernel's copy, else through the program's memory, the source's
// holes kept; a part at a time, so that a key is seen between parts.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "host_services.h"
#include "host_verify.h"
#include "host_writeout.h"
#include "open_files.h"

namespace tallix {
namespace {

constexpr std::size_t defaultCopyChunk = 8u << 20;
constexpr std::size_t largestCopyBuffer = 1u << 20;
// A part of a copy this large may take a while on a slow device.
constexpr off_t longPart = 1 << 20;
// The most one copyFileData call moves, so that a key is seen between calls.
std::size_t copyChunk = defaultCopyChunk;

// How much a step may copy so that it takes about a quarter of a second:
// a slow device makes the host hold the copy's writes into memory until it
// has taken enough of what waits for it, and a key is read between steps.
std::int64_t pacedStep = 0;  // 0: as much as a step may

std::size_t paced(std::size_t largest) {
    return pacedStep > 0 ? std::min(largest, static_cast<std::size_t>(pacedStep)) : largest;
}

// The step copied before, and how long it took.
long lastStepBytes = 0;
std::int64_t lastStepMicros = 0;
// A smaller step did not take less time: what holds the copy back is not
// the bytes it moves, and the steps stay whole.
bool pacingRefused = false;

void pace(long copied, std::chrono::steady_clock::duration took) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    if (copied <= 0) return;
    // A step that took long because the device holds it back: the next
    // takes about a quarter of a second at the rate this one went.
    constexpr std::int64_t aim = 250'000;
    if (micros > 2 * aim && !pacingRefused) {
        if (lastStepBytes > 0 && copied < lastStepBytes && micros * 10 > lastStepMicros * 7) {
            pacingRefused = true;
            pacedStep = 0;
        } else {
            pacedStep = std::max<std::int64_t>(64 << 10, copied * aim / micros);
        }
    } else if (pacedStep > 0 && micros < aim / 4) {
        pacedStep *= 2;
        if (pacedStep >= static_cast<std::int64_t>(copyChunk)) pacedStep = 0;
    }
    lastStepBytes = copied;
    lastStepMicros = micros;
}

// Pairs of file systems (source device, target device) between which the
// reflink was refused: it is not asked again this run.
std::vector<std::pair<dev_t, dev_t>> refusedClones;

// A write failure of a copy whose target would reach `end`: a file too
// large for its file system (FAT's 4 GiB) is said to be that, and a lost
// connection to the target's file system as well.
CopyStep fullFailure(const OpenFile& target, int error, off_t end) {
    if (error == EFBIG && end >= fatLimit - 1) return {copyWriteFailed, Failure{tooLargeForFat}};
    return {copyWriteFailed, targetFailure(*target.directory, error)};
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
        if (sent <= 0) return fullFailure(target, sent == 0 ? ENOSPC : errno, copy.offset + got);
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
        if (ftruncate(target.fd, status.st_size) != 0) return fullFailure(target, errno, status.st_size);
        // A file system may take the length and keep another (FAT through
        // FUSE keeps 0 of 4 GiB): the copy is no good copy.
        if (fstat(target.fd, &written) != 0) return {copyWriteFailed, targetFailure(*target.directory, errno)};
        if (written.st_size != status.st_size) return {copyWriteFailed, notAsLong(written.st_size, status.st_size)};
    }
    return {};
}

// A copy and its verification read a file openFile opened and write one
// createFile made, both binary: why `source` and `target` are not that pair.
std::optional<CopyStep> unusablePair(OpenFile* source, OpenFile* target) {
    if (!readingOf(source) || source->mode != FileMode::binary) return readFailure(EBADF);
    if (!madeOf(target) || target->mode != FileMode::binary) return writeFailure(EBADF);
    return std::nullopt;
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

    // No more than the write-out window ahead of the device: where it is
    // full, the call returns after a short wait for the device.
    std::int64_t room = writeBehindRoom();
    if (room <= 0) {
        awaitWriteBehind();
        if ((room = writeBehindRoom()) <= 0) return {copyWaits};
    }
    const off_t length = static_cast<off_t>(
        std::min<std::int64_t>(std::min<std::int64_t>(writeBehindStep(static_cast<std::int64_t>(copyChunk)),
                                                              static_cast<std::int64_t>(paced(copyChunk))),
                               room));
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
    const auto began = std::chrono::steady_clock::now();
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
        if (diskFull(errno)) return fullFailure(*target, errno, end);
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
    pace(copied, std::chrono::steady_clock::now() - began);
    if (copied == 0) {
        const CopyStep finished = finishCopy(*source, *target);
        if (finished.failure) return finished;
        return {skipped > 0 ? static_cast<long>(skipped) : 0};
    }
    // The part goes on to the device while the next is copied; the copy
    // waits for older parts, so that its progress is the device's.
    if (auto behind = writeBehind(*made->writeOut, copy.offset); !behind)
        return {copyWriteFailed, targetFailure(*target->directory, behind.failure())};
    return {static_cast<long>(skipped) + copied};
}

}  // namespace

FileCount copyFileData(FileHandle source, FileHandle target) {
    return handedBack(copyNextPart(fileOf(source), fileOf(target)));
}

FileCount writeOutFileData(FileHandle handle) {
    CreatedFile* made = madeOf(fileOf(handle));
    if (!made) return handedBack(writeFailure(EBADF));
    if (!(made->durable || made->stood) || !made->writeOut) return {0, {}};
    const auto part = waitNextPart(*made->writeOut, made->durable);
    if (!part) return handedBack(CopyStep{copyWriteFailed, part.failure()});
    return {*part, {}};
}

FileCount verifyFileData(FileHandle sourceHandle, FileHandle targetHandle) {
    OpenFile* source = fileOf(sourceHandle);
    OpenFile* target = fileOf(targetHandle);
    CreatedFile* made = madeOf(target);
    if (const auto unusable = unusablePair(source, target)) return handedBack(*unusable);
    if (made->copy.shared && !made->verification.done) {
        made->verification.done = true;
        return {verifyShared, {}};
    }
    return handedBack(verifyStep(made->verification, source->fd, target->fd, copyChunk, made->writeOut.get()));
}

void setCopyChunk(std::size_t bytes) { copyChunk = bytes == 0 ? defaultCopyChunk : bytes; }

void resetCopyEngine() {
    copyChunk = defaultCopyChunk;
    pacedStep = 0;
    lastStepBytes = 0;
    lastStepMicros = 0;
    pacingRefused = false;
    refusedClones.clear();
}

}  // namespace tallix
