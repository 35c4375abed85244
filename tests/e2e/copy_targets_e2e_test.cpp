// How the real binary makes its targets: the kernel's copy and its fallbacks under
// injected faults, a signal in the middle of a copy, a move by rename within
// a file system and a durable move across file systems, links planted in a
// sticky directory, and the reflink of a file system that shares extents.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/statvfs.h>

#include <random>
#include <tuple>

#include "e2e_support.h"
#include "stick_support.h"

namespace tallix::e2e::fixtures {
namespace {

constexpr off_t mib = off_t{1} << 20;

// A file of `size` bytes with random data in the parts given (offset,
// length) and holes between them; what it reads as.
std::string writeSparse(const fs::path& file, off_t size, const std::vector<std::pair<off_t, off_t>>& parts) {
    std::string content(static_cast<std::size_t>(size), '\0');
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    unsigned seed = 1;
    for (const auto& [offset, length] : parts) {
        const std::string part = randomBytes(static_cast<std::size_t>(length), seed++);
        if (::pwrite(fd, part.data(), part.size(), offset) != length) ADD_FAILURE() << "cannot write " << file;
        content.replace(static_cast<std::size_t>(offset), part.size(), part);
    }
    if (::ftruncate(fd, size) != 0) ADD_FAILURE() << "cannot size " << file;
    ::close(fd);
    return content;
}

struct stat statusOf(const fs::path& file) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) ADD_FAILURE() << "no " << file;
    return status;
}

// The names in `directory`, hidden ones included, sorted.
std::vector<std::string> entriesOf(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The run's exit status and its last screen's message (empty: the closing
// screen), with the terminal given back.
void expectEnd(PtySession& session, int status, const std::string& message) {
    const auto ended = session.waitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(ended.has_value()) << session.screenText();
    EXPECT_EQ(*ended, status) << session.output();
    if (message.empty()) {
        EXPECT_EQ(session.output(), std::string(28, ' ') + "Thanks for using TALLIX!\n");
    } else {
        EXPECT_NE(session.output().find(message), std::string::npos) << session.output();
    }
    expectTerminalRestored(session);
}

// A source with data in three parts of different copy calls, holes between
// and after them.
std::string plantSparseSource(const Sandbox& box) {
    box.directory("SRC");
    box.directory("DST");
    return writeSparse(box / "SRC/BIG.BIN", 20 * mib, {{0, 3 * mib}, {12 * mib, 3 * mib + 5}});
}

struct PathCase {
    const char* what;
    const char* action;  // "/c" or "/m"; a move is made to copy by a refused rename
    std::vector<std::string> injections;
    const char* message;  // empty: the copy completes
    friend void PrintTo(const PathCase& c, std::ostream* out) { *out << c.what; }
};

const std::string refusedRename = "rename,renameat,renameat2:error=EXDEV:when=1";

// The paths a case's faults are confined to. The source and the target
// directory (through which a move renames and a new file is made and put in
// place) where the faults need no more; none at all (every call) for faults
// on the new file's own descriptor, which only the copy makes and which no
// path names while the file has none.
std::vector<std::string> tracedPaths(const Sandbox& box, const std::vector<std::string>& injections) {
    for (const std::string& injection : injections)
        for (const char* call : {"pwrite64", "utimensat", "fsync"})
            if (injection.starts_with(call)) return {};
    return {(box / "SRC/BIG.BIN").string(), (box / "DST").string()};
}

// Every way the bytes can go, each ending in an exact copy that keeps its holes.
const PathCase fallbacks[] = {
    {"copy_file_range refused with EXDEV", "/c", {"copy_file_range:error=EXDEV:when=1"}, ""},
    {"copy_file_range refused with EOPNOTSUPP", "/c", {"copy_file_range:error=EOPNOTSUPP:when=1"}, ""},
    {"copy_file_range refused with ENOSYS", "/c", {"copy_file_range:error=ENOSYS:when=1"}, ""},
    {"copy_file_range refused with EINVAL", "/m", {refusedRename, "copy_file_range:error=EINVAL:when=1"}, ""},
    {"copy_file_range failing half-way (EIO): reading and writing go on", "/c",
     {"copy_file_range:error=EIO:when=2"}, ""},
    {"the reflink refused", "/c", {"ioctl:error=EOPNOTSUPP"}, ""},
    {"a move that cannot rename copies", "/m", {refusedRename}, ""},
};

// Every fault on each path, with its message.
const PathCase faults[] = {
    {"a full disk in copy_file_range", "/c", {"copy_file_range:error=ENOSPC:when=2"}, "Error while writing to file "},
    {"a quota reached in copy_file_range", "/m", {refusedRename, "copy_file_range:error=EDQUOT:when=2"},
     "Error while writing to file "},
    {"the file-size limit in copy_file_range", "/c", {"copy_file_range:error=EFBIG:when=2"},
     "Error while writing to file "},
    {"a read error after the fallback", "/c", {"copy_file_range:error=EINVAL", "pread64:error=EIO:when=2"},
     "Error while reading from file "},
    {"a full disk after the fallback", "/m", {refusedRename, "copy_file_range:error=EINVAL", "pwrite64:error=ENOSPC:when=2"},
     "Error while writing to file "},
    {"a date that cannot be set", "/c", {"utimensat:error=EPERM"}, "Error while writing to file "},
    {"a date that cannot be set in a move", "/m", {refusedRename, "utimensat:error=EPERM"},
     "Error while writing to file "},
    {"a move's copy that cannot be made durable", "/m", {refusedRename, "fsync:error=EIO"},
     "Error while writing to file "},
};

// Runs `c` on the sparse source, with or without a file at the target name.
void runPathCase(const Tracer& tracer, const PathCase& c, bool stood) {
    SCOPED_TRACE(testing::Message() << c.what << (stood ? ", a file stood at the name" : ", a new name"));
    Sandbox box;
    const std::string content = plantSparseSource(box);
    if (stood) box.write("DST/BIG.BIN", "the old target");
    const TreeState before = treeState(box.path());
    const blkcnt_t sourceBlocks = statusOf(box / "SRC/BIG.BIN").st_blocks;
    const bool move = std::string(c.action) == "/m";
    PtySession session({.arguments = {"SRC\\*.*", "DST", c.action},
                        .workingDirectory = box.path().string(),
                        .environment = tracedEnvironment(),
                        .runner = tracedWith(tracer, tracedPaths(box, c.injections), c.injections)});
    markAllAndRun(session, move);
    const bool fails = *c.message != '\0';
    const bool readSide = std::string(c.message).find("reading") != std::string::npos;
    const std::string named = std::string(readSide ? "SRC" : "DST") + "\\BIG.BIN";
    expectEnd(session, fails ? 1 : 0, fails ? c.message + named : "");
    EXPECT_EQ(entriesOf(box / "DST"), std::vector<std::string>{"BIG.BIN"});
    const std::string target = box.read("DST/BIG.BIN");
    if (!fails) {
        EXPECT_TRUE(target == content) << "the copy differs";
        EXPECT_LE(statusOf(box / "DST/BIG.BIN").st_blocks, sourceBlocks + 2048) << "the holes were filled";
        EXPECT_NE(move, box.exists("SRC/BIG.BIN"));
        expectUnchangedExcept(before, treeState(box.path()), {"DST", move ? "SRC/BIG.BIN" : "DST"});
        return;
    }
    // The source stays; the old target stays as it was, or what was written
    // stays under the new name.
    expectUnchangedExcept(before, treeState(box.path()), {"DST"});
    if (stood) {
        EXPECT_EQ(target, "the old target");
    } else {
        EXPECT_LE(target.size(), content.size());
        EXPECT_TRUE(target == content.substr(0, target.size())) << "the partial target differs";
    }
}

// Each case of a table once to a new name and once over an old target.
class PathCaseE2e : public testing::TestWithParam<std::tuple<PathCase, bool>> {
protected:
    void run() {
        const Tracer tracer = faultTracer();
        if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
        const auto& [c, stood] = GetParam();
        runPathCase(tracer, c, stood);
    }
};
std::string pathCaseName(const testing::TestParamInfo<PathCaseE2e::ParamType>& info) {
    const auto& [c, stood] = info.param;
    return caseName(c.what) + (stood ? "_OverAnOldTarget" : "_ToANewName");
}

class KernelCopyFallbackE2e : public PathCaseE2e {};
INSTANTIATE_TEST_SUITE_P(CopyTargetsE2e, KernelCopyFallbackE2e,
                         testing::Combine(testing::ValuesIn(fallbacks), testing::Bool()), pathCaseName);
TEST_P(KernelCopyFallbackE2e, EveryFallbackOfTheKernelCopyMakesTheSameSparseCopy) { run(); }

class FaultOnAPathE2e : public PathCaseE2e {};
INSTANTIATE_TEST_SUITE_P(CopyTargetsE2e, FaultOnAPathE2e, testing::Combine(testing::ValuesIn(faults), testing::Bool()),
                         pathCaseName);
TEST_P(FaultOnAPathE2e, EveryFaultOnEveryPathGivesItsMessageAndHarmsNoFile) { run(); }

TEST(CopyTargetsE2e, ASignalInTheMiddleOfACopyLeavesNoTemporaryName) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    const struct {
        int signal;
        const char* action;
        bool stood;
    } cases[] = {{SIGTERM, "/c", true}, {SIGHUP, "/c", false}, {SIGTERM, "/m", false}, {SIGHUP, "/m", true}};
    const std::string content = randomBytes(6 * 8 * mib);  // six parts of the kernel copy
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.signal << ", " << c.action
                                        << (c.stood ? ", a file stood at the name" : ", a new name"));
        Sandbox box;
        box.write("SRC/BIG.BIN", content);
        box.directory("DST");
        if (c.stood) box.write("DST/BIG.BIN", "the old target");
        const TreeState before = treeState(box.path());
        const bool move = std::string(c.action) == "/m";
        std::vector<std::string> injections = {"copy_file_range:delay_exit=200ms"};
        if (move) injections.push_back(refusedRename);
        PtySession session({.arguments = {"SRC\\*.*", "DST", c.action},
                            .workingDirectory = box.path().string(),
                            .environment = tracedEnvironment(),
                            .runner = tracedWith(tracer, tracedPaths(box, injections), injections)});
        markAllAndRun(session, move);
        // Two parts are written: the copy is under way.
        const auto tallix = childOf(session.pid());
        ASSERT_TRUE(tallix.has_value());
        ASSERT_TRUE(session.waitUntil([&] {
            return sizeOfTargetBeingWritten(*tallix, box / "DST").value_or(0) >= 2 * 8 * mib;
        })) << session.screenText();
        ::kill(*tallix, c.signal);
        EXPECT_EQ(session.waitForExit(), 128 + c.signal);
        expectTerminalRestored(session);
        // Whatever stood at the name stands there still, and nothing else does.
        EXPECT_EQ(entriesOf(box / "DST"), c.stood ? std::vector<std::string>{"BIG.BIN"} : std::vector<std::string>{});
        expectUnchangedExcept(before, treeState(box.path()));
    }
}

TEST(CopyTargetsE2e, AMoveWithinAFileSystemRenamesTheFileOverALink) {
    Sandbox box;
    box.write("SRC/A.TXT", "moved as it is");
    box.write("OUTSIDE/KEEP.TXT", "a link's destination");
    box.directory("DST");
    fs::create_symlink(box / "OUTSIDE/KEEP.TXT", box / "DST/A.TXT");
    // Bits that a copy would drop, and a time to the nanosecond.
    ::chmod((box / "SRC/A.TXT").c_str(), 02750);
    const timespec stamp[2] = {{545140800, 123456789}, {545140800, 123456789}};
    ::utimensat(AT_FDCWD, (box / "SRC/A.TXT").c_str(), stamp, 0);
    const struct stat source = statusOf(box / "SRC/A.TXT");
    const TreeState before = treeState(box.path());

    PtySession session({.arguments = {"SRC\\*.*", "DST", "/m"}, .workingDirectory = box.path().string()});
    markAllAndRun(session, true);
    expectEnd(session, 0, "");
    EXPECT_FALSE(box.exists("SRC/A.TXT"));
    const struct stat target = statusOf(box / "DST/A.TXT");
    EXPECT_EQ(target.st_ino, source.st_ino);
    EXPECT_EQ(target.st_mode, source.st_mode);
    EXPECT_EQ(target.st_mtim.tv_sec, source.st_mtim.tv_sec);
    EXPECT_EQ(target.st_mtim.tv_nsec, source.st_mtim.tv_nsec);
    EXPECT_EQ(box.read("DST/A.TXT"), "moved as it is");
    expectUnchangedExcept(before, treeState(box.path()), {"SRC", "DST"});
}

TEST(CopyTargetsE2e, AMoveAcrossFileSystemsIsOnDiskBeforeItsSourceGoes) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    Sandbox box;
    Tmpfs source(box.directory("SRC"));
    if (!source.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string content = randomBytes(3 * mib);
    box.write("SRC/A.BIN", content);
    box.directory("DST");
    const fs::path log = box / "trace.log";
    PtySession session({.arguments = {"SRC\\*.*", "DST", "/m"},
                        .workingDirectory = box.path().string(),
                        .environment = tracedEnvironment(),
                        .runner = {tracer.program, "-f", "-y", "-o", log.string(), "-e",
                                   "trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat,unlink,unlinkat"}});
    markAllAndRun(session, true);
    expectEnd(session, 0, "");
    EXPECT_EQ(box.read("DST/A.BIN"), content);
    EXPECT_FALSE(box.exists("SRC/A.BIN"));
    EXPECT_EQ(entriesOf(box / "DST"), std::vector<std::string>{"A.BIN"});

    // The file is synced while it has no name, linked under its name, its
    // directory synced, and only then is the source deleted, through its
    // directory: each step a call whose line holds both texts.
    const std::string target = (box / "DST").string();
    const std::pair<std::string, std::string> steps[] = {{"fsync(", target + "/#"},
                                                         {"linkat(", target + ">, \"A.BIN\""},
                                                         {"fsync(", target + ">"},
                                                         {"unlinkat(", (box / "SRC").string() + ">, \"A.BIN\""}};
    std::stringstream trace(Sandbox::readFile(log));
    std::size_t step = 0;
    for (std::string line; step < std::size(steps) && std::getline(trace, line);)
        if (line.find(steps[step].first) != std::string::npos && line.find(steps[step].second) != std::string::npos)
            ++step;
    EXPECT_EQ(step, std::size(steps)) << Sandbox::readFile(log);
}

// Without the right to link a file by its descriptor (a user who is not
// root), an unnamed copy gets its name through /proc; the refusal is met
// once, and every later file goes through /proc at once.
TEST(CopyTargetsE2e, RefusedALinkByDescriptorTheCopyIsNamedThroughProc) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    Sandbox box;
    const std::string first = randomBytes(3 * mib, 31);
    const std::string second = randomBytes(mib + 7, 32);
    box.write("SRC/A.BIN", first);
    box.write("SRC/B.BIN", second);
    box.directory("DST");
    const TreeState before = treeState(box.path());
    const fs::path log = box / "trace.log";
    PtySession session({.arguments = {"SRC\\*.*", "DST", "/c"},
                        .workingDirectory = box.path().string(),
                        .environment = tracedEnvironment(),
                        .runner = {tracer.program, "-f", "-y", "-o", log.string(), "-e", "trace=linkat,openat", "-e",
                                   "inject=linkat:error=EPERM:when=1"}});
    markAllSortedAndRun(session, false);
    expectEnd(session, 0, "");
    EXPECT_EQ(checksum(box.read("DST/A.BIN")), checksum(first));
    EXPECT_EQ(checksum(box.read("DST/B.BIN")), checksum(second));
    EXPECT_EQ(entriesOf(box / "DST"), (std::vector<std::string>{"A.BIN", "B.BIN"}));
    expectUnchangedExcept(before, treeState(box.path()), {"DST", "trace.log"});

    const std::string trace = Sandbox::readFile(log);
    if (trace.find("O_TMPFILE") == std::string::npos) GTEST_SKIP() << "this file system makes no unnamed files";
    // With the program's helper processes traced too, strace may split a
    // call into its start and its "resumed" end: each is joined again.
    std::vector<std::string> all;
    std::stringstream lines(trace);
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    std::vector<std::string> links;
    for (std::size_t at = 0; at < all.size(); ++at) {
        std::string line = all[at];
        if (line.find("linkat(") == std::string::npos) continue;
        const std::string unfinished = " <unfinished ...>";
        if (line.ends_with(unfinished)) {
            const std::string pid = line.substr(0, line.find(' '));
            const std::string resumed = "<... linkat resumed>";
            for (std::size_t next = at + 1; next < all.size(); ++next)
                if (all[next].starts_with(pid + " ") && all[next].find(resumed) != std::string::npos) {
                    line = line.substr(0, line.size() - unfinished.size()) +
                           all[next].substr(all[next].find(resumed) + resumed.size());
                    break;
                }
        }
        links.push_back(line);
    }
    ASSERT_EQ(links.size(), 3u) << trace;
    EXPECT_NE(links[0].find("AT_EMPTY_PATH) = -1 EPERM"), std::string::npos) << links[0];
    for (const auto& [line, name] : {std::pair{links[1], "\"A.BIN\""}, std::pair{links[2], "\"B.BIN\""}}) {
        EXPECT_NE(line.find("\"/proc/self/fd/"), std::string::npos) << line;
        EXPECT_NE(line.find(name), std::string::npos) << line;
        EXPECT_NE(line.find("AT_SYMLINK_FOLLOW) = 0"), std::string::npos) << line;
    }
}

TEST(CopyTargetsE2e, ALinkPlantedInAStickyDirectoryIsNeverFollowed) {
    if (const auto problem = cannotChangeUser()) GTEST_SKIP() << *problem;
    const struct {
        const char* what;
        bool runAsNobody;
        uid_t linkOwner;
        int status;
        const char* message;
    } cases[] = {
        {"nobody may not replace root's link", true, 0, 1, "Error while trying to create file DST\\A.TXT"},
        {"root replaces nobody's link, never writes through it", false, nobody, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write("SRC/A.TXT", "the source's bytes");
        box.write("ROOTS/PRIVATE.TXT", "root's own file");
        // Writable through the link by anyone who follows it.
        fs::permissions(box / "ROOTS/PRIVATE.TXT", fs::perms(0666));
        ::chmod(box.directory("DST").c_str(), 01777);
        fs::create_symlink(box / "ROOTS/PRIVATE.TXT", box / "DST/A.TXT");
        ASSERT_EQ(::lchown((box / "DST/A.TXT").c_str(), c.linkOwner, c.linkOwner), 0);
        const TreeState before = treeState(box.path());
        PtySession session({.arguments = {"SRC\\*.*", "DST", "/c"},
                            .workingDirectory = box.path().string(),
                            .runner = c.runAsNobody ? asNobody() : std::vector<std::string>{}});
        markAllAndRun(session, false);
        expectEnd(session, c.status, c.message);
        EXPECT_EQ(entriesOf(box / "DST"), std::vector<std::string>{"A.TXT"});
        if (c.status == 0) {
            EXPECT_FALSE(fs::is_symlink(box / "DST/A.TXT"));
            EXPECT_EQ(box.read("DST/A.TXT"), "the source's bytes");
            expectUnchangedExcept(before, treeState(box.path()), {"DST/A.TXT"});
        } else {
            expectUnchangedExcept(before, treeState(box.path()));
        }
    }
}

TEST(CopyTargetsE2e, OnAFileSystemThatSharesExtentsACopyTakesNoNewSpace) {
    Sandbox box;
    const Stick disk(box, StickKind::xfs, {.name = "XFS", .size = "512M"});
    if (!disk.problem().empty()) GTEST_SKIP() << disk.problem();
    const std::string content = randomBytes(64 * mib);
    box.write("XFS/SRC/BIG.BIN", content);
    box.directory("XFS/DST");
    const std::uint64_t before = disk.bytesInUse();
    PtySession session({.arguments = {"SRC\\*.*", "DST", "/c"}, .workingDirectory = (box / "XFS").string()});
    markAllAndRun(session, false);
    expectEnd(session, 0, "");
    const std::uint64_t after = disk.bytesInUse();
    EXPECT_LT(after - before, 4 * static_cast<std::uint64_t>(mib)) << "of a copy of " << content.size() << " bytes";
    EXPECT_TRUE(box.read("XFS/DST/BIG.BIN") == content);

    // Between two file systems the reflink is refused: the copy goes on by
    // other means, and the refusal is not asked again for the next file.
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    box.write("XFS/SRC/SECOND.BIN", "a second file");
    box.directory("ELSEWHERE");
    const fs::path log = box / "trace.log";
    PtySession refused({.arguments = {"SRC\\*.*", box.dos("ELSEWHERE"), "/c"},
                        .workingDirectory = (box / "XFS").string(),
                        .environment = tracedEnvironment(),
                        .runner = {tracer.program, "-f", "-o", log.string(), "-e", "trace=ioctl"}});
    markAllAndRun(refused, false);
    expectEnd(refused, 0, "");
    EXPECT_TRUE(box.read("ELSEWHERE/BIG.BIN") == content);
    EXPECT_EQ(box.read("ELSEWHERE/SECOND.BIN"), "a second file");
    std::stringstream trace(Sandbox::readFile(log));
    int clones = 0;
    for (std::string line; std::getline(trace, line);) clones += line.find("FICLONE") != std::string::npos;
    EXPECT_EQ(clones, 1) << Sandbox::readFile(log);
}

// A FAT file system on `box`/FAT: through the kernel's vfat where it has
// one, else through FUSE (fusefat). Neither offers unnamed files, so new
// files are written under a hidden name.
void mountFat(std::optional<Stick>& disk, const Sandbox& box) {
    const StickOptions options{.name = "FAT", .size = "96M"};
    disk.emplace(box, StickKind::vfat, options);
    if (disk->problem().empty()) return;
    disk.reset();
    disk.emplace(box, StickKind::fat32, options);
}

TEST(CopyTargetsE2e, WithoutUnnamedFilesTheHiddenNameNeverOutlivesTheRun) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    const struct {
        const char* what;
        const char* action;
        std::vector<std::string> injections;  // on the hidden name
        int status;
        int signal;  // sent once the copy is under way; 0: none
    } cases[] = {
        {"a copy", "/c", {}, 0, 0},
        {"a move across file systems", "/m", {}, 0, 0},
        {"the new file's close fails", "/c", {"close:error=EIO"}, 1, 0},
        {"the new file's close fails in a move", "/m", {"close:error=EIO"}, 1, 0},
        {"a signal in the middle of the copy", "/c", {"pwrite64:delay_exit=100ms"}, 128 + SIGTERM, SIGTERM},
    };
    const std::string content = randomBytes(12 * mib);
    for (const auto& c : cases) {
        for (const bool stood : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (stood ? ", a file stood at the name" : ", a new name"));
            Sandbox box;
            std::optional<Stick> disk;
            mountFat(disk, box);
            if (!disk->problem().empty()) GTEST_SKIP() << disk->problem();
            box.write("SRC/BIG.BIN", content);
            // FAT keeps no permissions: made as they are.
            fs::create_directory(box / "FAT/DST");
            if (stood) std::ofstream(box / "FAT/DST/BIG.BIN", std::ios::binary) << "the old target";
            const bool move = std::string(c.action) == "/m";
            PtySession session({.arguments = {"SRC\\*.*", box.dos("FAT/DST"), c.action},
                                .workingDirectory = box.path().string(),
                                .environment = tracedEnvironment(),
                                .runner = tracedWith(tracer, {(box / "FAT/DST/.tallix-BIG.BIN").string()},
                                                     c.injections)});
            markAllAndRun(session, move);
            if (c.signal != 0) {
                const auto tallix = childOf(session.pid());
                ASSERT_TRUE(tallix.has_value());
                ASSERT_TRUE(session.waitUntil([&] {
                    return sizeOfTargetBeingWritten(*tallix, box / "FAT/DST").value_or(0) >= off_t{2 * mib};
                }, std::chrono::seconds(30))) << session.screenText();
                ::kill(*tallix, c.signal);
            }
            const auto status = session.waitForExit(std::chrono::seconds(60));
            ASSERT_TRUE(status.has_value()) << session.screenText();
            EXPECT_EQ(*status, c.status) << session.output();
            const bool done = c.status == 0;
            // Only the name itself is left; it holds the copy, the old target,
            // or (a copy that failed where none stood) what was written.
            EXPECT_EQ(entriesOf(box / "FAT/DST"), (stood || c.signal == 0 ? std::vector<std::string>{"BIG.BIN"}
                                                                           : std::vector<std::string>{}));
            if (done) {
                EXPECT_TRUE(box.read("FAT/DST/BIG.BIN") == content);
            } else if (stood) {
                EXPECT_EQ(box.read("FAT/DST/BIG.BIN"), "the old target");
            }
            EXPECT_EQ(box.exists("SRC/BIG.BIN"), !(move && done));
            if (box.exists("SRC/BIG.BIN")) {
                EXPECT_TRUE(box.read("SRC/BIG.BIN") == content);
            }
        }
    }
}

}  // namespace
}  // namespace tallix::e2e::fixtures
