// File names that hold terminal controls, bytes that are not UTF-8 and shell
// syntax, through the real binary on a terminal emulator: every screen keeps
// its rows, no sequence reaches the terminal, the exit transcript is plain
// text, and the actions work on the exact bytes of each name.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e_support.h"

namespace tallix::e2e::fixtures {
namespace {

struct HostileName {
    const char* what;
    std::string bytes;
    std::string shown;    // the name's cells on the screen
    std::string escaped;  // the name on standard error
};

const HostileName hostileNames[] = {
    {"clear screen", "\x1b[2J", "←[2J", "\\x1b[2J"},
    {"OSC 52 clipboard", "\x1b]52;c;SGk=\x07", "←]52;c;SGk=•", "\\x1b]52;c;SGk=\\x07"},
    {"OSC 2 title", "\x1b]2;TITLE\x07", "←]2;TITLE•", "\\x1b]2;TITLE\\x07"},
    {"carriage return", "a\rb", "a♪b", "a\\x0db"},
    {"line feed", "a\nb", "a◙b", "a\\x0ab"},
    {"C1 CSI as UTF-8", "\xc2\x9b" "2J", "?2J", "\\xc2\\x9b2J"},
    {"raw C1 CSI", "\x9b" "2J", "?2J", "\\x9b2J"},
    {"not UTF-8", "bad\xff\xfe.d", "bad??.d", "bad\\xff\\xfe.d"},
    {"right-to-left override", "a\u202etxt.exe", "a?txt.exe", "a\\xe2\\x80\\xaetxt.exe"},
    {"all of them", "\x1b\xff\xc2\x85\x9b\u2067.z", "←????.z", "\\x1b\\xff\\xc2\\x85\\x9b\\xe2\\x81\\xa7.z"},
    {"leading dash", "-rf", "-rf", "-rf"},
    {"command substitution", ";$(touch x)", ";$(touch x)", ";$(touch x)"},
};

// Nothing but cells reached the terminal: no title, no clipboard, no other
// command, and no OSC among the bytes.
void expectNoSequenceReachedTheTerminal(const PtySession& session) {
    EXPECT_EQ(session.events().titleChanges, 0);
    // curses saves and restores the title stack (CSI 22;0;0t and 23;0;0t)
    // as it enters and leaves the alternate screen; nothing else may come.
    for (const std::string& command : session.events().otherCommands)
        EXPECT_TRUE(command == "CSI 22;0;0t" || command == "CSI 23;0;0t") << command;
    EXPECT_EQ(session.terminalBytes().find("\x1b]"), std::string::npos);
    // The one clear is curses' own, when it starts.
    const std::string& bytes = session.terminalBytes();
    const auto clear = bytes.find("\x1b[2J");
    EXPECT_EQ(bytes.find("\x1b[2J", clear + 1), std::string::npos) << "a second clear";
}

std::size_t cells(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Only these rows of the screen hold something; the others are blank.
void expectOnlyRows(const PtySession& session, const std::map<int, std::string>& rows) {
    for (int row = 0; row < 25; ++row) {
        const auto expected = rows.find(row);
        const std::string text = session.rowText(row);
        if (expected == rows.end()) {
            EXPECT_EQ(text, std::string(80, ' ')) << "row " << row << "\n" << session.screenText();
        } else {
            EXPECT_TRUE(text.starts_with(expected->second)) << "row " << row << "\n" << session.screenText();
        }
    }
}

void passTitleAndMark(PtySession& session) {
    ASSERT_TRUE(session.waitForText(titleHint)) << session.screenText();
    session.send("x");
    ASSERT_TRUE(session.waitForText(listHint)) << session.screenText();
}

TEST(NamesE2e, TheListTheWorkingScreenAndAMessageShowTheNameAsCells) {
    for (const auto& name : hostileNames) {
        SCOPED_TRACE(name.what);
        Sandbox box;
        box.write("SRC/" + name.bytes, std::string("content of ") + name.what);
        const TreeState before = treeState(box.path());

        // A missing target directory: the copy's create fails and names it.
        PtySession session({.arguments = {"SRC\\*.*", "NOWHERE", "/c"}, .workingDirectory = box.path().string()});
        passTitleAndMark(session);
        expectOnlyRows(session, {{0, bannerStart}, {2, name.shown}, {24, listHint}});
        EXPECT_EQ(session.rowText(2), name.shown + std::string(80 - cells(name.shown), ' '));
        session.send("m");
        session.send(enter);
        const auto status = session.waitForExit();
        ASSERT_TRUE(status.has_value()) << session.screenText();
        EXPECT_EQ(*status, 1);
        expectTerminalRestored(session);
        expectNoSequenceReachedTheTerminal(session);

        const std::string& out = session.output();
        EXPECT_EQ(controlCharacterIn(out), "") << out;
        const std::string workingOn =
            "\nWorking on:        SRC\\" + name.shown + "\n                   NOWHERE\\" + name.shown + "\n";
        EXPECT_NE(out.find(workingOn), std::string::npos) << out;
        EXPECT_TRUE(out.ends_with("\nError while trying to create file NOWHERE\\" + name.shown + "\n")) << out;
        // Standard error names the host path, each byte a terminal would act on escaped.
        EXPECT_EQ(session.errors(), "tallix: " + (box / "NOWHERE").string() + "/" + name.escaped +
                                        ": No such file or directory\n");
        expectUnchangedExcept(before, treeState(box.path()));
    }
}

TEST(NamesE2e, AMoveCopiesAndDeletesTheExactBytesOfTheName) {
    for (const auto& name : hostileNames) {
        SCOPED_TRACE(name.what);
        Sandbox box;
        const std::string content = "content of " + std::string(name.what) + "\r\n\x1b[2J\x07";
        box.write("SRC/" + name.bytes, content);
        box.write("SRC/KEEP.TXT", "not marked");
        box.directory("DST");
        const TreeState before = treeState(box.path());

        PtySession session({.arguments = {"SRC\\*.*", "DST", "/m"}, .workingDirectory = box.path().string()});
        passTitleAndMark(session);
        // Marks the hostile name, wherever the directory order put it.
        session.send(session.rowText(2).starts_with("KEEP.TXT") ? std::string(down) + "m" : std::string("m"));
        session.send(enter);
        ASSERT_TRUE(session.waitForText("Are you SURE you want to move these files?  [N]")) << session.screenText();
        expectOnlyRows(session, {{0, bannerStart},
                                 {3, "FILE MOVEMENT FUNCTION"},
                                 {13, "Are you SURE you want to move these files?  [N]"},
                                 {15, "Working on:        SRC\\" + name.shown + " "},
                                 {16, "                   DST\\" + name.shown + " "},
                                 {24, "You may stop action at any time by pressing any key!"}});
        session.send("y");
        const auto status = session.waitForExit();
        ASSERT_TRUE(status.has_value()) << session.screenText();
        EXPECT_EQ(*status, 0);
        expectTerminalRestored(session);
        expectNoSequenceReachedTheTerminal(session);
        EXPECT_EQ(session.output(), std::string(28, ' ') + "Thanks for using TALLIX!\n");

        // Only the marked name moved, byte for byte, and no command ran.
        EXPECT_EQ(Sandbox::readFile(box / ("DST/" + name.bytes)), content);
        EXPECT_FALSE(box.exists("SRC/" + name.bytes));
        expectUnchangedExcept(before, treeState(box.path()), {"DST/" + name.bytes, "SRC/" + name.bytes});
        EXPECT_FALSE(box.exists("x"));
        EXPECT_FALSE(box.exists("SRC/x"));
    }
}

}  // namespace
}  // namespace tallix::e2e::fixtures
