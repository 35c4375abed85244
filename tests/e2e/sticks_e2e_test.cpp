// Sticks and shares as users meet them: FAT through fusefat, NTFS through
// ntfs-3g, a small ext4 stick on a loop device, and a network share through
// sshfs from an sshd of the test's own. A copy is as long as its source or
// fails, nothing of the run's is left on the stick, a name the stick refuses
// says so, a partial file says what it holds, probes of killed runs go, and
// a move onto a share places every file or names the lost connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdio>

#include "e2e_support.h"

namespace tallix::e2e::fixtures {
namespace {

constexpr off_t mib = off_t{1} << 20;

// The first line `command` prints, or none when it fails.
std::optional<std::string> firstLineOf(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return std::nullopt;
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    if (::pclose(pipe) != 0 || !got) return std::nullopt;
    std::string text(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Kills (SIGKILL) every process whose command line holds `word` as a word.
void killProcessesNaming(const std::string& word) {
    std::error_code ignored;
    for (const auto& process : fs::directory_iterator("/proc", ignored)) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string words = Sandbox::readFile(process.path() / "cmdline");
        std::replace(words.begin(), words.end(), '\0', ' ');
        if ((" " + words + " ").find(" " + word + " ") != std::string::npos) ::kill(std::stoi(pid), SIGKILL);
    }
}

// The names in `directory`, hidden ones included, sorted.
std::vector<std::string> entriesOf(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(directory, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The checksum of every regular file directly in `directory`, by name.
std::map<std::string, std::uint64_t> sumsOf(const fs::path& directory) {
    std::map<std::string, std::uint64_t> sums;
    for (const auto& entry : fs::directory_iterator(directory))
        if (entry.is_regular_file()) sums[entry.path().filename().string()] = checksum(Sandbox::readFile(entry.path()));
    return sums;
}

// The run's end within two minutes: its status, or a failure naming the hang.
int endOf(PtySession& session) {
    const auto status = session.waitForExit(std::chrono::seconds(120));
    if (!status) {
        ADD_FAILURE() << "TALLIX did not end within two minutes (hung in the file system?)\n" << session.screenText();
        return -1;
    }
    return *status;
}

// A stick on `box`/`name`: FAT32 through fusefat, NTFS through ntfs-3g on a
// loop device, or a kernel ext4 on a loop device. A FUSE one is taken down by
// killing its daemon, so that a fault never hangs the test.
class Stick {
public:
    enum class Kind { fat32, ntfs, ext4 };

    Stick(const Sandbox& box, Kind kind, const std::string& name, const std::string& size = "300M")
        : directory_(box / name) {
        if (geteuid() != 0) {
            problem_ = "a loop or FUSE mount needs root";
            return;
        }
        if (kind != Kind::ext4 && !fs::exists("/dev/fuse")) {
            problem_ = "there is no /dev/fuse here";
            return;
        }
        const fs::path image = box / (name + ".img");
        fs::create_directories(directory_);
        if (runQuietly({"/usr/bin/truncate", "-s", size, image.string()}) != 0) {
            problem_ = "no room for an image";
            return;
        }
        if (kind == Kind::fat32) {
            const auto mkfs = findProgram("mkfs.vfat");
            const auto fusefat = findProgram("fusefat");
            if (!mkfs || !fusefat) {
                problem_ = "mkfs.vfat (dosfstools) or fusefat is not installed";
                return;
            }
            if (runQuietly({*mkfs, "-F", "32", image.string()}) != 0 ||
                runQuietly({*fusefat, "-o", "rw+,umask=0", image.string(), directory_.string()}) != 0) {
                problem_ = "fusefat could not mount the image";
                return;
            }
            daemonWord_ = directory_.string();
            mounted_ = true;
            return;
        }
        const auto mkfs = findProgram(kind == Kind::ntfs ? "mkntfs" : "mkfs.ext4");
        const auto mount = findProgram(kind == Kind::ntfs ? "ntfs-3g" : "mount");
        if (!mkfs || !mount) {
            problem_ = kind == Kind::ntfs ? "mkntfs or ntfs-3g (ntfs-3g) is not installed"
                                          : "mkfs.ext4 (e2fsprogs) is not installed";
            return;
        }
        const int made = kind == Kind::ntfs ? runQuietly({*mkfs, "-F", "-q", "-f", image.string()})
                                            : runQuietly({*mkfs, "-q", "-F", image.string()});
        if (made != 0) {
            problem_ = "the file system could not be made";
            return;
        }
        const auto loop = firstLineOf("losetup -f --show '" + image.string() + "'");
        if (!loop) {
            problem_ = "no loop device can be set up here";
            return;
        }
        loop_ = *loop;
        if (runQuietly({*mount, loop_, directory_.string()}) != 0) {
            problem_ = "the loop device could not be mounted";
            return;
        }
        if (kind == Kind::ntfs) daemonWord_ = loop_;
        mounted_ = true;
        fs::permissions(directory_, fs::perms::all);
    }
    ~Stick() {
        if (mounted_) {
            if (!daemonWord_.empty()) killProcessesNaming(daemonWord_);
            runQuietly({"/bin/umount", "-l", directory_.string()});
        }
        if (!loop_.empty()) runQuietly({"/usr/sbin/losetup", "-d", loop_});
    }
    Stick(const Stick&) = delete;
    Stick& operator=(const Stick&) = delete;
    const std::string& problem() const { return problem_; }

private:
    fs::path directory_;
    std::string loop_;
    std::string daemonWord_;  // names the FUSE daemon on its command line
    bool mounted_ = false;
    std::string problem_;
};

// A port on the loopback interface that nothing listens on now.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// A network share: `box`/SERVER served by an sshd of the test's own (its
// configuration, host key and user key in `box`, on a free port of the
// loopback interface), mounted through sshfs on `box`/SHARE. The sshd and
// its sessions are killed at the end.
class Share {
public:
    explicit Share(const Sandbox& box) : box_(box), server_(box / "SERVER"), mount_(box / "SHARE") {
        if (geteuid() != 0) {
            problem_ = "an sshd of the test's own and a FUSE mount need root";
            return;
        }
        const auto sshd = findProgram("sshd");
        const auto sshfs = findProgram("sshfs");
        const auto keygen = findProgram("ssh-keygen");
        if (!sshd || !sshfs || !keygen) {
            problem_ = "sshd (openssh-server), ssh-keygen or sshfs is not installed";
            return;
        }
        if (!fs::exists("/dev/fuse")) {
            problem_ = "there is no /dev/fuse here";
            return;
        }
        const fs::path keys = box / "keys";
        fs::create_directories(keys);
        fs::create_directories(server_);
        fs::create_directories(mount_);
        if (runQuietly({*keygen, "-q", "-t", "ed25519", "-N", "", "-f", (keys / "host").string()}) != 0 ||
            runQuietly({*keygen, "-q", "-t", "ed25519", "-N", "", "-f", (keys / "user").string()}) != 0) {
            problem_ = "ssh-keygen could not make the keys";
            return;
        }
        fs::copy_file(keys / "user.pub", keys / "authorized");
        port_ = freePort();
        const fs::path config = keys / "sshd_config";
        std::ofstream(config) << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << (keys / "host").string()
                              << "\nAuthorizedKeysFile " << (keys / "authorized").string() << "\nPidFile "
                              << (keys / "sshd.pid").string()
                              << "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
                                 "StrictModes no\nPermitRootLogin yes\nSubsystem sftp internal-sftp\n";
        // sshd will not start without its privilege separation directory.
        std::error_code ignored;
        fs::create_directories("/run/sshd", ignored);
        if (runQuietly({*sshd, "-f", config.string(), "-E", (keys / "sshd.log").string()}) != 0) {
            problem_ = "sshd could not start";
            return;
        }
        for (int waited = 0; waited < 50 && !fs::exists(keys / "sshd.pid"); ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string pid = Sandbox::readFile(keys / "sshd.pid");
        if (pid.empty()) {
            problem_ = "sshd did not start";
            return;
        }
        sshd_ = std::stoi(pid);
        if (runQuietly({*sshfs, "-p", std::to_string(port_), "-o",
                        "IdentityFile=" + (keys / "user").string() +
                            ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes",
                        "root@127.0.0.1:" + server_.string(), mount_.string()}) != 0) {
            problem_ = "sshfs could not mount the share";
            return;
        }
        mounted_ = true;
    }
    ~Share() {
        dropConnection();
        if (mounted_) runQuietly({"/bin/umount", "-l", mount_.string()});
        if (sshd_ > 0) ::kill(sshd_, SIGKILL);
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    const std::string& problem() const { return problem_; }
    // The share's directory as the server holds it.
    const fs::path& server() const { return server_; }

    // The connection goes away: every session of the sshd is killed.
    void dropConnection() const {
        if (sshd_ <= 0) return;
        std::error_code ignored;
        for (const auto& process : fs::directory_iterator("/proc", ignored)) {
            const std::string pid = process.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string stat = Sandbox::readFile(process.path() / "stat");
            const std::size_t end = stat.rfind(')');
            if (end == std::string::npos) continue;
            std::istringstream fields(stat.substr(end + 1));
            std::string state;
            pid_t parent = 0;
            fields >> state >> parent;
            if (parent == sshd_) ::kill(std::stoi(pid), SIGKILL);
        }
    }

private:
    const Sandbox& box_;
    fs::path server_;
    fs::path mount_;
    int port_ = 0;
    pid_t sshd_ = 0;
    bool mounted_ = false;
    std::string problem_;
};

// A file of `size` bytes, a hole all through, at `path`.
void writeHole(const fs::path& path, off_t size) {
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

const std::string noRenameMove = "renameat:error=EXDEV";

// A file of exactly 4 GiB cannot be on FAT: a move onto fusefat is refused
// before anything is copied, and the source stays.
TEST(SticksE2e, AFileOfFourGibibytesIsRefusedByFatThroughFuseBeforeItIsCopied) {
    Sandbox box;
    const Stick stick(box, Stick::Kind::fat32, "FAT");
    if (!stick.problem().empty()) GTEST_SKIP() << stick.problem();
    writeHole(box / "SRC/HUGE.BIN", off_t{4} << 30);
    fs::create_directory(box / "FAT/DST");
    struct stat before {};
    ASSERT_EQ(::stat((box / "SRC/HUGE.BIN").c_str(), &before), 0);
    PtySession session({.arguments = {"SRC\\*.*", box.dos("FAT/DST"), "/m"}, .workingDirectory = box.path().string()});
    markAllAndRun(session, true);
    EXPECT_EQ(endOf(session), 1);
    EXPECT_NE(session.output().find("Error while trying to create file"), std::string::npos) << session.output();
    EXPECT_EQ(session.errors(), "tallix: " + (box / "FAT/DST/HUGE.BIN").string() +
                                    ": the target file system cannot hold a file of 4 GiB or more\n");
    EXPECT_EQ(entriesOf(box / "FAT/DST"), std::vector<std::string>{});
    struct stat after {};
    ASSERT_EQ(::stat((box / "SRC/HUGE.BIN").c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// A file system that takes the bytes and keeps fewer (as FAT through FUSE
// does past its limit) leaves no good copy: the move fails with a write
// error and keeps its source.
TEST(SticksE2e, ATargetShorterThanItsSourceIsAWriteErrorAndTheMoveKeepsItsSource) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    const struct {
        const char* what;
        bool holeAtEnd;  // the source ends in a hole, which the copy gives as a length
        std::vector<std::string> injections;
    } cases[] = {
        {"a length taken and not kept", true, {noRenameMove, "ftruncate:retval=0"}},
        // The second of two parts written through memory goes nowhere.
        {"a last part taken and not kept", false,
         {noRenameMove, "copy_file_range:error=ENOSYS", "pwrite64:retval=1048576:when=2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        const std::string data = randomBytes(2 * mib, 41);
        box.write("SRC/S.BIN", c.holeAtEnd ? data.substr(0, mib) : data);
        if (c.holeAtEnd) fs::resize_file(box / "SRC/S.BIN", 2 * mib);
        box.directory("DST");
        const TreeState before = treeState(box.path() / "SRC");
        PtySession session({.arguments = {"SRC\\*.*", "DST", "/m"},
                            .workingDirectory = box.path().string(),
                            .environment = tracedEnvironment(),
                            .runner = tracedWith(tracer, {}, c.injections)});
        markAllAndRun(session, true);
        EXPECT_EQ(endOf(session), 1);
        EXPECT_NE(session.output().find("Error while writing to file DST\\S.BIN"), std::string::npos)
            << session.output();
        EXPECT_NE(session.errors().find("of its source"), std::string::npos) << session.errors();
        expectUnchangedExcept(before, treeState(box.path() / "SRC"));
    }
}

// NTFS through ntfs-3g: no name of the run's (a hidden name, or FUSE's own
// for a file removed while open) is on the stick while the run ends, nor
// after; every file is whole.
TEST(SticksE2e, NothingOfTheRunsIsLeftOnAnNtfsStick) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    const struct {
        const char* what;
        const char* action;
        bool oldTargets;
    } cases[] = {{"a copy", "/c", false}, {"a copy over old targets", "/c", true}, {"a move", "/m", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        const Stick stick(box, Stick::Kind::ntfs, "NTFS", "64M");
        if (!stick.problem().empty()) GTEST_SKIP() << stick.problem();
        for (int k = 1; k <= 4; ++k) box.write("SRC/F" + std::to_string(k) + ".BIN", randomBytes(300000, 60 + k));
        fs::create_directory(box / "NTFS/DST");
        if (c.oldTargets)
            for (int k = 1; k <= 4; ++k) std::ofstream(box / ("NTFS/DST/F" + std::to_string(k) + ".BIN")) << "old";
        const auto sums = sumsOf(box / "SRC");
        // The syncs are slowed, so that the names on the stick can be seen
        // while the run waits for them.
        PtySession session({.arguments = {"SRC\\*.*", box.dos("NTFS/DST"), c.action},
                            .workingDirectory = box.path().string(),
                            .environment = tracedEnvironment(),
                            .runner = tracedWith(tracer, {}, {"fdatasync,fsync,syncfs:delay_enter=300000"})});
        markAllAndRun(session, std::string(c.action) == "/m");
        std::set<std::string> seen;
        for (int look = 0; look < 600 && !session.waitForExit(std::chrono::milliseconds(50)); ++look)
            for (const std::string& name : entriesOf(box / "NTFS/DST")) seen.insert(name);
        EXPECT_EQ(endOf(session), 0) << session.errors();
        // A hidden name of the run's is there while its file is written, and
        // gone once it is placed; FUSE's own never comes.
        for (const std::string& name : seen)
            EXPECT_FALSE(name.starts_with(".fuse_hidden")) << name << " was on the stick";
        for (const std::string& name : entriesOf(box / "NTFS/DST"))
            EXPECT_FALSE(name.starts_with(".fuse_hidden") || name.starts_with(".tallix-")) << name << " is on the stick";
        EXPECT_EQ(sumsOf(box / "NTFS/DST"), sums);
        EXPECT_EQ(fs::exists(box / "SRC/F1.BIN"), std::string(c.action) == "/c");
    }
}

// Names FAT cannot hold, each made on the source's file system: the copy
// says that the target does not accept the name.
TEST(SticksE2e, ANameFatRefusesSaysTheTargetDoesNotAcceptIt) {
    Sandbox box;
    const Stick stick(box, Stick::Kind::fat32, "FAT");
    if (!stick.problem().empty()) GTEST_SKIP() << stick.problem();
    fs::create_directory(box / "FAT/DST");
    for (const std::string name : {"a<b", "a:b", "q?x", "t\tb"}) {
        SCOPED_TRACE(name);
        fs::remove_all(box / "SRC");
        box.write("SRC/" + name, "kept");
        PtySession session(
            {.arguments = {"SRC\\*.*", box.dos("FAT/DST"), "/m"}, .workingDirectory = box.path().string()});
        markAllAndRun(session, true);
        EXPECT_EQ(endOf(session), 1);
        EXPECT_NE(session.errors().find("the target file system does not accept this name"), std::string::npos)
            << session.errors();
        EXPECT_EQ(box.read("SRC/" + name), "kept");
        EXPECT_EQ(entriesOf(box / "FAT/DST"), std::vector<std::string>{});
    }
}

// A full stick: the part of the file left under its name is named with the
// bytes it holds.
TEST(SticksE2e, APartialTargetOnAFullStickSaysWhatItHolds) {
    Sandbox box;
    const Stick stick(box, Stick::Kind::ext4, "STICK", "8M");
    if (!stick.problem().empty()) GTEST_SKIP() << stick.problem();
    const std::string content = randomBytes(16 * mib, 77);
    box.write("SRC/BIG.BIN", content);
    PtySession session({.arguments = {"SRC\\*.*", box.dos("STICK"), "/c"}, .workingDirectory = box.path().string()});
    markAllAndRun(session, false);
    EXPECT_EQ(endOf(session), 1);
    const fs::path partial = box / "STICK/BIG.BIN";
    ASSERT_TRUE(fs::exists(partial));
    const std::string held = Sandbox::readFile(partial);
    EXPECT_LT(held.size(), content.size());
    EXPECT_TRUE(content.starts_with(held));
    EXPECT_EQ(session.errors(), "tallix: " + partial.string() + ": No space left on device\n" +
                                    partialTargetLine(partial, content.size()));
}

// On FUSE, where a directory is told apart by a probe name, a probe that a
// killed run left behind is removed by the next run that finds it in the
// target, once its run is gone and it is past a probe's short life; one
// whose run may still be going stays.
TEST(SticksE2e, AProbeLeftByAKilledRunIsRemovedByTheNextRun) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    Sandbox box;
    const Stick stick(box, Stick::Kind::fat32, "FAT");
    if (!stick.problem().empty()) GTEST_SKIP() << stick.problem();
    const fs::path target = box / "FAT/DST";
    fs::create_directories(target);
    fs::create_directories(box / "FAT/SRC");
    std::ofstream(box / "FAT/SRC/A.TXT") << "a file";

    // A run killed while its probe is out (its removal held up).
    {
        PtySession killed({.arguments = {"SRC\\*.*", "DST", "/c"},
                           .workingDirectory = (box / "FAT").string(),
                           .environment = tracedEnvironment(),
                           .runner = tracedWith(tracer, {}, {"unlinkat:delay_enter=30000000:when=1"})});
        markAllAndRun(killed, false);
        bool out = false;
        for (int waited = 0; waited < 200 && !out; ++waited) {
            for (const std::string& name : entriesOf(target)) out = out || name.starts_with(".tallix-probe-");
            if (!out) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(out) << "the run made no probe in the target";
        // TALLIX itself, not its tracer, which would let it go on.
        const auto traced = childOf(killed.pid());
        ASSERT_TRUE(traced.has_value());
        ::kill(*traced, SIGKILL);
        killed.waitForExit(std::chrono::seconds(10));
    }
    std::vector<std::string> leftByKilled = entriesOf(target);
    ASSERT_EQ(leftByKilled.size(), 1u);

    // Probes of a process that has ended, old and new; an old one of a
    // process that is running and older than it (the machine's first); and
    // an old one named for a process younger than it (this test's own), whose
    // number was taken again after the probe's run ended.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const std::string endedOld = ".tallix-probe-" + std::to_string(ended) + "-1";
    const std::string endedNew = ".tallix-probe-" + std::to_string(ended) + "-2";
    const std::string runningOld = ".tallix-probe-1-1";
    const std::string reusedOld = ".tallix-probe-" + std::to_string(::getpid()) + "-1";
    for (const std::string& name : {endedOld, endedNew, runningOld, reusedOld}) std::ofstream(target / name).flush();
    const auto age = [&](const std::string& name, time_t seconds) {
        const timespec old[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
        ::utimensat(AT_FDCWD, (target / name).c_str(), old, 0);
    };
    age(leftByKilled[0], 600);
    age(endedOld, 600);
    age(runningOld, 90);
    age(reusedOld, 600);

    PtySession session({.arguments = {"SRC\\*.*", "DST", "/c"}, .workingDirectory = (box / "FAT").string()});
    markAllAndRun(session, false);
    EXPECT_EQ(endOf(session), 0) << session.errors();
    std::vector<std::string> expected = {runningOld, endedNew, "A.TXT"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entriesOf(target), expected);
}

// A network share (sshfs): a copy, a copy over old targets and a move place
// every file whole, and nothing else is left there.
TEST(SticksE2e, EveryFileReachesANetworkShare) {
    const struct {
        const char* what;
        const char* action;
        bool oldTargets;
    } cases[] = {{"a copy", "/c", false}, {"a copy over old targets", "/c", true}, {"a move", "/m", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        const Share share(box);
        if (!share.problem().empty()) GTEST_SKIP() << share.problem();
        for (int k = 1; k <= 10; ++k) box.write("SRC/F" + std::to_string(k) + ".BIN", randomBytes(mib, 90 + k));
        fs::create_directory(box / "SHARE/DST");
        if (c.oldTargets)
            for (int k = 1; k <= 10; ++k) std::ofstream(box / ("SHARE/DST/F" + std::to_string(k) + ".BIN")) << "old";
        const auto sums = sumsOf(box / "SRC");
        PtySession session({.arguments = {"SRC\\*.*", box.dos("SHARE/DST"), c.action},
                            .workingDirectory = box.path().string()});
        markAllAndRun(session, std::string(c.action) == "/m");
        EXPECT_EQ(endOf(session), 0) << session.errors();
        // As the server holds them.
        EXPECT_EQ(sumsOf(share.server() / "DST"), sums);
        EXPECT_EQ(entriesOf(share.server() / "DST").size(), sums.size());
        EXPECT_EQ(entriesOf(box / "SRC").empty(), std::string(c.action) == "/m");
    }
}

// The connection to a share lost in the middle of a move: the run says so,
// the source stays whole, and no part of the file is under its name.
TEST(SticksE2e, AConnectionLostDuringAMoveIsNamedAndLeavesNoPartUnderTheName) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    Sandbox box;
    const Share share(box);
    if (!share.problem().empty()) GTEST_SKIP() << share.problem();
    const std::string content = randomBytes(64 * mib, 99);
    box.write("SRC/BIG.BIN", content);
    fs::create_directory(box / "SHARE/DST");
    // Each part of the copy slowed, so that the connection goes mid-file.
    PtySession session({.arguments = {"SRC\\*.*", box.dos("SHARE/DST"), "/m"},
                        .workingDirectory = box.path().string(),
                        .environment = tracedEnvironment(),
                        .runner = tracedWith(tracer, {}, {"pwrite64,copy_file_range:delay_exit=100000"})});
    markAllAndRun(session, true);
    const fs::path hidden = share.server() / "DST/.tallix-BIG.BIN";
    const auto written = [&] {
        std::error_code missing;
        const std::uintmax_t size = fs::file_size(hidden, missing);
        return missing ? 0 : size;
    };
    for (int waited = 0; waited < 400 && written() < std::uintmax_t{4 * mib}; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(written(), std::uintmax_t{4 * mib}) << "the copy did not get going";
    share.dropConnection();
    EXPECT_EQ(endOf(session), 1);
    EXPECT_NE(session.output().find("Error while writing to file"), std::string::npos) << session.output();
    EXPECT_NE(session.errors().find("BIG.BIN: the connection to the target's file system was lost"),
              std::string::npos)
        << session.errors();
    EXPECT_FALSE(fs::exists(share.server() / "DST/BIG.BIN"));
    EXPECT_TRUE(box.read("SRC/BIG.BIN") == content);
}

}  // namespace
}  // namespace tallix::e2e::fixtures
