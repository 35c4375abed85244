// Where DOS names meet the host's file system: the drives, resolving a name
// to a host path without regard to case, and the attribute byte of a host
// entry. Used by the directory search and the file services only.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
// counts as missing. None for a bad drive or path.
std::optional<HostName> resolveName(std::string_view dosName);
// The same for the drive and directories only; the leaf stays as spelled.
std::optional<HostName> resolveDirectory(std::string_view dosName);

// The entry of host directory `directory` that `name` denotes under the same
// rule; none when nothing matches or the name is ambiguous. The directory's
// names are read once and then kept current by the kernel's notices of its
// changes (on local file systems; elsewhere it is read at every question).
std::optional<std::string> findEntry(const std::string& directory, std::string_view name);

// A copy asks whether its target is the open source, then creates that
// target: the create takes the answer of the question instead of resolving
// the name again, while the kernel reports no change to its directory. Any
// other resolution forgets the answer.
void rememberResolution(std::string_view dosName, const std::optional<HostName>& found);
// resolveName, or the answer remembered for `dosName` while it still holds.
std::optional<HostName> resolveRemembered(std::string_view dosName);
// Power-on: the listings and the answer kept by the name layer are forgotten.
// It is the one place they are dropped; otherwise the kernel's notices of
// changes to a directory keep its listing current.
void resetNameCache();

// The reason lastFileError gives for the failure being reported: `reason`
// in the host's words, or the text of the host's error number `error`.
void failBecause(std::string reason);
void failWithError(int error);
// failWithError, and what a step of a copy then returns: the failure on the
// source's side (copyReadFailed) or on the target's (copyWriteFailed).
long readFailure(int error);
long writeFailure(int error);
// The reason given when several names differ only in case from the one asked for.
extern const char* const ambiguousName;

// The DOS attribute byte of an entry called `name` with `status` from a stat
// that follows links (an lstat when the link is broken).
std::uint8_t attributeOf(std::string_view name, const struct stat& status);

}  // namespace tallix
