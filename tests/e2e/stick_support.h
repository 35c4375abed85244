// Sticks for the end-to-end tests: a file system on a loop device, mounted
// as a user's stick is (the kernel's ext4 or vfat, or a FUSE daemon that
// writes to the loop device: exFAT, FAT32, NTFS), its writes throttled where
// a test wants a slow one, its file system gone at once where a test wants
// one that goes away; and the stick as it would be if it were pulled out
// now, checked by its file system's own checker and mounted read-only.
#pragma once

#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace tallix::e2e::fixtures {

// vfat: FAT through the kernel's own driver, which not every kernel has;
// xfs: a disk whose files share extents (reflinks), not a stick.
// fat16: FAT16 through fusefat, which keeps its tables apart from FAT32's.
enum class StickKind { ext4, exfat, fat32, ntfs, vfat, xfs, fat16 };

// How one kind of stick is made, mounted and checked. %I stands for the
// image, %D for a block device, %M for the mount's directory.
struct StickRecipe {
    const char* name;
    const char* packages;                // what to install when a program is missing
    bool fuse;                           // mounted by a FUSE daemon, not the kernel
    std::vector<std::string> make;       // on %I
    std::vector<std::string> mount;      // %D on %M, for writing
    std::vector<std::string> mountRead;  // %D on %M, read-only
    std::vector<std::string> check;      // %I, changing nothing
};

inline const StickRecipe& recipeOf(StickKind kind) {
    static const StickRecipe recipes[] = {
        {"ext4", "e2fsprogs", false, {"mkfs.ext4", "-q", "-F", "%I"}, {"mount", "%D", "%M"},
         {"mount", "-o", "ro", "%D", "%M"}, {"e2fsck", "-fn", "%I"}},
        {"exFAT", "exfatprogs and exfat-fuse", true, {"mkfs.exfat", "%I"},
         {"mount.exfat-fuse", "-o", "umask=0", "%D", "%M"}, {"mount.exfat-fuse", "-o", "ro", "%D", "%M"},
         {"fsck.exfat", "-n", "%I"}},
        {"FAT32", "dosfstools and fusefat", true, {"mkfs.vfat", "-F", "32", "%I"},
         {"fusefat", "-o", "rw+,umask=0", "%D", "%M"}, {"fusefat", "-o", "ro", "%D", "%M"},
         {"fsck.vfat", "-n", "%I"}},
        {"NTFS", "ntfs-3g", true, {"mkfs.ntfs", "-f", "-q", "-F", "%I"}, {"ntfs-3g", "-o", "umask=0", "%D", "%M"},
         {"ntfs-3g", "-o", "ro", "%D", "%M"}, {"ntfsfix", "-n", "%I"}},
        {"vfat", "dosfstools", false, {"mkfs.vfat", "%I"}, {"mount", "-t", "vfat", "-o", "umask=0", "%D", "%M"},
         {"mount", "-t", "vfat", "-o", "ro", "%D", "%M"}, {"fsck.vfat", "-n", "%I"}},
        {"XFS", "xfsprogs", false, {"mkfs.xfs", "-q", "-m", "reflink=1", "%I"}, {"mount", "%D", "%M"},
         {"mount", "-o", "ro", "%D", "%M"}, {"xfs_repair", "-n", "%I"}},
        {"FAT16", "dosfstools and fusefat", true, {"mkfs.vfat", "-F", "16", "%I"},
         {"fusefat", "-o", "rw+,umask=0", "%D", "%M"}, {"fusefat", "-o", "ro", "%D", "%M"},
         {"fsck.vfat", "-n", "%I"}},
    };
    return recipes[static_cast<int>(kind)];
}

// The program's full path on the PATH or in the system's directories, which
// a PATH without them (a user's, ctest's) may leave out.
inline std::optional<std::string> findSystemProgram(const std::string& program) {
    if (const auto found = findProgram(program)) return found;
    for (const char* directory : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        const fs::path candidate = fs::path(directory) / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

// Runs `words` without a terminal; its status, and what it said on both
// outputs.
struct RunResult {
    int status = -1;
    std::string output;
};

inline RunResult runCapturing(const std::vector<std::string>& words) {
    std::string command;
    for (const std::string& word : words) command += "'" + word + "' ";
    RunResult result;
    FILE* pipe = ::popen((command + "2>&1 </dev/null").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> block{};
    for (std::size_t got; (got = std::fread(block.data(), 1, block.size(), pipe)) > 0;)
        result.output.append(block.data(), got);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A recipe's words with the image, the device and the directory put in, the
// program found; none when the program is not installed.
inline std::optional<std::vector<std::string>> filledIn(std::vector<std::string> words, const fs::path& image,
                                                        const std::string& device, const fs::path& directory) {
    const auto program = findSystemProgram(words.front());
    if (!program) return std::nullopt;
    words.front() = *program;
    for (std::string& word : words) {
        if (word == "%I") word = image.string();
        if (word == "%D") word = device;
        if (word == "%M") word = directory.string();
    }
    return words;
}

// A loop device on `image` (read-only where asked), or "" when none can be
// set up.
inline std::string attachLoop(const fs::path& image, bool readOnly) {
    std::vector<std::string> words = {"losetup", "-f", "--show"};
    if (readOnly) words.push_back("-r");
    words.push_back(image.string());
    const auto losetup = findSystemProgram("losetup");
    if (!losetup) return {};
    words.front() = *losetup;
    RunResult result = runCapturing(words);
    if (result.status != 0 || !result.output.starts_with("/dev/loop")) return {};
    return result.output.substr(0, result.output.find('\n'));
}

inline void detachLoop(const std::string& loop) {
    if (!loop.empty()) runQuietly({*findSystemProgram("losetup"), "-d", loop});
}

// A FUSE daemon may still be finishing when its first unmount is tried.
inline void unmount(const fs::path& directory) {
    if (runQuietly({"/bin/umount", directory.string()}) != 0) runQuietly({"/bin/umount", "-l", directory.string()});
}

// Whether the command line of process `pid` holds `word` as a word.
inline bool commandLineNames(pid_t pid, const std::string& word) {
    std::string words = Sandbox::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(words.begin(), words.end(), '\0', ' ');
    return (" " + words + " ").find(" " + word + " ") != std::string::npos;
}

// A process other than this one whose command line holds `word` as a word,
// or 0: a FUSE daemon, named by its mount's directory.
inline pid_t processNaming(const std::string& word) {
    std::error_code ignored;
    for (const auto& process : fs::directory_iterator("/proc", ignored)) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (pid != ::getpid() && commandLineNames(pid, word)) return pid;
    }
    return 0;
}

struct StickOptions {
    std::string name = "DEV";         // mounted on box/<name>, its image box/<name>.img
    std::string size = "256M";        // of the image
    std::int64_t bytesPerSecond = 0;  // its writes throttled to it; 0: as fast as they go
};

// A stick of `kind` in `box`: its image on a loop device, mounted on
// box/<name>, open to every user. Where `bytesPerSecond` is more than 0, the
// kernel throttles the writes to the loop device to it: cgroup v1's blkio
// throttle on the device, or v2's io.max in a group this test process moves
// into (its children, TALLIX among them, with it). Or why there is none.
class Stick {
public:
    Stick(const Sandbox& box, StickKind kind, const StickOptions& options = {})
        : kind_(kind), directory_(box / options.name), image_(box / (options.name + ".img")) {
        const StickRecipe& recipe = recipeOf(kind);
        const std::int64_t bytesPerSecond = options.bytesPerSecond;
        if (geteuid() != 0) {
            problem_ = "a loop device needs root";
            return;
        }
        if (recipe.fuse && !fs::exists("/dev/fuse")) {
            problem_ = "there is no /dev/fuse here";
            return;
        }
        const auto make = filledIn(recipe.make, image_, {}, {});
        if (!make || !filledIn(recipe.mount, {}, {}, {}) || !filledIn(recipe.check, {}, {}, {}) ||
            !filledIn(recipe.mountRead, {}, {}, {})) {
            problem_ = std::string("a program of ") + recipe.packages + " is not installed";
            return;
        }
        if (runQuietly({"/usr/bin/truncate", "-s", options.size, image_.string()}) != 0 || runQuietly(*make) != 0) {
            problem_ = std::string("making the ") + recipe.name + " image failed";
            return;
        }
        loop_ = attachLoop(image_, false);
        if (loop_.empty()) {
            problem_ = "no loop device could be set up";
            return;
        }
        // Nothing after the loop device may throw: a constructor that throws
        // leaves its destructor unrun.
        std::error_code noDirectory;
        fs::create_directories(directory_, noDirectory);
        if (runQuietly(*filledIn(recipe.mount, image_, loop_, directory_)) != 0) {
            problem_ = std::string("the loop device would not mount as ") + recipe.name;
            return;
        }
        mounted_ = true;
        if (recipe.fuse) daemon_ = processNaming(directory_.string());
        // FAT keeps no modes (fusefat refuses to be asked).
        std::error_code noModes;
        fs::permissions(directory_, fs::perms::all, noModes);
        struct stat status {};
        if (::stat(loop_.c_str(), &status) != 0) {
            problem_ = "the loop device has no node";
            return;
        }
        numbers_ = std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev));
        if (bytesPerSecond > 0 && !throttle(bytesPerSecond))
            problem_ = "neither cgroup v1's blkio nor v2's io controller would throttle";
    }
    ~Stick() {
        if (throttledV1_) writeTo(v1Throttle, numbers_ + " 0");
        if (!group_.empty()) {
            writeTo(previousGroup_ / "cgroup.procs", std::to_string(getpid()));
            ::rmdir(group_.c_str());
        }
        // A FUSE daemon that a fault left hanging would hang its unmount.
        goAway();
        if (mounted_) unmount(directory_);
        detachLoop(loop_);
    }
    Stick(const Stick&) = delete;
    Stick& operator=(const Stick&) = delete;

    StickKind kind() const { return kind_; }
    const std::string& problem() const { return problem_; }
    const fs::path& path() const { return directory_; }
    // The loop device's backing file: what the device holds, whatever the
    // kernel's cache of the block device or a FUSE daemon still keeps.
    const fs::path& image() const { return image_; }
    fs::path operator/(const std::string& relative) const { return directory_ / relative; }

    // The file system goes away at once, as a stick pulled out while in use:
    // a FUSE stick's daemon is killed, and every call on the mount fails.
    void goAway() const {
        if (daemon_ > 0 && commandLineNames(daemon_, directory_.string())) ::kill(daemon_, SIGKILL);
    }

    // The bytes the file system has in use, once what it holds in memory is
    // written out.
    std::uint64_t bytesInUse() const {
        runQuietly({"/bin/sync", "-f", directory_.string()});
        struct statvfs status {};
        ::statvfs(directory_.c_str(), &status);
        return (status.f_blocks - status.f_bfree) * status.f_frsize;
    }

    // Bytes the device has been written so far: its sectors-written counter.
    std::int64_t bytesWritten() const {
        std::istringstream fields(Sandbox::readFile("/sys/block/" + fs::path(loop_).filename().string() + "/stat"));
        std::int64_t field = 0;
        for (int k = 0; k < 7; ++k) fields >> field;
        return field * 512;
    }
    // What a sync of the file system writes to the device.
    std::int64_t leftForSync() const {
        const std::int64_t before = bytesWritten();
        runQuietly({"/bin/sync", "-f", directory_.string()});
        return bytesWritten() - before;
    }
    // Everything on the device now: a sync of the file system, and of the
    // loop device's own cache, where a FUSE daemon's writes wait. Never a
    // sync of every file system, which would write out the sticks of tests
    // that run beside this one before they are pulled.
    void settle() const {
        leftForSync();
        const int device = ::open(loop_.c_str(), O_RDONLY | O_CLOEXEC);
        if (device >= 0) {
            ::fsync(device);
            ::close(device);
        }
    }

private:
    static constexpr const char* v1Throttle = "/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device";

    static bool writeTo(const fs::path& file, const std::string& text) {
        std::ofstream out(file);
        out << text << std::flush;
        return static_cast<bool>(out);
    }
    static std::string firstLine(const std::string& path) {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        return line;
    }

    bool throttle(std::int64_t bytesPerSecond) {
        if (fs::exists(v1Throttle) && writeTo(v1Throttle, numbers_ + " " + std::to_string(bytesPerSecond))) {
            throttledV1_ = true;
            return true;
        }
        // v2: the unified hierarchy where this process's group lies.
        const std::string own = firstLine("/proc/self/cgroup");
        if (!own.starts_with("0::")) return false;
        previousGroup_ = fs::path("/sys/fs/cgroup") / own.substr(4);
        std::string pattern = (fs::path("/sys/fs/cgroup") / "tallix-slow-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return false;
        group_ = pattern;
        writeTo("/sys/fs/cgroup/cgroup.subtree_control", "+io");
        return writeTo(group_ / "io.max", numbers_ + " wbps=" + std::to_string(bytesPerSecond)) &&
               writeTo(group_ / "cgroup.procs", std::to_string(getpid()));
    }

    StickKind kind_;
    fs::path directory_;
    fs::path image_;
    std::string loop_;
    std::string numbers_;
    bool mounted_ = false;
    pid_t daemon_ = 0;  // a FUSE stick's
    bool throttledV1_ = false;
    fs::path group_;
    fs::path previousGroup_;
    std::string problem_;
};

// Whether a FAT checker's line is what it says of every stick pulled out
// while mounted: that the file system is marked in use (its dirty bit), and
// that the count of free clusters is stale, which FAT keeps as a hint only
// and works out again where it is wrong; or its name and its summary.
inline bool everyPulledFatSays(const std::string& line) {
    return line.empty() || line.starts_with("fsck.fat ") || line.starts_with("Dirty bit is set") ||
           line.starts_with(" Automatically removing dirty bit") || line.starts_with("Free cluster summary ") ||
           line.starts_with("  Auto-correcting.") || line.starts_with("Leaving filesystem unchanged") ||
           (line.find(" files, ") != std::string::npos && line.ends_with(" clusters"));
}

inline bool onlyWhatEveryPulledFatSays(const std::string& said) {
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);)
        if (!everyPulledFatSays(line)) return false;
    return true;
}

// What `stick` would hold if it were pulled out now: a copy of its image as
// the loop device has been written (the backing file, read through the host's
// cache, where the loop device's writes are; never the block device's own
// cache nor a FUSE daemon's: a read of the block device, even with O_DIRECT,
// first writes its cache out, and would change what it measures), its
// journal replayed as when the stick is
// plugged in again, checked by the file system's own checker, and mounted
// read-only on box/PULLED while the object lives.
class PulledStick {
public:
    PulledStick(const Sandbox& box, const Stick& stick)
        : kind_(stick.kind()), image_(box / "pulled.img"), directory_(box / "PULLED") {
        const StickRecipe& recipe = recipeOf(kind_);
        std::error_code ignored;
        fs::remove(image_, ignored);
        if (runQuietly({"/bin/cp", "--sparse=always", stick.image().string(), image_.string()}) != 0) {
            checkerSays_ = "the image could not be copied";
            return;
        }
        if (kind_ == StickKind::ext4)
            runQuietly({*findSystemProgram("e2fsck"), "-E", "journal_only", "-y", image_.string()});
        std::vector<std::string> check = *filledIn(recipe.check, image_, {}, {});
        check.insert(check.begin(), {"/usr/bin/env", "LC_ALL=C"});
        const RunResult checked = runCapturing(check);
        checkerClean_ =
            checked.status == 0 ||
            ((kind_ == StickKind::fat32 || kind_ == StickKind::fat16 || kind_ == StickKind::vfat) &&
             onlyWhatEveryPulledFatSays(checked.output));
        checkerSays_ = checked.output;
        loop_ = attachLoop(image_, true);
        if (loop_.empty()) return;
        std::error_code noDirectory;
        fs::create_directories(directory_, noDirectory);
        mounted_ = runQuietly(*filledIn(recipe.mountRead, image_, loop_, directory_)) == 0;
    }
    ~PulledStick() {
        if (mounted_) unmount(directory_);
        detachLoop(loop_);
        std::error_code ignored;
        fs::remove(image_, ignored);
    }
    PulledStick(const PulledStick&) = delete;
    PulledStick& operator=(const PulledStick&) = delete;

    bool mounted() const { return mounted_; }
    const fs::path& path() const { return directory_; }
    fs::path operator/(const std::string& relative) const { return directory_ / relative; }
    // The checker's word: whether it found the file system sound, and what
    // it said.
    bool checkerClean() const { return checkerClean_; }
    const std::string& checkerSays() const { return checkerSays_; }
    std::string checkerName() const { return recipeOf(kind_).check.front(); }

private:
    StickKind kind_;
    fs::path image_;
    fs::path directory_;
    std::string loop_;
    bool mounted_ = false;
    bool checkerClean_ = false;
    std::string checkerSays_;
};

// A file's SHA-256 in hex, or "" when it cannot be read.
inline std::string sha256Of(const fs::path& file) {
    const RunResult result = runCapturing({"sha256sum", "--", file.string()});
    if (result.status != 0 || result.output.size() < 64) return {};
    return result.output.substr(0, 64);
}

// Names that a run leaves behind under `root`: its own hidden names
// (.tallix-*) and those FUSE gives a file removed while still open
// (.fuse_hidden*), by path relative to `root`.
inline std::vector<std::string> namesLeftBehind(const fs::path& root) {
    std::vector<std::string> left;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".tallix-") || name.starts_with(".fuse_hidden"))
            left.push_back(fs::relative(it->path(), root).string());
    }
    return left;
}

}  // namespace tallix::e2e::fixtures
