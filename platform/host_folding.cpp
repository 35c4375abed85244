#include "host_folding.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "dos_path.h"
#include "platform/platform.h"

namespace tallix {
namespace {

// Where inode numbers cannot be told apart from the spelling, what one
// entry shows under two names: the same type, permissions, size and date.
bool sameLooks(const struct stat& a, const struct stat& b) {
    return a.st_mode == b.st_mode && a.st_size == b.st_size && sameTime(a.st_mtim, b.st_mtim);
}

// Whether `a` and `b` may be one file: by device and inode where those can
// be `trusted`, else by how they look.
bool mayBeOneFile(bool trusted, const struct stat& a, const struct stat& b) {
    if (trusted) return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    return sameLooks(a, b);
}

// The probe name sameDirectory has out, for a signal handler to remove.
std::atomic<int> probeDirectory{-1};
std::atomic<const char*> probeName{nullptr};
std::string probe;
unsigned probes = 0;

// Whether a probe name made in `made` is found in `looked`: true or false,
// or none when nothing could be made in `made`.
std::optional<bool> probeFound(const HeldDirectory& made, const HeldDirectory& looked) {
    probe = ".tallix-probe-" + std::to_string(getpid()) + "-" + std::to_string(++probes);
    int fd;
    {
        const EndingSignalsHeld held;
        probeDirectory.store(made.fd);
        probeName.store(probe.c_str());
        fd = openat(made.fd, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (fd < 0) probeName.store(nullptr);
    }
    if (fd < 0) return std::nullopt;
    close(fd);
    struct stat status;
    const bool found = fstatat(looked.fd, probe.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    const EndingSignalsHeld held;
    const auto removed = [&] { return unlinkat(made.fd, probe.c_str(), 0) == 0 || errno == ENOENT; };
    // A removal that fails is tried once more before the name is left to the user.
    if (!removed() && !removed())
        reportAtExit(joinHostPath(made.path, probe) + " could not be removed (" + failureOf(errno).reason +
                     "); delete it");
    probeName.store(nullptr);
    return found;
}

// A file this run put in place.
struct Placed {
    std::shared_ptr<HeldDirectory> directory;
    std::string leaf;
    struct stat status {};
};

std::vector<Placed> placed;

}  // namespace

bool inodesTrusted(int fd) {
    struct statfs system;
    if (fstatfs(fd, &system) != 0) return false;
    return static_cast<unsigned long>(system.f_type) != FUSE_SUPER_MAGIC;
}

bool sameDirectory(const HeldDirectory& a, const HeldDirectory& b) {
    if (&a == &b) return true;
    if (a.device != b.device) return false;
    if (inodesTrusted(a.fd)) return a.inode == b.inode;
    if (const auto found = probeFound(a, b)) return *found;
    if (const auto found = probeFound(b, a)) return *found;
    // Neither can be written, so nothing will be made in either: what the
    // numbers say is all there is.
    return a.inode == b.inode;
}

bool sameDirectoryAt(const std::string& a, const std::string& b) {
    HeldDirectory first;
    HeldDirectory second;
    first.fd = open(a.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    second.fd = open(b.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status;
    if (first.fd < 0 || second.fd < 0 || fstat(first.fd, &status) != 0) return false;
    first.device = status.st_dev;
    first.inode = status.st_ino;
    if (fstat(second.fd, &status) != 0) return false;
    second.device = status.st_dev;
    second.inode = status.st_ino;
    first.path = a;
    second.path = b;
    return sameDirectory(first, second);
}

bool sameEntry(const HeldDirectory& held, const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat statusA;
    struct stat statusB;
    if (fstatat(held.fd, a.c_str(), &statusA, AT_SYMLINK_NOFOLLOW) != 0 ||
        fstatat(held.fd, b.c_str(), &statusB, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!mayBeOneFile(inodesTrusted(held.fd), statusA, statusB)) return false;
    // Both spelled in the directory: two entries. Where it cannot be read,
    // they count as one, which refuses rather than replaces.
    const auto spelledA = spelledIn(held, a);
    const auto spelledB = spelledIn(held, b);
    return !(spelledA && spelledB && *spelledA && *spelledB);
}

const char* const foldedOntoEarlierTarget = "another file of this run was copied to this name";

void notePlaced(const std::shared_ptr<HeldDirectory>& held, const std::string& leaf) {
    Placed entry{held, leaf, {}};
    if (fstatat(held->fd, leaf.c_str(), &entry.status, AT_SYMLINK_NOFOLLOW) != 0) return;
    placed.push_back(std::move(entry));
}

Outcome notFoldedOntoPlaced(const HeldDirectory& held, const std::string& leaf, const struct stat& entry) {
    if (placed.empty()) return succeeded();
    const bool trusted = inodesTrusted(held.fd);
    for (const Placed& earlier : placed) {
        if (earlier.directory->device != held.device) continue;
        if (!mayBeOneFile(trusted, earlier.status, entry)) continue;
        if (!sameDirectory(*earlier.directory, held)) continue;
        // The same spelling is the program's own business (it replaces a
        // file it wrote, or refuses one name twice, as it chooses).
        if (earlier.leaf == leaf) continue;
        // The name is spelled in the directory: an entry of its own (a
        // link of the earlier target at most, which may be replaced).
        const auto spelled = spelledIn(held, leaf);
        if (spelled && *spelled) continue;
        // Found only through folding: is it the earlier target's entry?
        if (sameEntry(held, earlier.leaf, leaf)) return Failure{foldedOntoEarlierTarget};
    }
    return succeeded();
}

void resetPlaced() { placed.clear(); }

void removeProbeNow() {
    const char* name = probeName.exchange(nullptr);
    if (name) unlinkat(probeDirectory.load(), name, 0);
}

EndingSignalsHeld::EndingSignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&ending, signal);
    sigprocmask(SIG_BLOCK, &ending, &previous_);
}

EndingSignalsHeld::~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace tallix
