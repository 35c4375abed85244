#include "shell/action_menu.h"

#include <array>
#include <iterator>

#include "actions/actions.h"
#include "screen/frame.h"
#include "screen/help.h"
#include "state/state.h"

namespace tallix {

using namespace frame;

namespace {
// One side of the box at `row`: column 0 or 79.
constexpr ScreenItem sideAt(std::uint8_t row, std::uint8_t column) { return {row, column, N, N, side}; }
}  // namespace

// The rows without a text are drawn whole; a row that carries a text of the
// menu's body has its two border cells as pieces of their own.
constexpr ScreenItem actionMenuScreenItems[] = {
    {0, 0, N, N, top},
    sidesAt(1), sidesAt(2), sideAt(3, 0), sideAt(3, 79), sideAt(4, 0), sideAt(4, 79), sidesAt(5),
    {6, 0, N, N, divider},
    sidesAt(7), sideAt(8, 0), sideAt(8, 79), sidesAt(9), sideAt(10, 0), sideAt(10, 79), sidesAt(11),
    sideAt(12, 0), sideAt(12, 79), sidesAt(13), sideAt(14, 0), sideAt(14, 79), sidesAt(15), sidesAt(16),
    sidesAt(17), sideAt(18, 0), sideAt(18, 79), sidesAt(19),
    {20, 0, N, N, divider},
    sidesAt(21), sideAt(22, 0), sideAt(22, 79), sidesAt(23),
    {24, 0, N, N, bottom},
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

// Each field covers columns 7 to 68: one blank either side of the longest choice.
constexpr BarItem actionMenuFields[] = {
    {8, 7, R, R, 62}, {10, 7, R, R, 62}, {12, 7, R, R, 62}, {14, 7, R, R, 62}, {18, 7, R, R, 62},
};
static_assert(std::size(actionMenuFields) == 5);
const BarTable actionMenuItems{actionMenuFields};

// Field by field, the rows of the action table: the handler is the row's
// entry routine, the hot key its letter, so the menu offers the choices the
// command line does, by the same letters.
static_assert(std::size(actionMenuFields) == std::size(actionTable));
namespace {
constexpr auto actionHandlers = [] {
    std::array<MenuRoutine, std::size(actionTable)> handlers{};
    for (std::size_t i = 0; i < handlers.size(); ++i) handlers[i] = actionTable[i].entryRoutine;
    return handlers;
}();
constexpr auto actionKeys = [] {
    std::array<KeyCode, std::size(actionTable)> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<KeyCode>(actionTable[i].letter);
    return keys;
}();
}  // namespace

void runActionMenu() {
    runBarMenu(videoRows, 0, actionMenuScreen, actionMenuItems, actionHandlers.data(), actionKeys.data(),
               actionKeys.size(), showCommandLineHelp, showMenuHelp, nullptr);
}

}  // namespace tallix
