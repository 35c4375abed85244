// SIGTERM and SIGHUP while the file list waits and in the middle of a copy:
// the terminal comes back and no source is changed. (The title screen's case
// is StartupE2e.TermAndHangUpSignalsGiveTheTerminalBack.)
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <algorithm>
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

// Whether process `pid` is about to write to curses' memory file: inside a
// refresh, before the frame is sent to the terminal.
bool writingTheScreenFile(pid_t pid) {
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string descriptor;
    if (!(syscall >> number >> descriptor) || number != SYS_write) return false;
    std::error_code ignored;
    const auto file = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" +
                                           std::to_string(std::stol(descriptor, nullptr, 16)),
                                       ignored);
    return file.string().starts_with("/memfd:tallix-screen");
}

// Whether process `pid`, traced for its writes alone, is stopped outside a
// write: the tracer keeps a stopped process in a stop of its own ('t').
bool stoppedUnderTheTracer(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 't') return false;
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return syscall >> number && number != SYS_write;
}

// A stop that lands in the middle of a refresh, while the frame is being
// made and before it is sent: nothing of that frame reaches the terminal the
// shell has back, and once continued the screen comes back whole, the key
// that began the refresh taken.
TEST(SignalsE2e, AStopInTheMiddleOfARefreshSendsNothingOfItsFrame) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    Sandbox box;
    for (const char* name : {"A.TXT", "B.TXT"}) box.write(std::string("SRC/") + name, name);
    // Every write waits a little, so that the stop can land inside one; the
    // shell gives TALLIX (under the tracer) a process group of its own.
    PtySession session({.arguments = {"SRC\\*.*", "/d"},
                        .workingDirectory = box.path().string(),
                        .environment = tracedEnvironment(),
                        .runner = {*findProgram("bash"), "-c",
                                   "exec 3>&2 2>/dev/tty; set -m; \"$0\" -f -o /dev/null -e trace=write -e "
                                   "inject=write:delay_enter=150ms \"$@\" 2>&3",
                                   tracer.program}});
    ASSERT_TRUE(session.waitForText(titleHint, std::chrono::seconds(30))) << session.screenText() << session.errors();
    session.send("x");
    ASSERT_TRUE(session.waitForText(listHint, std::chrono::seconds(30))) << session.screenText();
    std::optional<pid_t> tallix;
    ASSERT_TRUE(session.waitUntil([&] {
        const auto tracerPid = childOf(session.pid());
        return tracerPid && (tallix = childOf(*tracerPid)).has_value();
    }));
    // Quiet on the list; the bar's move begins a refresh.
    session.send("\x1b[B");
    ASSERT_TRUE(session.waitUntil([&] { return writingTheScreenFile(*tallix); }, std::chrono::seconds(10)))
        << session.screenText();
    ::kill(*tallix, SIGTSTP);
    // Stopped, and still so a moment later: not one of the tracer's own
    // passing stops at a write or a signal.
    const auto stoppedThere = [&] { return !session.alternateScreen() && stoppedUnderTheTracer(*tallix); };
    ASSERT_TRUE(session.waitUntil(
        [&] {
            if (!stoppedThere()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return stoppedThere();
        },
        std::chrono::seconds(10)))
        << session.screenText();
    expectTerminalRestored(session);
    const std::size_t givenBack = session.bytesWritten();

    ::kill(*tallix, SIGCONT);
    ASSERT_TRUE(session.waitUntil(
        [&] { return session.alternateScreen() && session.rowText(24).starts_with(listHint); },
        std::chrono::seconds(10)))
        << session.screenText();
    // The program's screen entered again is the first thing sent.
    const std::string sent = session.terminalBytes().substr(givenBack);
    const auto entered = sent.find("\x1b[?1049h");
    ASSERT_NE(entered, std::string::npos);
    EXPECT_EQ(std::count_if(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(entered),
                            [](char c) { return c >= 0x20 && c < 0x7f && c != '['; }),
              0)
        << "sent to the shell's screen: " << sent.substr(0, entered);
    EXPECT_TRUE(session.rowText(0).starts_with("TALLIX")) << session.screenText();
    EXPECT_TRUE(session.rowText(2).starts_with("A.TXT")) << session.screenText();
    EXPECT_TRUE(session.waitUntil([&] { return session.cell(3, 0).reverse || session.cell(3, 0).background == 7; }))
        << session.screenText();
    session.send("\x1b");
    EXPECT_EQ(session.waitForExit(std::chrono::seconds(30)), 0);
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
