// Stray terminal bytes, a printer that takes nothing, and the environment:
// none of them ends, hangs or steers the real binary.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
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

// The terminal writes of a run traced with strace -y, after each input: one
// entry per key read from the terminal or resize taken from the wake-up
// pipe, in order, with the writes to the terminal (through any of its
// descriptors) up to the next one.
struct InputAndWrites {
    std::string input;
    int writes = 0;
};

std::vector<InputAndWrites> writesPerInput(const std::string& trace) {
    std::istringstream lines(trace);
    std::vector<InputAndWrites> inputs;
    for (std::string line; std::getline(lines, line);) {
        const auto opening = line.find('<');
        if (opening == std::string::npos) continue;
        const std::string call = line.substr(0, line.find('('));
        const std::string what = line.substr(opening + 1, line.find('>', opening) - opening - 1);
        const auto result = line.rfind(" = ");
        const bool terminal = what == "/dev/tty" || what.starts_with("/dev/pts/");
        if (call == "write" && terminal && !inputs.empty()) ++inputs.back().writes;
        if (call == "read" && (terminal || what.starts_with("pipe:")) && result != std::string::npos &&
            std::atoi(line.c_str() + result + 3) > 0)
            inputs.push_back({line.substr(0, line.find(", ", line.find(", ") + 2))});
    }
    return inputs;
}

// Each refresh reaches the terminal in one write, whatever curses does on the
// way: a bar moved by a key, a help screen over the list and the list back,
// the size notice and the full screen after it.
TEST(TerminalE2e, EachRefreshReachesTheTerminalInOneWrite) {
    const auto strace = findProgram("strace");
    if (!strace || runQuietly({*strace, "-o", "/dev/null", "true"}) != 0)
        GTEST_SKIP() << "strace cannot trace a program here (not installed, or ptrace refused)";
    Sandbox box;
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) box.write(std::string("SRC/") + name, name);
    PtySession session({.arguments = {"SRC\\*.*", "/d"},
                        .workingDirectory = box.path().string(),
                        .environment = tracedEnvironment(),
                        .runner = {*strace, "-o", (box / "trace").string(), "-qq", "-y", "-e", "signal=none", "-e",
                                   "trace=read,write"}});
    ASSERT_TRUE(session.waitForText(titleHint)) << session.screenText();
    session.send("x");
    ASSERT_TRUE(session.waitForText(listHint)) << session.screenText();
    const auto barOn = [&](int row) {
        const ScreenCell cell = session.cell(row, 0);
        return cell.reverse || cell.background == 7;
    };
    ASSERT_TRUE(session.waitUntil([&] { return barOn(2); })) << session.screenText();
    const std::size_t startUp = 1;  // the title's key, which draws the list in steps
    session.send(down);
    ASSERT_TRUE(session.waitUntil([&] { return barOn(3); })) << session.screenText();
    session.send(down);
    ASSERT_TRUE(session.waitUntil([&] { return barOn(4); })) << session.screenText();
    session.send("\x1bOP");  // F1
    ASSERT_TRUE(session.waitForText("Mark all of the files")) << session.screenText();
    session.send("a");
    ASSERT_TRUE(session.waitUntil([&] { return session.screenText().find("Mark all") == std::string::npos; }))
        << session.screenText();
    session.resize(25, 60);
    ASSERT_TRUE(session.waitForText("this one is 60 x 25.")) << session.screenText();
    session.resize(25, 80);
    ASSERT_TRUE(session.waitUntil([&] { return session.rowText(24).starts_with(listHint) && barOn(4); }))
        << session.screenText();
    session.send(escape);
    ASSERT_EQ(session.waitForExit(), 0);

    const std::vector<InputAndWrites> inputs = writesPerInput(box.read("trace"));
    ASSERT_EQ(inputs.size(), startUp + 7) << box.read("trace");  // the keys and resizes above, and Esc
    for (std::size_t i = startUp; i + 1 < inputs.size(); ++i)
        EXPECT_EQ(inputs[i].writes, 1) << "after " << inputs[i].input;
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

TEST(PrinterE2e, APrinterThatTakesNothingIsStoppedByAKey) {
    const struct {
        const char* what;
        std::size_t fileSize;  // more than a pipe holds, or a little
        bool fifo;
    } cases[] = {
        {"a FIFO without a reader", 1000, true},
        {"a command that never reads, its pipe full", 1 << 20, false},
        // Every page handed over, none of them taken: lost with the command.
        {"a command that never reads, its pipe holding every page", 1000, false},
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
        // A file whose pages did not all reach the printer is a run stopped short.
        EXPECT_EQ(session.waitForExit(), 1) << session.screenText();
        EXPECT_EQ(session.output(), closingLine);
        EXPECT_EQ(session.errors(), "tallix: stopped by a key after 0 of 1 file\n");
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

// The lines of printed pages, each without its CR LF.
std::vector<std::string> printedLines(const std::string& pages) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < pages.size();) {
        const std::size_t end = pages.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(pages.substr(at));
            break;
        }
        lines.push_back(pages.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// Whether `lines` are whole pages of a file whose lines are "line 0",
// "line 1" and on: each page under the same heading, the file's lines in
// order without a gap, the last page filled with blank lines.
::testing::AssertionResult wholePagesInOrder(const std::vector<std::string>& lines) {
    if (lines.empty() || lines.size() % 66 != 0)
        return ::testing::AssertionFailure() << lines.size() << " lines, not whole pages of 66";
    int next = 0;
    bool ended = false;
    for (std::size_t page = 0; page * 66 < lines.size(); ++page) {
        const auto line = [&](std::size_t i) -> const std::string& { return lines[page * 66 + i]; };
        if (!line(0).empty() || !line(1).empty() || line(2) != lines[2] || !line(3).empty() || !line(4).empty() ||
            !line(63).empty() || !line(64).empty() || !line(65).empty())
            return ::testing::AssertionFailure() << "page " << page << " is not laid out as a page";
        for (std::size_t i = 5; i < 63; ++i) {
            if (!ended && line(i).starts_with("line " + std::to_string(next) + ".")) {
                ++next;
            } else if (line(i).empty() && page * 66 + 66 == lines.size()) {
                ended = true;
            } else {
                return ::testing::AssertionFailure() << "page " << page << " line " << i << ": \"" << line(i) << '"';
            }
        }
    }
    return ::testing::AssertionSuccess() << next << " lines of the file";
}

// A key stops a print command that reads slowly: the page is fed, and every
// page the pipe held reaches the command, which finishes in its own time. A
// second key ends it at once.
TEST(PrinterE2e, AKeyStopsASlowPrintCommandAtAPageEnd) {
    const struct {
        const char* what;
        int fileLines;  // of 112 bytes: the pipe holds some 585
        bool secondKey;
        const char* errors;  // a file cut short is a run stopped before its end
    } cases[] = {
        {"a key while pages are sent", 4000, false, "tallix: stopped by a key after 0 of 1 file\n"},
        {"a key once every page is in the pipe", 400, false, ""},
        {"a second key", 4000, true, "tallix: stopped by a key after 0 of 1 file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        std::string text;
        const std::string tail(100, '.');
        for (int i = 0; i < c.fileLines; ++i) text += "line " + std::to_string(i) + tail + "\r\n";
        box.write("SRC/A.TXT", text);
        const std::string pages = (box / "pages").string();
        const std::string printer = "|echo $$ > '" + (box / "pid").string() +
                                    "'; n=0; while IFS= read -r l; do printf '%s\\n' \"$l\"; n=$((n+1)); "
                                    "if [ $((n % 20)) = 0 ]; then sleep 0.05; fi; done > '" + pages + "'";
        PtySession session({.arguments = {"SRC\\*.*", "/p"}, .workingDirectory = box.path().string(),
                            .environment = {{"TALLIX_PRINTER", printer}}});
        startPrinting(session);
        ASSERT_TRUE(session.waitUntil([&] { return printedLines(box.read("pages")).size() > 2 * 66; }));
        session.send("x");
        const std::size_t atKey = printedLines(box.read("pages")).size();
        if (c.secondKey) {
            session.send("x");
            ASSERT_TRUE(session.waitForExit().has_value()) << session.screenText();
            // Not the pages the pipe still held.
            EXPECT_LT(printedLines(box.read("pages")).size(), atKey + 4 * 66);
        } else {
            EXPECT_FALSE(session.waitForExit(milliseconds(300)));  // the command still prints what it holds
            ASSERT_TRUE(session.waitForExit(std::chrono::seconds(60)).has_value()) << session.screenText();
            const std::vector<std::string> lines = printedLines(box.read("pages"));
            EXPECT_TRUE(wholePagesInOrder(lines));
            // The pages the pipe held when the key came, not lost.
            EXPECT_GT(lines.size(), atKey + 4 * 66);
            if (c.fileLines < 585) {
                EXPECT_EQ(lines.size(), (c.fileLines + 57) / 58 * 66u);
            } else {
                EXPECT_LT(lines.size(), static_cast<std::size_t>(c.fileLines));
            }
        }
        EXPECT_EQ(session.output(), closingLine);
        EXPECT_EQ(session.errors(), c.errors);
        expectTerminalRestored(session);
        EXPECT_TRUE(groupGone(box / "pid"));
    }
}

// While the command finishes what the pipe holds after the stop key, row 21
// says that TALLIX waits for it, and a key then ends it at once.
TEST(PrinterE2e, WaitingForAPrintCommandAfterTheStopKeyIsShown) {
    Sandbox box;
    std::string text;
    const std::string tail(100, '.');
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + tail + "\r\n";
    box.write("SRC/A.TXT", text);
    const std::string pages = (box / "pages").string();
    // Some 200 lines a second: the pipe's 585 take it three seconds.
    const std::string printer = "|n=0; while IFS= read -r l; do printf '%s\\n' \"$l\"; n=$((n+1)); "
                                "if [ $((n % 20)) = 0 ]; then sleep 0.1; fi; done > '" + pages + "'";
    PtySession session({.arguments = {"SRC\\*.*", "/p"}, .workingDirectory = box.path().string(),
                        .environment = {{"TALLIX_PRINTER", printer}}});
    startPrinting(session);
    ASSERT_TRUE(session.waitUntil([&] { return printedLines(box.read("pages")).size() > 66; }));
    session.send("x");
    const std::string sign = "waiting for the print command to finish; press a key to stop it";
    EXPECT_FALSE(session.waitForText(sign, milliseconds(700))) << session.screenText();
    ASSERT_TRUE(session.waitForText(sign)) << session.screenText();
    EXPECT_TRUE(session.rowText(21).starts_with(sign)) << session.screenText();
    session.send("x");
    ASSERT_EQ(session.waitForExit(milliseconds(1500)), 1) << session.screenText();
    EXPECT_EQ(session.errors(), "tallix: stopped by a key after 0 of 1 file\n");
}

// An open descriptor: what it leads to, and whether it is close-on-exec.
struct Descriptor {
    std::string target;
    bool closeOnExec = false;
    bool operator==(const Descriptor&) const = default;
};

// The open descriptors of a process ("self" or a pid).
std::map<int, Descriptor> descriptorsOf(const std::string& process) {
    std::map<int, Descriptor> descriptors;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/" + process + "/fdinfo", ignored)) {
        const std::string fd = entry.path().filename().string();
        std::ifstream info(entry.path());
        std::string key;
        std::string flags;
        while (info >> key && key != "flags:") info.ignore(1 << 10, '\n');
        if (!(info >> flags)) continue;
        descriptors[std::stoi(fd)] = {fs::read_symlink("/proc/" + process + "/fd/" + fd, ignored).string(),
                                      (std::stoul(flags, nullptr, 8) & O_CLOEXEC) != 0};
    }
    return descriptors;
}

// A print command holds no descriptor of TALLIX's: the pages on standard
// input, its error file as standard error, nothing of the terminal. TALLIX's
// own descriptors are all close-on-exec.
TEST(PrinterE2e, APrintCommandGetsOnlyItsThreeDescriptors) {
    Sandbox box;
    box.write("SRC/A.TXT", "one line\r\n");
    // What ls lists comes back on standard error, as the words of a failed job.
    PtySession session({.arguments = {"SRC\\*.*", "/p"}, .workingDirectory = box.path().string(),
                        .environment = {{"TALLIX_PRINTER", "|ls -l /proc/self/fd >&2; exit 1"}}});
    reachAlignPrompt(session);

    // TALLIX's own, but those it was started with: the tests' runner may
    // hand some down.
    const std::map<int, Descriptor> inherited = descriptorsOf("self");
    std::size_t terminalCopies = 0;
    std::size_t screenFiles = 0;
    for (const auto& [fd, descriptor] : descriptorsOf(std::to_string(session.pid()))) {
        const auto same = inherited.find(fd);
        if (fd <= 2 || (same != inherited.end() && same->second == descriptor)) continue;
        if (descriptor.target.starts_with("/dev/pts/") || descriptor.target == "/dev/tty") ++terminalCopies;
        if (descriptor.target.starts_with("/memfd:tallix-screen")) ++screenFiles;
        EXPECT_TRUE(descriptor.closeOnExec) << fd << " -> " << descriptor.target;
    }
    EXPECT_EQ(terminalCopies, 2u);  // the terminal, and the copy curses reads
    EXPECT_EQ(screenFiles, 1u);     // where curses writes, for the console to send on

    session.send(enter);
    ASSERT_TRUE(session.waitForExit().has_value()) << session.screenText();
    std::map<int, std::string> held;  // descriptor: what it leads to
    std::istringstream listing(session.errors());
    for (std::string entry; std::getline(listing, entry, ';');) {
        const auto arrow = entry.find(" -> ");
        if (arrow == std::string::npos) continue;
        const auto number = entry.rfind(' ', arrow - 1);
        std::string target = entry.substr(arrow + 4);
        if (target.ends_with('\n')) target.pop_back();
        held[std::stoi(entry.substr(number + 1, arrow - number - 1))] = target;
    }
    EXPECT_TRUE(held[0].starts_with("pipe:")) << session.errors();
    EXPECT_TRUE(held[1].starts_with("/memfd:")) << session.errors();
    EXPECT_TRUE(held[2].starts_with("/memfd:")) << session.errors();
    for (const auto& [fd, target] : held) {
        // ls's own look at the directory it lists.
        if (fd > 2) {
            EXPECT_TRUE(target.starts_with("/proc/") && target.ends_with("/fd")) << fd << " -> " << target;
        }
    }
    EXPECT_LE(held.size(), 4u) << session.errors();
}

// A link that another user left in a sticky directory that every user may
// write is not followed to the user's file; the user's own link and the
// directory owner's are.
TEST(PrinterE2e, AnotherUsersLinkInAStickyDirectoryIsNoPrinter) {
    if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
    const struct {
        const char* what;
        uid_t linkOwner;
        uid_t directoryOwner;
        bool followed;
    } links[] = {
        {"nobody's link in root's directory", nobody, 0, false},
        {"the user's own link", 0, nobody, true},
        {"the directory owner's link", nobody, nobody, true},
    };
    for (const auto& link : links) {
        SCOPED_TRACE(link.what);
        Sandbox box;
        box.write("SRC/A.TXT", "a page\r\n");
        const fs::path secret = box.write("secret", "root's own\n");
        fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
        const fs::path sticky = box.directory("st");
        ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
        ASSERT_EQ(::chown(sticky.c_str(), link.directoryOwner, link.directoryOwner), 0);
        fs::create_symlink(secret, sticky / "out.prn");
        ASSERT_EQ(::lchown((sticky / "out.prn").c_str(), link.linkOwner, link.linkOwner), 0);

        PtySession session({.arguments = {"SRC\\*.*", "/p"}, .workingDirectory = box.path().string(),
                            .environment = {{"TALLIX_PRINTER", (sticky / "out.prn").string()}}});
        startPrinting(session);
        const auto status = session.waitForExit();
        ASSERT_TRUE(status.has_value()) << session.screenText();
        expectTerminalRestored(session);
        if (link.followed) {
            EXPECT_EQ(*status, 0) << session.errors();
            EXPECT_TRUE(box.read("secret").starts_with("root's own\n\r\n\r\n"));
        } else {
            EXPECT_EQ(*status, 1);
            EXPECT_NE(session.output().find("Printer Error!"), std::string::npos) << session.output();
            EXPECT_EQ(session.errors(), "tallix: printer " + (sticky / "out.prn").string() +
                                            ": another user's symbolic link in a sticky directory, not followed\n");
            EXPECT_EQ(box.read("secret"), "root's own\n");
        }
    }
}

// The same holds at every step of the printer path, and for a file or FIFO
// that another user planted at its end: the pages go into none of them.
TEST(PrinterE2e, AnotherUsersLinkFileOrFifoAnywhereOnThePathIsNoPrinter) {
    if (geteuid() != 0) GTEST_SKIP() << "planting another user's files needs root";
    enum class Planted { directoryLink, file, fifo };
    const struct {
        const char* what;
        Planted planted;
        uid_t owner;
        uid_t directoryOwner;
        const char* refusal;  // none: the pages go there
    } cases[] = {
        {"nobody's link to a directory", Planted::directoryLink, nobody, 0,
         "another user's symbolic link in a sticky directory, not followed"},
        {"the user's own link to a directory", Planted::directoryLink, 0, nobody, nullptr},
        {"nobody's file", Planted::file, nobody, 0, "another user's file in a sticky directory, not opened"},
        {"the directory owner's file", Planted::file, nobody, nobody, nullptr},
        {"nobody's FIFO", Planted::fifo, nobody, 0, "another user's FIFO in a sticky directory, not opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write("SRC/A.TXT", "a page\r\n");
        const fs::path sticky = box.directory("st");
        fs::path printer = sticky / "out.prn";
        fs::path written = printer;  // what the pages would reach
        switch (c.planted) {
        case Planted::directoryLink:
            box.directory("victim");
            written = box.write("victim/out.prn", "root's own\n");
            fs::create_symlink(box / "victim", sticky / "dir");
            ASSERT_EQ(::lchown((sticky / "dir").c_str(), c.owner, c.owner), 0);
            printer = sticky / "dir" / "out.prn";
            break;
        case Planted::file:
            box.write("st/out.prn", "root's own\n");
            ASSERT_EQ(::chmod(printer.c_str(), 0666), 0);
            ASSERT_EQ(::chown(printer.c_str(), c.owner, c.owner), 0);
            break;
        case Planted::fifo:
            ASSERT_EQ(::mkfifo(printer.c_str(), 0666), 0);
            ASSERT_EQ(::chown(printer.c_str(), c.owner, c.owner), 0);
            break;
        }
        // Made sticky once everything is planted (the sandbox's writes set a
        // directory's mode).
        ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
        ASSERT_EQ(::chown(sticky.c_str(), c.directoryOwner, c.directoryOwner), 0);

        PtySession session({.arguments = {"SRC\\*.*", "/p"}, .workingDirectory = box.path().string(),
                            .environment = {{"TALLIX_PRINTER", printer.string()}}});
        startPrinting(session);
        const auto status = session.waitForExit();
        ASSERT_TRUE(status.has_value()) << session.screenText();
        if (!c.refusal) {
            EXPECT_EQ(*status, 0) << session.errors();
            EXPECT_TRUE(box.read(fs::relative(written, box.path()).string()).starts_with("root's own\n\r\n\r\n"));
            continue;
        }
        EXPECT_EQ(*status, 1);
        EXPECT_NE(session.output().find("Printer Error!"), std::string::npos) << session.output();
        EXPECT_EQ(session.errors(), "tallix: printer " + printer.string() + ": " + c.refusal + "\n");
        if (c.planted != Planted::fifo) {
            EXPECT_EQ(box.read(fs::relative(written, box.path()).string()), "root's own\n");
        }
    }
}

}  // namespace
}  // namespace tallix::e2e::fixtures
