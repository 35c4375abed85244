// The action menu and its two help screens, run from power-on with no action
// on the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp437.h"
#include "screen/frame.h"
#include "screen/help.h"
#include "shell/action_menu.h"
#include "tests/screen_pictures.h"
#include "tests/test_support.h"

namespace tallix {
namespace {

using test::blank;
using test::soundedOverAFrame;
using test::actionMenuPicture;
using test::boxBottom;
using test::boxDivider;
using test::boxRow;
using test::boxTop;
using test::repeated;

// Screen rows of the five choices from Copy to Exit, in the order of actionMenuFields. The step
// from 14 to 18 is the gap above Exit; moving a field in the menu means changing its row here as
// well.
constexpr int menuRows[] = {8, 10, 12, 14, 18};

// Runs the program without words: a key past the title screen, then `keys`.
int runMenu(SimConsole& console, std::initializer_list<std::uint16_t> keys) {
    // startUp waits for a key at the title screen and goes on to the menu after any key but F1 and
    // Esc. Without this Enter the first of `keys` would be spent there.
    console.key(keystroke::enter);
    console.keys(keys);
    // All keys have to be queued before this call, because the run reads them until it ends or
    // finds none left; in the second case it returns keysExhausted and the display keeps the last
    // screen. No words means no action letter, which is what leads startUp to the menu.
    return runTallix(console, {});
}

// The field (1 to 5) the bar stands on, or 0 when none is shown.
int barField(const Frame& frame) {
    // Looks just at column 7, the left end of each field, for the reverse attribute 0x70. The
    // result counts from 1, so a bar on row 18 gives 5 and leaves 0 free to mean no bar.
    for (int field = 0; field < 5; ++field)
        if (frame.attribute(menuRows[field], 7) == 0x70) return field + 1;
    return 0;
}

bool isMenu(const Frame& frame) { return frame.text(3, 4, 6) == "Choose"; }

// The text is 24 characters long and centred in 80 columns, hence column 28.
bool isClosingScreen(const Frame& frame) { return frame.text(12, 28, 24) == "Thanks for using TALLIX!"; }

// Checks the box frame shared by the boxed help screens.
void expectHelpFrame(const Frame& frame) {
    // Checks the border cells alone; what stands between them differs from one help screen to the
    // next and is left to the caller.
    EXPECT_EQ(frame.text(0), boxTop);
    for (int row = 1; row < 24; ++row) {
        EXPECT_EQ(frame.text(row, 0, 1), "║") << row;
        EXPECT_EQ(frame.text(row, 79, 1), "║") << row;
    }
    EXPECT_EQ(frame.text(24), boxBottom);
}

TEST(ActionMenu, MenuIsDrawnCellForCellWithTheBarOnCopy) {
    SimConsole console;
    EXPECT_EQ(runMenu(console, {}), keysExhausted);
    const Frame& shown = console.display();
    for (int row = 0; row < 25; ++row) {
        EXPECT_EQ(shown.text(row), actionMenuPicture[row]) << "row " << row;
        for (int column = 0; column < 80; ++column) {
            // Columns 7 to 68 are the 62 cells of the Copy field, which includes one blank on
            // either side of its longest possible text. Every other cell must keep the normal
            // attribute 0x07, so a bar that is one cell too wide fails here.
            const bool onBar = row == 8 && column >= 7 && column <= 68;
            EXPECT_EQ(shown.attribute(row, column), onBar ? 0x70 : 0x07) << row << "," << column;
        }
    }
    // The last screen row is 24, so row 25 means that the cursor is parked out of sight.
    EXPECT_EQ(shown.cursorRow, 25);
    EXPECT_EQ(shown.cursorColumn, 0);
}

TEST(ActionMenu, DownMovesTheBarOverTheFiveChoicesAndWraps) {
    for (int downs = 0; downs <= 5; ++downs) {
        SimConsole console;
        // Queues its keys itself because the number of presses changes from pass to pass, while
        // runMenu takes a list fixed in the source.
        console.key(keystroke::enter);
        for (int i = 0; i < downs; ++i) console.key(keystroke::down);
        runTallix(console, {});
        const Frame& shown = console.display();
        // Four presses reach field 5, Exit; the fifth wraps round, as 5 % 5 + 1 gives field 1,
        // Copy, again.
        const int field = downs % 5 + 1;
        EXPECT_EQ(barField(shown), field) << downs;
        for (int column = 7; column <= 68; ++column)
            EXPECT_EQ(shown.attribute(menuRows[field - 1], column), 0x70) << downs << " col " << column;
        // The empty rows between Delete and Exit are never part of the bar.
        for (int row = 15; row <= 17; ++row) EXPECT_EQ(shown.attribute(row, 7), 0x07) << downs;
        EXPECT_EQ(console.beeps(), 0);
    }
}

TEST(ActionMenu, HotKeysAndEnterHandOverToTheirAction) {
    // The arrays behind the key lists live as long as `cases`, since each Case is initialised in
    // place with braces. A Case copied out of this test would be left with a dangling list.
    struct Case {
        const char* name;
        std::initializer_list<std::uint16_t> keys;
        const char* title;
    };
    const std::uint16_t down = keystroke::down;
    // Hot keys are tried with the bar on another choice too, to show that the letter decides and
    // not the bar, and in both cases of the letter P.
    const Case cases[] = {
        {"p on Copy", {keystrokeForByte('p')}, "FILE PRINTING FUNCTION"},
        {"p on Delete", {down, down, down, keystrokeForByte('p')}, "FILE PRINTING FUNCTION"},
        {"P on Exit", {down, down, down, down, keystrokeForByte('P')}, "FILE PRINTING FUNCTION"},
        {"c", {down, keystrokeForByte('c')}, "FILE COPYING FUNCTION"},
        {"m", {keystrokeForByte('m')}, "FILE MOVEMENT FUNCTION"},
        {"d", {keystrokeForByte('d')}, "FILE DELETION FUNCTION"},
        {"Enter on Copy", {keystroke::enter}, "FILE COPYING FUNCTION"},
        {"Enter on Move", {down, keystroke::enter}, "FILE MOVEMENT FUNCTION"},
        {"Enter on Print", {down, down, keystroke::enter}, "FILE PRINTING FUNCTION"},
        {"Enter on Delete", {down, down, down, keystroke::enter}, "FILE DELETION FUNCTION"},
    };
    for (const Case& c : cases) {
        SimConsole console;
        // Running out of keys is the expected end: the chosen action has taken over and is waiting
        // for input of its own, as no source was given.
        EXPECT_EQ(runMenu(console, c.keys), keysExhausted) << c.name;
        // The longest titles have 22 characters and "FILE COPYING FUNCTION" has 21, so the test
        // asks for a match at position 0 rather than for equality.
        EXPECT_EQ(console.display().text(3, 0, 22).find(c.title), 0u) << c.name << ": " << console.display().text(3);
        EXPECT_EQ(console.beeps(), 0) << c.name;
    }
}

TEST(ActionMenu, ExitAndEscEndAtTheClosingScreen) {
    struct Case {
        const char* name;
        std::initializer_list<std::uint16_t> keys;
    };
    const Case cases[] = {
        {"bar on Exit, Enter", {keystroke::down, keystroke::down, keystroke::down, keystroke::down, keystroke::enter}},
        {"hot key e", {keystrokeForByte('e')}},
        {"hot key E from Delete", {keystroke::down, keystroke::down, keystroke::down, keystrokeForByte('E')}},
        {"Esc", {keystroke::escape}},
        {"Esc with the bar on Print", {keystroke::down, keystroke::down, keystroke::escape}},
    };
    for (const Case& c : cases) {
        SimConsole console;
        // Status 0 instead of keysExhausted shows that the closing screen does not wait for
        // another key; every queued key has been used by then.
        EXPECT_EQ(runMenu(console, c.keys), 0) << c.name;
        EXPECT_TRUE(isClosingScreen(console.display())) << c.name;
        EXPECT_EQ(console.keysLeft(), 0u) << c.name;
        EXPECT_EQ(console.beeps(), 0) << c.name;
    }
}

TEST(ActionMenu, F10EndsAtOnceWithStatus99AndNothingLeftOnTheScreen) {
    SimConsole console;
    // The Enter behind F10 is bait. Title screen, Down and F10 use up three of the four keys, so
    // the one still left below shows that nothing was read after F10.
    EXPECT_EQ(runMenu(console, {keystroke::down, keystroke::f10, keystroke::enter}), 99);
    EXPECT_EQ(console.finishStatus(), 99);
    EXPECT_EQ(console.transcript(), "");
    EXPECT_TRUE(blank(console.display()));
    EXPECT_EQ(console.keysLeft(), 1u);
    // A blank last display alone would not rule out a closing screen that was drawn and then
    // wiped, so every frame of the run is searched.
    for (const Frame& frame : console.frames()) EXPECT_FALSE(isClosingScreen(frame));
}

TEST(ActionMenu, KeyWithoutMeaningBeepsAndBringsTheMenuBackWithTheBarOnCopy) {
    SimConsole console;
    EXPECT_EQ(runMenu(console, {keystroke::down, keystroke::down, keystrokeForByte('x')}), keysExhausted);
    // Stops the test when there was no beep, because the frame lookup below needs a first entry in
    // beepFrames().
    ASSERT_EQ(console.beeps(), 1);
    ASSERT_TRUE(soundedOverAFrame(console, 0));
    // The frame before the index noted for the beep must be blank: the menu is wiped before the
    // sound and drawn again after it.
    EXPECT_TRUE(blank(console.frames()[console.beepFrames()[0] - 1]));
    EXPECT_TRUE(isMenu(console.display()));
    // Two presses of Down had put the bar on Print, field 3, so field 1 shows that the menu
    // started over instead of keeping its place.
    EXPECT_EQ(barField(console.display()), 1);
}

TEST(ActionMenu, HelpKeysShowTheirScreensAndTheMenuComesBackOnCopy) {
    struct Case {
        std::uint16_t word;
        bool commandLineHelp;
    };
    const Case cases[] = {
        {keystroke::f1, false}, {keystroke::altF1, true}, {keystroke::shiftF1, true}, {keystroke::ctrlF1, true}};
    for (const Case& c : cases) {
        SimConsole console;
        // The bar stands on Delete when the help key comes.
        EXPECT_EQ(runMenu(console, {keystroke::down, keystroke::down, keystroke::down, c.word}), keysExhausted);
        // Running out of keys leaves the run waiting on the help screen, which is why the display
        // can be examined here.
        const Frame help = console.display();
        expectHelpFrame(help);
        EXPECT_EQ(help.cursorRow, 25);
        EXPECT_EQ(help.text(1, 4, 11), "T A L L I X");
        // text() counts cells, and a character such as the border's takes one cell but several
        // bytes in UTF-8, so the width comes from characterCount and not from the byte length.
        EXPECT_EQ(help.text(1, 18, characterCount(headingNotice)), headingNotice);
        EXPECT_EQ(help.text(1, 53, 23), "PRESS ANY KEY TO RETURN");
        const std::uint8_t heading = c.commandLineHelp ? 0x07 : 0x0F;
        // These columns are the ends of the heading's pieces: the name fills 4 to 14, the notice
        // starts at 18 and the prompt fills 53 to 75. Their attribute is bright on the menu's help
        // and normal on the command line's, while the gap at column 16 stays normal on both.
        for (const int column : {4, 14, 18, 53, 75}) EXPECT_EQ(help.attribute(1, column), heading) << column;
        EXPECT_EQ(help.attribute(1, 16), 0x07);
        EXPECT_EQ(help.attribute(3, 4), 0x07);
        if (c.commandLineHelp) {
            EXPECT_EQ(help.text(3, 4, 58), "TALLIX can be invoked using these command line parameters:");
            const std::string usage = "tallix [source path/file spec] [target path] [/action]";
            // The two borders, 7 blanks and 71 cells for the usage text with its padding make up
            // the 80 columns; the text has 54 characters, so 17 blanks follow it.
            EXPECT_EQ(help.text(5), "║" + std::string(7, ' ') + usage + std::string(71 - usage.size(), ' ') + "║");
            EXPECT_EQ(help.text(16, 16, 40), "tallix b:\\c-code\\*.c c:\\c-code\\backup /c");
        } else {
            EXPECT_EQ(help.text(7, 4, 72), "the ACTION MENU.  Use the cursor keys to move the selection bar over the");
            EXPECT_EQ(help.text(22, 4, 57), "TALLIX doesn't have to be resident on your working disks!");
        }

        // Any key returns to the menu, drawn afresh with the bar on Copy.
        SimConsole returned;
        // The letter q is no hot key of the menu. Had the menu received it there would be a beep,
        // so the count of 0 below shows that the help screen took it.
        EXPECT_EQ(runMenu(returned, {keystroke::down, keystroke::down, keystroke::down, c.word, keystrokeForByte('q')}),
                  keysExhausted);
        EXPECT_TRUE(isMenu(returned.display()));
        EXPECT_EQ(barField(returned.display()), 1);
        EXPECT_EQ(returned.beeps(), 0);
    }
}

}  // namespace
}  // namespace tallix
