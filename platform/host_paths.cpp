#include "host_paths.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dos_path.h"
#include "host_services.h"
#include "platform/names.h"
#include "platform/platform.h"

namespace tallix {
namespace {

constexpr int driveC = 2;

// Who the process is, for telling whether it may write a file from the
// file's status alone (a search stats each entry once and asks nothing more).
struct Credentials {
    bool known = false;
    uid_t user = 0;
    gid_t group = 0;
    std::vector<gid_t> groups;
};

Credentials credentials;

const Credentials& processCredentials() {
    if (!credentials.known) {
        credentials.user = geteuid();
        credentials.group = getegid();
        const int count = getgroups(0, nullptr);
        credentials.groups.assign(count > 0 ? count : 0, 0);
        const int filled = count > 0 ? getgroups(count, credentials.groups.data()) : 0;
        credentials.groups.resize(filled > 0 ? filled : 0);
        credentials.known = true;
    }
    return credentials;
}

bool mayWrite(const struct stat& status) {
    const Credentials& who = processCredentials();
    if (who.user == 0) return true;
    if (status.st_uid == who.user) return status.st_mode & S_IWUSR;
    if (status.st_gid == who.group ||
        std::find(who.groups.begin(), who.groups.end(), status.st_gid) != who.groups.end())
        return status.st_mode & S_IWGRP;
    return status.st_mode & S_IWOTH;
}

// The host directory that drive C: stands for.
std::string driveCRoot = "/";

std::string fileErrorText;

// The process's working directory, which is drive C:'s current directory, as
// a path from C:'s root.
std::optional<std::string> workingDirectory() {
    std::unique_ptr<char, decltype(&std::free)> path(getcwd(nullptr, 0), &std::free);
    if (!path) {
        failWithError(errno);
        return std::nullopt;
    }
    // Linux reports a directory outside the process's root as "(unreachable)...".
    if (path.get()[0] != '/') {
        failBecause("not reachable from the root directory");
        return std::nullopt;
    }
    const std::string working(path.get());
    if (driveCRoot == "/") return working;
    if (working == driveCRoot) return std::string("/");
    if (working.compare(0, driveCRoot.size() + 1, driveCRoot + "/") == 0) return working.substr(driveCRoot.size());
    failBecause(working + " is outside drive C:");
    return std::nullopt;
}

bool isDirectory(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::string HostName::path() const { return joinHostPath(directory, leaf); }

std::optional<std::string> driveRoot(int drive) {
    if (drive == driveC) return driveCRoot;
    if (drive < 0 || drive >= 26) return std::nullopt;
    const std::string variable = std::string("TALLIX_DRIVE_") + static_cast<char>('A' + drive);
    const char* value = std::getenv(variable.c_str());
    if (!value || !*value) return std::nullopt;
    std::string root(value);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (!isDirectory(root)) return std::nullopt;
    return root;
}

const char* const ambiguousName = "several names differ from it only in case";

void failBecause(std::string reason) { fileErrorText = std::move(reason); }
void failWithError(int error) { fileErrorText = std::strerror(error); }

std::string lastFileError() { return fileErrorText.empty() ? std::string("failed") : fileErrorText; }

void resetFileError() { fileErrorText.clear(); }

std::optional<std::string> findEntry(const std::string& directory, std::string_view name) {
    struct stat status;
    if (lstat(joinHostPath(directory, name).c_str(), &status) == 0) return std::string(name);
    const int exactError = errno;
    DIR* listing = opendir(directory.c_str());
    if (!listing) {
        failWithError(errno);
        return std::nullopt;
    }
    // The whole directory is read: a second name that differs only in case
    // makes the one asked for ambiguous, whichever comes first.
    std::optional<std::string> match;
    bool ambiguous = false;
    while (const dirent* entry = readdir(listing)) {
        if (!sameNameIgnoringCase(entry->d_name, name)) continue;
        if (match) {
            ambiguous = true;
            break;
        }
        match = entry->d_name;
    }
    closedir(listing);
    if (ambiguous) {
        failBecause(ambiguousName);
        return std::nullopt;
    }
    if (!match) failWithError(exactError);
    return match;
}

std::optional<HostName> resolveDirectory(std::string_view dosName) {
    const auto parsed = parseDosName(dosName);
    if (!parsed) {
        failBecause("no such drive");
        return std::nullopt;
    }
    const int drive = parsed->drive.value_or(getCurrentDrive());
    const auto root = driveRoot(drive);
    if (!root) {
        failBecause("no such drive");
        return std::nullopt;
    }

    // Only C: has a current directory below its root.
    std::vector<std::string> base;
    if (!parsed->fromRoot && drive == driveC) {
        const auto working = workingDirectory();
        if (!working) return std::nullopt;
        base = splitHostPath(*working);
    }
    const std::vector<std::string> pieces = applyDirectories(std::move(base), parsed->directories);
    HostName found;
    found.leaf = parsed->leaf;
    // Spelled exactly as on the host, every piece is its own match: one
    // lookup of the whole path instead of one per piece.
    found.directory = joinHostPath(*root, pieces);
    if (isDirectory(found.directory)) return found;
    found.directory = *root;
    for (const std::string& piece : pieces) {
        const auto entry = findEntry(found.directory, piece);
        if (!entry) return std::nullopt;
        found.directory = joinHostPath(found.directory, *entry);
    }
    if (!isDirectory(found.directory)) {
        failWithError(ENOTDIR);
        return std::nullopt;
    }
    return found;
}

std::optional<HostName> resolveName(std::string_view dosName) {
    auto found = resolveDirectory(dosName);
    if (!found) return found;
    if (found->leaf.empty()) {
        failWithError(EISDIR);  // a directory names no file
        return found;
    }
    if (auto entry = findEntry(found->directory, found->leaf)) {
        found->leaf = std::move(*entry);
        found->exists = true;
    }
    return found;
}

std::uint8_t attributeOf(std::string_view name, const struct stat& status) {
    std::uint8_t attribute = 0;
    if (!name.empty() && name[0] == '.') attribute |= attrHidden;
    if (S_ISDIR(status.st_mode)) {
        attribute |= attrDirectory;
    } else if (S_ISREG(status.st_mode)) {
        attribute |= attrArchive;
        // The owner's bit counts even for root, as the read-only attribute does.
        if (!(status.st_mode & S_IWUSR) || !mayWrite(status)) attribute |= attrReadOnly;
    } else {
        attribute |= attrSystem;
    }
    return attribute;
}

void resetCredentials() { credentials = Credentials{}; }

void setDriveCRoot(const std::string& hostDirectory) {
    driveCRoot = hostDirectory.empty() ? std::string("/") : hostDirectory;
    while (driveCRoot.size() > 1 && driveCRoot.back() == '/') driveCRoot.pop_back();
}

bool sameHostDirectory(const std::string& nameA, const std::string& nameB) {
    const auto a = resolveDirectory(nameA);
    const auto b = resolveDirectory(nameB);
    if (!a || !b) return false;
    struct stat statusA;
    struct stat statusB;
    if (stat(a->directory.c_str(), &statusA) != 0 || stat(b->directory.c_str(), &statusB) != 0) return false;
    return statusA.st_dev == statusB.st_dev && statusA.st_ino == statusB.st_ino;
}

int getCurrentDrive() { return driveC; }

std::optional<std::string> getCurrentDirectory(int drive) {
    const int index = drive == 0 ? getCurrentDrive() : drive - 1;
    if (index == driveC) {
        const auto working = workingDirectory();
        if (!working) return std::nullopt;
        // Opened by name, a path this long fails on the host.
        if ((driveCRoot == "/" ? 0 : driveCRoot.size()) + working->size() >= PATH_MAX) {
            failWithError(ENAMETOOLONG);
            return std::nullopt;
        }
        // The program would read such a name as two.
        for (const std::string& piece : splitHostPath(*working)) {
            if (piece.find('\\') != std::string::npos) {
                failBecause("the directory name \"" + piece + "\" holds a backslash");
                return std::nullopt;
            }
        }
        return dosDirectoryOf(*working);
    }
    if (!driveRoot(index)) return std::nullopt;
    return std::string();
}

}  // namespace tallix
