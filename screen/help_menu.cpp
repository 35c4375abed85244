// The two help screens of the action menu.
#include <iterator>

#include "platform/platform.h"
#include "screen/help.h"
#include "screen/keyboard.h"
#include "shell/shell.h"

namespace tallix {

namespace {
constexpr std::uint8_t N = attrNormal;
constexpr std::uint8_t B = attrBright;
}  // namespace

// The box frame both screens share. A piece that runs past column 79 goes on
// at column 0 of the next row, so one piece can draw several rows of it.
#define HELP_RULE "══════════════════════════════════════════════════════════════════════════════"
#define HELP_TOP "╔" HELP_RULE "╗"
#define HELP_SIDES "║                                                                              ║"
#define HELP_BOTTOM "╚" HELP_RULE "╝"
#define HELP_TWO_ROWS(r) {r, 0, N, N, HELP_SIDES HELP_SIDES}
#define HELP_ONE_ROW(r) {r, 0, N, N, HELP_SIDES}

const ScreenItem menuHelpItems[] = {
    {0, 0, N, N, HELP_TOP HELP_SIDES},
    HELP_TWO_ROWS(2), HELP_TWO_ROWS(4), HELP_TWO_ROWS(6), HELP_TWO_ROWS(8), HELP_TWO_ROWS(10), HELP_TWO_ROWS(12),
    HELP_TWO_ROWS(14), HELP_TWO_ROWS(16), HELP_TWO_ROWS(18), HELP_TWO_ROWS(20), HELP_TWO_ROWS(22),
    {24, 0, N, N, HELP_BOTTOM},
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
static_assert(std::size(menuHelpItems) == 34);
const ScreenTable menuHelpScreen{menuHelpItems};

const ScreenItem commandLineHelpItems[] = {
    {0, 0, N, N, HELP_TOP HELP_SIDES},
    HELP_ONE_ROW(2), HELP_ONE_ROW(3), HELP_ONE_ROW(4), HELP_ONE_ROW(5), HELP_ONE_ROW(6), HELP_ONE_ROW(7),
    HELP_ONE_ROW(8), HELP_ONE_ROW(9), HELP_ONE_ROW(10), HELP_ONE_ROW(11), HELP_ONE_ROW(12), HELP_ONE_ROW(13),
    HELP_ONE_ROW(14), HELP_ONE_ROW(15), HELP_ONE_ROW(16), HELP_ONE_ROW(17), HELP_ONE_ROW(18), HELP_ONE_ROW(19),
    HELP_ONE_ROW(20), HELP_ONE_ROW(21), HELP_ONE_ROW(22),
    {23, 0, N, N, HELP_SIDES HELP_BOTTOM},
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
static_assert(std::size(commandLineHelpItems) == 41);
const ScreenTable commandLineHelpScreen{commandLineHelpItems};

#undef HELP_ONE_ROW
#undef HELP_TWO_ROWS
#undef HELP_BOTTOM
#undef HELP_SIDES
#undef HELP_TOP
#undef HELP_RULE

void showMenuHelp() {
    drawScreenTable(menuHelpScreen);
    parkCursor();
    readKey();
}

void showCommandLineHelp() {
    fillScreen(mainScreen, ' ', attrNormal, attrNormal);
    drawScreenTable(commandLineHelpScreen);
    parkCursor();
    readKey();
}

}  // namespace tallix
