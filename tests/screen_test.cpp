/*
 * Checks the routines that write text and attributes into a buffer of 25 rows by 80 columns and
 * those that show such a buffer. Tests of a local buffer call the routines directly; those that
 * need mainScreen, popupScreen or the display run inside runProgram and read the console's frames
 * afterwards. mainScreen keeps the composed picture while the display is blanked or covered, so a
 * later flush can bring it back.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "screen/screen.h"
#include "tests/test_support.h"

namespace tallix {
namespace {

using test::runProgram;

// A to J fill columns 70 to 79 and K to O go on in columns 0 to 4 of row 4. The cell behind them
// is still 0, as in a new buffer.
TEST(ScreenRoutines, TextWrapsPastColumn79IntoTheNextRow) {
    ScreenBuffer buffer;
    putText(buffer, 3, 70, 0x0F, "ABCDEFGHIJKLMNO");
    EXPECT_EQ(buffer.character(3, 70), 'A');
    EXPECT_EQ(buffer.character(3, 79), 'J');
    EXPECT_EQ(buffer.character(4, 0), 'K');
    EXPECT_EQ(buffer.character(4, 4), 'O');
    EXPECT_EQ(buffer.attribute(4, 4), 0x0F);
    EXPECT_EQ(buffer.character(4, 5), 0);
}

TEST(ScreenRoutines, TextPastTheLastCellIsDropped) {
    ScreenBuffer buffer;
    putText(buffer, 24, 78, 0x07, "XYZ");
    EXPECT_EQ(buffer.character(24, 79), 'Y');
}

// 80 characters fill the row, but 81 are cut to 79 and not to 80, so the last cell keeps its 'k'.
// The caller's own string is shortened, which is why its size is read back.
TEST(ScreenRoutines, StatusMessagesOf80And81Characters) {
    SimConsole console;
    runProgram(console, [] {
        std::string exact(80, 'E');
        showStatusMessage(exact);
        EXPECT_EQ(exact.size(), 80u);
        EXPECT_EQ(mainScreen.character(24, 79), 'E');

        fillScreen(mainScreen, ' ', 0x07, 0x07);
        mainScreen.character(24, 79) = 'k';
        std::string longer(81, 'L');
        showStatusMessage(longer);
        EXPECT_EQ(longer.size(), 79u);
        EXPECT_EQ(mainScreen.character(24, 78), 'L');
        EXPECT_EQ(mainScreen.character(24, 79), 'k');
        EXPECT_EQ(mainScreen.attribute(24, 0), 0x0F);
    });
    EXPECT_EQ(console.display().character(24, 79), 'k');
}

// A run of length 0 changes nothing and still returns the old attribute. A run of 15 from column 5
// ends at column 19.
TEST(ScreenRoutines, AttributeRunReturnsTheFirstCellsOldAttribute) {
    ScreenBuffer buffer;
    buffer.attribute(2, 5) = 0x07;
    EXPECT_EQ(setAttributeRun(buffer, 2, 5, 0x70, 0x70, 0), 0x07);
    EXPECT_EQ(buffer.attribute(2, 5), 0x07);
    EXPECT_EQ(setAttributeRun(buffer, 2, 5, 0x70, 0x70, 15), 0x07);
    EXPECT_EQ(buffer.attribute(2, 19), 0x70);
    EXPECT_EQ(buffer.attribute(2, 20), 0x00);
    EXPECT_EQ(setAttributeRun(buffer, 2, 5, 0x07, 0x07, 15), 0x70);
}

TEST(ScreenRoutines, LaterItemsOfATableWinWhereTheyOverlap) {
    // Static, so that the lambda below can use it without a capture.
    static const ScreenItem items[] = {{5, 10, 0x07, 0x07, "AAAAAA"}, {5, 12, 0x0F, 0x0F, "BB"}};
    SimConsole console;
    runProgram(console, [] { drawScreenTable(items); });
    EXPECT_EQ(console.display().text(5, 10, 6), "AABBAA");
    EXPECT_EQ(console.display().attribute(5, 12), 0x0F);
    EXPECT_EQ(console.display().attribute(0, 0), 0x07);
}

TEST(ScreenRoutines, PopupNeverTouchesMainScreenAndClearDisplayKeepsIt) {
    SimConsole console;
    runProgram(console, [] {
        fillScreen(mainScreen, ' ', 0x07, 0x07);
        putText(mainScreen, 2, 0, 0x70, "A.TXT");
        const ScreenBuffer before = mainScreen;
        fillScreen(popupScreen, ' ', 0x07, 0x07);
        putText(popupScreen, 10, 0, 0x07, "help");
        flushScreen(popupScreen);
        EXPECT_EQ(mainScreen.bytes, before.bytes);
        clearDisplay();
        EXPECT_EQ(mainScreen.bytes, before.bytes);
    });
    ASSERT_GE(console.frames().size(), 3u);
    const auto& frames = console.frames();
    EXPECT_EQ(frames[frames.size() - 1].text(0), std::string(80, ' '));  // blanked by clearDisplay
    EXPECT_EQ(frames.back().cursorRow, 0);
}

TEST(ScreenRoutines, FlushAfterClearDisplayShowsTheLastComposedScreen) {
    SimConsole console;
    runProgram(console, [] {
        fillScreen(mainScreen, ' ', 0x07, 0x07);
        putText(mainScreen, 8, 8, 0x07, "Copy");
        flushScreen(mainScreen);
        clearDisplay();
        flushScreen(mainScreen);
    });
    EXPECT_EQ(console.display().text(8, 8, 4), "Copy");
}

TEST(ScreenRoutines, EquipmentWordChoosesMemoryAndAttributes) {
    struct Case {
        std::uint16_t equipment;
        std::uint16_t segment;
        bool color;
    };
    for (const Case c : {Case{0x0030, monochromeSegment, false}, Case{0x0020, colorSegment, true},
                         Case{0x0000, colorSegment, false}}) {
        SimConsole console(c.equipment);
        runProgram(console, [&] {
            // This has to come first: fillScreen picks its first or second attribute by
            // colorDisplay, and flushScreen writes to the memory chosen here.
            detectDisplay();
            EXPECT_EQ(colorDisplay, c.color) << c.equipment;
            fillScreen(mainScreen, 'x', 0x0F, 0x1E);
            EXPECT_EQ(mainScreen.attribute(0, 0), c.color ? 0x1E : 0x0F);
            flushScreen(mainScreen);
            EXPECT_EQ(videoMemory(c.segment)[0], 'x') << c.equipment;
            const std::uint16_t other = c.segment == colorSegment ? monochromeSegment : colorSegment;
            EXPECT_EQ(videoMemory(other)[0], 0) << c.equipment;
        });
        EXPECT_EQ(console.display().character(0, 0), 'x');
    }
}

}  // namespace
}  // namespace tallix
