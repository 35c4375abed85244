// The two help screens of the action menu.
#include <iterator>

#include "platform/platform.h"
#include "screen/frame.h"
#include "screen/help.h"
#include "screen/keyboard.h"

namespace tallix {

using namespace frame;

namespace {
// Both screens draw the box's top with its first row of sides as one item;
// the command-line help draws its last row of sides with the bottom.
constexpr auto topAndSides = joined(top, sides<1>);
// Drawn from row 23, its 160 cells fill rows 23 and 24 up to the last cell of the screen. The
// pieces stand at namespace scope because a table item keeps only a pointer to its text.
constexpr auto sidesAndBottom = joined(sides<1>, bottom);
}  // namespace

// Items are drawn in table order, and a sides item writes the 78 blanks between its edges too, so
// the box comes first and the texts after it; the other way round the box would wipe them. The top
// item covers rows 0 and 1, the eleven two-row items rows 2 to 23, and the bottom row 24.
constexpr ScreenItem menuHelpItems[] = {
    {0, 0, N, N, topAndSides},
    sidesAt<2>(2), sidesAt<2>(4), sidesAt<2>(6), sidesAt<2>(8), sidesAt<2>(10), sidesAt<2>(12),
    sidesAt<2>(14), sidesAt<2>(16), sidesAt<2>(18), sidesAt<2>(20), sidesAt<2>(22),
    {24, 0, N, N, bottom},
    {1, 4, B, B, "T A L L I X"},
    {1, 18, B, B, headingNotice},
    {1, 53, B, B, "PRESS ANY KEY TO RETURN"},
    {3, 4, N, N, "TALLIX processes groups of files instead of one file at a time: it can"},
    {4, 4, N, N, "copy or move a bunch of files from one directory or drive to another,"},
    {5, 4, N, N, "print them, or delete them, all in one run.  Which of these ACTION"},
    {6, 4, N, N, "OPTIONS is carried out is chosen with the selection bar of"},
    {7, 4, N, N, "the ACTION MENU.  Use the cursor keys to move the selection bar over the"},
    {8, 4, N, N, "action you want, then press the RETURN key."},
    {10, 4, N, N, "Once an action is chosen, TALLIX asks for whatever it still needs, like"},
    {11, 4, N, N, "the names of the source and target directories, and then presents the"},
    {12, 4, N, N, "list of the files found in the source directory.  Mark the files you"},
    {13, 4, N, N, "want by moving the selection bar over a file and pressing any letter"},
    {14, 4, N, N, "key; a mark appears beside each file you choose.  Marking is explained"},
    {15, 4, N, N, "more fully on the help screen of the file list: press F1 while the"},
    {16, 4, N, N, "list is on the screen."},
    {18, 4, N, N, "For more experienced users, you can skip around the menu and task-specific"},
    {19, 4, N, N, "questions by entering parameters when invoking TALLIX.  Examples of"},
    {20, 4, N, N, "the command line parameters are found by pressing Ctrl-F1 at the ACTION"},
    {21, 4, N, N, "MENU.  Also, you may change disks after the program has been loaded, so"},
    {22, 4, N, N, "TALLIX doesn't have to be resident on your working disks!"},
};
// Holds the array to the count given in help.h: 13 items for the box, 3 for the heading and 18
// lines of text.
static_assert(std::size(menuHelpItems) == 34);
// The span owns nothing; it points at the static array above. A const at namespace scope would be
// local to this file without the extern declaration in help.h.
const ScreenTable menuHelpScreen{menuHelpItems};

// The last text shares row 23 with sidesAndBottom and so must stay after that item. A text at
// column 4 has 75 cells before it would overwrite the right edge at column 79.
constexpr ScreenItem commandLineHelpItems[] = {
    {0, 0, N, N, topAndSides},
    sidesAt(2), sidesAt(3), sidesAt(4), sidesAt(5), sidesAt(6), sidesAt(7),
    sidesAt(8), sidesAt(9), sidesAt(10), sidesAt(11), sidesAt(12), sidesAt(13),
    sidesAt(14), sidesAt(15), sidesAt(16), sidesAt(17), sidesAt(18), sidesAt(19),
    sidesAt(20), sidesAt(21), sidesAt(22),
    {23, 0, N, N, sidesAndBottom},
    {1, 4, N, N, "T A L L I X"},
    {1, 18, N, N, headingNotice},
    {1, 53, N, N, "PRESS ANY KEY TO RETURN"},
    {3, 4, N, N, "TALLIX can be invoked using these command line parameters:"},
    {5, 8, N, N, "tallix [source path/file spec] [target path] [/action]"},
    {7, 8, N, N, "where allowable actions are: /c to Copy, /d to Delete, /m to Move,"},
    {8, 8, N, N, "and /p to Print the files you specify."},
    {10, 4, N, N, "Examples:"},
    {10, 16, N, N, "tallix a:*.* b: /m"},
    {12, 4, N, N, "This would bring up the list of all files in the current default"},
    {13, 4, N, N, "directory on the A: drive, let you mark those you're interested in, then"},
    {14, 4, N, N, "move those files to the current default directory on the B: drive."},
    {16, 16, N, N, "tallix b:\\c-code\\*.c c:\\c-code\\backup /c"},
    {18, 4, N, N, "This would bring up the list of all files in the c-code directory on the"},
    {19, 4, N, N, "B: drive, let you mark files, and copy them to the c:\\c-code\\backup"},
    {20, 4, N, N, "directory."},
    {22, 4, N, N, "If you leave out any of the possible command line arguments, TALLIX will"},
    {23, 4, N, N, "prompt you for their entry when needed."},
};
// 23 items for the box, 3 for the heading and 15 texts.
static_assert(std::size(commandLineHelpItems) == 41);
const ScreenTable commandLineHelpScreen{commandLineHelpItems};

// The help overwrites mainScreen and does not put the old contents back, so a caller that wants
// its own screen again must redraw it.
void showMenuHelp() {
    drawScreenTable(menuHelpScreen);
    parkCursor();
    // Whatever key comes, Esc included, ends the help; its code is dropped.
    readKey();
}

void showCommandLineHelp() {
    fillScreen(mainScreen, ' ', attrNormal, attrNormal);
    drawScreenTable(commandLineHelpScreen);
    parkCursor();
    readKey();
}

}  // namespace tallix
