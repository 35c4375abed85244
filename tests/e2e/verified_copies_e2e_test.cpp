// The real binary with TALLIX_VERIFY set: each copy is written out, dropped
// from the cache and read back before it is put in place; a source changed
// under a copy fails it, keeping the old target and a move's source; a
// reflink is not compared, and says so; a key stops the read-back.
#include <gtest/gtest.h>

#include <regex>

#include "e2e_support.h"
#include "stick_support.h"

namespace tallix::e2e::fixtures {
namespace {

constexpr std::size_t mib = 1u << 20;
constexpr std::size_t bigSize = 8 * mib + 40000;  // two parts of the kernel's copy
const std::pair<std::string, std::optional<std::string>> verifying = {"TALLIX_VERIFY", "1"};
const std::string closingScreen = std::string(28, ' ') + "Thanks for using TALLIX!\n";
constexpr const char* noRename = "rename,renameat,renameat2:error=EXDEV";

// Whether the lines of `log` hold, in this order, one line with both texts
// of each step.
bool inOrder(const std::string& log, const std::vector<std::pair<std::string, std::string>>& steps) {
    std::size_t step = 0;
    for (const std::string& line : transcriptLines(log))
        if (step < steps.size() && line.find(steps[step].first) != std::string::npos &&
            line.find(steps[step].second) != std::string::npos)
            ++step;
    return step == steps.size();
}

TEST(VerifiedCopiesE2e, ACopyAndAMoveAcrossFileSystemsAreReadBackBeforeTheyArePlaced) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    const struct {
        const char* what;
        const char* action;
        bool verify;
        bool sourceInMemory;  // a tmpfs: the move copies
    } cases[] = {
        {"a verified copy over an old target", "/c", true, false},
        {"a verified move across file systems", "/m", true, true},
        {"a copy without verification", "/c", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        const Tmpfs memory(box.directory("SRC"));
        if (c.sourceInMemory && !memory.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
        const std::string content = randomBytes(bigSize, 22);
        box.write("SRC/BIG.BIN", content);
        box.write("DST/BIG.BIN", "the old target");
        const fs::path log = box / "trace.log";
        auto environment = tracedEnvironment();
        if (c.verify) environment.push_back(verifying);
        PtySession session(
            {.arguments = {"SRC\\*.*", "DST", c.action},
             .workingDirectory = box.path().string(),
             .environment = environment,
             .runner = {tracer.program, "-f", "-y", "-o", log.string(), "-e",
                        "trace=fdatasync,fadvise64,pread64,rename,renameat,renameat2,linkat,unlink,unlinkat"}});
        const bool move = std::string(c.action) == "/m";
        markAllSortedAndRun(session, move);
        const auto status = session.waitForExit(std::chrono::seconds(60));
        ASSERT_TRUE(status.has_value()) << session.screenText();
        EXPECT_EQ(*status, 0) << session.errors();
        EXPECT_EQ(session.output(), closingScreen);
        EXPECT_EQ(session.errors(), "");
        EXPECT_TRUE(box.read("DST/BIG.BIN") == content);
        EXPECT_EQ(box.exists("SRC/BIG.BIN"), !move);

        const std::string trace = Sandbox::readFile(log);
        const std::string target = (box / "DST").string() + "/";
        if (!c.verify) {
            for (const char* call : {"fadvise64(", "pread64("})
                EXPECT_FALSE(inOrder(trace, {{call, target}})) << call << " on the target\n" << trace;
            // Not read back, but on its device before it replaces the old target.
            EXPECT_TRUE(inOrder(trace, {{"fdatasync(", target}, {"BIG.BIN\"", ") = 0"}})) << trace;
            continue;
        }
        // Synced, dropped from the cache and read back through the handle it
        // was written with, then put in place under its name; and only then
        // is a move's source deleted.
        std::vector<std::pair<std::string, std::string>> steps = {{"fdatasync(", target},
                                                                  {"POSIX_FADV_DONTNEED", target},
                                                                  {"pread64(", target},
                                                                  {"BIG.BIN\"", ") = 0"}};
        if (move) steps.emplace_back("unlink", (box / "SRC").string());
        EXPECT_TRUE(inOrder(trace, steps)) << trace;
    }
}

// Flips the byte at `offset` of the file that process `pid` is writing in
// `directory`, as a device that stored it wrongly would; whether it could.
bool corruptOpenTarget(pid_t pid, const fs::path& directory, off_t offset) {
    const auto target = targetBeingWritten(pid, directory);
    const int fd = target ? ::open(target->c_str(), O_RDWR | O_CLOEXEC) : -1;
    char byte = 0;
    const bool done = fd >= 0 && ::pread(fd, &byte, 1, offset) == 1 && (byte = static_cast<char>(~byte), true) &&
                      ::pwrite(fd, &byte, 1, offset) == 1;
    if (fd >= 0) ::close(fd);
    return done;
}

struct DifferenceCase {
    const char* what;
    const char* action;
    bool oldTarget;
    bool sourceChanged;  // else the target is changed behind the program's back
    friend void PrintTo(const DifferenceCase& c, std::ostream* out) { *out << c.what; }
};
const DifferenceCase differenceCases[] = {
    {"the source changed under a copy over an old target", "/c", true, true},
    {"the source changed under a copy to a new name", "/c", false, true},
    // A move sees the changed source by its status before the comparison.
    {"the source changed under a move over an old target", "/m", true, true},
    {"the target changed under a move over an old target", "/m", true, false},
    {"the target changed under a move to a new name", "/m", false, false},
};
class VerifiedCopiesDifferenceE2e : public testing::TestWithParam<DifferenceCase> {};
INSTANTIATE_TEST_SUITE_P(VerifiedCopiesE2e, VerifiedCopiesDifferenceE2e, testing::ValuesIn(differenceCases),
                         [](const auto& info) { return caseName(info.param.what); });

TEST_P(VerifiedCopiesDifferenceE2e, ADifferenceFailsTheCopyAndKeepsTheOldTargetAndTheSource) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    const DifferenceCase& c = GetParam();
    SCOPED_TRACE(c.what);
    Sandbox box;
    // Three parts: a move's question starts the progress line's second
    // again, so that it shows only once two are copied.
    const std::string content = randomBytes(bigSize + 8 * mib, 22);
    box.write("SRC/BIG.BIN", content);
    box.write("SRC/SMALL.TXT", "never reached");
    if (c.oldTarget) box.write("DST/BIG.BIN", "the old target");
    box.directory("DST");
    const bool move = std::string(c.action) == "/m";
    std::vector<std::string> injections = {"copy_file_range:delay_exit=1500ms"};
    if (move) injections.push_back(noRename);  // within one file system the move copies too
    auto environment = tracedEnvironment();
    environment.push_back(verifying);
    PtySession session({.arguments = {"SRC\\*.*", "DST", c.action},
                        .workingDirectory = box.path().string(),
                        .environment = environment,
                        .runner = tracedWith(tracer, {(box / "SRC").string(), (box / "SRC/BIG.BIN").string()},
                                             injections)});
    markAllSortedAndRun(session, move);
    // The progress line shows once a part is copied; the last is being
    // copied, slowly, while a byte of the first changes in the source
    // (another program writing it) or in the target.
    ASSERT_TRUE(session.waitUntil(
        [&] { return session.rowText(21).starts_with("File 1 of 2") && session.rowText(21).find('%') != std::string::npos; },
        std::chrono::seconds(30)))
        << session.screenText();
    std::string source = content;
    if (c.sourceChanged) {
        source[mib] = static_cast<char>(~source[mib]);
        std::fstream file(box / "SRC/BIG.BIN", std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(mib));
        file.put(source[mib]);
    } else {
        const auto tallix = childOf(session.pid());
        ASSERT_TRUE(tallix && corruptOpenTarget(*tallix, box / "DST", mib));
    }

    const auto status = session.waitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << session.screenText();
    EXPECT_EQ(*status, 1);
    const auto shown = transcriptLines(session.output());
    ASSERT_GE(shown.size(), 19u) << session.output();
    if (move && c.sourceChanged) {
        EXPECT_EQ(shown[18], "Error while reading from file SRC\\BIG.BIN.");
        EXPECT_EQ(session.errors(), "tallix: " + (box / "SRC/BIG.BIN").string() + ": changed while it was being moved\n");
    } else {
        EXPECT_EQ(shown[18], "Error while writing to file DST\\BIG.BIN");
        const std::string named = "tallix: " + (box / "DST/BIG.BIN").string() + ": ";
        std::string errors = named + "verification failed at byte " + std::to_string(mib) + "\n";
        if (!c.oldTarget) errors += named + "the file left under this name is not a good copy\n";
        EXPECT_EQ(session.errors(), errors);
    }
    expectTerminalRestored(session);
    // The source stays (as another program may have left it); the old
    // target stays as it was, or the failed copy stays under the new
    // name; the run went no further.
    EXPECT_TRUE(box.read("SRC/BIG.BIN") == source);
    std::string written = content;
    if (!c.sourceChanged) written[mib] = static_cast<char>(~written[mib]);
    EXPECT_TRUE(box.read("DST/BIG.BIN") == (c.oldTarget ? "the old target" : written));
    EXPECT_EQ(std::distance(fs::directory_iterator(box / "DST"), {}), 1) << "no temporary name is left";
}

TEST(VerifiedCopiesE2e, AReflinkIsNotComparedAndTheRunSaysSoOnce) {
    Sandbox box;
    const Stick disk(box, StickKind::xfs, {.name = "XFS", .size = "512M"});
    if (!disk.problem().empty()) GTEST_SKIP() << disk.problem();
    const std::string first = randomBytes(2 * mib, 1);
    const std::string second = randomBytes(2 * mib, 2);
    box.write("XFS/SRC/A.BIN", first);
    box.write("XFS/SRC/B.BIN", second);
    box.directory("XFS/DST");
    PtySession session({.arguments = {"SRC\\*.*", "DST", "/c"},
                        .workingDirectory = (box / "XFS").string(),
                        .environment = {verifying}});
    markAllSortedAndRun(session, false);
    const auto status = session.waitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << session.screenText();
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(session.output(), closingScreen);
    EXPECT_EQ(session.errors(),
              "tallix: reflinked copies share their data with their sources and were not compared (the first: " +
                  (box / "XFS/DST/A.BIN").string() + ")\n");
    EXPECT_TRUE(box.read("XFS/DST/A.BIN") == first);
    EXPECT_TRUE(box.read("XFS/DST/B.BIN") == second);
}

TEST(VerifiedCopiesE2e, AKeyStopsTheReadBackAndTheRunSaysWhatItLeft) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    for (const bool stood : {true, false}) {
        SCOPED_TRACE(stood ? "over an old target" : "to a new name");
        Sandbox box;
        const std::string content = randomBytes(bigSize, 22);
        box.write("SRC/BIG.BIN", content);
        box.write("SRC/SMALL.TXT", "never reached");
        if (stood) box.write("DST/BIG.BIN", "the old target");
        box.directory("DST");
        const TreeState before = treeState(box.path());
        auto environment = tracedEnvironment();
        environment.push_back(verifying);
        // Only the comparison reads the source through the program: each of
        // its blocks takes a second.
        PtySession session({.arguments = {"SRC\\*.*", "DST", "/c"},
                            .workingDirectory = box.path().string(),
                            .environment = environment,
                            .runner = tracedWith(tracer, {(box / "SRC/BIG.BIN").string()}, {"pread64:delay_exit=1s"})});
        markAllSortedAndRun(session, false);
        const std::regex readingBack(
            "File 1 of 2 {8}(\xE2\x96[\x88\x91]){16} +[0-9]+%  [0-9.]+[KM] of 8\\.0M  verifying *");
        ASSERT_TRUE(session.waitUntil([&] { return std::regex_match(session.rowText(21), readingBack); },
                                      std::chrono::seconds(30)))
            << session.screenText();
        session.send(" ");
        const auto status = session.waitForExit(std::chrono::seconds(30));
        ASSERT_TRUE(status.has_value()) << session.screenText();
        // A stopped run, with the file under the new name for what it is: whole, but not proven.
        EXPECT_EQ(*status, 1);
        EXPECT_EQ(session.output(), closingScreen);
        expectTerminalRestored(session);
        std::string lines = "tallix: stopped by a key after 0 of 2 files\n";
        if (!stood) lines += "tallix: " + (box / "DST/BIG.BIN").string() + " was copied whole but not verified\n";
        EXPECT_EQ(session.errors(), lines);
        if (stood) {
            expectUnchangedExcept(before, treeState(box.path()));
        } else {
            expectUnchangedExcept(before, treeState(box.path()), {"DST/BIG.BIN"});
            EXPECT_TRUE(box.read("DST/BIG.BIN") == content);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(box / "DST"), {}), 1) << "no temporary name is left";
    }
}

}  // namespace
}  // namespace tallix::e2e::fixtures
