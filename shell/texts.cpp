// The fixed screens of start-up.
#include "shell/screens.h"

#include <iterator>

#include "screen/frame.h"

namespace tallix {

using namespace frame;

// Holds the start-up screens as constant tables in which each entry names a row, a column and the
// text that stands there, and builds one ScreenTable from each. The framed tables list the frame
// first and the words after it, on cells that frame pieces may also cover: the F1 line of the
// title falls on the blank piece listed earlier for row 22. They have to be drawn from first entry
// to last, or the blanks would wipe out the words. Text at column 4 has room for 75 characters
// before the right border at column 79.
constexpr ScreenItem titleItems[] = {
    {0, 0, N, N, top},
    sidesAt(1), sidesAt(2), sidesAt(3), sidesAt(4),
    {5, 0, N, N, divider},
    sidesAt(6), sidesAt(7), sidesAt(8), sidesAt(9), sidesAt(10), sidesAt(11),
    sidesAt(12), sidesAt(13), sidesAt(14), sidesAt(15), sidesAt(16), sidesAt(17),
    {18, 0, N, N, "║                                     ╔════════════════════════════════════════╣"},
    {19, 0, N, N, "║            E N J O Y !              ║"},
    {20, 0, N, N, "║                                     ║"},
    {21, 0, N, N, "║                                     ║"},
    {22, 0, N, N, "║                                     ║"},
    {23, 0, N, N, "║                                     ║"},
    {19, 39, N, N, " TALLIX, the group file utility         ║"},
    {20, 39, N, N, " (c) 2026 the TALLIX team               ║"},
    {21, 39, N, N, " Free to use, to copy and to share.     ║"},
    {22, 39, N, N, " Reports and wishes are welcome through ║"},
    {23, 39, N, N, " the issue tracker of the TALLIX team.  ║"},
    {24, 0, N, N, "╚═════════════════════════════════════╩════════════════════════════════════════╝"},
    {1, 4, B, B, "T A L L I X"},
    {3, 4, B, B, "Swap your disks as needed, then press any key to continue with TALLIX!"},
    {7, 4, N, N, "TALLIX works on groups of files instead of one file at a time.  Name a"},
    {8, 4, N, N, "source such as *.TXT or C:\\FILES\\*.*, mark the files you want in the list"},
    {9, 4, N, N, "with the hi-lite bar, and TALLIX copies, moves, deletes or prints every"},
    {10, 4, N, N, "marked file in one run.  A copy is byte for byte and keeps the date of"},
    {11, 4, N, N, "its original.  Nothing is changed before you press RETURN on the list,"},
    {12, 4, N, N, "and a move or a delete asks you once more before it begins.  Any key"},
    {13, 4, N, N, "pressed while TALLIX works stops the run."},
    {15, 4, N, N, "When using TALLIX, pressing the F1 key will display a HELP SCREEN without"},
    {16, 4, N, N, "disturbing your session.  Press any key to return to the regular display"},
    {17, 4, N, N, "screen."},
    {22, 4, B, B, "Press F1 for CATALOG information."},
};
// Stops the build when an entry is added or dropped without this number being changed too. The 43
// are 18 frame rows from 0 to 17, 12 pieces of the lower frame and 13 lines of words. The lower
// frame is cut at column 38: a left piece ends there and its partner starts at 39, so their widths
// have to change together.
static_assert(std::size(titleItems) == 43);
// A const object at namespace scope stays local to its file unless an extern declaration came
// first, so other files can link to this table only if an included header declares it so.
const ScreenTable titleScreen{titleItems};

// This screen has no border. Its indents follow the labels: "Where:" with its blanks takes 9
// characters, so the continued lines start at 4 + 9 = 13. A doubled backslash counts as one
// column.
constexpr ScreenItem usageItems[] = {
    {0, 4, N, N, bannerLine},
    {2, 4, N, N, "This program is used to perform any of several actions on a group"},
    {3, 4, N, N, "of files that you specify.  TALLIX displays those files, lets you mark"},
    {4, 4, N, N, "those you want to work with, then performs the action you request."},
    {6, 4, N, N, "Usage:   tallix [input filespec] [output filespec] [/action]"},
    {8, 4, N, N, "Where:   [input filespec] is an optional input path/file specifier,"},
    {9, 13, N, N, "[output filespec] in an optional output path specifier, and"},
    {10, 13, N, N, "[\\action] optionally specifies the task to perform:"},
    {11, 17, N, N, "/C  =  COPY marked files to another directory or drive"},
    {12, 17, N, N, "/M  =  MOVE marked files to another directory or drive"},
    {13, 17, N, N, "/D  =  DELETE marked files"},
    {14, 17, N, N, "/P  =  PRINT marked files"},
    {16, 4, N, N, "Example: tallix a:*.* b:\\backup /c"},
    {18, 4, N, N, "This example would display all of the files in the default directory"},
    {19, 4, N, N, "of the A: drive, let you mark those you are interested in, then"},
    {20, 4, N, N, "copy those files into the b:\\backup directory.                    "},
};
static_assert(std::size(usageItems) == 16);
const ScreenTable usageScreen{usageItems};

// Action names stand at column 8 and their descriptions at 18, with the first description line on
// the row of its name. The page length, the printer variable and the drive variables are plain
// words here, so a change to them in the program has to be repeated by hand.
constexpr ScreenItem catalogueItems[] = {
    {0, 0, N, N, top},
    sidesAt(1), sidesAt(2), sidesAt(3), sidesAt(4), sidesAt(5), sidesAt(6),
    sidesAt(7), sidesAt(8), sidesAt(9), sidesAt(10), sidesAt(11), sidesAt(12),
    sidesAt(13), sidesAt(14), sidesAt(15), sidesAt(16), sidesAt(17), sidesAt(18),
    sidesAt(19), sidesAt(20), sidesAt(21), sidesAt(22), sidesAt(23),
    {24, 0, N, N, bottom},
    {1, 4, B, B, "T A L L I X"},
    {1, 18, B, B, "CATALOG"},
    {3, 4, N, N, "TALLIX is one program with four actions, each run over the files you mark:"},
    {5, 8, B, B, "COPY"},
    {5, 18, N, N, "copies the marked files to another directory or drive, byte"},
    {6, 18, N, N, "for byte, each with the date of its original."},
    {8, 8, B, B, "MOVE"},
    {8, 18, N, N, "copies the marked files, then deletes each original once its"},
    {9, 18, N, N, "copy is complete."},
    {11, 8, B, B, "DELETE"},
    {11, 18, N, N, "deletes the marked files after one question."},
    {13, 8, B, B, "PRINT"},
    {13, 18, N, N, "prints the marked files in pages of 66 lines, each page"},
    {14, 18, N, N, "headed by the file's name and the date."},
    {16, 4, N, N, "New versions, reports and wishes: the issue tracker of the TALLIX team."},
    {18, 4, N, N, "The printer is the one named by TALLIX_PRINTER, else the system's lp."},
    {19, 4, N, N, "Drive C: is the root of this system; TALLIX_DRIVE_A to TALLIX_DRIVE_Z"},
    {20, 4, N, N, "name directories that serve as further drives."},
    {23, 4, B, B, "Press any key to return..."},
};
const ScreenTable catalogueScreen{catalogueItems};

}  // namespace tallix
