// The real binary with TERM=linux, the text console's type: a terminfo entry
// without a size, keys of its own, no alternate screen.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "e2e_support.h"
#include "tests/screen_pictures.h"

namespace tallix::e2e::fixtures {
namespace {

using tallix::test::repeated;

constexpr int lightGrey = 7;

// The console's own key strings, as its terminfo entry names them.
constexpr const char* f1 = "\x1b[[A";
constexpr const char* f2 = "\x1b[[B";
constexpr const char* shiftF1 = "\x1b[25~";  // kf13
constexpr const char* defaultKeymapShiftF1 = "\x1b[23~";  // kf11, what the kernel's own keymap sends
constexpr const char* f10 = "\x1b[21~";
constexpr const char* right = "\x1b[C";
constexpr const char* home = "\x1b[1~";
constexpr const char* insert = "\x1b[2~";
constexpr const char* del = "\x1b[3~";
constexpr const char* backspace = "\x7f";
constexpr const char* escape = "\x1b";

Launch onTheConsole(Launch launch = {}) {
    launch.term = "linux";
    return launch;
}

// The console as the shell gets it back: cooked, the cursor shown, and
// cleared, as it has no screen of the program's own to leave.
void expectConsoleGivenBack(const PtySession& session) {
    expectTerminalRestored(session);
    for (int row = 0; row < 25; ++row) EXPECT_EQ(session.rowText(row), std::string(80, ' ')) << row;
    EXPECT_EQ(session.cursor().row, 0);
    EXPECT_EQ(session.cursor().column, 0);
}

bool barOn(PtySession& session, int row) {
    return session.waitUntil([&] { return session.cell(row, 7).background == lightGrey; });
}

TEST(LinuxConsoleE2e, StartsAndDrawsItsBoxesAsUnicode) {
    // LINES and COLUMNS say nothing of the size: the terminal's own counts.
    PtySession session(onTheConsole({.environment = {{"LINES", "10"}, {"COLUMNS", "20"}}}));
    ASSERT_TRUE(waitForTitle(session)) << session.screenText() << session.errors();
    EXPECT_EQ(session.rowText(0), "╔" + repeated("═", 78) + "╗");
    EXPECT_EQ(session.rowText(1),
              "║   T A L L I X                                 version 1.00                   ║");
    EXPECT_EQ(session.rowText(5), "╠" + repeated("═", 78) + "╣");
    EXPECT_EQ(session.rowText(18).substr(session.rowText(18).find("╔")), "╔" + repeated("═", 40) + "╣");
    // Eight colours: 0x0F is bold light grey.
    EXPECT_TRUE(session.cell(1, 4).bold);
    EXPECT_FALSE(session.cell(7, 4).bold);
    // Drawn as UTF-8 text, never through the console's line-drawing set.
    EXPECT_EQ(session.terminalBytes().find('\x0e'), std::string::npos);

    session.send(escape);
    EXPECT_EQ(session.waitForExit(), 0);
    EXPECT_EQ(session.output(), std::string(28, ' ') + "Thanks for using TALLIX!\n");
    EXPECT_EQ(session.errors(), "");
    expectConsoleGivenBack(session);
}

TEST(LinuxConsoleE2e, ItsFunctionAndCursorKeysReachTheMenu) {
    PtySession session(onTheConsole());
    ASSERT_TRUE(waitForTitle(session)) << session.screenText() << session.errors();
    session.send(f1);
    ASSERT_TRUE(session.waitForText("Press any key to return...")) << session.screenText();
    session.send("x");
    ASSERT_TRUE(session.waitForText("There are two HELP SCREENS available")) << session.screenText();
    ASSERT_TRUE(barOn(session, 8)) << session.screenText();

    session.send(right);
    EXPECT_TRUE(barOn(session, 10)) << session.screenText();
    session.send(home);
    EXPECT_TRUE(barOn(session, 8)) << session.screenText();
    const struct {
        const char* key;
        const char* shows;
    } helps[] = {
        {f1, "TALLIX processes groups of files instead of one file at a time"},
        {shiftF1, "TALLIX can be invoked using these command line parameters:"},
        {defaultKeymapShiftF1, "TALLIX can be invoked using these command line parameters:"},
    };
    for (const auto& help : helps) {
        session.send(help.key);
        EXPECT_TRUE(session.waitForText(help.shows)) << session.screenText();
        session.send("x");
        EXPECT_TRUE(session.waitForText("There are two HELP SCREENS available")) << session.screenText();
    }
    EXPECT_EQ(session.bells(), 0);
    session.send(f10);
    EXPECT_EQ(session.waitForExit(), 99);
    expectConsoleGivenBack(session);
}

// The console's other terminfo names, its variants and its kernel versions',
// get its keymap's Shift-F1 as TERM=linux does; a terminal of another type
// keeps that string for F11, which the program has no use for.
TEST(LinuxConsoleE2e, EveryConsoleTypeTakesTheKeymapsShiftF1) {
    const struct {
        const char* term;
        bool console;
    } types[] = {{"linux-16color", true}, {"linux3.0", true}, {"linux2.6.26", true}, {"xterm-256color", false}};
    for (const auto& type : types) {
        SCOPED_TRACE(type.term);
        PtySession session({.term = type.term});
        ASSERT_TRUE(waitForTitle(session)) << session.screenText() << session.errors();
        session.send(f1);
        ASSERT_TRUE(session.waitForText("Press any key to return...")) << session.screenText();
        session.send("x");
        ASSERT_TRUE(session.waitForText("There are two HELP SCREENS available")) << session.screenText();
        session.send(defaultKeymapShiftF1);
        if (type.console) {
            EXPECT_TRUE(session.waitForText("TALLIX can be invoked using these command line parameters:"))
                << session.screenText();
            session.send("x");
            EXPECT_TRUE(session.waitForText("There are two HELP SCREENS available")) << session.screenText();
        } else {
            EXPECT_TRUE(session.waitUntil([&] { return session.bells() > 0; })) << session.screenText();
            EXPECT_EQ(session.screenText().find("command line parameters"), std::string::npos);
        }
        session.send(f10);
        EXPECT_EQ(session.waitForExit(), 99);
    }
}

TEST(LinuxConsoleE2e, ItsEditingKeysReachTheFieldAndTheRestAreOneKeyEach) {
    Sandbox box;
    box.write("A.TXT", "a");
    PtySession session(onTheConsole({.arguments = {"/c"}, .workingDirectory = box.path().string()}));
    ASSERT_TRUE(waitForTitle(session)) << session.screenText() << session.errors();
    session.send("x");
    const std::string source = box.dos() + "\\*.*";
    // The field's text and the cell after it.
    const auto field = [&] { return session.rowText(10).substr(0, source.size() + 1); };
    ASSERT_TRUE(session.waitUntil([&] { return field() == source + " "; })) << session.screenText();

    // F2 switches to edit mode, where Right, Ins, Del and Backspace edit.
    const struct {
        const char* key;
        std::string text;
        int column;
    } edits[] = {
        {f2, source + " ", 0},
        {right, source + " ", 1},
        {insert, source.substr(0, 1) + " " + source.substr(1), 1},
        {del, source + " ", 1},
        {backspace, " " + source.substr(1) + " ", 0},
    };
    for (const auto& edit : edits) {
        session.send(edit.key);
        EXPECT_TRUE(session.waitUntil([&] { return field() == edit.text && session.cursor().column == edit.column; }))
            << session.rowText(10) << " at " << session.cursor().column;
    }

    // Every other key it sends is one key that the field refuses: one beep
    // each, the field as it was and the program still there.
    const char* const refused[] = {
        "\x1b[[C", "\x1b[[D", "\x1b[[E", "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", f10,
        "\x1b[A",  "\x1b[B",  home,      "\x1b[4~",  "\x1b[5~",  "\x1b[6~",
    };
    const std::string edited = field();
    int bells = session.bells();
    for (const char* key : refused) {
        session.send(key);
        EXPECT_TRUE(session.waitUntil([&] { return session.bells() == bells + 1; })) << key + 1;
        bells = session.bells();
    }
    EXPECT_EQ(field(), edited);
    // A signal's end gives the console back as the program's own end does.
    ::kill(session.pid(), SIGTERM);
    EXPECT_EQ(session.waitForExit(), 128 + SIGTERM);
    expectConsoleGivenBack(session);
}

}  // namespace
}  // namespace tallix::e2e::fixtures
