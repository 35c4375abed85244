// Placing a new file: made without a name or under a hidden one, and put in
// place under its name when complete, never over what may not be replaced
// and never onto a file that took the name meanwhile; with the fallbacks of
// file systems that lack unnamed files, the no-replace rename or links.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>

#include "dos_path.h"
#include "host_folding.h"
#include "host_paths.h"
#include "host_services.h"
#include "host_writeout.h"
#include "open_files.h"

namespace tallix {
namespace {

// The hidden name of the target being written and its directory, for a
// signal handler to remove: the program writes one target at a time.
std::atomic<int> pendingDirectory{-1};
std::atomic<const char*> pendingTemporary{nullptr};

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

// Says on standard error that `path` is left behind and why.
void reportLeftBehind(const std::string& path, int error) {
    reportAtExit(path + " is left behind (" + failureOf(error).reason + "); delete it");
}

void forgetTemporary(OpenFile& file) {
    CreatedFile& made = std::get<CreatedFile>(file.kind);
    pendingTemporary.store(nullptr);
    made.temporary.clear();
}

// Removes the hidden name of `file`, if it has one, through its directory.
// One that cannot be removed (the file system went away, an I/O error) is
// named on standard error, so that the user knows what to delete. The
// removal reaches the device before the run ends like any other change of
// the directory: a FUSE file system keeps it in memory until the directory
// is synced, and a stick pulled at the closing screen would still hold the
// name.
void removeTemporary(OpenFile& file) {
    CreatedFile& made = std::get<CreatedFile>(file.kind);
    if (!made.temporary.empty()) {
        const EndingSignalsHeld held;
        const std::string temporary = made.temporary;
        if (unlinkat(file.directory->fd, temporary.c_str(), 0) == 0)
            directoryChanged(file.directory, made.dosName, false);
        else if (errno != ENOENT)
            reportLeftBehind(joinHostPath(file.directory->path, temporary), errno);
        forgetTemporary(file);
    }
}

// Closes the descriptor `file` holds, if any. A FUSE file system (and NFS)
// keeps a file whose name is removed while it is open under a hidden name of
// its own until it is closed: the descriptor goes before a name does.
void closeDescriptor(OpenFile& file) {
    // The write-out worker's copy of it goes first.
    if (auto* made = std::get_if<CreatedFile>(&file.kind); made && made->writeOut) letGoOfDescriptor(*made->writeOut);
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
}

// Whether `entry`, found at a name, is the file written (`written` its status
// through the descriptor): by device and inode where the file system keeps
// them for a file whatever its name; elsewhere (FUSE, whose inode numbers
// may follow the path) by what it holds, a regular file of the length
// written, and `dated` the date it was given (to the two seconds FAT keeps),
// where no rename since may have set it afresh.
bool isFileWritten(bool inodesKept, const struct stat& entry, const struct stat& written, bool dated = false) {
    if (inodesKept) return sameFile(entry, written);
    const time_t apart = entry.st_mtim.tv_sec - written.st_mtim.tv_sec;
    return S_ISREG(entry.st_mode) && entry.st_size == written.st_size && (!dated || (apart <= 2 && apart >= -2));
}

// The placed file, opened again by its name for the end's sync, after its
// hidden name had to go while no descriptor was open. Only while the name
// still holds the file written; -1 otherwise.
int reopenPlaced(const OpenFile& file, const struct stat& written) {
    const int directory = file.directory->fd;
    constexpr int flags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    int fd = openat(directory, file.leaf.c_str(), O_RDONLY | flags);
    // A file its mode leaves unreadable is synced as well through writing.
    if (fd < 0 && errno == EACCES) fd = openat(directory, file.leaf.c_str(), O_WRONLY | flags);
    if (fd < 0) return -1;
    struct stat status;
    if (fstat(fd, &status) != 0 || !isFileWritten(inodesTrusted(directory), status, written)) {
        close(fd);
        return -1;
    }
    return fd;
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
        // No such flag here: a hard link is as careful, and the hidden name
        // goes, with no descriptor open on it (FUSE would keep the file
        // under a hidden name of its own); the end's sync gets one through
        // the name.
        if (linkat(directory, made.temporary.c_str(), directory, name, 0) == 0) {
            closeDescriptor(file);
            removeTemporary(file);
            made.hiddenUnlinked = true;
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
        if (errno != EEXIST) return creationFailure(directory, errno, file.leaf);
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
    const bool inodesKept = inodesTrusted(directory.fd);
    struct stat hidden;
    const bool looked = fstatat(directory.fd, made.temporary.c_str(), &hidden, AT_SYMLINK_NOFOLLOW) == 0;
    if (!looked && errno != ENOENT) {
        // The look itself failed: the name was made by this run a moment
        // ago, through the directory held, and goes the same way.
        const Failure failure = targetFailure(directory, errno);
        closeDescriptor(file);
        removeTemporary(file);
        return failure;
    }
    if (!looked || !isFileWritten(inodesKept, hidden, written, true)) {
        forgetTemporary(file);
        return Failure{"its temporary name was taken by another file"};
    }
    if (auto renamed = renameOverWhatStands(file); !renamed) {
        closeDescriptor(file);
        removeTemporary(file);
        return renamed;
    }
    struct stat placed;
    const bool found = fstatat(directory.fd, name, &placed, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found && errno != ENOENT) return targetFailure(directory, errno);
    if (!found || !isFileWritten(inodesKept, placed, written))
        return Failure{"another file took its name as it was put in place"};
    if (made.hiddenUnlinked) file.fd = reopenPlaced(file, written);
    return succeeded();
}

}  // namespace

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

void notePendingTemporary(const OpenFile& file) {
    const CreatedFile& made = std::get<CreatedFile>(file.kind);
    pendingDirectory.store(file.directory->fd);
    pendingTemporary.store(made.temporary.c_str());
}

// A created file that will not be completed, its descriptor still open: it
// takes the name only where nothing stood there (and `keepPartial`), and
// never replaces what appeared there since. True when it took the name.
bool settleIncomplete(OpenFile& file, bool keepPartial) {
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
            // The hidden name went with the rename, which reaches the device
            // with the directory's sync at the run's end, like a removed one.
            if (placed) directoryChanged(file.directory, made.dosName, false);
        }
    }
    if (made.writeOut) forgetTarget(*made.writeOut);
    closeDescriptor(file);
    removeTemporary(file);
    made.leftIncomplete = placed;
    return placed;
}

namespace {

// The characters FAT refuses in a name: the controls and "*/:<>?\|.
const std::string fatForbidden = [] {
    std::string characters = "\"*/:<>?\\|";
    for (char c = 1; c < 0x20; ++c) characters += c;
    return characters;
}();

// Whether the file system of `directory` is gone from under it: a FUSE
// file system whose daemon or connection was lost no longer answers even
// the question of its size (a share's daemon says EIO while it gives up,
// ENOTCONN once it is gone); a disk with a bad block still does.
bool connectionLost(const HeldDirectory& directory) {
    struct statfs system;
    if (fstatfs(directory.fd, &system) == 0) return false;
    return errno == ENOTCONN || errno == EIO || errno == ECONNABORTED || errno == ECONNRESET || errno == ETIMEDOUT;
}

}  // namespace

Failure targetFailure(const HeldDirectory& directory, const Failure& failure) {
    if (connectionLost(directory))
        return Failure{"the connection to the target's file system was lost (" + failure.reason + ")"};
    return failure;
}

Failure targetFailure(const HeldDirectory& directory, int error) { return targetFailure(directory, failureOf(error)); }

// Why a new file could not be made in `directory` under `leaf` (`error` the
// host's reason): a file system that does not take the name (exFAT and FAT
// refuse some characters) says so with ENOENT, EINVAL or EILSEQ while the
// directory is there, and FAT through FUSE with EPERM.
Failure creationFailure(const HeldDirectory& directory, int error, const std::string& leaf) {
    // FAT (fusefat) refuses a character it does not hold with EPERM.
    const bool forbiddenOnFat = error == EPERM && leaf.find_first_of(fatForbidden) != std::string::npos &&
                                onFat(directory.fd);
    if (error != ENOENT && error != EINVAL && error != EILSEQ && !forbiddenOnFat)
        return targetFailure(directory, error);
    if (auto named = stillNamed(directory); !named) return named.failure();
    return Failure{"the target file system does not accept this name (" + failureOf(error).reason + ")"};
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
    // A durable one (a move's) is synced whole, its times too, and its name
    // once placed.
    std::optional<Failure> syncFailure;
    if (error == 0 && (made.durable || made.stood)) {
        screenUpToDate();
        if (auto synced = syncTargetNow(*made.writeOut, !made.durable); !synced) syncFailure = synced.failure();
    }
    struct stat written {};
    if (error == 0 && fstat(file.fd, &written) != 0) error = errno;
    // A completed copy is as long as the source bytes it covered: a file
    // system that took them and kept fewer (FAT through FUSE at 4 GiB) holds
    // no good copy, whatever its sync said.
    const std::int64_t expected = made.copy.started ? static_cast<std::int64_t>(made.copy.offset) : -1;
    std::optional<Failure> failure = syncFailure;
    if (!failure && error == 0 && expected >= 0 && written.st_size != expected)
        failure = notAsLong(written.st_size, expected);
    if (!made.unnamed) {
        // A file with a name is closed before it takes its place, so that a
        // file system that reports its write errors on close is heard. A
        // copy of its descriptor goes on to the run's list once it is placed,
        // for the end's sync.
        const int kept = error == 0 && !failure ? fcntl(file.fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (close(file.fd) != 0 && error == 0) error = errno;
        file.fd = kept;
    }
    if (error != 0 || failure) {
        settleIncomplete(file);
        return targetFailure(*file.directory, failure ? *failure : failureOf(error));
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
    if (placed) {
        // Placed: the descriptor goes on to the run's list for the end's sync
        // (none: the file's data go with the file system's own writes).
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
    // A move's target is synced whole with its name before its source goes
    // (writeOutPlacement), in the write-out's own time.
    if (made.durable) syncPlacement(*made.writeOut, file.directory);
    // The hidden name went by its own removal: the end syncs the directory
    // again, as it does those of every file placed.
    if (made.durable && made.hiddenUnlinked) directoryChanged(file.directory, made.dosName, true);
    return succeeded();
}

void removeTemporaryTarget() {
    const char* temporary = pendingTemporary.exchange(nullptr);
    if (temporary) unlinkat(pendingDirectory.load(), temporary, 0);
    removeProbeNow();
}

void resetTargets() { linkThroughProc = false; }

}  // namespace tallix
