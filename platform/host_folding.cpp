#include "host_folding.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <utility>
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

const std::string probePrefix = ".tallix-probe-";

// The directories whose probes left by earlier runs have been looked for.
std::set<std::pair<dev_t, ino_t>> sweptForProbes;

// When process `pid` started, in seconds since the epoch; none when it is
// not running (or cannot be told).
std::optional<time_t> processStarted(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The command's name, in parentheses, may hold anything: the fields
    // count from the last parenthesis.
    const std::size_t end = line.rfind(')');
    if (end == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(end + 1));
    std::string field;
    unsigned long long ticks = 0;
    // The start time is the 20th field after the name.
    for (int index = 0; index < 20 && fields >> field; ++index)
        if (index == 19) ticks = std::strtoull(field.c_str(), nullptr, 10);
    std::ifstream system("/proc/stat");
    for (std::string word; system >> word;) {
        if (word != "btime") continue;
        long long boot = 0;
        if (!(system >> boot)) break;
        const long perSecond = sysconf(_SC_CLK_TCK);
        return static_cast<time_t>(boot + static_cast<long long>(ticks) / (perSecond > 0 ? perSecond : 100));
    }
    return std::nullopt;
}

// Whether the run that made a probe named for process `pid`, dated `made`,
// has ended: no such process, or one that started after the probe (its
// number taken again).
bool probeMakerGone(pid_t pid, time_t made) {
    if (pid == getpid()) return false;
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    const auto started = processStarted(pid);
    return started && *started > made + 1;
}

// The number of process a probe of `name` was made by, or none where `name`
// is not a probe's.
std::optional<pid_t> probeProcess(const std::string& name) {
    if (name.rfind(probePrefix, 0) != 0) return std::nullopt;
    const std::string rest = name.substr(probePrefix.size());
    const std::size_t dash = rest.find('-');
    const auto digits = [](const std::string& text) {
        return !text.empty() && text.size() < 10 && text.find_first_not_of("0123456789") == std::string::npos;
    };
    if (dash == std::string::npos || !digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1)))
        return std::nullopt;
    return static_cast<pid_t>(std::stol(rest.substr(0, dash)));
}

// A probe stays for an instant; older ones are left by runs that were
// killed while they had one out. Measured on the file system's own clock
// (by the probe just made), so that a share's clock apart from the host's
// changes nothing, and long enough that a run on another machine, whose
// processes this one cannot see, is done with its probe.
constexpr time_t probeLifetime = 60;

// Removes from `directory` (once a run) the probes of earlier runs that are
// gone: empty regular files of this user's, older than `fresh` (the probe
// just made there) by the lifetime above. Another user's, or one whose run
// may still be going, stay.
void removeLeftProbes(const HeldDirectory& directory, const struct stat& fresh) {
    if (!sweptForProbes.insert({directory.device, directory.inode}).second) return;
    const int listed = openat(directory.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* entries = fdopendir(listed);
    if (!entries) {
        close(listed);
        return;
    }
    std::vector<std::string> left;
    while (const dirent* entry = readdir(entries)) {
        const std::string name = entry->d_name;
        if (name != probe && probeProcess(name)) left.push_back(name);
    }
    closedir(entries);
    for (const std::string& name : left) {
        struct stat status;
        if (fstatat(directory.fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(status.st_mode) || status.st_size != 0 || status.st_uid != geteuid()) continue;
        if (fresh.st_mtim.tv_sec - status.st_mtim.tv_sec < probeLifetime) continue;
        if (!probeMakerGone(*probeProcess(name), status.st_mtim.tv_sec)) continue;
        unlinkat(directory.fd, name.c_str(), 0);
    }
}

// Whether a probe name made in `made` is found in `looked`: true or false,
// or none when nothing could be made in `made`.
std::optional<bool> probeFound(const HeldDirectory& made, const HeldDirectory& looked) {
    probe = probePrefix + std::to_string(getpid()) + "-" + std::to_string(++probes);
    int fd;
    {
        const EndingSignalsHeld held;
        probeDirectory.store(made.fd);
        probeName.store(probe.c_str());
        fd = openat(made.fd, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (fd < 0) probeName.store(nullptr);
    }
    if (fd < 0) return std::nullopt;
    struct stat status;
    if (fstat(fd, &status) == 0) removeLeftProbes(made, status);
    close(fd);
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

std::string mountTypeOf(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0) return {};
    const std::string device = std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        // ID, parent ID, major:minor, ...; the type follows the lone " - ".
        std::istringstream fields(line);
        std::string id, parent, numbers;
        if (!(fields >> id >> parent >> numbers) || numbers != device) continue;
        const std::size_t separator = line.find(" - ");
        if (separator == std::string::npos) continue;
        std::istringstream rest(line.substr(separator + 3));
        std::string type;
        rest >> type;
        return type;
    }
    return {};
}

bool onFat(int fd) {
    struct statfs system;
    if (fstatfs(fd, &system) == 0 && static_cast<unsigned long>(system.f_type) == MSDOS_SUPER_MAGIC) return true;
    const std::string type = mountTypeOf(fd);
    return type == "vfat" || type == "msdos" || type == "fuse.fusefat" || type == "fuseblk.fusefat";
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
        if (!sameDirectory(held, *earlier.directory)) continue;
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

void resetPlaced() {
    placed.clear();
    sweptForProbes.clear();
}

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
