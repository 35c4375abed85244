// Where DOS names meet the host's file system: the drives, resolving a name
// to a host path without regard to case, and the attribute byte of a host
// entry. Used by the directory search and the file services only.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dos_path.h"
#include "failure.h"

namespace tallix {

// A DOS name found on the host.
struct HostName {
    std::string directory;  // the host path of the directory that holds it
    std::string leaf;       // the file name as the host spells it, or as the
                            // caller did when no entry matches; may be empty
    bool exists = false;    // an entry of that name (any case) is there

    std::string path() const;
};

// The host directory of drive `drive` (0 = A): "/" for C:, TALLIX_DRIVE_X for
// another letter when it names a directory; none otherwise.
std::optional<std::string> driveRoot(int drive);

// Resolves `dosName`: drive, directories (each must exist) and file name,
// every piece matched with the exact spelling first, then the one entry
// equal but for ASCII case; where several are, the piece is ambiguous and
// counts as missing. A failure for a bad drive or path.
Result<HostName> resolveName(std::string_view dosName);
// The same for the drive and directories only; the leaf stays as spelled.
Result<HostName> resolveDirectory(std::string_view dosName);
// The same for a name already taken apart, so that one operation parses once.
Result<HostName> resolveDirectory(const DosName& name);

// The entry of host directory `directory` that `name` denotes under the same
// rule; a failure when nothing matches or the name is ambiguous. The directory's
// names are read once and then kept current by the kernel's notices of its
// changes (on local file systems; elsewhere it is read at every question).
Result<std::string> findEntry(const std::string& directory, std::string_view name);

// A host directory held open for the run. It is resolved once, from the
// DOS directory it was first asked for; every later step in it goes through
// `fd`, so that a directory renamed or replaced meanwhile is never mistaken
// for it.
struct HeldDirectory {
    int fd = -1;
    std::string path;  // the host path it was resolved to
    dev_t device = 0;
    ino_t inode = 0;
    // New files can be made without a name here (O_TMPFILE), until the file
    // system refuses it once.
    bool unnamedFiles = true;

    HeldDirectory() = default;
    HeldDirectory(const HeldDirectory&) = delete;
    HeldDirectory& operator=(const HeldDirectory&) = delete;
    ~HeldDirectory();
};

// The held directory of `dosName`'s directory part (opened on the first
// question of the run), the file name after it in `leaf`; a failure when the
// drive or a directory is missing or cannot be opened.
Result<std::shared_ptr<HeldDirectory>> holdDirectory(std::string_view dosName, std::string& leaf);
// Whether the path `held` was resolved to still names that very directory.
Outcome stillNamed(const HeldDirectory& held);
// The entry of `held` that `leaf` denotes, under findEntry's rule, with its
// status (not following a link) in `status`; a failure when nothing matches
// or the name is ambiguous.
Result<std::string> findEntryIn(const HeldDirectory& held, std::string_view leaf, struct stat& status);

// Whether `leaf` is spelled exactly so among the names of `held`, not merely
// found by a file system that folds it onto an entry spelled otherwise.
Result<bool> spelledIn(const HeldDirectory& held, const std::string& leaf);

// Power-on: the listings, the held directories and the working directory
// kept by the name layer are forgotten. It is the one place they are
// dropped; otherwise the kernel's notices of changes to a directory keep its
// listing current.
void resetNameCache();

// The reason given when several names differ only in case from the one asked for.
extern const char* const ambiguousName;

// The DOS attribute byte of an entry called `name` with `status` from a stat
// that follows links (an lstat when the link is broken).
std::uint8_t attributeOf(std::string_view name, const struct stat& status);

}  // namespace tallix
