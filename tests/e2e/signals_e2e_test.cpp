// SIGTERM and SIGHUP while the file list waits and in the middle of a copy:
// the terminal comes back and no source is changed. (The title screen's case
// is StartupE2e.TermAndHangUpSignalsGiveTheTerminalBack.)
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/resource.h>

#include <fstream>

#include "e2e_support.h"

namespace tallix::e2e::fixtures {
namespace {

TEST(SignalsE2e, OnTheFileListTheTerminalComesBackAndNothingChanges) {
    // The crash signals, sent from outside, must not leave cores behind.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF,
                             SIGXCPU, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        SCOPED_TRACE(signal);
        Sandbox box;
        box.write("SRC/A.TXT", "a");
        box.directory("DST");
        const TreeState before = treeState(box.path());
        PtySession session({.arguments = {"SRC\\*.*", "DST", "/m"}, .workingDirectory = box.path().string()});
        ASSERT_TRUE(session.waitForText(titleHint)) << session.screenText();
        session.send("x");
        ASSERT_TRUE(session.waitForText(listHint)) << session.screenText();
        session.send("*");
        ASSERT_TRUE(session.waitUntil([&] { return session.cell(2, 13).text == "«"; })) << session.screenText();
        ::kill(session.pid(), signal);
        EXPECT_EQ(session.waitForExit(), 128 + signal);
        expectTerminalRestored(session);
        expectUnchangedExcept(before, treeState(box.path()));
    }
}

// Whether process `pid` is stopped.
bool stopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

// SIGTSTP under a shell's job control: the terminal is given back while
// TALLIX is stopped, and once continued its screen comes back whole and takes
// keys again.
TEST(SignalsE2e, AStopGivesTheTerminalBackAndTheScreenReturnsOnContinue) {
    Sandbox box;
    for (const char* name : {"A.TXT", "B.TXT"}) box.write(std::string("SRC/") + name, name);
    // The shell, its standard error on the terminal as job control needs, waits
    // for a line typed there before it continues the job.
    PtySession session({.arguments = {"SRC\\*.*", "/d"},
                        .workingDirectory = box.path().string(),
                        .runner = {*findProgram("bash"), "-c", "exec 3>&2 2>/dev/tty; set -m; \"$0\" \"$@\" 2>&3; read -r _; fg >/dev/null"}});
    ASSERT_TRUE(session.waitForText(titleHint)) << session.screenText() << session.errors();
    session.send("x");
    ASSERT_TRUE(session.waitForText(listHint)) << session.screenText();
    std::optional<pid_t> tallix;
    ASSERT_TRUE(session.waitUntil([&] { return (tallix = childOf(session.pid())).has_value(); }));
    ::kill(*tallix, SIGTSTP);
    ASSERT_TRUE(session.waitUntil([&] { return stopped(*tallix) && !session.alternateScreen(); }))
        << session.screenText();
    expectTerminalRestored(session);

    session.send("\r");
    ASSERT_TRUE(session.waitUntil([&] {
        return session.alternateScreen() && session.rowText(24).starts_with(listHint) && !session.cursor().visible;
    })) << session.screenText();
    EXPECT_TRUE(session.rowText(0).starts_with("TALLIX")) << session.screenText();
    EXPECT_TRUE(session.rowText(2).starts_with("A.TXT")) << session.screenText();
    const termios modes = session.terminalModes();
    EXPECT_FALSE(modes.c_lflag & (ICANON | ECHO | ISIG));
    session.send("\x1b[B");
    EXPECT_TRUE(session.waitUntil([&] { return session.cell(3, 0).reverse || session.cell(3, 0).background == 7; }))
        << session.screenText();
    session.send("\x1b");
    EXPECT_EQ(session.waitForExit(), 0);
}

const int signalsInACopy[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE, SIGSEGV};
class SignalInACopyE2e : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(SignalsE2e, SignalInACopyE2e, testing::ValuesIn(signalsInACopy),
                         [](const auto& info) { return std::string("SIG") + sigabbrev_np(info.param); });

TEST_P(SignalInACopyE2e, InTheMiddleOfACopyTheTerminalComesBackAndTheSourceStays) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    constexpr std::size_t part = 8u << 20;  // what the copy moves between two key tests
    const int signal = GetParam();
    SCOPED_TRACE(signal);
    Sandbox box;
    std::string content;
    for (int i = 0; content.size() < 5 * part; ++i) content += std::to_string(i) + ",";
    box.write("SRC/BIG.BIN", content);
    box.directory("DST");
    const TreeState before = treeState(box.path());
    // The move copies (no rename across this pretend file system), and
    // each part of the copy takes a fifth of a second.
    PtySession session({.arguments = {"SRC\\*.*", "DST", "/m"},
                        .workingDirectory = box.path().string(),
                        .environment = tracedEnvironment(),
                        .runner = tracedWith(tracer, {(box / "SRC/BIG.BIN").string(), (box / "SRC").string()},
                                             {"rename,renameat,renameat2:error=EXDEV",
                                              "copy_file_range:delay_exit=200ms"})});
    ASSERT_TRUE(session.waitForText(titleHint, std::chrono::seconds(20))) << session.screenText();
    session.send("x");
    ASSERT_TRUE(session.waitForText(listHint)) << session.screenText();
    session.send("*");
    session.send(enter);
    ASSERT_TRUE(session.waitForText("Are you SURE")) << session.screenText();
    session.send("y");
    // A part is written to the new file: the copy is under way.
    const auto tallix = childOf(session.pid());
    ASSERT_TRUE(tallix.has_value());
    ASSERT_TRUE(session.waitUntil([&] {
        return sizeOfTargetBeingWritten(*tallix, box / "DST").value_or(0) >= std::int64_t{part};
    })) << session.screenText();
    ::kill(*tallix, signal);
    // The tracer ends as its program did.
    EXPECT_EQ(session.waitForExit(), 128 + signal);
    expectTerminalRestored(session);
    // The copy stopped part-way and left no name behind; its source was
    // neither changed nor deleted.
    EXPECT_TRUE(fs::is_empty(box / "DST"));
    expectUnchangedExcept(before, treeState(box.path()), {"DST"});
}

}  // namespace
}  // namespace tallix::e2e::fixtures
