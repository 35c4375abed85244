// The generic bar menu, driven by a small menu of four fields whose handlers
// and help routines only record that they were called.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keystrokes.h"
#include "screen/bar_menu.h"
#include "tests/test_support.h"

namespace tallix {
namespace {

using test::blank;
using test::runProgram;

// Runs the bar menu on a simulated console: each test queues keystrokes, lets the menu run to its
// end, then examines the frames, beeps and cursor the console recorded. Handlers and help routines
// append a number to this one shared list, so a test sees which ran and in what order. The list
// has to be emptied before a run. runTestMenu does so and copies the marks into its result; a test
// that reads the list after calling the menu directly clears it itself.
std::vector<int> calls;

// The mark is a template argument, so each record<N> is a separate function without parameters
// that fits in a table of routines and can still be told apart.
template <int Mark>
void record() {
    calls.push_back(Mark);
}

// These marks lie outside 1 to 4, which the handlers use, so {101, 1} reads as the first help
// routine followed by the handler of field 1.
constexpr int firstHelpMark = 101;
constexpr int secondHelpMark = 102;
constexpr int afterDrawMark = 200;

// Each label starts one column to the right of its field. A bar of ten cells from column 10 covers
// columns 10 to 19 and leaves a blank before the text.
const ScreenItem testScreenItems[] = {
    {0, 0, 0x07, 0x07, "TEST MENU"},
    {5, 11, 0x07, 0x07, "Alpha"},
    {7, 11, 0x07, 0x07, "Bravo"},
    {9, 11, 0x07, 0x07, "Charlie"},
    {11, 11, 0x07, 0x07, "Delta"},
};
// Monochrome and colour attributes differ, to show which one the bar takes.
const BarItem testFields[] = {
    {5, 10, 0x70, 0x1E, 10}, {7, 10, 0x70, 0x1E, 10}, {9, 10, 0x70, 0x1E, 10}, {11, 10, 0x70, 0x1E, 10}};
// Handlers, keys and fields belong together by position: 'C' is the third key, so it leads to
// record<3> and the field labelled Charlie.
const MenuRoutine testHandlers[] = {record<1>, record<2>, record<3>, record<4>};
const KeyCode testKeys[] = {'A', 'B', 'C', 'D'};

// Has to equal the colour attribute in testFields, because barField finds the bar by this value
// alone.
constexpr std::uint8_t barColor = 0x1E;

struct MenuRun {
    int status;
    std::vector<int> calls;
};

// Runs the test menu on a colour display with the given help routines.
MenuRun runTestMenu(SimConsole& console, MenuRoutine secondHelp, MenuRoutine firstHelp,
                    MenuRoutine afterDraw = nullptr) {
    calls.clear();
    const int status = runProgram(console, [&] {
        detectDisplay();
        // The first two numbers are the cursor's row and column. The second help routine is passed
        // before the first, the same order as in runTestMenu's own parameters.
        runBarMenu(25, 0, testScreenItems, testFields, testHandlers, testKeys, 4, secondHelp, firstHelp,
                   afterDraw);
    });
    // The marks are copied, so clearing the shared list for a later run leaves this result as it
    // is.
    return {status, calls};
}

// The field (1 to 4) the bar stands on in `frame`, or 0 when none.
int barField(const Frame& frame) {
    // Only the first cell of each field is examined. The index counts from 0 and the result from
    // 1, which leaves 0 free to mean no bar.
    for (int field = 0; field < 4; ++field)
        if (frame.attribute(testFields[field].row, testFields[field].column) == barColor) return field + 1;
    return 0;
}

// The field the bar stood on in the last frame that showed it.
int lastBarField(const SimConsole& console) {
    // Searches from the newest frame backwards, since the last one may show no bar, as when Esc
    // has left the display blank.
    const auto& frames = console.frames();
    for (auto it = frames.rbegin(); it != frames.rend(); ++it)
        if (const int field = barField(*it)) return field;
    return 0;
}

// The scan code goes into the high byte and the low byte stays zero, which marks a keystroke
// without a character.
std::uint16_t altKey(char letter) { return static_cast<std::uint16_t>(scanCodeOfKey(letter) << 8); }

// The bar begins on field 1 in each case. Up and left stop there, while down, right and space wrap
// round: five times right goes through 2, 3, 4 and 1 to end on 2.
TEST(BarMenu, BarMovesOverTheFieldsAndEnterChoosesTheOneUnderIt) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> moves;
        int chosen;
    };
    const Case cases[] = {
        {"nothing", {}, 1},
        {"up on field 1 stays", {keystroke::up}, 1},
        {"left on field 1 stays", {keystroke::left, keystroke::left}, 1},
        {"down to field 3", {keystroke::down, keystroke::down}, 3},
        {"right and space to field 3", {keystroke::right, keystroke::space}, 3},
        {"down three, up one", {keystroke::down, keystroke::down, keystroke::down, keystroke::up}, 3},
        {"down wraps from field 4", {keystroke::down, keystroke::down, keystroke::down, keystroke::down}, 1},
        {"right wraps from field 4", {keystroke::right, keystroke::right, keystroke::right, keystroke::right, keystroke::right}, 2},
        {"space wraps from field 4", {keystroke::space, keystroke::space, keystroke::space, keystroke::space}, 1},
        {"home from field 4", {keystroke::down, keystroke::down, keystroke::down, keystroke::home}, 1},
    };
    for (const Case& c : cases) {
        SimConsole console;
        for (const auto move : c.moves) console.key(move);
        // Enter picks the field under the bar, and Escape then ends the menu. Without Escape the
        // keys would run out and the status would not be returnedNormally.
        console.keys({keystroke::enter, keystroke::escape});
        const MenuRun run = runTestMenu(console, nullptr, nullptr);
        EXPECT_EQ(run.status, returnedNormally) << c.name;
        EXPECT_EQ(run.calls, std::vector<int>{c.chosen}) << c.name;
        EXPECT_EQ(console.beeps(), 0) << c.name;
    }
}

// Down moves the bar to field 2 on row 7, and End, which does not move it, is handed back to the
// caller. The bar is then gone from mainScreen but still on the display, because the restored
// attributes were not shown.
TEST(BarMenu, HiliteBarReturnsTheKeyAndFieldWithTheBarRemovedButNotShown) {
    SimConsole console;
    console.keys({keystroke::down, keystroke::end});
    runProgram(console, [] {
        detectDisplay();
        drawScreenTable(testScreenItems);
        const BarChoice choice = runHiliteBar(testFields);
        EXPECT_EQ(choice.key, key::end);
        EXPECT_EQ(choice.itemNumber, 2);
        for (int column = 10; column < 20; ++column) EXPECT_EQ(mainScreen.attribute(7, column), 0x07);
    });
    EXPECT_EQ(barField(console.display()), 2);
    for (int column = 10; column < 20; ++column) EXPECT_EQ(console.display().attribute(7, column), barColor);
    // Column 20 is the first cell past a bar of ten cells from column 10, so this checks that the
    // bar is no wider.
    EXPECT_EQ(console.display().attribute(7, 20), 0x07);
}

// The bar is moved to field 2 first, so a mark of 3 or 4 must come from the letter and not from
// the bar's position.
TEST(BarMenu, HotKeysChooseTheirHandlerInEitherCase) {
    struct Case {
        std::uint16_t word;
        std::vector<int> calls;
        int beeps;
    };
    const Case cases[] = {
        {keystrokeForByte('c'), {3}, 0},
        {keystrokeForByte('C'), {3}, 0},
        {keystrokeForByte('d'), {4}, 0},
        {altKey('c'), {}, 1},  // Alt-C has no character
        {keystrokeForByte('x'), {}, 1},
    };
    for (const Case& c : cases) {
        SimConsole console;
        console.keys({keystroke::down, c.word, keystroke::escape});
        const MenuRun run = runTestMenu(console, nullptr, nullptr);
        EXPECT_EQ(run.calls, c.calls) << std::hex << c.word;
        EXPECT_EQ(console.beeps(), c.beeps) << std::hex << c.word;
    }
}

// No Escape is queued, so each run ends with keysExhausted and leaves the redrawn menu on the
// display for the checks.
TEST(BarMenu, KeysWithoutMeaningBlankTheDisplayBeepOnceAndRedrawOnField1) {
    for (const std::uint16_t word : {keystroke::end, keystroke::pageDown, keystroke::tab, keystroke::f5}) {
        SimConsole console;
        console.keys({keystroke::down, keystroke::down, word});
        const MenuRun run = runTestMenu(console, nullptr, nullptr);
        EXPECT_EQ(run.status, keysExhausted) << std::hex << word;
        EXPECT_TRUE(run.calls.empty()) << std::hex << word;
        ASSERT_EQ(console.beeps(), 1) << std::hex << word;
        // Number of frames shown by the time of the beep, so the frame just before it has this
        // index less one. The assertion on the next line keeps that subtraction from wrapping
        // below zero.
        const std::size_t shownBeforeBeep = console.beepFrames()[0];
        ASSERT_GT(shownBeforeBeep, 0u);
        EXPECT_TRUE(blank(console.frames()[shownBeforeBeep - 1])) << std::hex << word;
        EXPECT_EQ(barField(console.display()), 1) << std::hex << word;
        EXPECT_EQ(console.display().text(9, 11, 7), "Charlie");
    }
}

// F1 alone calls the first help routine; with Alt, Shift or Ctrl it calls the second. The closing
// 1 in each list comes from Enter and shows that the bar went back from field 3 to field 1.
TEST(BarMenu, HelpKeysCallTheirRoutineOrBeepWhenItIsMissing) {
    struct Case {
        std::uint16_t word;
        bool withHelp;
        std::vector<int> calls;
        int beeps;
    };
    const Case cases[] = {
        {keystroke::f1, true, {firstHelpMark, 1}, 0},
        {keystroke::altF1, true, {secondHelpMark, 1}, 0},
        {keystroke::shiftF1, true, {secondHelpMark, 1}, 0},
        {keystroke::ctrlF1, true, {secondHelpMark, 1}, 0},
        {keystroke::f1, false, {1}, 1},
        {keystroke::ctrlF1, false, {1}, 1},
        {keystroke::altF1, false, {1}, 1},
    };
    for (const Case& c : cases) {
        SimConsole console;
        // The bar stands on field 3 before the help key; Enter afterwards
        // shows where the redrawn menu put it.
        console.keys({keystroke::down, keystroke::down, c.word, keystroke::enter, keystroke::escape});
        const MenuRun run = c.withHelp ? runTestMenu(console, record<secondHelpMark>, record<firstHelpMark>)
                                       : runTestMenu(console, nullptr, nullptr);
        EXPECT_EQ(run.calls, c.calls) << std::hex << c.word << " help " << c.withHelp;
        EXPECT_EQ(console.beeps(), c.beeps) << std::hex << c.word << " help " << c.withHelp;
    }
}

// F5 has no meaning here, so it causes a second pass, while Down only moves the bar within that
// pass. Two passes give two marks, and the bar ends on field 2.
TEST(BarMenu, EachPassRedrawsCallsTheAfterDrawRoutineAndPlacesTheCursor) {
    SimConsole console;
    console.keys({keystroke::f5, keystroke::down});
    // This test calls runBarMenu itself to choose the cursor position, so it must also empty the
    // shared list.
    calls.clear();
    runProgram(console, [] {
        detectDisplay();
        runBarMenu(3, 40, testScreenItems, testFields, testHandlers, testKeys, 4, nullptr, nullptr,
                   record<afterDrawMark>);
    });
    EXPECT_EQ(calls, (std::vector<int>{afterDrawMark, afterDrawMark}));
    EXPECT_EQ(console.display().cursorRow, 3);
    EXPECT_EQ(console.display().cursorColumn, 40);
    EXPECT_EQ(lastBarField(console), 2);
}

TEST(BarMenu, EscReturnsAndF10EndsWithStatus99OnABlankDisplay) {
    SimConsole escaped;
    escaped.keys({keystroke::down, keystroke::escape});
    EXPECT_EQ(runTestMenu(escaped, nullptr, nullptr).status, returnedNormally);
    EXPECT_TRUE(blank(escaped.display()));

    SimConsole ended;
    // Enter is queued behind F10 to show that nothing more is read: one key is left over and no
    // handler has run.
    ended.keys({keystroke::down, keystroke::f10, keystroke::enter});
    const MenuRun run = runTestMenu(ended, nullptr, nullptr);
    EXPECT_EQ(run.status, 99);
    EXPECT_TRUE(run.calls.empty());
    EXPECT_EQ(ended.keysLeft(), 1u);
    EXPECT_TRUE(blank(ended.display()));
    EXPECT_EQ(ended.display().cursorRow, 0);
    EXPECT_EQ(ended.display().cursorColumn, 0);
    EXPECT_EQ(ended.finishStatus(), 99);
    EXPECT_EQ(ended.transcript(), "");
}

}  // namespace
}  // namespace tallix
