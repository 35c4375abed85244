// Targets on file systems that fold names and number them by spelling:
// exFAT through exfat-fuse on a loop device and FAT through fusefat. Two
// sources never end as one target, a directory reached under another case is
// the source's own, a name the file system takes is copied whole, and a
// copy keeps its date.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>

#include "e2e_support.h"

namespace tallix::e2e::fixtures {
namespace {

constexpr off_t mib = off_t{1} << 20;

// The first line `command` prints, or none when it fails.
std::optional<std::string> firstLineOf(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return std::nullopt;
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    if (::pclose(pipe) != 0 || !got) return std::nullopt;
    std::string text(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// An image mounted through FUSE on `box`/`name`: exFAT (exfatprogs' mkfs,
// exfat-fuse, which wants a block device: a loop device) or FAT (dosfstools'
// mkfs, fusefat). Taken down by killing its daemon, so that a file system a
// fault left hanging never hangs the test.
class FuseDisk {
public:
    enum class Kind { exfat, fat };

    FuseDisk(const Sandbox& box, Kind kind, const std::string& name) : directory_(box / name) {
        if (geteuid() != 0) {
            problem_ = "a loop or FUSE mount needs root";
            return;
        }
        if (!fs::exists("/dev/fuse")) {
            problem_ = "there is no /dev/fuse here";
            return;
        }
        const fs::path image = box / (name + ".img");
        fs::create_directories(directory_);
        if (runQuietly({"/usr/bin/truncate", "-s", "96M", image.string()}) != 0) {
            problem_ = "no room for an image";
            return;
        }
        if (kind == Kind::exfat) {
            const auto mkfs = findProgram("mkfs.exfat");
            const auto mount = findProgram("mount.exfat-fuse");
            if (!mkfs || !mount) {
                problem_ = "mkfs.exfat (exfatprogs) or mount.exfat-fuse (exfat-fuse) is not installed";
                return;
            }
            if (runQuietly({*mkfs, image.string()}) != 0) {
                problem_ = "mkfs.exfat failed";
                return;
            }
            const auto loop = firstLineOf("losetup -f --show '" + image.string() + "'");
            if (!loop) {
                problem_ = "no loop device can be set up here";
                return;
            }
            loop_ = *loop;
            if (runQuietly({*mount, "-o", "umask=0", loop_, directory_.string()}) != 0) {
                problem_ = "exfat-fuse could not mount the image";
                return;
            }
        } else {
            const auto mkfs = findProgram("mkfs.vfat");
            const auto fusefat = findProgram("fusefat");
            if (!mkfs || !fusefat) {
                problem_ = "mkfs.vfat (dosfstools) or fusefat is not installed";
                return;
            }
            if (runQuietly({*mkfs, image.string()}) != 0 ||
                runQuietly({*fusefat, "-o", "rw+,umask=0", image.string(), directory_.string()}) != 0) {
                problem_ = "fusefat could not mount the image";
                return;
            }
        }
        mounted_ = true;
    }
    ~FuseDisk() {
        if (mounted_) {
            abort();
            runQuietly({"/bin/umount", "-l", directory_.string()});
        }
        if (!loop_.empty()) runQuietly({"/usr/sbin/losetup", "-d", loop_});
    }
    // The file system goes away, as a stick pulled out: its daemon, the one
    // process whose command line names this mount's directory, is killed.
    void abort() const {
        std::error_code ignored;
        for (const auto& process : fs::directory_iterator("/proc", ignored)) {
            const std::string pid = process.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string words = Sandbox::readFile(process.path() / "cmdline");
            std::replace(words.begin(), words.end(), '\0', ' ');
            if ((words + " ").find(" " + directory_.string() + " ") != std::string::npos)
                ::kill(std::stoi(pid), SIGKILL);
        }
    }
    FuseDisk(const FuseDisk&) = delete;
    FuseDisk& operator=(const FuseDisk&) = delete;
    const std::string& problem() const { return problem_; }

private:
    fs::path directory_;
    std::string loop_;
    bool mounted_ = false;
    std::string problem_;
};

// The names in `directory`, hidden ones included, sorted.
std::vector<std::string> entriesOf(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Writes `content` to `file` on a FUSE disk (which keeps no permissions).
void plant(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// The run's end within a minute: its status, or a failure naming the hang.
int endOf(PtySession& session) {
    const auto status = session.waitForExit(std::chrono::seconds(60));
    if (!status) {
        ADD_FAILURE() << "TALLIX did not end within a minute (hung in the file system?)\n" << session.screenText();
        return -1;
    }
    return *status;
}

const std::string refusedRename = "rename,renameat,renameat2:error=EXDEV:when=1";

TEST(FoldingTargetsE2e, TwoSourcesThatTheTargetFoldsTogetherNeverEndAsOneFile) {
    for (const char* action : {"/c", "/m"}) {
        SCOPED_TRACE(action);
        Sandbox box;
        const FuseDisk disk(box, FuseDisk::Kind::exfat, "EX");
        if (!disk.problem().empty()) GTEST_SKIP() << disk.problem();
        // Twins apart from the case of an accented letter, which ASCII folding misses.
        box.write("SRC/\xC3\x89.txt", "ONE");
        box.write("SRC/\xC3\xA9.txt", "TWO");
        fs::create_directory(box / "EX/DST");
        const TreeState before = treeState(box / "SRC");
        const bool move = std::string(action) == "/m";
        PtySession session({.arguments = {"SRC\\*.*", box.dos("EX/DST"), action}, .workingDirectory = box.path().string()});
        markAllSortedAndRun(session, move);
        EXPECT_EQ(endOf(session), 1) << session.errors();
        EXPECT_NE(session.output().find("Error while trying to create file"), std::string::npos) << session.output();
        EXPECT_NE(session.errors().find("another file of this run was copied to this name"), std::string::npos)
            << session.errors();
        // The first file is the one target; the second keeps its source.
        const std::vector<std::string> targets = entriesOf(box / "EX/DST");
        ASSERT_EQ(targets.size(), 1u);
        const std::string first = targets[0] == "\xC3\x89.txt" ? "ONE" : "TWO";
        EXPECT_EQ(box.read("EX/DST/" + targets[0]), first);
        const std::string firstSource = "SRC/" + targets[0];
        const std::string secondSource = first == "ONE" ? "SRC/\xC3\xA9.txt" : "SRC/\xC3\x89.txt";
        EXPECT_NE(move, box.exists(firstSource));
        expectUnchangedExcept(before, treeState(box / "SRC"),
                              {fs::path(firstSource).filename().string()});
        EXPECT_EQ(box.read(secondSource), first == "ONE" ? "TWO" : "ONE");
    }
}

TEST(FoldingTargetsE2e, TheSourceDirectoryUnderAnotherCaseIsRefusedAsTheSameFile) {
    const struct {
        FuseDisk::Kind kind;
        const char* action;
    } cases[] = {{FuseDisk::Kind::exfat, "/c"}, {FuseDisk::Kind::exfat, "/m"},
                 {FuseDisk::Kind::fat, "/c"},   {FuseDisk::Kind::fat, "/m"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.kind == FuseDisk::Kind::fat ? "fusefat " : "exFAT ") << c.action);
        Sandbox box;
        const FuseDisk disk(box, c.kind, "DISK");
        if (!disk.problem().empty()) GTEST_SKIP() << disk.problem();
        plant(box / "DISK/s2/one.txt", randomBytes(3 * mib, 7));
        plant(box / "DISK/s2/two.txt", "the second file");
        const TreeState before = treeState(box / "DISK");
        PtySession session({.arguments = {box.dos("DISK/s2/*.*"), box.dos("DISK/S2"), c.action},
                            .workingDirectory = box.path().string()});
        ASSERT_TRUE(session.waitForText(titleHint, std::chrono::seconds(20))) << session.screenText();
        session.send("x");
        ASSERT_TRUE(session.waitForText(listHint)) << session.screenText();
        session.send("*");
        session.send(enter);
        // Refused at once; a move that is not is asked about, and answered.
        const std::string refusal = "Source and target paths must be different";
        const auto shown = [&](const std::string& text) { return session.screenText().find(text) != std::string::npos; };
        // Each case is seen to its end, so that one fault hides no other.
        if (!session.waitUntil([&] { return shown(refusal) || shown("Are you SURE"); }, std::chrono::seconds(30))) {
            ADD_FAILURE() << "neither a refusal nor a question\n" << session.screenText();
        } else if (!shown(refusal)) {
            session.send("y");
        }
        if (!session.waitUntil([&] { return shown(refusal); }, std::chrono::seconds(30)))
            ADD_FAILURE() << "no refusal (hung in the file system?)\n" << session.screenText();
        session.send("x");
        const auto status = session.waitForExit(std::chrono::seconds(30));
        EXPECT_EQ(status.value_or(-1), 1) << (status ? "" : "TALLIX did not end (hung in the file system?)");
        EXPECT_NE(session.errors().find("source and target are the same file"), std::string::npos) << session.errors();
        expectUnchangedExcept(before, treeState(box / "DISK"));
    }
}

TEST(FoldingTargetsE2e, ALongNameOfManyBytesPerCharacterIsCopiedWhole) {
    std::string accents;
    for (int i = 0; i < 127; ++i) accents += "\xC3\xA9";  // 254 bytes
    std::string emoji;
    for (int i = 0; i < 63; ++i) emoji += "\xF0\x9F\x98\x80";  // 252 bytes
    for (const char* action : {"/c", "/m"}) {
        SCOPED_TRACE(action);
        Sandbox box;
        const FuseDisk disk(box, FuseDisk::Kind::exfat, "EX");
        if (!disk.problem().empty()) GTEST_SKIP() << disk.problem();
        const std::string content = randomBytes(mib, 3);
        box.write("SRC/" + accents, content);
        box.write("SRC/" + emoji, "emoji");
        fs::create_directory(box / "EX/DST");
        const bool move = std::string(action) == "/m";
        PtySession session({.arguments = {"SRC\\*.*", box.dos("EX/DST"), action}, .workingDirectory = box.path().string()});
        markAllAndRun(session, move);
        EXPECT_EQ(endOf(session), 0) << session.errors();
        EXPECT_EQ(entriesOf(box / "EX/DST"), (std::vector<std::string>{accents, emoji}));
        EXPECT_TRUE(box.read("EX/DST/" + accents) == content);
        EXPECT_EQ(box.read("EX/DST/" + emoji), "emoji");
        EXPECT_NE(move, box.exists("SRC/" + accents));
        EXPECT_NE(move, box.exists("SRC/" + emoji));
    }
}

TEST(FoldingTargetsE2e, ANameTheTargetRefusesSaysSo) {
    Sandbox box;
    const FuseDisk disk(box, FuseDisk::Kind::exfat, "EX");
    if (!disk.problem().empty()) GTEST_SKIP() << disk.problem();
    box.write("SRC/a<b.txt", "kept");
    fs::create_directory(box / "EX/DST");
    const TreeState before = treeState(box.path() / "SRC");
    PtySession session({.arguments = {"SRC\\*.*", box.dos("EX/DST"), "/m"}, .workingDirectory = box.path().string()});
    markAllAndRun(session, true);
    EXPECT_EQ(endOf(session), 1);
    EXPECT_NE(session.errors().find("the target file system does not accept this name"), std::string::npos)
        << session.errors();
    EXPECT_EQ(entriesOf(box / "EX/DST"), std::vector<std::string>{});
    expectUnchangedExcept(before, treeState(box.path() / "SRC"));
}

TEST(FoldingTargetsE2e, ACopyOntoFatKeepsItsSourcesDate) {
    for (const char* action : {"/c", "/m"}) {
        SCOPED_TRACE(action);
        Sandbox box;
        const FuseDisk disk(box, FuseDisk::Kind::fat, "FAT");
        if (!disk.problem().empty()) GTEST_SKIP() << disk.problem();
        const std::string content = randomBytes(2 * mib, 5);
        box.write("SRC/A.BIN", content);  // dated 4 March 1987
        fs::create_directory(box / "FAT/DST");
        const bool move = std::string(action) == "/m";
        PtySession session({.arguments = {"SRC\\*.*", box.dos("FAT/DST"), action}, .workingDirectory = box.path().string()});
        markAllAndRun(session, move);
        EXPECT_EQ(endOf(session), 0) << session.errors();
        EXPECT_TRUE(box.read("FAT/DST/A.BIN") == content);
        struct stat status {};
        ASSERT_EQ(::stat((box / "FAT/DST/A.BIN").c_str(), &status), 0);
        std::tm local{};
        localtime_r(&status.st_mtim.tv_sec, &local);
        EXPECT_EQ(local.tm_year, 87);
        EXPECT_EQ(local.tm_mon, 2);
        EXPECT_EQ(local.tm_mday, 4);
    }
}

// A file that comes to the target name during a copy written under a hidden
// name (the unnamed file refused) is judged as one that stood there: a
// read-only newcomer stays, a copy fails.
TEST(FoldingTargetsE2e, AReadOnlyNewcomerAtTheNameOfAHiddenCopyStays) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    Sandbox box;
    const std::string content = randomBytes(12 * mib, 9);
    box.write("SRC/A.BIN", content);
    box.directory("DST");
    // The target directory's third opening is the unnamed file (after the
    // directory itself and its listing).
    PtySession session({.arguments = {"SRC\\*.*", "DST", "/c"},
                        .workingDirectory = box.path().string(),
                        .environment = tracedEnvironment(),
                        .runner = tracedWith(tracer, {(box / "DST").string(), (box / "DST/.tallix-A.BIN").string()},
                                             {"openat:error=EOPNOTSUPP:when=3", "copy_file_range:delay_exit=1s"})});
    markAllAndRun(session, false);
    const auto tallix = childOf(session.pid());
    ASSERT_TRUE(tallix.has_value());
    ASSERT_TRUE(session.waitUntil([&] { return box.exists("DST/.tallix-A.BIN"); }, std::chrono::seconds(30)))
        << session.screenText();
    box.write("DST/A.BIN", "the newcomer");
    fs::permissions(box / "DST/A.BIN", fs::perms(0444));
    const TreeState newcomer = treeState(box / "DST");
    EXPECT_EQ(endOf(session), 1) << session.errors();
    EXPECT_NE(session.errors().find("read-only"), std::string::npos) << session.errors();
    EXPECT_EQ(box.read("DST/A.BIN"), "the newcomer");
    EXPECT_EQ(entriesOf(box / "DST"), std::vector<std::string>{"A.BIN"});
    EXPECT_EQ(treeState(box / "DST").at("A.BIN"), newcomer.at("A.BIN"));
    EXPECT_TRUE(box.read("SRC/A.BIN") == content);
}

// A signal while the new file is being given its hidden name (slowed here)
// leaves nothing under that name. The run stops where a key would: a file
// whose whole copy was already linked under the hidden name is put in place
// first; one only just made is removed, the old target standing.
TEST(FoldingTargetsE2e, ASignalWhileTheHiddenNameIsMadeLeavesNothing) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    const struct {
        const char* what;
        bool exfat;
        const char* injection;
        bool placed;  // the copy took the old target's place
    } cases[] = {
        {"an unnamed file linked under a hidden name beside an old target", false, "linkat:delay_exit=3s", true},
        {"a hidden file made on exFAT", true, "openat:delay_exit=3s", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        std::optional<FuseDisk> disk;
        if (c.exfat) {
            disk.emplace(box, FuseDisk::Kind::exfat, "EX");
            if (!disk->problem().empty()) GTEST_SKIP() << disk->problem();
        }
        const std::string target = c.exfat ? "EX/DST" : "DST";
        const std::string content = randomBytes(200000, 11);
        box.write("SRC/a.bin", content);
        fs::create_directories(box / target);
        plant(box / target / "a.bin", "the old target");
        const TreeState source = treeState(box / "SRC");
        const TreeState before = treeState(box / target);
        PtySession session({.arguments = {"SRC\\*.*", box.dos(target), "/c"},
                            .workingDirectory = box.path().string(),
                            .environment = tracedEnvironment(),
                            .runner = tracedWith(tracer, {(box / target).string()}, {c.injection})});
        markAllAndRun(session, false);
        ASSERT_TRUE(session.waitUntil([&] { return box.exists(target + "/.tallix-a.bin"); }, std::chrono::seconds(30)))
            << session.screenText();
        const auto tallix = childOf(session.pid());
        ASSERT_TRUE(tallix.has_value());
        ::kill(*tallix, SIGTERM);
        EXPECT_EQ(endOf(session), 128 + SIGTERM);
        EXPECT_EQ(entriesOf(box / target), std::vector<std::string>{"a.bin"});
        if (c.placed) EXPECT_TRUE(box.read(target + "/a.bin") == content);
        else expectUnchangedExcept(before, treeState(box / target));
        expectUnchangedExcept(source, treeState(box / "SRC"));
    }
}

// A move whose target cannot be closed (a full disk) is a write failure,
// also where its source changed meanwhile.
TEST(FoldingTargetsE2e, AMoveWhoseTargetFailsIsAWriteFailureWhateverItsSourceDid) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    Sandbox box;
    const FuseDisk disk(box, FuseDisk::Kind::exfat, "EX");
    if (!disk.problem().empty()) GTEST_SKIP() << disk.problem();
    const std::string content = randomBytes(4 * mib, 13);
    box.write("SRC/BIG.BIN", content);
    fs::create_directory(box / "EX/DST");
    const fs::path hidden = box / "EX/DST/.tallix-BIG.BIN";
    // Made durable, slowly, then closed: the close fails.
    PtySession session({.arguments = {"SRC\\*.*", box.dos("EX/DST"), "/m"},
                        .workingDirectory = box.path().string(),
                        .environment = tracedEnvironment(),
                        .runner = tracedWith(tracer, {hidden.string()},
                                             {"fsync:delay_enter=2s", "close:error=ENOSPC"})});
    markAllAndRun(session, true);
    const auto tallix = childOf(session.pid());
    ASSERT_TRUE(tallix.has_value());
    ASSERT_TRUE(session.waitUntil([&] {
        return sizeOfTargetBeingWritten(*tallix, box / "EX/DST").value_or(0) == static_cast<off_t>(content.size());
    }, std::chrono::seconds(30))) << session.screenText();
    // Copied whole and being made durable: the source changes now.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::ofstream(box / "SRC/BIG.BIN", std::ios::app) << "more";
    EXPECT_EQ(endOf(session), 1);
    EXPECT_NE(session.output().find("Error while writing to file"), std::string::npos) << session.output();
    EXPECT_NE(session.errors().find("No space left on device"), std::string::npos) << session.errors();
    EXPECT_TRUE(box.read("SRC/BIG.BIN") == content + "more");
    EXPECT_FALSE(box.exists("EX/DST/.tallix-BIG.BIN"));
}

// A stick whose file system goes away in the middle of a copy keeps the
// hidden name, which standard error names.
TEST(FoldingTargetsE2e, AHiddenNameLeftOnAFileSystemThatWentAwayIsNamed) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    Sandbox box;
    const FuseDisk disk(box, FuseDisk::Kind::exfat, "EX");
    if (!disk.problem().empty()) GTEST_SKIP() << disk.problem();
    const std::string content = randomBytes(12 * mib, 17);
    box.write("SRC/k1.dat", content);
    fs::create_directory(box / "EX/DST");
    PtySession session({.arguments = {"SRC\\*.*", box.dos("EX/DST"), "/m"},
                        .workingDirectory = box.path().string(),
                        .environment = tracedEnvironment(),
                        .runner = tracedWith(tracer, {(box / "EX/DST/.tallix-k1.dat").string()},
                                             {"pwrite64:delay_exit=100ms"})});
    markAllAndRun(session, true);
    const auto tallix = childOf(session.pid());
    ASSERT_TRUE(tallix.has_value());
    ASSERT_TRUE(session.waitUntil([&] {
        return sizeOfTargetBeingWritten(*tallix, box / "EX/DST").value_or(0) >= 2 * mib;
    }, std::chrono::seconds(30))) << session.screenText();
    disk.abort();
    EXPECT_EQ(endOf(session), 1);
    EXPECT_NE(session.errors().find("EX/DST/.tallix-k1.dat is left behind"), std::string::npos) << session.errors();
    EXPECT_TRUE(box.read("SRC/k1.dat") == content);
}

// A file too large for its file system (FAT's 4 GiB) says so.
TEST(FoldingTargetsE2e, AFileTooLargeForTheTargetSaysSo) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    Sandbox box;
    box.directory("SRC");
    box.directory("DST");
    // Sparse: a mebibyte of data past 4 GiB.
    const std::string part = randomBytes(mib, 19);
    {
        const int fd = ::open((box / "SRC/HUGE.BIN").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, part.data(), part.size(), off_t{4} << 30), static_cast<ssize_t>(part.size()));
        ::close(fd);
    }
    PtySession session({.arguments = {"SRC\\*.*", "DST", "/c"},
                        .workingDirectory = box.path().string(),
                        .environment = tracedEnvironment(),
                        .runner = tracedWith(tracer, {}, {"copy_file_range:error=EFBIG", "pwrite64:error=EFBIG"})});
    markAllAndRun(session, false);
    EXPECT_EQ(endOf(session), 1);
    EXPECT_NE(session.output().find("Error while writing to file"), std::string::npos) << session.output();
    EXPECT_NE(session.errors().find("the target file system cannot hold a file of 4 GiB or more"), std::string::npos)
        << session.errors();
}

// A file whose size reads as 0 but which reads as bytes is copied whole.
TEST(FoldingTargetsE2e, APseudoFileIsCopiedByReading) {
    const fs::path pseudo = "/proc/sys/kernel/ostype";
    if (!fs::exists(pseudo)) GTEST_SKIP() << pseudo << " is not here";
    Sandbox box;
    box.directory("DST");
    PtySession session({.arguments = {"C:/proc/sys/kernel/ostype", "DST", "/c"}, .workingDirectory = box.path().string()});
    markAllAndRun(session, false);
    EXPECT_EQ(endOf(session), 0) << session.errors();
    EXPECT_EQ(box.read("DST/ostype"), Sandbox::readFile(pseudo));
    EXPECT_FALSE(box.read("DST/ostype").empty());
}

}  // namespace
}  // namespace tallix::e2e::fixtures
