// The records of the files the host file services have open, and the table
// of DOS handles to them; with the steps that the handle services, the copy
// engine (host_copy.cpp) and the placing of new files (host_targets.cpp)
// share. Private to those three files.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "failure.h"
#include "host_paths.h"
#include "host_printer.h"
#include "host_verify.h"
#include "host_writeout.h"
#include "platform/platform.h"

namespace tallix {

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
    bool hiddenUnlinked = false;  // placed by a link, the hidden name then removed
    bool leftIncomplete = false;  // not completed, what was written left under the name
    std::string dosName;     // the DOS name it was made for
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

inline ReadFile* readingOf(OpenFile* file) { return file ? std::get_if<ReadFile>(&file->kind) : nullptr; }
inline const ReadFile* readingOf(const OpenFile* file) { return file ? std::get_if<ReadFile>(&file->kind) : nullptr; }
inline CreatedFile* madeOf(OpenFile* file) { return file ? std::get_if<CreatedFile>(&file->kind) : nullptr; }
inline PrinterConnection* printerOf(OpenFile* file) {
    return file ? std::get_if<PrinterConnection>(&file->kind) : nullptr;
}

// The open file behind `handle`; none for a handle not open.
OpenFile* fileOf(FileHandle handle);

const char* const notRegular = "not a regular file";
const char* const readOnly = "read-only";

const char* const tooLargeForFat = "the target file system cannot hold a file of 4 GiB or more";
constexpr off_t fatLimit = off_t{4} << 30;

// The disk is full for this file: no space, the quota or the file-size
// limit reached.
inline bool diskFull(int result) { return result == ENOSPC || result == EDQUOT || result == EFBIG; }

// Why a copy is not a good one: its length is not the `expected` one its
// copy reached (a file system that took the bytes and kept fewer).
inline Failure notAsLong(std::int64_t length, std::int64_t expected) {
    return Failure{"it holds " + std::to_string(length) + " bytes, not the " + std::to_string(expected) +
                   " of its source"};
}

inline bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Handle services (host_files.cpp).

// Gives the file the program's date and the time of day now, which
// `stamped` tells.
bool stampWithProgramDate(int fd, timespec& stamped);
// Whether `source` (a file opened for reading) is as it was opened: the same
// size, modification and change time, and the name it was opened by still
// names it.
Outcome unchangedSinceOpened(const OpenFile& source);
// A file system may set a file's date afresh as it renames it: the date of
// the file put in place at `leaf` is set again where it is not `date`.
Outcome keepDate(const HeldDirectory& directory, const std::string& leaf, const timespec& date);

// Placing new files (host_targets.cpp).

// Whether a new file may take the place of the entry `leaf` of `directory`
// whose status (not following a link) is `entry`.
Outcome mayReplace(const HeldDirectory& directory, const std::string& leaf, const struct stat& entry);
// Why a new file could not be made in `directory` under `leaf` (`error` the
// host's reason).
Failure creationFailure(const HeldDirectory& directory, int error, const std::string& leaf);
// A failure of a step on the target `directory`: a file system whose
// connection was lost (ENOTCONN from a FUSE mount whose daemon is gone) says
// so.
Failure targetFailure(const HeldDirectory& directory, const Failure& failure);
Failure targetFailure(const HeldDirectory& directory, int error);
// Opens the new file of `file` in its directory with `permissions`: without
// a name where the file system can, else under a hidden name.
int createTarget(OpenFile& file, mode_t permissions);
// Notes the hidden name of `file` for the signal handlers.
void notePendingTemporary(const OpenFile& file);
// A created file that will not be completed: it takes the name only where
// nothing stood there (and `keepPartial`). True when it took the name.
bool settleIncomplete(OpenFile& file, bool keepPartial = true);
// Completes a created file and puts it in place under its name.
Outcome putInPlace(OpenFile& file);
// Power-on: forgets how unnamed files were linked.
void resetTargets();

// The copy engine (host_copy.cpp).

// Power-on: the usual part size, and no reflink refused yet.
void resetCopyEngine();

}  // namespace tallix
