/*
 * Runs the field help screen on a simulated console and checks the text, border, attributes and
 * cursor it leaves on the display. A recognisable main screen is set up first and compared
 * afterwards, because the help must be drawn without touching it. The whole check runs once per
 * equipment word, and both must give the same picture.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/cp437.h"
#include "screen/frame.h"
#include "screen/help.h"
#include "screen/screen.h"
#include "tests/screen_pictures.h"
#include "tests/test_support.h"

namespace tallix {
namespace {

using test::runProgram;

using test::boxRow;
using test::repeated;

TEST(FieldHelp, ScreenLayoutOnBothDisplaysLeavesMainScreenAlone) {
    for (const std::uint16_t equipment : {0x0020, 0x0030}) {
        SCOPED_TRACE(equipment);
        SimConsole console(equipment);
        // Two keys are queued so that the one left over proves the help reads no more than it
        // needs.
        console.keys({keystroke::f3, keystrokeForByte('x')});
        ScreenBuffer before;
        const int status = runProgram(console, [&] {
            detectDisplay();
            fillScreen(mainScreen, 'm', 0x70, 0x70);
            before = mainScreen;
            showFieldHelp();
            EXPECT_EQ(mainScreen.bytes, before.bytes);
        });
        EXPECT_EQ(status, returnedNormally);
        EXPECT_EQ(console.keysLeft(), 1u);  // one key, whatever it is

        const Frame& shown = console.display();
        // Row 25 lies just below the last row, 24, so the cursor is out of sight.
        EXPECT_EQ(shown.cursorRow, 25);
        EXPECT_EQ(shown.cursorColumn, 0);
        EXPECT_EQ(shown.text(0), "╔" + repeated("═", 78) + "╗");
        EXPECT_EQ(shown.text(24), "╚" + repeated("═", 78) + "╝");
        const int noticeLength = static_cast<int>(characterCount(headingNotice));
        // The notice starts at column 18: one border cell plus the 17 cells of the spaced title.
        // It must end by column 53, or the padding count below would go negative and turn huge as
        // a size_t.
        ASSERT_LE(18 + noticeLength, 53);
        const std::string heading = "   T A L L I X   " + std::string(headingNotice) +
                                    std::string(static_cast<std::size_t>(53 - 18 - noticeLength), ' ') +
                                    "PRESS ANY KEY TO RETURN";
        EXPECT_EQ(shown.text(1), boxRow(heading));
        for (int row = 1; row < 24; ++row) {
            EXPECT_EQ(shown.character(row, 0), 0xBA) << row;
            EXPECT_EQ(shown.character(row, 79), 0xBA) << row;
        }
        for (const int gap : {2, 6, 9, 13, 23}) EXPECT_EQ(shown.text(gap), boxRow("")) << gap;
        EXPECT_EQ(shown.text(3), boxRow("   You are being asked to enter either a source path and file specifier, or"));
        EXPECT_EQ(shown.text(7), boxRow("   SOURCE >  B:*.*   or   C:\\files\\*.txt   or   myprog.*"));
        EXPECT_EQ(shown.text(8), boxRow("   TARGET >  B:      or   C:\\files         or   A:\\basic\\progs"));
        EXPECT_EQ(shown.text(12), boxRow("   string.  No default TARGET specifier is assumed."));
        EXPECT_EQ(shown.text(22), boxRow("   from TALLIX.  Press the RETURN key when finished with your entry."));
        for (int row = 0; row < 25; ++row) {
            for (int column = 0; column < 80; ++column) {
                // The bright spans hold text only: the 11 cells of the title from column 4, the
                // notice, and the 23 cells of the key prompt, 53 + 23 = 76.
                const bool bright = row == 1 && ((column >= 4 && column < 15) ||
                                                 (column >= 18 && column < 18 + noticeLength) ||
                                                 (column >= 53 && column < 76));
                EXPECT_EQ(shown.attribute(row, column), bright ? 0x0F : 0x07) << row << "," << column;
            }
        }
    }
}

}  // namespace
}  // namespace tallix
