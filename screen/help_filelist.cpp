// The help screen of the file list.
#include <iterator>

#include "platform/platform.h"
#include "screen/frame.h"
#include "screen/help.h"

namespace tallix {

// A line's index is its screen row, so inserting a line moves all that follow, including the
// closing prompt on row 23. Blank rows are held by a single space, since the null entry ends the
// list.
const char* const fileListHelpLines[] = {
    bannerLine,
    " ",
    "Mark all of the files that you want to process by moving the marking bar",
    "over the file, then pressing any letter or number key.  A mark will be",
    "displayed by the file.  When you are done marking, press the RETURN key",
    "to choose your processing from the ACTION MENU.",
    " ",
    "The following are additional features:",
    " ",
    "   Esc will stop execution of TALLIX, and return to DOS.",
    "   F2 will show the amount of disk space used by the marked files.",
    "   F3 will sort the file list by file name; F4 will sort by extension.",
    " ",
    "   The CURSOR KEYS make the bar move in the expected directions, except when",
    "       the edges of the screen are encountered.",
    "   The HOME key moves the hi-lite bar to the first file.",
    "   The END key moves the hi-lite bar to the last file.",
    " ",
    "   Pressing the ASTRISK (*) marks all files; the EQUALS (=) unmarks all files.",
    " ",
    "   The SPACE BAR will unmark the file under the hi-lite bar.",
    "   Pressing any other key will MARK the file under the hi-lite bar.",
    " ",
    "Press any key to return to the files display...",
    nullptr,
};
// The 24 texts and the closing null.
static_assert(std::size(fileListHelpLines) == 25);

// Leaves mainScreen untouched and flushes it at the end, so the file list is back on the display
// without being redrawn.
void showFileListHelp() {
    fillScreen(popupScreen, ' ', attrNormal, attrNormal);
    for (int row = 0; fileListHelpLines[row]; ++row) putText(popupScreen, row, 0, attrNormal, fileListHelpLines[row]);
    setAttributeRun(popupScreen, 0, 0, attrBright, attrBright, videoColumns);
    // Row 23 is the last text, the prompt to press a key. This number has to follow if the list
    // grows or shrinks.
    setAttributeRun(popupScreen, 23, 0, attrBright, attrBright, videoColumns);
    flushScreen(popupScreen);
    readKey();
    flushScreen(mainScreen);
}

}  // namespace tallix
