// Target file systems that fold names (exFAT, FAT, shares, many FUSE file
// systems) and whose inode numbers may depend on how a name is spelled: what
// is one directory, one entry, and which entries this run has put in place,
// as the file system itself sees names. Private to the platform.
#pragma once

#include <sys/stat.h>

#include <csignal>
#include <string>

#include "failure.h"
#include "host_paths.h"

namespace tallix {

inline bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether the file system of directory `fd` gives one file one inode number
// however its name is spelled. A FUSE file system may number the names it is
// asked for, so that a file reached under another case, or after the kernel
// forgot it, has another number.
bool inodesTrusted(int fd);

// The type of the mount that holds `fd`, as /proc/self/mountinfo names it
// ("ext4", "vfat", "fuse.fusefat", "fuse.sshfs"); empty where it cannot be told.
std::string mountTypeOf(int fd);
// Whether `fd` is on a FAT file system, the kernel's or one through FUSE:
// it holds no file of 4 GiB or more and refuses some characters in names.
bool onFat(int fd);

// Whether the held directories are one directory as their file system sees
// it: by device and inode where those can be trusted, elsewhere by a
// short-lived probe name made in `a` (the one the run writes to), else in
// `b` where `a` cannot be written, and looked up in the other. False when it
// cannot be told (neither may be written: nothing can be made in them).
bool sameDirectory(const HeldDirectory& a, const HeldDirectory& b);
// The same for two host directory paths.
bool sameDirectoryAt(const std::string& a, const std::string& b);

// Whether names `a` and `b` of `held` are one directory entry as its file
// system sees names: the same spelling, or one the file system folds onto
// the other. Two spellings listed side by side are two entries (hard links of
// one file are two entries).
bool sameEntry(const HeldDirectory& held, const std::string& a, const std::string& b);

// The reason a name fails that the file system folds onto an entry this run
// put in place.
extern const char* const foldedOntoEarlierTarget;

// Notes that this run put a file in place under `leaf` in `held`, with its
// status there now.
void notePlaced(const std::shared_ptr<HeldDirectory>& held, const std::string& leaf);
// A failure when the entry standing at `leaf` of `held` (its status, not
// following a link, `entry`) is one this run put in place under another
// spelling: placing there would replace a target of this run.
Outcome notFoldedOntoPlaced(const HeldDirectory& held, const std::string& leaf, const struct stat& entry);
// Forgets the entries placed (power-on).
void resetPlaced();

// Removes the probe name of sameDirectory, if one is out. Async-signal-safe.
void removeProbeNow();

// The signals that end the program held back for the life of the object, so
// that a hidden name is made or dropped and noted for the handlers as one
// step: a signal comes once the note says what to remove.
class EndingSignalsHeld {
public:
    EndingSignalsHeld();
    ~EndingSignalsHeld();
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t previous_{};
};

}  // namespace tallix
