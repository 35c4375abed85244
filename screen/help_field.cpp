// The field-entry help screen behind F1 in the source and target fields.
#include <iterator>

#include "platform/platform.h"
#include "screen/frame.h"
#include "screen/help.h"
#include "screen/keyboard.h"

namespace tallix {
namespace {

using namespace frame;

// The order matters: the box comes first because its side rows carry blanks from edge to edge,
// which would wipe any text drawn before them. The sides are split into seven items that together
// cover rows 1 to 23: 2, 4, 3, 4, 3, 3 and 4 rows.
constexpr ScreenItem fieldHelpItems[] = {
    {0, 0, N, N, top},
    sidesAt<2>(1),
    sidesAt<4>(3),
    sidesAt<3>(7),
    sidesAt<4>(10),
    sidesAt<3>(14),
    sidesAt<3>(17),
    sidesAt<4>(20),
    {24, 0, N, N, bottom},
    {1, 4, B, B, "T A L L I X"},
    {1, 18, B, B, headingNotice},
    {1, 53, B, B, "PRESS ANY KEY TO RETURN"},
    {3, 4, N, N, "You are being asked to enter either a source path and file specifier, or"},
    {4, 4, N, N, "a target path.  TALLIX allows the use of full path names for these"},
    {5, 4, N, N, "entries.  Following are examples of allowable entries:"},
    {7, 4, N, N, "SOURCE >"},
    {7, 14, N, N, "B:*.*"},
    {7, 22, N, N, "or"},
    {7, 27, N, N, "C:\\files\\*.txt"},
    {7, 44, N, N, "or"},
    {7, 49, N, N, "myprog.*"},
    {8, 4, N, N, "TARGET >"},
    {8, 14, N, N, "B:"},
    {8, 22, N, N, "or"},
    {8, 27, N, N, "C:\\files"},
    {8, 44, N, N, "or"},
    {8, 49, N, N, "A:\\basic\\progs"},
    {10, 4, N, N, "If you have not entered a SOURCE specifier in the command line, TALLIX"},
    {11, 4, N, N, "will use the current default directory, and *.* as the default SOURCE"},
    {12, 4, N, N, "string.  No default TARGET specifier is assumed."},
    {14, 4, N, N, "If the cursor is in the first position of the entry field, you may press"},
    {15, 4, N, N, "the F2 key to get into an EDIT mode.  In this mode, you can move around"},
    {16, 4, N, N, "in the string with the cursor keys, and overwrite as needed.  Also, you"},
    {17, 4, N, N, "can use the INS and DEL keys to manipulate the string.  If you do not"},
    {18, 4, N, N, "use the F2 EDIT mode, then you can make a simple entry, and the only"},
    {19, 4, N, N, "editing available is the backspace key.  If you made a mistake in a"},
    {20, 4, N, N, "previous field, the LEFT ARROW key will take you back up, and allow you"},
    {21, 4, N, N, "to fix your mistakes.  At any time, the ESC key will allow you to exit"},
    {22, 4, N, N, "from TALLIX.  Press the RETURN key when finished with your entry."},
};
// Adding or removing an item fails to compile until this number is changed; help.h states the same
// count.
static_assert(std::size(fieldHelpItems) == 39);

}  // namespace

const ScreenTable fieldHelpScreen{fieldHelpItems};

// Draws into popupScreen, so mainScreen keeps the field being edited. It returns with the help
// still on the display and the cursor parked; showHelp of the field editor flushes mainScreen and
// puts the cursor back.
void showFieldHelp() {
    fillScreen(popupScreen, ' ', attrNormal, attrNormal);
    for (const auto& item : fieldHelpScreen)
        putText(popupScreen, item.row, item.column, colorDisplay ? item.colorAttribute : item.monoAttribute,
                item.text);
    flushScreen(popupScreen);
    parkCursor();
    // The key only ends the wait; its value is dropped and does not reach the field.
    readKey();
}

}  // namespace tallix
