#include "shell/action_menu.h"

#include <iterator>

#include "actions/actions.h"
#include "screen/help.h"
#include "shell/shell.h"

namespace tallix {

namespace {
constexpr std::uint8_t N = attrNormal;
constexpr std::uint8_t R = attrReverse;
}  // namespace

#define MENU_SIDES "║                                                                              ║"
#define MENU_RULE "══════════════════════════════════════════════════════════════════════════════"
#define MENU_BLANK_ROW(r) {r, 0, N, N, MENU_SIDES}
#define MENU_TEXT_ROW(r) {r, 0, N, N, "║"}, {r, 79, N, N, "║"}

// The rows without a text are drawn whole; a row that carries a text of the
// menu's body has its two border cells as pieces of their own.
const ScreenItem actionMenuScreenItems[] = {
    {0, 0, N, N, "╔" MENU_RULE "╗"},
    MENU_BLANK_ROW(1), MENU_BLANK_ROW(2), MENU_TEXT_ROW(3), MENU_TEXT_ROW(4), MENU_BLANK_ROW(5),
    {6, 0, N, N, "╠" MENU_RULE "╣"},
    MENU_BLANK_ROW(7), MENU_TEXT_ROW(8), MENU_BLANK_ROW(9), MENU_TEXT_ROW(10), MENU_BLANK_ROW(11),
    MENU_TEXT_ROW(12), MENU_BLANK_ROW(13), MENU_TEXT_ROW(14), MENU_BLANK_ROW(15), MENU_BLANK_ROW(16),
    MENU_BLANK_ROW(17), MENU_TEXT_ROW(18), MENU_BLANK_ROW(19),
    {20, 0, N, N, "╠" MENU_RULE "╣"},
    MENU_BLANK_ROW(21), MENU_TEXT_ROW(22), MENU_BLANK_ROW(23),
    {24, 0, N, N, "╚" MENU_RULE "╝"},
    {1, 4, N, N, "T A L L I X"},
    {1, 18, N, N, headingNotice},
    {3, 4, N, N, "Choose one of the following functions by using the cursor keys to move"},
    {4, 4, N, N, "the hi-lite bar over your selection, then pressing the RETURN key..."},
    {8, 8, N, N, "Copy the marked files to another directory or drive."},
    {10, 8, N, N, "Move the marked files to another directory or drive."},
    {12, 8, N, N, "Print the marked files."},
    {14, 8, N, N, "Delete the marked files."},
    {18, 8, N, N, "Exit from TALLIX without doing anything to the marked files."},
    {22, 4, N, N, "There are two HELP SCREENS available; press F1 or Alt-F1 to view them!"},
};
static_assert(std::size(actionMenuScreenItems) == 43);
const ScreenTable actionMenuScreen{actionMenuScreenItems};

#undef MENU_TEXT_ROW
#undef MENU_BLANK_ROW
#undef MENU_RULE
#undef MENU_SIDES

// Each field covers columns 7 to 68: one blank either side of the longest choice.
const BarItem actionMenuFields[5] = {
    {8, 7, R, R, 62}, {10, 7, R, R, 62}, {12, 7, R, R, 62}, {14, 7, R, R, 62}, {18, 7, R, R, 62},
};
const BarTable actionMenuItems{actionMenuFields};

const MenuRoutine actionHandlers[5] = {copyFiles, moveFiles, printFiles, deleteFiles, quitProgram};
// The same letters, in the same order, as the command line's action options.
const KeyCode actionKeys[5] = {'C', 'M', 'P', 'D', 'E'};

void runActionMenu() {
    runBarMenu(25, 0, actionMenuScreen, actionMenuItems, actionHandlers, actionKeys, 5, showCommandLineHelp,
               showMenuHelp, nullptr);
}

}  // namespace tallix
