// Stray terminal bytes, a printer that takes nothing, and the environment:
// none of them ends, hangs or steers the real binary.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "e2e_support.h"

namespace tallix::e2e::fixtures {
namespace {

constexpr const char* escape = "\x1b";
const std::string closingLine = std::string(28, ' ') + "Thanks for using TALLIX!\n";

TEST(TerminalE2e, RxvtModifiedFunctionKeysOpenTheHelp) {
    const struct {
        const char* what;
        const char* bytes;
    } keys[] = {
        {"Alt-F1", "\x1b\x1b[11~"},
        {"Ctrl-F1", "\x1b[11^"},
        {"Ctrl-Shift-F1", "\x1b[11@"},
    };
    for (const auto& key : keys) {
        SCOPED_TRACE(key.what);
        PtySession session({.term = "rxvt"});
        ASSERT_TRUE(session.waitForText(titleHint)) << session.screenText();
        session.send("x");
        // The action menu, where the three forms alike show its second help screen.
        ASSERT_TRUE(session.waitForText("press F1 or Alt-F1")) << session.screenText();
        session.send(key.bytes);
        EXPECT_TRUE(session.waitForText("PRESS ANY KEY TO RETURN")) << session.screenText();
        EXPECT_FALSE(session.waitForExit(milliseconds(100)));
    }
}

TEST(TerminalE2e, AnOldStyleMouseReportIsNoKey) {
    Sandbox box;
    box.write("SRC/A.TXT", "a");
    const TreeState before = treeState(box.path());
    PtySession session({.arguments = {"SRC\\*.*", "/d"}, .workingDirectory = box.path().string()});
    ASSERT_TRUE(session.waitForText(titleHint)) << session.screenText();
    session.send("x");
    ASSERT_TRUE(session.waitForText(listHint)) << session.screenText();
    // A click at column 1, row 1, then its release: keypad Enter were it a key.
    session.send("\x1b[M !!\x1b[M#!!");
    session.send("*");
    ASSERT_TRUE(session.waitUntil([&] { return session.cell(2, 13).text == "«"; })) << session.screenText();
    EXPECT_FALSE(session.waitForText("Are you SURE", milliseconds(300))) << session.screenText();
    EXPECT_EQ(treeState(box.path()), before);
}

TEST(TerminalE2e, LinesAndColumnsDoNotSizeTheScreen) {
    // The Linux console's entry has no size of its own to fall back on.
    for (const auto& [term, size] : {std::pair{"xterm-256color", "20000"}, {"xterm-256color", "100000"},
                                     {"linux", "20000"}}) {
        SCOPED_TRACE(std::string(term) + " " + size);
        PtySession session({.term = term, .environment = {{"LINES", size}, {"COLUMNS", size}}});
        ASSERT_TRUE(session.waitForText(titleHint)) << session.screenText();
        EXPECT_EQ(session.cell(0, 0).text, "╔");
        std::ifstream status("/proc/" + std::to_string(session.pid()) + "/status");
        long peakKilobytes = -1;
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmHWM:")) peakKilobytes = std::stol(line.substr(6));
        EXPECT_GT(peakKilobytes, 0);
        EXPECT_LT(peakKilobytes, 256 * 1024);  // a screen of 20000 x 20000 cells would take gigabytes
        session.send(escape);
        EXPECT_EQ(session.waitForExit(), 0);
    }
}

TEST(TerminalE2e, ATerminalTypeWithControlBytesIsWrittenEscaped) {
    PtySession session({.term = "\x1b]2;RETITLED\a"});
    EXPECT_EQ(session.waitForExit(), 1);
    EXPECT_NE(session.errors().find("\\x1b]2;RETITLED\\x07"), std::string::npos) << session.errors();
    EXPECT_EQ(session.errors().find('\x1b'), std::string::npos);
    EXPECT_EQ(session.events().titleChanges, 0);
}

// No process but zombies is left in the process group led by the process
// `pidFile` names: the print command and whatever it started have ended.
bool groupGone(const fs::path& pidFile) {
    std::ifstream in(pidFile);
    long group = 0;
    if (!(in >> group) || group <= 0) return false;
    for (int tries = 0; tries < 100; ++tries) {
        bool alive = false;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream fields(line.substr(close + 2));
            char state = 0;
            long parent = 0, processGroup = 0;
            fields >> state >> parent >> processGroup;
            if (processGroup == group && state != 'Z') alive = true;
        }
        if (!alive) return true;
        std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
}

// Starts PRINT of every file in SRC with `printer` and begins printing.
void startPrinting(PtySession& session) {
    ASSERT_TRUE(session.waitForText(titleHint)) << session.screenText();
    session.send("x");
    ASSERT_TRUE(session.waitForText(listHint)) << session.screenText();
    session.send("*");
    session.send(enter);
    ASSERT_TRUE(session.waitForText("Align your printer")) << session.screenText();
    session.send(enter);
}

TEST(PrinterE2e, APrinterThatTakesNothingIsStoppedByAKey) {
    const struct {
        const char* what;
        std::size_t fileSize;  // more than a pipe holds, or a little
        bool fifo;
    } cases[] = {
        {"a FIFO without a reader", 1000, true},
        {"a command that never reads, its pipe full", 1 << 20, false},
        {"a command that never ends", 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        std::string text;
        while (text.size() < c.fileSize) text += "a line of the file to print\r\n";
        box.write("SRC/A.TXT", text);
        std::string printer = "|echo $$ > '" + (box / "pid").string() + "'; exec sleep 600";
        if (c.fifo) {
            ASSERT_EQ(::mkfifo((box / "fifo").c_str(), 0600), 0);
            printer = (box / "fifo").string();
        }
        PtySession session({.arguments = {"SRC\\*.*", "/p"}, .workingDirectory = box.path().string(),
                            .environment = {{"TALLIX_PRINTER", printer}}});
        startPrinting(session);
        if (!c.fifo) {
            ASSERT_TRUE(session.waitUntil([&] { return box.exists("pid"); }));
        }
        EXPECT_FALSE(session.waitForExit(milliseconds(300)));
        session.send("x");
        EXPECT_EQ(session.waitForExit(), 0) << session.screenText();
        EXPECT_EQ(session.output(), closingLine);
        expectTerminalRestored(session);
        if (!c.fifo) {
            EXPECT_TRUE(groupGone(box / "pid"));
        }
    }
}

TEST(PrinterE2e, APrintCommandEndsWithTheProgramOnASignal) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        Sandbox box;
        box.write("SRC/A.TXT", "one line\r\n");
        const std::string printer = "|cat >/dev/null; echo $$ > '" + (box / "pid").string() + "'; sleep 600; exit";
        PtySession session({.arguments = {"SRC\\*.*", "/p"}, .workingDirectory = box.path().string(),
                            .environment = {{"TALLIX_PRINTER", printer}}});
        startPrinting(session);
        ASSERT_TRUE(session.waitUntil([&] { return !box.read("pid").empty(); })) << session.screenText();
        ::kill(session.pid(), signal);
        EXPECT_EQ(session.waitForExit(), 128 + signal);
        expectTerminalRestored(session);
        // The shell and the sleep it waits for: the whole group ended.
        EXPECT_TRUE(groupGone(box / "pid"));
    }
}

}  // namespace
}  // namespace tallix::e2e::fixtures
