// The real binary while others change what it works on: the target
// directory moved or replaced by a link, a hidden name swapped by another
// user, a source that grows during a move, the program killed outright, a
// directory changed while its names are read. Each run must end with the
// right message and status, keep every byte of every file in a visible file,
// and leave no hidden name behind.
#include <gtest/gtest.h>

#include <signal.h>

#include <random>

#include "e2e_support.h"

namespace tallix::e2e::fixtures {
namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

// The checksums of the regular files under `root` whose names a user sees
// (none begins with a dot), and the hidden names found, by relative path.
struct Visible {
    std::multiset<std::uint64_t> sums;
    std::vector<std::string> hidden;
};

Visible visibleFiles(const fs::path& root) {
    Visible visible;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".")) visible.hidden.push_back(fs::relative(it->path(), root).string());
        if (!name.starts_with(".") && it->is_regular_file() && !it->is_symlink())
            visible.sums.insert(checksum(Sandbox::readFile(it->path())));
    }
    return visible;
}

// Every one of `contents` is whole in some visible file under `root`.
void expectEveryByteVisible(const fs::path& root, const std::vector<std::string>& contents) {
    const Visible visible = visibleFiles(root);
    for (const std::string& content : contents)
        EXPECT_TRUE(visible.sums.contains(checksum(content))) << "a file of " << content.size() << " bytes is lost";
}

// The status, the message that rows 18 and after begin with, and what
// standard error says of it.
void expectFailure(PtySession& session, const std::string& message, const std::string& errors) {
    const auto status = session.waitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << session.screenText();
    EXPECT_EQ(*status, 1) << session.output();
    EXPECT_NE(session.output().find(message), std::string::npos) << session.output();
    EXPECT_EQ(session.errors(), errors);
    expectTerminalRestored(session);
}

// The process behind the tracer, once the new file in `directory` holds
// `bytes` or more.
pid_t whenWritten(PtySession& session, const fs::path& directory, off_t bytes) {
    const auto tallix = childOf(session.pid());
    EXPECT_TRUE(tallix.has_value());
    if (!tallix) return -1;
    EXPECT_TRUE(session.waitUntil(
        [&] { return sizeOfTargetBeingWritten(*tallix, directory).value_or(0) >= bytes; }, std::chrono::seconds(30)))
        << session.screenText();
    return *tallix;
}

// A slowed copy: each part of the kernel's copy, or of the copy through
// memory between two file systems, waits before it returns.
std::vector<std::string> slowed(const Tracer& tracer, const fs::path& source, std::vector<std::string> more = {}) {
    more.insert(more.end(), {"copy_file_range:delay_exit=300ms", "pread64:delay_exit=60ms"});
    return tracedWith(tracer, {source.string()}, more);
}

struct MovedDirectoryCase {
    const char* action;
    bool link;  // the directory's name then leads to another directory
    friend void PrintTo(const MovedDirectoryCase& c, std::ostream* out) { *out << c.action << (c.link ? " link" : ""); }
};
const MovedDirectoryCase movedDirectoryCases[] = {{"/c", false}, {"/c", true}, {"/m", false}, {"/m", true}};
class MovedTargetDirectoryE2e : public testing::TestWithParam<MovedDirectoryCase> {};
INSTANTIATE_TEST_SUITE_P(ChangesDuringARunE2e, MovedTargetDirectoryE2e, testing::ValuesIn(movedDirectoryCases),
                         [](const auto& info) {
                             return std::string(info.param.action[1] == 'm' ? "Move" : "Copy") +
                                    (info.param.link ? "IntoADirectoryReplacedByALink" : "IntoADirectoryMovedAway");
                         });

TEST_P(MovedTargetDirectoryE2e, ATargetDirectoryMovedOrReplacedByALinkFailsTheFileAndKeepsTheSource) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    const MovedDirectoryCase& c = GetParam();
    const std::string content = randomBytes(24 * mib + 5);
    const bool move = std::string(c.action) == "/m";
    SCOPED_TRACE(testing::Message() << c.action << (c.link ? ", replaced by a link" : ", moved away"));
    Sandbox box;
    // A move goes across file systems, from a tmpfs.
    std::optional<Tmpfs> memory;
    if (move) memory.emplace(box.directory("SRC"));
    if (move && !memory->mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    box.write("SRC/BIG.BIN", content);
    box.directory("DST");
    box.write("PLANT/.tallix-BIG.BIN", "planted");
    PtySession session({.arguments = {"SRC\\*.*", "DST", c.action},
                        .workingDirectory = box.path().string(),
                        .environment = tracedEnvironment(),
                        .runner = slowed(tracer, box / "SRC/BIG.BIN")});
    markAllAndRun(session, move);
    whenWritten(session, box / "DST", 2 * mib);
    fs::rename(box / "DST", box / "MOVED");
    if (c.link) fs::create_directory_symlink(box / "PLANT", box / "DST");
    expectFailure(session, "Error while writing to file DST\\BIG.BIN",
                  "tallix: " + (box / "DST/BIG.BIN").string() + ": the directory was moved or replaced while TALLIX worked in it\n");
    EXPECT_EQ(box.read("SRC/BIG.BIN"), content);
    // Nothing was left in the moved directory, nothing put where the
    // link leads, and the planted file is as it was.
    EXPECT_TRUE(fs::is_empty(box / "MOVED"));
    EXPECT_EQ(box.read("PLANT/.tallix-BIG.BIN"), "planted");
    EXPECT_FALSE(box.exists("PLANT/BIG.BIN"));
    EXPECT_EQ(visibleFiles(box.path()).hidden, std::vector<std::string>{"PLANT/.tallix-BIG.BIN"});
}

TEST(ChangesDuringARunE2e, AnotherUserWhoSwapsTheHiddenNameGetsNothingPutInPlace) {
    if (const auto problem = cannotChangeUser()) GTEST_SKIP() << *problem;
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    Sandbox box;
    const std::string content = randomBytes(2 * mib);
    box.write("SRC/BIG.BIN", content);
    box.write("DST/BIG.BIN", "the old target");
    ::chmod(box.directory("DST").c_str(), 0777);
    // The move copies (no rename), and the new file waits under its hidden
    // name, before it replaces the old target, for long enough to be swapped.
    PtySession session({.arguments = {"SRC\\*.*", "DST", "/m"},
                        .workingDirectory = box.path().string(),
                        .environment = tracedEnvironment(),
                        .runner = tracedWith(tracer, {(box / "DST").string()},
                                             {"rename,renameat,renameat2:error=EXDEV:when=1",
                                              "linkat:delay_exit=1500ms"})});
    markAllAndRun(session, true);
    ASSERT_TRUE(session.waitUntil([&] { return box.exists("DST/.tallix-BIG.BIN"); }, std::chrono::seconds(30)))
        << session.screenText();
    const std::string swap = "cd '" + (box / "DST").string() +
                             "' && mv .tallix-BIG.BIN THEIRS.BIN && printf 'mine!' > .tallix-BIG.BIN";
    ASSERT_EQ(runQuietly({*findProgram("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh",
                          "-c", swap}),
              0);
    expectFailure(session, "Error while writing to file DST\\BIG.BIN",
                  "tallix: " + (box / "DST/BIG.BIN").string() + ": its temporary name was taken by another file\n");
    // The old target and the source stay; the other user's file is not put
    // in place of either.
    EXPECT_EQ(box.read("DST/BIG.BIN"), "the old target");
    EXPECT_EQ(box.read("SRC/BIG.BIN"), content);
    EXPECT_EQ(box.read("DST/.tallix-BIG.BIN"), "mine!");
    expectEveryByteVisible(box.path(), {content, "the old target"});
}

TEST(ChangesDuringARunE2e, ASourceThatGrowsDuringAMoveStaysWhole) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    const std::string content = randomBytes(12 * mib);
    const std::string appended = randomBytes(mib, 78);
    for (const bool stood : {false, true}) {
        SCOPED_TRACE(stood ? "a file stood at the name" : "a new name");
        Sandbox box;
        Tmpfs memory(box.directory("SRC"));
        if (!memory.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
        box.write("SRC/BIG.BIN", content);
        box.directory("DST");
        if (stood) box.write("DST/BIG.BIN", "the old target");
        PtySession session({.arguments = {"SRC\\*.*", "DST", "/m"},
                            .workingDirectory = box.path().string(),
                            .environment = tracedEnvironment(),
                            .runner = slowed(tracer, box / "SRC/BIG.BIN")});
        markAllAndRun(session, true);
        whenWritten(session, box / "DST", 2 * mib);
        // A program still writing the file adds to it.
        std::ofstream(box / "SRC/BIG.BIN", std::ios::binary | std::ios::app) << appended;
        // A partial copy under the new name is said to be one.
        const auto status = session.waitForExit(std::chrono::seconds(60));
        expectFailure(session, "Error while reading from file SRC\\BIG.BIN.",
                      "tallix: " + (box / "SRC/BIG.BIN").string() + ": changed while it was being moved\n" +
                          (stood ? "" : partialTargetLine(box / "DST/BIG.BIN", content.size())));
        EXPECT_TRUE(status.has_value());
        EXPECT_TRUE(box.read("SRC/BIG.BIN") == content + appended);
        // As after any failed copy: the old target stays, or the partial
        // copy stays under the new name.
        const std::string target = box.read("DST/BIG.BIN");
        if (stood) {
            EXPECT_EQ(target, "the old target");
        } else {
            EXPECT_TRUE(content.starts_with(target)) << target.size() << " bytes";
        }
        EXPECT_EQ(visibleFiles(box.path()).hidden, std::vector<std::string>{});
    }
}

TEST(ChangesDuringARunE2e, AKilledCopyLeavesNothingButWhatStood) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    const std::string content = randomBytes(24 * mib);
    for (const bool memoryTarget : {false, true}) {
        for (const bool stood : {false, true}) {
            SCOPED_TRACE(testing::Message() << (memoryTarget ? "tmpfs" : "the sandbox's file system")
                                            << (stood ? ", a file stood at the name" : ", a new name"));
            Sandbox box;
            box.write("SRC/BIG.BIN", content);
            std::optional<Tmpfs> memory;
            box.directory("DST");
            if (memoryTarget) memory.emplace(box / "DST");
            if (memoryTarget && !memory->mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
            if (stood) box.write("DST/BIG.BIN", "the old target");
            PtySession session({.arguments = {"SRC\\*.*", "DST", "/c"},
                                .workingDirectory = box.path().string(),
                                .environment = tracedEnvironment(),
                                .runner = slowed(tracer, box / "SRC/BIG.BIN")});
            markAllAndRun(session, false);
            const pid_t tallix = whenWritten(session, box / "DST", 8 * mib);
            ASSERT_GT(tallix, 0);
            ::kill(tallix, SIGKILL);
            session.waitForExit(std::chrono::seconds(30));
            std::vector<std::string> expected;
            if (stood) expected.push_back("BIG.BIN");
            std::vector<std::string> left;
            for (const auto& entry : fs::directory_iterator(box / "DST")) left.push_back(entry.path().filename());
            EXPECT_EQ(left, expected);
            if (stood) {
                EXPECT_EQ(box.read("DST/BIG.BIN"), "the old target");
            }
        }
    }
}

TEST(ChangesDuringARunE2e, ALinkToItsOwnSourceAtTheTargetIsReplacedAndNoByteIsLost) {
    const struct {
        const char* action;
        bool hard;
    } cases[] = {{"/c", false}, {"/c", true}, {"/m", false}, {"/m", true}};
    for (const auto& c : cases) {
        const bool move = std::string(c.action) == "/m";
        SCOPED_TRACE(testing::Message() << c.action << (c.hard ? ", a hard link" : ", a symbolic link"));
        Sandbox box;
        box.write("SRC/A.TXT", "the source's own bytes");
        box.directory("DST");
        if (c.hard) {
            fs::create_hard_link(box / "SRC/A.TXT", box / "DST/A.TXT");
        } else {
            fs::create_symlink(box / "SRC/A.TXT", box / "DST/A.TXT");
        }
        PtySession session({.arguments = {"SRC\\*.*", "DST", c.action}, .workingDirectory = box.path().string()});
        markAllAndRun(session, move);
        const auto status = session.waitForExit(std::chrono::seconds(30));
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 0) << session.output();
        EXPECT_EQ(session.output(), std::string(28, ' ') + "Thanks for using TALLIX!\n");
        EXPECT_FALSE(fs::is_symlink(box / "DST/A.TXT"));
        EXPECT_EQ(box.read("DST/A.TXT"), "the source's own bytes");
        EXPECT_EQ(fs::hard_link_count(box / "DST/A.TXT"), 1u);
        EXPECT_EQ(box.exists("SRC/A.TXT"), !move);
        if (!move) {
            EXPECT_EQ(box.read("SRC/A.TXT"), "the source's own bytes");
        }
    }
}

TEST(ChangesDuringARunE2e, ANameMadeOrRemovedWhileItsDirectoryIsReadIsSeen) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    Sandbox box;
    box.write("SRC/A.TXT", "alpha");
    box.write("SRC/B.TXT", "beta");
    box.write("SRC/C.TXT", "gamma");
    box.write("DST/c.txt", "an old twin");
    // The first name missing from DST has its names read, and the reading waits.
    PtySession session({.arguments = {"SRC\\*.*", "DST", "/c"},
                        .workingDirectory = box.path().string(),
                        .environment = tracedEnvironment(),
                        .runner = tracedWith(tracer, {(box / "DST").string()},
                                             {"getdents64:delay_exit=1500ms:when=1"})});
    markAllAndRun(session, false);
    // The names are being read while DST is open twice: held, and read.
    const auto tallix = childOf(session.pid());
    ASSERT_TRUE(tallix.has_value());
    ASSERT_TRUE(session.waitUntil([&] {
        int open = 0;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(*tallix) + "/fd", ignored)) {
            std::error_code unreadable;
            open += fs::read_symlink(entry.path(), unreadable) == box / "DST";
        }
        return open >= 2;
    })) << session.screenText();
    box.write("DST/b.txt", "a twin made meanwhile");
    fs::remove(box / "DST/c.txt");
    const auto status = session.waitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << session.output() << session.errors();
    // B.TXT took the place of its new twin; C.TXT's twin is gone, so it is
    // made as spelled.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(box / "DST")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "C.TXT", "b.txt"}));
    EXPECT_EQ(box.read("DST/b.txt"), "beta");
    EXPECT_EQ(box.read("DST/C.TXT"), "gamma");
}

}  // namespace
}  // namespace tallix::e2e::fixtures
