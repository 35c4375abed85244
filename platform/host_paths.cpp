#include "host_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "dos_path.h"
#include "host_folding.h"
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
bool fileErrorOfSource = false;

// The process's working directory, which is drive C:'s current directory, as
// a path from C:'s root.
Result<std::string> workingDirectory() {
    std::unique_ptr<char, decltype(&std::free)> path(getcwd(nullptr, 0), &std::free);
    if (!path) return failureOf(errno);
    // Linux reports a directory outside the process's root as "(unreachable)...".
    if (path.get()[0] != '/') return Failure{"not reachable from the root directory"};
    const std::string working(path.get());
    if (driveCRoot == "/") return working;
    if (working == driveCRoot) return std::string("/");
    if (working.compare(0, driveCRoot.size() + 1, driveCRoot + "/") == 0) return working.substr(driveCRoot.size());
    return Failure{working + " is outside drive C:"};
}

bool isDirectory(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The names of a directory, grouped by their folded form.
struct Listing {
    dev_t device = 0;
    ino_t inode = 0;
    int watch = -1;  // the kernel's change notices for it; -1: none
    std::unordered_map<std::string, std::vector<std::string>> spellings;

    void add(const std::string& name) {
        auto& known = spellings[foldCase(name)];
        if (std::find(known.begin(), known.end(), name) == known.end()) known.push_back(name);
    }
    void remove(const std::string& name) {
        const auto found = spellings.find(foldCase(name));
        if (found == spellings.end()) return;
        std::erase(found->second, name);
        if (found->second.empty()) spellings.erase(found);
    }
};

// Local file systems, where the kernel's notices report every change to a
// directory whoever makes it. A network file system's other clients change
// it unseen, so its directories are read again at every question.
bool noticesEveryChange(int directory) {
    struct statfs system;
    if (fstatfs(directory, &system) != 0) return false;
    switch (static_cast<unsigned long>(system.f_type)) {
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case F2FS_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

// What the name layer remembers between calls. A copy looks up each new
// target's name without regard to case in the same directory: the listing
// read for the first is kept, with the kernel's notices of every change made
// to it since (by this program or any other), instead of reading the
// directory again for every file.
class NameCache {
public:
    // The listing of `directory` as it stands now; none when it cannot be read.
    Result<const Listing*> listingOf(const std::string& directory) {
        struct stat status;
        if (stat(directory.c_str(), &status) != 0) return failureOf(errno);
        // After the stat: a directory gone before it has its notice queued.
        applyNotices();
        if (const Listing* kept = find(status.st_dev, status.st_ino)) return kept;
        return read(AT_FDCWD, directory.c_str());
    }

    // The listing of the held directory as it stands now.
    Result<const Listing*> listingOf(const HeldDirectory& held) {
        applyNotices();
        if (const Listing* kept = find(held.device, held.inode)) return kept;
        return read(held.fd, ".");
    }

    // Power-on: nothing remembered, no notices asked for.
    void reset() {
        listings_.clear();
        scratch_.reset();
        if (notices_ >= 0) close(notices_);
        notices_ = -1;
    }

private:
    Listing* find(dev_t device, ino_t inode) {
        for (const auto& listing : listings_)
            if (listing->device == device && listing->inode == inode) return listing.get();
        return nullptr;
    }

    // At most this many directories are kept; the oldest goes first.
    static constexpr std::size_t keptListings = 16;

    // Reads the directory `path` names from `base`. A change made while it is
    // read reaches the listing through its notices, which are registered
    // before the reading starts and applied once the listing is kept.
    Result<const Listing*> read(int base, const char* path) {
        // Notices lost while it was read (the queue overflowed) leave the
        // listing unsure: it is read once more.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto read = readOnce(base, path);
            if (!read) return read.failure();
            std::unique_ptr<Listing> fresh = std::move(*read);
            Listing* listing = fresh.get();
            const dev_t device = listing->device;
            const ino_t inode = listing->inode;
            if (listing->watch < 0) {
                // Good for this question only.
                scratch_ = std::move(fresh);
                return static_cast<const Listing*>(scratch_.get());
            }
            if (listings_.size() == keptListings) drop(*listings_.front());
            listings_.push_back(std::move(fresh));
            applyNotices();
            // A notice may have dropped it again (lost notices, the directory gone).
            if (find(device, inode) == listing) return static_cast<const Listing*>(listing);
        }
        return failureOf(EAGAIN);
    }

    Result<std::unique_ptr<Listing>> readOnce(int base, const char* path) {
        // A directory of many names, or a slow one, takes a while to read.
        screenUpToDate();
        const int fd = openat(base, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* entries = fd >= 0 ? fdopendir(fd) : nullptr;
        if (!entries) {
            const Failure failure = failureOf(errno);
            if (fd >= 0) close(fd);
            return failure;
        }
        auto listing = std::make_unique<Listing>();
        struct stat status;
        if (fstat(fd, &status) == 0) {
            listing->device = status.st_dev;
            listing->inode = status.st_ino;
            // Asked for before the entries are read, so that nothing made
            // while they are is missed; through the descriptor, so that the
            // notices are of the directory read.
            if (noticesEveryChange(fd)) listing->watch = watch(fd);
        }
        while (const dirent* entry = readdir(entries)) listing->add(entry->d_name);
        closedir(entries);
        return listing;
    }

    int watch(int directory) {
        if (notices_ < 0) notices_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (notices_ < 0) return -1;
        const std::string self = "/proc/self/fd/" + std::to_string(directory);
        const int watch = inotify_add_watch(notices_, self.c_str(),
                                            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        if (watch < 0) return -1;
        // One directory under two names is one watch: the older listing goes.
        for (const auto& listing : listings_)
            if (listing->watch == watch) {
                forget(*listing);
                break;
            }
        return watch;
    }

    // Brings every kept listing up to date with the notices queued so far.
    void applyNotices() {
        if (notices_ < 0) return;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(notices_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                apply(*event);
            }
            // Room left for another notice: the queue was empty.
            if (static_cast<std::size_t>(got) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer) break;
        }
    }

    void apply(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            // Notices were lost: nothing kept can be trusted.
            while (!listings_.empty()) drop(*listings_.front());
            return;
        }
        const auto kept = std::find_if(listings_.begin(), listings_.end(),
                                       [&](const auto& listing) { return listing->watch == event.wd; });
        if (kept == listings_.end()) return;
        Listing& listing = **kept;
        const std::string name = event.len > 0 ? std::string(event.name) : std::string();
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            listing.add(name);
        } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
            listing.remove(name);
        } else if (event.mask & IN_ATTRIB) {
            // The directory's own permissions may now refuse its reading.
            if (name.empty()) drop(listing);
        } else {
            // Deleted, moved, unmounted: it is no longer the one read.
            drop(listing);
        }
    }

    // Ends the notices of `listing` and forgets it.
    void drop(Listing& listing) {
        if (listing.watch >= 0 && notices_ >= 0) inotify_rm_watch(notices_, listing.watch);
        forget(listing);
    }
    void forget(Listing& listing) {
        std::erase_if(listings_, [&](const auto& kept) { return kept.get() == &listing; });
    }

    int notices_ = -1;
    std::vector<std::unique_ptr<Listing>> listings_;
    std::unique_ptr<Listing> scratch_;  // a listing that no notices keep current
};

NameCache names;

// The directories held open this run, by the DOS text that named them.
std::vector<std::pair<std::string, std::shared_ptr<HeldDirectory>>> heldDirectories;

// The working directory as the first resolution of the run found it: the
// program never changes it, so it is asked of the host once.
std::optional<std::string> rememberedWorkingDirectory;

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
// The reason given for a drive letter that names no directory.
const char* const noSuchDrive = "no such drive";

Failure failureOf(int error) { return {std::strerror(error)}; }
void setLastFileError(const Failure& failure) {
    fileErrorText = failure.reason;
    fileErrorOfSource = failure.ofSource;
}

bool lastFailureOfSource() { return fileErrorOfSource; }

std::string lastFileError() { return fileErrorText.empty() ? std::string("failed") : fileErrorText; }

void resetFileError() {
    fileErrorText.clear();
    fileErrorOfSource = false;
}

namespace {

// The one entry of `listing` equal to `name` but for ASCII case. The whole
// directory counts: a second name that differs only in case makes the one
// asked for ambiguous. `exactError` is why the name as spelled was not there.
Result<std::string> onlySpelling(const Listing& listing, std::string_view name, int exactError) {
    const auto spellings = listing.spellings.find(foldCase(name));
    if (spellings == listing.spellings.end() || spellings->second.empty()) return failureOf(exactError);
    if (spellings->second.size() > 1) return Failure{ambiguousName};
    return spellings->second.front();
}

}  // namespace

Result<std::string> findEntry(const std::string& directory, std::string_view name) {
    struct stat status;
    if (lstat(joinHostPath(directory, name).c_str(), &status) == 0) return std::string(name);
    const int exactError = errno;
    const auto listing = names.listingOf(directory);
    if (!listing) return listing.failure();
    return onlySpelling(**listing, name, exactError);
}

Result<HostName> resolveDirectory(std::string_view dosName) {
    const auto parsed = parseDosName(dosName);
    if (!parsed) return Failure{noSuchDrive};
    return resolveDirectory(*parsed);
}

Result<HostName> resolveDirectory(const DosName& name) {
    const int drive = name.drive.value_or(getCurrentDrive());
    const auto root = driveRoot(drive);
    if (!root) return Failure{noSuchDrive};

    // Only C: has a current directory below its root.
    std::vector<std::string> base;
    if (!name.fromRoot && drive == driveC) {
        if (!rememberedWorkingDirectory) {
            const auto working = workingDirectory();
            if (!working) return working.failure();
            rememberedWorkingDirectory = *working;
        }
        base = splitHostPath(*rememberedWorkingDirectory);
    }
    const std::vector<std::string> pieces = applyDirectories(std::move(base), name.directories);
    HostName found;
    found.leaf = name.leaf;
    // Spelled exactly as on the host, every piece is its own match: one
    // lookup of the whole path instead of one per piece.
    found.directory = joinHostPath(*root, pieces);
    if (isDirectory(found.directory)) return found;
    found.directory = *root;
    for (const std::string& piece : pieces) {
        const auto entry = findEntry(found.directory, piece);
        if (!entry) return entry.failure();
        found.directory = joinHostPath(found.directory, *entry);
    }
    if (!isDirectory(found.directory)) return failureOf(ENOTDIR);
    return found;
}

Result<HostName> resolveName(std::string_view dosName) {
    auto found = resolveDirectory(dosName);
    // A directory's own name names no file: nothing exists under it.
    if (!found || found->leaf.empty()) return found;
    if (auto entry = findEntry(found->directory, found->leaf)) {
        found->leaf = std::move(*entry);
        found->exists = true;
    }
    return found;
}

HeldDirectory::~HeldDirectory() {
    if (fd >= 0) close(fd);
}

Result<std::shared_ptr<HeldDirectory>> holdDirectory(std::string_view dosName, std::string& leaf) {
    const auto parsed = parseDosName(dosName);
    if (!parsed) return Failure{noSuchDrive};
    leaf = parsed->leaf;
    // The directory as it was asked for: a run names it the same way for
    // every file, and the working directory stays put.
    std::string key = parsed->drive ? std::string(1, static_cast<char>('A' + *parsed->drive)) : std::string("-");
    key += parsed->fromRoot ? "\\" : ":";
    for (const std::string& piece : parsed->directories) key += piece + '\\';
    for (const auto& [spelled, held] : heldDirectories)
        if (spelled == key) return held;

    const auto found = resolveDirectory(*parsed);
    if (!found) return found.failure();
    auto held = std::make_shared<HeldDirectory>();
    held->fd = open(found->directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status;
    if (held->fd < 0 || fstat(held->fd, &status) != 0) return failureOf(errno);
    held->path = found->directory;
    held->device = status.st_dev;
    held->inode = status.st_ino;
    // A run names two or three directories; a long test run, more.
    constexpr std::size_t keptDirectories = 8;
    if (heldDirectories.size() == keptDirectories) heldDirectories.erase(heldDirectories.begin());
    heldDirectories.emplace_back(std::move(key), held);
    return held;
}

Outcome stillNamed(const HeldDirectory& held) {
    struct stat status;
    if (stat(held.path.c_str(), &status) == 0 && status.st_dev == held.device && status.st_ino == held.inode)
        return succeeded();
    return Failure{"the directory was moved or replaced while TALLIX worked in it"};
}

Result<std::string> findEntryIn(const HeldDirectory& held, std::string_view leaf, struct stat& status) {
    const std::string asked(leaf);
    if (fstatat(held.fd, asked.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return asked;
    const int exactError = errno;
    if (exactError != ENOENT) return failureOf(exactError);
    const auto listing = names.listingOf(held);
    if (!listing) return listing.failure();
    auto found = onlySpelling(**listing, leaf, exactError);
    if (!found) return found;
    std::string spelled = std::move(*found);
    if (fstatat(held.fd, spelled.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return failureOf(errno);
    return spelled;
}

Result<bool> spelledIn(const HeldDirectory& held, const std::string& leaf) {
    const auto listing = names.listingOf(held);
    if (!listing) return listing.failure();
    const auto spellings = (*listing)->spellings.find(foldCase(leaf));
    if (spellings == (*listing)->spellings.end()) return false;
    return std::find(spellings->second.begin(), spellings->second.end(), leaf) != spellings->second.end();
}

void resetNameCache() {
    names.reset();
    heldDirectories.clear();
    rememberedWorkingDirectory.reset();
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
    return sameDirectoryAt(a->directory, b->directory);
}

int getCurrentDrive() { return driveC; }

namespace {

// Drive C:'s current directory in the program's spelling.
Result<std::string> currentDirectoryOfC() {
    const auto working = workingDirectory();
    if (!working) return working;
    // Opened by name, a path this long fails on the host.
    if ((driveCRoot == "/" ? 0 : driveCRoot.size()) + working->size() >= PATH_MAX) return failureOf(ENAMETOOLONG);
    // The program would read such a name as two.
    for (const std::string& piece : splitHostPath(*working)) {
        if (piece.find('\\') != std::string::npos)
            return Failure{"the directory name \"" + piece + "\" holds a backslash"};
    }
    return dosDirectoryOf(*working);
}

}  // namespace

std::optional<std::string> getCurrentDirectory(int drive) {
    const int index = drive == 0 ? getCurrentDrive() : drive - 1;
    if (index == driveC) {
        const auto directory = currentDirectoryOfC();
        if (!reported(directory)) return std::nullopt;
        return *directory;
    }
    if (!driveRoot(index)) {
        setLastFileError({noSuchDrive});
        return std::nullopt;
    }
    return std::string();
}

std::string hostPathOf(const std::string& name) {
    std::string path = name;
    const auto parsed = parseDosName(name);
    const int drive = parsed ? parsed->drive.value_or(getCurrentDrive()) : -1;
    const auto root = parsed ? driveRoot(drive) : std::nullopt;
    const auto working = root && !parsed->fromRoot && drive == driveC ? workingDirectory() : Result<std::string>("/");
    if (root && working) {
        // Each piece as the host spells it where one entry matches, else as
        // the name spells it: a missing directory is still named.
        std::vector<std::string> pieces = applyDirectories(splitHostPath(*working), parsed->directories);
        if (!parsed->leaf.empty()) pieces.push_back(parsed->leaf);
        path = *root;
        for (const std::string& piece : pieces) {
            const auto entry = findEntry(path, piece);
            path = joinHostPath(path, entry ? *entry : piece);
        }
    }
    return path;
}

}  // namespace tallix
