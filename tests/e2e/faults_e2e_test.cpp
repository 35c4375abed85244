// The real binary when the file services fail under it: faults injected into
// its system calls by strace, a file-size limit, a printer that cannot be
// opened. Each run must end with its message and status, leave every file it
// did not mean to change as it was, never delete a source whose copy did not
// complete, and give the terminal back.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "e2e_support.h"

namespace tallix::e2e::fixtures {
namespace {

constexpr std::size_t bigSize = (8u << 20) + 40000;  // two parts of the kernel's copy

// What rows `row` and `row + 1` of the last screen said, as one text: a long
// message runs on into the next row.
std::string transcriptRows(const std::string& output, std::size_t row) {
    const auto lines = transcriptLines(output);
    std::string text;
    for (std::size_t i = row; i < row + 2 && i < lines.size(); ++i) {
        text += lines[i];
        text.append(80 - std::min<std::size_t>(80, lines[i].size()), ' ');
    }
    return text;
}

// The message of a file error at row 18 of the screen left behind (the exit
// transcript shows it, with the cursor below at row 20), exit status 1 and
// the terminal given back.
void expectFileError(PtySession& session, const std::string& message) {
    const auto status = session.waitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << session.screenText();
    EXPECT_EQ(*status, 1) << session.output();
    expectTerminalRestored(session);
    const auto lines = transcriptLines(session.output());
    ASSERT_GE(lines.size(), 19u) << session.output();
    EXPECT_TRUE(lines[0].starts_with(bannerStart)) << session.output();
    EXPECT_TRUE(transcriptRows(session.output(), 18).starts_with(message)) << session.output();
    EXPECT_LE(lines.size(), 20u) << session.output();
    EXPECT_EQ(controlCharacterIn(session.output()), "");
    EXPECT_GE(session.bells(), 1);
}

struct InjectedFault {
    const char* what;
    const char* action;                     // "/c" or "/m"
    std::vector<const char*> tracedFiles;   // relative to the sandbox
    std::vector<const char*> injections;    // what strace's inject= does
    const char* message;                    // its text, before the name
    const char* namedFile;                  // the name the message gives
    const char* nameEnd;                    // what follows the name
};

// The target is written without a name until it is complete; a move within
// one file system is a rename, which the faults below refuse (EXDEV) so that
// the move copies. The rename, the target's creation and its placing go
// through the directories, so those are traced by the directory; faults on
// the new file's own descriptor go into every such call (no path traced),
// since only the copy makes them.
constexpr const char* source = "SRC/BIG.BIN";
constexpr const char* sourceDirectory = "SRC";
constexpr const char* targetDirectory = "DST";
constexpr const char* noRename = "rename,renameat,renameat2:error=EXDEV";
// The kernel's copy is given up, so that reads and writes pass through the program.
constexpr const char* noKernelCopy = "copy_file_range:error=ENOSYS";

const InjectedFault injectedFaults[] = {
    {"read error in the kernel's copy", "/c", {source}, {"copy_file_range:error=EIO", "pread64:error=EIO"},
     "Error while reading from file ", "SRC\\BIG.BIN", "."},
    {"read error at the second part of a move", "/m", {source, targetDirectory},
     {noRename, "copy_file_range:error=EIO:when=2", "pread64:error=EIO"},
     "Error while reading from file ", "SRC\\BIG.BIN", "."},
    {"read error in a copy through memory", "/c", {source}, {noKernelCopy, "pread64:error=EIO"},
     "Error while reading from file ", "SRC\\BIG.BIN", "."},
    {"full disk in the kernel's copy", "/c", {source}, {"copy_file_range:error=ENOSPC"},
     "Error while writing to file ", "DST\\BIG.BIN", ""},
    {"full disk at the second part of a move", "/m", {source, targetDirectory},
     {noRename, "copy_file_range:error=ENOSPC:when=2"}, "Error while writing to file ", "DST\\BIG.BIN", ""},
    {"quota exceeded in a move", "/m", {source, targetDirectory}, {noRename, "copy_file_range:error=EDQUOT"},
     "Error while writing to file ", "DST\\BIG.BIN", ""},
    {"file-size limit in a move", "/m", {source, targetDirectory}, {noRename, "copy_file_range:error=EFBIG"},
     "Error while writing to file ", "DST\\BIG.BIN", ""},
    {"write error in a copy through memory", "/m", {}, {noRename, noKernelCopy, "pwrite64:error=EIO"},
     "Error while writing to file ", "DST\\BIG.BIN", ""},
    {"nothing written in a copy through memory", "/m", {}, {noRename, noKernelCopy, "pwrite64:retval=0"},
     "Error while writing to file ", "DST\\BIG.BIN", ""},
    {"the target's date cannot be set in a move", "/m", {}, {noRename, "utimensat:error=EPERM"},
     "Error while writing to file ", "DST\\BIG.BIN", ""},
    {"the target cannot be made durable in a move", "/m", {}, {noRename, "fsync:error=EIO"},
     "Error while writing to file ", "DST\\BIG.BIN", ""},
    {"the target cannot be put in place in a move", "/m", {targetDirectory}, {noRename, "linkat:error=EIO"},
     "Error while writing to file ", "DST\\BIG.BIN", ""},
    // The listing of the source directory opens it first; every later open there fails.
    {"the source cannot be opened", "/m", {sourceDirectory}, {noRename, "openat:error=EACCES:when=2+"},
     "Error while trying to open file ", "SRC\\BIG.BIN", ""},
    // The directory held for the run is opened first, and read once for
    // names of other cases; the new file is the next open there.
    {"the target cannot be created", "/m", {targetDirectory}, {noRename, "openat:error=EDQUOT:when=2+"},
     "Error while trying to create file ", "DST\\BIG.BIN", ""},
};

// The host's words for the fault the last injection of `fault` makes.
std::string injectedReason(const InjectedFault& fault) {
    const std::string last = *(fault.injections.end() - 1);
    const struct {
        const char* name;
        int error;
    } errors[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT},
                  {"EFBIG", EFBIG},   {"EACCES", EACCES}, {"EPERM", EPERM}};
    for (const auto& e : errors)
        if (last.find(std::string("error=") + e.name) != std::string::npos) return std::strerror(e.error);
    return std::strerror(ENOSPC);  // a write that writes nothing: the disk is full
}

TEST(FaultsE2e, InjectedFileFaultsEndWithTheirMessageAndTouchNoSource) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    for (const auto& fault : injectedFaults) {
        SCOPED_TRACE(fault.what);
        Sandbox box;
        box.write("SRC/BIG.BIN", randomBytes(bigSize));
        box.write("SRC/SMALL.TXT", "not marked first, never reached");
        box.directory("DST");
        const TreeState before = treeState(box.path());

        std::vector<std::string> traced;
        for (const char* file : fault.tracedFiles) traced.push_back((box / file).string());
        std::vector<std::string> injections(fault.injections.begin(), fault.injections.end());
        PtySession session({.arguments = {"SRC\\*.*", "DST", fault.action},
                            .workingDirectory = box.path().string(),
                            .environment = tracedEnvironment(),
                            .runner = tracedWith(tracer, traced, injections)});
        markAllSortedAndRun(session, std::string(fault.action) == "/m");
        expectFileError(session, std::string(fault.message) + fault.namedFile + fault.nameEnd);
        // Standard error names the file with the host's reason.
        EXPECT_EQ(session.errors(), "tallix: " + std::string(fault.namedFile) + ": " + injectedReason(fault) + "\n");
        // The source stays whole, whatever a partial target holds; the run
        // never reached the second file, and no temporary name is left.
        expectUnchangedExcept(before, treeState(box.path()), {"DST"});
        EXPECT_FALSE(box.exists("DST/SMALL.TXT"));
        for (const auto& entry : fs::directory_iterator(box / "DST"))
            EXPECT_EQ(entry.path().filename(), "BIG.BIN") << "left in DST";
    }
}

TEST(FaultsE2e, AFileSizeLimitIsAFullDiskAndTheSourceStays) {
    const auto prlimit = findProgram("prlimit");
    if (!prlimit) GTEST_SKIP() << "prlimit (util-linux) is not installed";
    // A move within one file system renames and writes nothing; the table
    // above covers a move that meets the limit.
    {
        const char* action = "/c";
        Sandbox box;
        box.write("SRC/BIG.BIN", randomBytes(bigSize));
        box.directory("DST");
        const TreeState before = treeState(box.path());
        // The copy stops at the limit and the next part fails: a disk that
        // fills up part of the way; the new name keeps what was written.
        PtySession session({.arguments = {"SRC\\*.*", "DST", action},
                            .workingDirectory = box.path().string(),
                            .runner = {*prlimit, "--fsize=20000"}});
        markAllSortedAndRun(session, std::string(action) == "/m");
        expectFileError(session, "Error while writing to file DST\\BIG.BIN");
        expectUnchangedExcept(before, treeState(box.path()), {"DST"});
        EXPECT_EQ(box.read("DST/BIG.BIN"), randomBytes(bigSize).substr(0, 20000));
    }
}

TEST(FaultsE2e, ARefusedDeleteAfterAMoveShowsOnRow17AndTheRunGoesOn) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    Sandbox box;
    box.write("SRC/A.TXT", "first, its delete refused");
    // Written slowly, so that row 17 can be read while it is copied.
    box.write("SRC/B.BIN", randomBytes(6 * 16384));
    box.directory("DST");
    const TreeState before = treeState(box.path());

    PtySession session({.arguments = {"SRC\\*.*", "DST", "/m"},
                        .workingDirectory = box.path().string(),
                        .environment = tracedEnvironment(),
                        .runner = tracedWith(tracer,
                                             {(box / "SRC").string(), (box / "SRC/A.TXT").string(),
                                              (box / "SRC/B.BIN").string()},
                                             {noRename, "unlink,unlinkat:error=EACCES:when=1",
                                              "copy_file_range:delay_exit=1s"})});
    markAllSortedAndRun(session, true);
    ASSERT_TRUE(session.waitForText("Unable to delete file", std::chrono::seconds(20))) << session.screenText();
    EXPECT_EQ(session.rowText(17).substr(15, 21), "Unable to delete file");
    EXPECT_TRUE((session.rowText(17).substr(37) + session.rowText(18)).starts_with("SRC\\A.TXT"))
        << session.screenText();
    EXPECT_TRUE(session.rowText(15).substr(19).starts_with("SRC\\B.BIN")) << session.screenText();

    const auto status = session.waitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << session.screenText();
    // The run went on after the refusal; its end says it.
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(session.output(), std::string(28, ' ') + "Thanks for using TALLIX!\n");
    EXPECT_EQ(session.errors(), "tallix: SRC\\A.TXT: not deleted: Permission denied\n");
    expectTerminalRestored(session);
    // A is now at both places, B has moved.
    const TreeState after = treeState(box.path());
    expectUnchangedExcept(before, after, {"DST", "SRC/B.BIN"});
    EXPECT_EQ(box.read("DST/A.TXT"), "first, its delete refused");
    EXPECT_EQ(box.read("DST/B.BIN"), randomBytes(6 * 16384));
    EXPECT_FALSE(box.exists("SRC/B.BIN"));
}

TEST(FaultsE2e, APrinterThatCannotBeOpenedIsAPrinterError) {
    const struct {
        const char* what;
        std::optional<std::string> printer;
        std::optional<std::string> path;
    } printers[] = {
        {"a file in a missing directory", "/nonexistent-tallix-dir/printer", std::nullopt},
        {"a command that cannot start", "|no-such-print-command-for-tallix", std::nullopt},
        {"no lp on the PATH", std::nullopt, "/nonexistent-tallix-dir"},
    };
    for (const auto& printer : printers) {
        SCOPED_TRACE(printer.what);
        Sandbox box;
        box.write("SRC/A.TXT", "a page\r\n");
        const TreeState before = treeState(box.path());
        std::vector<std::pair<std::string, std::optional<std::string>>> environment = {
            {"TALLIX_PRINTER", printer.printer}};
        if (printer.path) environment.emplace_back("PATH", printer.path);
        PtySession session({.arguments = {"SRC\\*.*", "/p"}, .workingDirectory = box.path().string(),
                            .environment = environment});
        markAllSortedAndRun(session, false);
        ASSERT_TRUE(session.waitForText("Align your printer")) << session.screenText();
        session.send(enter);
        expectFileError(session, "Printer Error!");
        expectUnchangedExcept(before, treeState(box.path()));
    }
}

TEST(FaultsE2e, AFailedPrintJobOrAPrinterThatIsThePrintedFileIsAPrinterError) {
    const struct {
        const char* what;
        const char* printer;  // relative to the sandbox when not a command
        const char* reason;   // what standard error names
    } printers[] = {
        {"a job that fails", "|cat >/dev/null; echo 'out of paper' >&2; exit 3", "tallix: printer: out of paper\n"},
        {"a job that fails silently", "|exit 2", "tallix: printer: the print command ended with status 2\n"},
        {"the file being printed", "SRC/A.TXT", ""},
    };
    for (const auto& printer : printers) {
        SCOPED_TRACE(printer.what);
        Sandbox box;
        box.write("SRC/A.TXT", "a page\r\n");
        const TreeState before = treeState(box.path());
        const std::string setting = printer.printer[0] == '|' ? printer.printer : (box / printer.printer).string();
        PtySession session({.arguments = {"SRC\\*.*", "/p"}, .workingDirectory = box.path().string(),
                            .environment = {{"TALLIX_PRINTER", setting}}});
        markAllSortedAndRun(session, false);
        ASSERT_TRUE(session.waitForText("Align your printer")) << session.screenText();
        session.send(enter);
        expectFileError(session, "Printer Error!");
        EXPECT_EQ(session.errors(), printer.reason);
        expectUnchangedExcept(before, treeState(box.path()));
    }
}

}  // namespace
}  // namespace tallix::e2e::fixtures
