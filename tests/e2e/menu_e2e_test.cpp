// The action menu of the real binary on a pseudo-terminal: its image, its
// keys as a terminal sends them, and how F10 leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pty_harness.h"
#include "tests/screen_pictures.h"

namespace tallix::e2e {
namespace {

constexpr const char* altF1Xterm = "\x1b[1;3P";
constexpr const char* f10 = "\x1b[21~";
constexpr int lightGrey = 7;
constexpr int black = 0;

using tallix::test::actionMenuPicture;
using tallix::test::boxDivider;
using tallix::test::boxRow;
using tallix::test::repeated;

// Waits until the menu is up with its bar on Copy; the bar comes a moment
// after the menu's text.
bool waitForMenu(PtySession& session) {
    return session.waitUntil([&] {
        return session.rowText(22).find("There are two HELP SCREENS available") != std::string::npos &&
               session.cell(8, 7).background == lightGrey;
    });
}

// Starts the program without words and goes past the title to the menu.
void openMenu(PtySession& session) {
    ASSERT_TRUE(session.waitForText("Press F1 for CATALOG information.")) << session.screenText();
    session.send("\r");
    ASSERT_TRUE(waitForMenu(session)) << session.screenText();
}

TEST(MenuE2e, MenuIsDrawnCellForCellWithTheBarOnCopy) {
    PtySession session;
    openMenu(session);
    for (int row = 0; row < 25; ++row) EXPECT_EQ(session.rowText(row), actionMenuPicture[row]) << "row " << row;
    // 0x70 is black on light grey, 0x07 light grey on black.
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < 80; ++column) {
            const ScreenCell cell = session.cell(row, column);
            const bool onBar = row == 8 && column >= 7 && column <= 68;
            EXPECT_EQ(cell.foreground, onBar ? black : lightGrey) << row << "," << column;
            EXPECT_EQ(cell.background, onBar ? lightGrey : black) << row << "," << column;
            EXPECT_FALSE(cell.bold || cell.blink) << row << "," << column;
        }
    }
    EXPECT_FALSE(session.cursor().visible);
}

TEST(MenuE2e, LowerCaseHotKeyStartsItsAction) {
    PtySession session;
    openMenu(session);
    session.send("p");
    ASSERT_TRUE(session.waitForText("FILE PRINTING FUNCTION")) << session.screenText();
    EXPECT_EQ(session.bells(), 0);
    session.send("\x1b");
    EXPECT_EQ(session.waitForExit(), 0);
    EXPECT_EQ(session.output(), std::string(28, ' ') + "Thanks for using TALLIX!\n");
}

TEST(MenuE2e, F10EndsWithStatus99AndLeavesNothingOnStandardOutput) {
    PtySession session;
    openMenu(session);
    session.send(f10);
    EXPECT_EQ(session.waitForExit(), 99);
    EXPECT_EQ(session.output(), "");
    EXPECT_EQ(session.errors(), "");
}

TEST(MenuE2e, AltF1AsXtermSendsItShowsTheCommandLineHelp) {
    PtySession session;
    openMenu(session);
    session.send(altF1Xterm);
    ASSERT_TRUE(session.waitForText("TALLIX can be invoked using these command line parameters:"))
        << session.screenText();
    EXPECT_EQ(session.bells(), 0);
    session.send("x");
    EXPECT_TRUE(waitForMenu(session)) << session.screenText();
}

}  // namespace
}  // namespace tallix::e2e
