// The real binary when the file services fail under it: faults injected into
// its system calls by strace, a file-size limit, a printer that cannot be
// opened. Each run must end with its message and status, leave every file it
// did not mean to change as it was, never delete a source whose copy did not
// complete, and give the terminal back.
#include <gtest/gtest.h>

#include <algorithm>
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

// PRINT of every file listed, begun at the align prompt, up to its end in
// "Printer Error!".
void printToPrinterError(PtySession& session) {
    markAllSortedAndRun(session, false);
    ASSERT_TRUE(session.waitForText("Align your printer")) << session.screenText();
    session.send(enter);
    expectFileError(session, "Printer Error!");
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
        // Standard error names the file by its host path, with the host's reason.
        std::string hostName = fault.namedFile;
        std::replace(hostName.begin(), hostName.end(), '\\', '/');
        // A partial target left under the name is said to be one.
        EXPECT_EQ(session.errors(), "tallix: " + (box / hostName).string() + ": " + injectedReason(fault) + "\n" +
                                        partialTargetLine(box / "DST/BIG.BIN", bigSize));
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
    // The message shows from the refusal on, and stays while B is moved.
    ASSERT_TRUE(session.waitUntil([&] { return session.rowText(15).substr(19).starts_with("SRC\\B.BIN"); }))
        << session.screenText();
    EXPECT_EQ(session.rowText(17).substr(15, 21), "Unable to delete file");
    EXPECT_TRUE((session.rowText(17).substr(37) + session.rowText(18)).starts_with("SRC\\A.TXT"))
        << session.screenText();
    EXPECT_TRUE(session.rowText(15).substr(19).starts_with("SRC\\B.BIN")) << session.screenText();

    const auto status = session.waitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << session.screenText();
    // The run went on after the refusal; its end says it.
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(session.output(), std::string(28, ' ') + "Thanks for using TALLIX!\n");
    EXPECT_EQ(session.errors(), "tallix: " + (box / "SRC/A.TXT").string() + ": not deleted: Permission denied\n");
    expectTerminalRestored(session);
    // A is now at both places, B has moved.
    const TreeState after = treeState(box.path());
    expectUnchangedExcept(before, after, {"DST", "SRC/B.BIN"});
    EXPECT_EQ(box.read("DST/A.TXT"), "first, its delete refused");
    EXPECT_EQ(box.read("DST/B.BIN"), randomBytes(6 * 16384));
    EXPECT_FALSE(box.exists("SRC/B.BIN"));
}

// The last file's refusal is followed at once by the closing screen: its
// message still reaches the terminal before that screen replaces it.
TEST(FaultsE2e, AFastRefusedDeleteShowsItsMessageBeforeTheClosingScreen) {
    Sandbox box;
    box.write("SRC/RO.TXT", "read-only: TALLIX refuses to delete it");
    fs::permissions(box / "SRC/RO.TXT", fs::perms(0444));
    const TreeState before = treeState(box.path());
    PtySession session({.arguments = {"SRC\\*.*", "/d"}, .workingDirectory = box.path().string()});
    markAllAndRun(session, true);
    const auto status = session.waitForExit();
    ASSERT_TRUE(status.has_value()) << session.screenText();
    EXPECT_EQ(*status, 1);
    const std::string& bytes = session.terminalBytes();
    const std::size_t message = bytes.find("Unable to delete file");
    ASSERT_NE(message, std::string::npos) << "the message never reached the terminal";
    const std::size_t closing = bytes.find("Thanks for using TALLIX!");
    ASSERT_NE(closing, std::string::npos);
    EXPECT_LT(message, closing);
    expectUnchangedExcept(before, treeState(box.path()));
}

TEST(FaultsE2e, APrinterThatCannotBeOpenedIsAPrinterErrorThatSaysWhy) {
    const struct {
        const char* what;
        std::optional<std::string> printer;  // relative to the sandbox unless absolute or a command
        std::optional<std::string> path;
        std::optional<std::string> printerVariable;
        const char* reason;  // standard error, after the sandbox's path where it names one
    } printers[] = {
        {"a file in a missing directory", "/nonexistent-tallix-dir/printer", std::nullopt, std::nullopt,
         "printer /nonexistent-tallix-dir/printer: No such file or directory"},
        {"a directory", "SRC", std::nullopt, std::nullopt, "printer @/SRC: Is a directory"},
        {"no command after the bar", "|  ", std::nullopt, std::nullopt, "printer |  : no command to run"},
        {"no lp on the PATH", std::nullopt, "/nonexistent-tallix-dir", std::nullopt,
         "printer lp: not found on the PATH"},
        {"a PRINTER but no lp", std::nullopt, "/nonexistent-tallix-dir", "nosuch", "printer lp: not found on the PATH"},
    };
    for (const auto& printer : printers) {
        SCOPED_TRACE(printer.what);
        Sandbox box;
        box.write("SRC/A.TXT", "a page\r\n");
        const TreeState before = treeState(box.path());
        std::optional<std::string> setting = printer.printer;
        if (setting && setting->front() != '|' && setting->front() != '/') setting = (box / *setting).string();
        std::vector<std::pair<std::string, std::optional<std::string>>> environment = {
            {"TALLIX_PRINTER", setting}, {"PRINTER", printer.printerVariable}, {"LPDEST", std::nullopt}};
        if (printer.path) environment.emplace_back("PATH", printer.path);
        PtySession session({.arguments = {"SRC\\*.*", "/p"}, .workingDirectory = box.path().string(),
                            .environment = environment});
        printToPrinterError(session);
        std::string reason = printer.reason;
        if (const auto at = reason.find('@'); at != std::string::npos) reason.replace(at, 1, box.path().string());
        EXPECT_EQ(session.errors(), "tallix: " + reason + "\n");
        expectUnchangedExcept(before, treeState(box.path()));
    }
}

// The shell finds the print command; one it cannot run is a printer error in
// the shell's own words (its line of "not found" or "Permission denied"),
// reported at the first refused page or at the close.
TEST(FaultsE2e, APrintCommandTheShellCannotRunIsAPrinterErrorInTheShellsWords) {
    const struct {
        const char* what;
        const char* command;
        const char* word;    // what the shell names
        const char* ending;  // how its line ends
    } commands[] = {
        {"a name not on the PATH", "no-such-print-command-for-tallix", "no-such-print-command-for-tallix",
         "not found"},
        {"a missing path", "/nonexistent/cmd -x", "/nonexistent/cmd", "not found"},
        {"a file that is no program", "/etc/passwd -x", "/etc/passwd", "Permission denied"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.what);
        Sandbox box;
        box.write("SRC/A.TXT", "a page\r\n");
        const TreeState before = treeState(box.path());
        PtySession session({.arguments = {"SRC\\*.*", "/p"},
                            .workingDirectory = box.path().string(),
                            .environment = {{"TALLIX_PRINTER", std::string("|") + command.command}}});
        printToPrinterError(session);
        const std::string errors = session.errors();
        EXPECT_TRUE(errors.starts_with("tallix: printer: ")) << errors;
        EXPECT_NE(errors.find(command.word), std::string::npos) << errors;
        EXPECT_TRUE(errors.ends_with(std::string(command.ending) + "\n")) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        expectUnchangedExcept(before, treeState(box.path()));
    }
}

// Every page a printer refuses is a printer error: a full device or file
// system, a reader gone, an I/O error, each with its reason on standard error.
TEST(FaultsE2e, APrinterThatRefusesAPageIsAPrinterError) {
    const struct {
        const char* what;
        const char* printer;  // in the sandbox unless absolute or a command
        const char* reason;   // @: the printer's path in the sandbox
        bool fullTmpfs;
        bool fifoReader;  // a FIFO whose reader closes it after 100 bytes
    } printers[] = {
        {"a full device", "/dev/full", "printer /dev/full: No space left on device", false, false},
        {"a full file system", "FULL/out.prn", "printer @: No space left on device", true, false},
        {"a file that takes no writes", "/proc/version", "printer /proc/version: Input/output error", false, false},
        {"a FIFO whose reader leaves", "fifo", "printer @: Broken pipe", false, true},
        {"a command that fails to write", "|cat >/dev/full", "printer: cat: write error: No space left on device",
         false, false},
        {"a command that stops reading", "|head -c 100 >/dev/null",
         "printer |head -c 100 >/dev/null: Broken pipe (the print command stopped reading)", false, false},
    };
    std::string pages;
    for (int i = 0; pages.size() < 95000; ++i) pages += "line " + std::to_string(i) + " of the pages to print\r\n";
    for (const auto& printer : printers) {
        SCOPED_TRACE(printer.what);
        Sandbox box;
        box.write("SRC/A.TXT", pages);
        std::optional<Tmpfs> full;
        if (printer.fullTmpfs) {
            full.emplace(box.directory("FULL"), "64k");
            if (!full->mounted()) {
                std::cout << "skipped: mounting a tmpfs needs root\n";
                continue;
            }
            std::ofstream(box / "FULL/filler", std::ios::binary) << std::string(1 << 20, 'f');
        }
        std::thread reader;
        std::string taken;
        if (printer.fifoReader) {
            ASSERT_EQ(::mkfifo((box / "fifo").c_str(), 0600), 0);
            reader = std::thread([&] {
                const int fd = ::open((box / "fifo").c_str(), O_RDONLY);
                char buffer[100];
                for (ssize_t got; fd >= 0 && taken.size() < 100 &&
                                  (got = ::read(fd, buffer, 100 - taken.size())) > 0;)
                    taken.append(buffer, static_cast<std::size_t>(got));
                if (fd >= 0) ::close(fd);
            });
        }
        const std::string setting = printer.printer[0] == '|' || printer.printer[0] == '/'
                                        ? printer.printer
                                        : (box / printer.printer).string();
        PtySession session({.arguments = {"SRC\\*.*", "/p"}, .workingDirectory = box.path().string(),
                            .environment = {{"TALLIX_PRINTER", setting}}});
        printToPrinterError(session);
        std::string reason = printer.reason;
        if (const auto at = reason.find('@'); at != std::string::npos) reason.replace(at, 1, setting);
        EXPECT_EQ(session.errors(), "tallix: " + reason + "\n");
        if (reader.joinable()) reader.join();
        if (printer.fifoReader) {
            EXPECT_EQ(taken.size(), 100u);
        }
    }
}

TEST(FaultsE2e, ASourceGoneBeforeItsPrintSaysWhy) {
    Sandbox box;
    box.write("SRC/A.TXT", "a page\r\n");
    PtySession session({.arguments = {"SRC\\*.*", "/p"}, .workingDirectory = box.path().string(),
                        .environment = {{"TALLIX_PRINTER", (box / "printer.out").string()}}});
    markAllSortedAndRun(session, false);
    ASSERT_TRUE(session.waitForText("Align your printer")) << session.screenText();
    fs::remove(box / "SRC/A.TXT");
    session.send(enter);
    expectFileError(session, "Error while opening file ");
    // Named as a copy's failures name their files.
    const std::string& errors = session.errors();
    EXPECT_TRUE(errors.starts_with("tallix: ")) << errors;
    EXPECT_TRUE(errors.ends_with("A.TXT: No such file or directory\n")) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_FALSE(box.exists("printer.out"));
}

// Pages that end early without a word would pass for the whole file.
TEST(FaultsE2e, ASourceThatCannotBeReadIsNoShortPrint) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    Sandbox box;
    box.write("SRC/A.TXT", "a page\r\n");
    PtySession session({.arguments = {"SRC\\*.*", "/p"}, .workingDirectory = box.path().string(),
                        .environment = {{"TALLIX_PRINTER", (box / "printer.out").string()},
                                        {"ASAN_OPTIONS", tracedEnvironment()[0].second}},
                        .runner = tracedWith(tracer, {(box / "SRC/A.TXT").string()}, {"read:error=EIO"})});
    markAllSortedAndRun(session, false);
    ASSERT_TRUE(session.waitForText("Align your printer")) << session.screenText();
    session.send(enter);
    expectFileError(session, "Error while reading from file ");
    EXPECT_TRUE(session.errors().ends_with("A.TXT: Input/output error\n")) << session.errors();
}

TEST(FaultsE2e, AFailedPrintJobOrAPrinterThatIsThePrintedFileIsAPrinterError) {
    const struct {
        const char* what;
        const char* printer;  // relative to the sandbox when not a command
        const char* reason;   // what standard error names
    } printers[] = {
        {"a job that fails", "|cat >/dev/null; echo 'out of paper' >&2; exit 3", "tallix: printer: out of paper\n"},
        {"a job that fails silently", "|exit 2", "tallix: printer: the print command ended with status 2\n"},
        {"the file being printed", "SRC/A.TXT", "@/SRC/A.TXT: it is a file being printed\n"},
        // Refused before the first file's pages, not once it is opened.
        {"a file printed later, spelled another way", "SRC/../SRC/B.TXT",
         "@/SRC/../SRC/B.TXT: it is a file being printed\n"},
        {"a file printed later, through a link", "LINK", "@/LINK: it is a file being printed\n"},
    };
    for (const auto& printer : printers) {
        SCOPED_TRACE(printer.what);
        Sandbox box;
        box.write("SRC/A.TXT", "a page\r\n");
        box.write("SRC/B.TXT", "another page\r\n");
        fs::create_symlink("SRC/B.TXT", box / "LINK");
        const TreeState before = treeState(box.path());
        const std::string setting = printer.printer[0] == '|' ? printer.printer : (box / printer.printer).string();
        PtySession session({.arguments = {"SRC\\*.*", "/p"}, .workingDirectory = box.path().string(),
                            .environment = {{"TALLIX_PRINTER", setting}}});
        printToPrinterError(session);
        std::string reason = printer.reason;
        if (const auto at = reason.find('@'); at != std::string::npos) reason.replace(at, 1, "tallix: printer " + box.path().string());
        EXPECT_EQ(session.errors(), reason);
        expectUnchangedExcept(before, treeState(box.path()));
    }
}

// A runner that traces the binary and fails the terminal's calls as
// `injection` says: the program opens its terminal as /dev/tty, and -P
// traces only the calls made on it.
std::vector<std::string> terminalFaults(const Tracer& tracer, const std::string& injection) {
    return {tracer.program, "-f", "-o", "/dev/null", "-P", "/dev/tty", "-e", "trace=read,write",
            "-e", "inject=" + injection};
}

TEST(FaultsE2e, ATerminalThatFailsIsLostWithItsReasonOrGetsItsScreenAgain) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    const struct {
        const char* what;
        const char* injection;
        std::optional<int> status;  // none: the run goes on
        const char* errors;
    } faults[] = {
        // The first key read at the title.
        {"a key read fails", "read:error=EIO:when=1", 1, "tallix: the terminal could not be read: Input/output error\n"},
        // curses's own start, the console's first clear, then the title
        // screen, which is lost and sent again.
        {"a screen write fails once", "write:error=EIO:when=3", std::nullopt, ""},
        {"every screen write fails", "write:error=EIO", 1,
         "tallix: the terminal could not be written: Input/output error\n"},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.what);
        Sandbox box;
        box.write("SRC/A.TXT", "a file to move");
        box.directory("DST");
        const TreeState before = treeState(box.path());
        PtySession session({.arguments = {"SRC\\*.*", "DST", "/m"},
                            .workingDirectory = box.path().string(),
                            .environment = tracedEnvironment(),
                            .runner = terminalFaults(tracer, fault.injection)});
        if (fault.status) {
            if (std::string(fault.injection).starts_with("read")) {
                ASSERT_TRUE(waitForTitle(session)) << session.screenText();
                session.send("x");
            }
            EXPECT_EQ(session.waitForExit(std::chrono::seconds(20)), *fault.status) << session.screenText();
            EXPECT_EQ(session.errors(), fault.errors);
            expectTerminalRestored(session);
            expectUnchangedExcept(before, treeState(box.path()));
            continue;
        }
        // The screen lost comes again, and the move asks its question.
        markAllSortedAndRun(session, true);
        EXPECT_EQ(session.waitForExit(std::chrono::seconds(20)), 0) << session.screenText();
        EXPECT_EQ(session.errors(), fault.errors);
        expectTerminalRestored(session);
        EXPECT_EQ(box.read("DST/A.TXT"), "a file to move");
        EXPECT_FALSE(box.exists("SRC/A.TXT"));
    }
}

// The hidden name a replacing copy is put in place through is looked at
// before it is renamed over the old target; a look that fails removes it.
TEST(FaultsE2e, AFailedLookAtTheHiddenNameLeavesNoneAndSaysTheHostsReason) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    int hiddenLook = 0;  // which look through the target directory is the hidden name's
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the look fails" : "counting the looks");
        Sandbox box;
        box.write("SRC/BIG.BIN", randomBytes(300000));
        box.write("DST/BIG.BIN", "the old target");
        const fs::path log = box / "trace.log";
        std::vector<std::string> runner = {tracer.program, "-f", "-P", (box / "DST").string(), "-e",
                                           "trace=newfstatat"};
        if (fails) {
            runner.insert(runner.end(), {"-o", "/dev/null", "-e",
                                         "inject=newfstatat:error=EIO:when=" + std::to_string(hiddenLook)});
        } else {
            runner.insert(runner.end(), {"-o", log.string()});
        }
        PtySession session({.arguments = {"SRC\\*.*", "DST", "/c"},
                            .workingDirectory = box.path().string(),
                            .environment = tracedEnvironment(),
                            .runner = runner});
        markAllSortedAndRun(session, false);
        const auto status = session.waitForExit(std::chrono::seconds(20));
        ASSERT_TRUE(status.has_value()) << session.screenText();
        if (!fails) {
            ASSERT_EQ(*status, 0) << session.errors();
            std::stringstream trace(Sandbox::readFile(log));
            int looks = 0;
            for (std::string line; std::getline(trace, line);) {
                if (line.find("newfstatat(") == std::string::npos || line.find("resumed>") != std::string::npos)
                    continue;
                ++looks;
                if (line.find("\".tallix-BIG.BIN\"") != std::string::npos && hiddenLook == 0) hiddenLook = looks;
            }
            if (hiddenLook == 0) GTEST_SKIP() << "no copy here went through a hidden name";
            continue;
        }
        EXPECT_EQ(*status, 1);
        EXPECT_EQ(session.errors(), "tallix: " + (box / "DST/BIG.BIN").string() + ": Input/output error\n");
        EXPECT_EQ(box.read("DST/BIG.BIN"), "the old target");
        for (const auto& entry : fs::directory_iterator(box / "DST"))
            EXPECT_EQ(entry.path().filename(), "BIG.BIN") << "left in DST";
        expectTerminalRestored(session);
    }
}

// A listing that fails looks on the screen like one that ended; standard
// error says which it was.
TEST(FaultsE2e, ASourceDirectoryThatCannotBeReadSaysWhy) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    const struct {
        const char* what;
        const char* injection;
        int status;
        const char* errors;  // @: the sandbox
    } listings[] = {
        {"its first read fails", "getdents64:error=EIO:when=1", 1, "tallix: @/SRC: Input/output error\n"},
        {"the read after its names fails", "getdents64:error=EIO:when=2", 0,
         "tallix: @/SRC: Input/output error (the list held the files read before it)\n"},
    };
    for (const auto& listing : listings) {
        SCOPED_TRACE(listing.what);
        Sandbox box;
        box.write("SRC/A.TXT", "first");
        box.write("SRC/B.TXT", "second");
        box.directory("DST");
        PtySession session({.arguments = {"SRC\\*.*", "DST", "/c"},
                            .workingDirectory = box.path().string(),
                            .environment = tracedEnvironment(),
                            .runner = tracedWith(tracer, {(box / "SRC").string()}, {listing.injection})});
        if (listing.status == 0) {
            markAllSortedAndRun(session, false);
        } else {
            ASSERT_TRUE(waitForTitle(session)) << session.screenText();
            session.send("x");
        }
        EXPECT_EQ(session.waitForExit(std::chrono::seconds(20)), listing.status) << session.screenText();
        std::string errors = listing.errors;
        if (const auto at = errors.find('@'); at != std::string::npos) errors.replace(at, 1, box.path().string());
        EXPECT_EQ(session.errors(), errors);
        expectTerminalRestored(session);
        if (listing.status == 0) {
            EXPECT_EQ(box.read("DST/A.TXT"), "first");
            EXPECT_EQ(box.read("DST/B.TXT"), "second");
        }
    }
}

// A print command's end is judged by its status and by what it left of the
// pages, however TALLIX was started: a parent that ignores SIGCHLD would
// have the kernel reap the command unasked.
TEST(FaultsE2e, APrintCommandThatFailsOrLeavesPagesUnreadIsAPrinterError) {
    const struct {
        const char* what;
        const char* printer;
        bool childSignalIgnored;
        const char* reason;
    } printers[] = {
        {"a failing job under a parent ignoring SIGCHLD", "|cat >/dev/null; echo 'printer on fire' >&2; exit 3", true,
         "tallix: printer: printer on fire\n"},
        {"a silent failure under a parent ignoring SIGCHLD", "|exit 2", true,
         "tallix: printer: the print command ended with status 2\n"},
        // The page is 216 bytes: the pipe holds them all when it ends.
        {"a command that reads part of the page", "|head -c 10 >/dev/null", false,
         "tallix: printer |head -c 10 >/dev/null: the print command ended without reading 206 bytes\n"},
        {"the same under a parent ignoring SIGCHLD", "|head -c 10 >/dev/null", true,
         "tallix: printer |head -c 10 >/dev/null: the print command ended without reading 206 bytes\n"},
    };
    for (const auto& printer : printers) {
        SCOPED_TRACE(printer.what);
        Sandbox box;
        box.write("SRC/A.TXT", "a page\r\n");
        Launch launch{.arguments = {"SRC\\*.*", "/p"}, .workingDirectory = box.path().string(),
                      .environment = {{"TALLIX_PRINTER", std::string(printer.printer)}}};
        if (printer.childSignalIgnored) launch.runner = {"/usr/bin/env", "--ignore-signal=CHLD"};
        PtySession session(launch);
        printToPrinterError(session);
        EXPECT_EQ(session.waitForExit(), 1);
        EXPECT_EQ(session.errors(), printer.reason);
    }
}

}  // namespace
}  // namespace tallix::e2e::fixtures
