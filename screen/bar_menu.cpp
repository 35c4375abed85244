/*
 * Draws a table-driven menu, lets the user move a bar over its fields and calls the routine that
 * belongs to the key pressed. runHiliteBar consumes the movement keys and returns on the first
 * other key, with the field the bar stood on. runBarMenu then tries Esc, F10, the help keys, Enter
 * and the hot keys in that order. Each pass draws the screen anew and starts the bar on field 1,
 * so handlers may overwrite mainScreen.
 */
#include "screen/bar_menu.h"

#include "platform/names.h"
#include "platform/platform.h"

namespace tallix {

namespace {

enum class BarMove { next, previous, first };

struct BarKey {
    KeyCode key;
    BarMove move;
};

// The keys the bar handles itself; every other key leaves it.
constexpr BarKey barKeys[] = {
    {key::down, BarMove::next},   {key::right, BarMove::next},   {key::space, BarMove::next},
    {key::up, BarMove::previous}, {key::left, BarMove::previous}, {key::home, BarMove::first},
};

const BarKey* findBarKey(KeyCode pressed) {
    for (const BarKey& entry : barKeys)
        if (entry.key == pressed) return &entry;
    return nullptr;
}

// The character of a key, upper-cased; 0 for keys without one.
KeyCode hotKeyCandidate(KeyCode pressed) {
    return upperAscii(static_cast<KeyCode>(pressed & 0xFF));
}

}  // namespace

BarChoice runHiliteBar(BarTable bar) {
    const std::size_t n = bar.size();
    std::size_t index = 0;
    for (;;) {
        // Moving on from the last field wraps: with three fields, index 2 becomes 3 and then 0.
        // Moving back does not wrap.
        if (index == n) index = 0;
        const BarItem& field = bar[index];
        const std::uint8_t kept =
            setAttributeRun(mainScreen, field.row, field.column, field.monoAttribute, field.colorAttribute, field.width);
        flushScreen(mainScreen);
        const KeyCode pressed = readKeyCode();
        // Every cell of the field gets back the attribute its first cell had.
        setAttributeRun(mainScreen, field.row, field.column, kept, kept, field.width);
        const BarKey* handled = findBarKey(pressed);
        if (!handled) return {pressed, static_cast<int>(index) + 1};
        switch (handled->move) {
            case BarMove::next:
                ++index;
                break;
            case BarMove::previous:  // stays on field 1, without a beep
                if (index > 0) --index;
                break;
            case BarMove::first:
                index = 0;
                break;
        }
    }
}

void runBarMenu(int cursorRow, int cursorColumn, ScreenTable screen, BarTable bar, const MenuRoutine* handlers,
                const KeyCode* hotKeys, std::size_t handlerCount, MenuRoutine secondHelp, MenuRoutine firstHelp,
                MenuRoutine afterDraw) {
    for (;;) {
        drawScreenTable(screen);
        if (afterDraw) afterDraw();
        setCursor(cursorRow, cursorColumn, 0);
        const BarChoice choice = runHiliteBar(bar);
        // The display stays blank while the key is acted on.
        clearDisplay();

        const KeyCode pressed = choice.key;
        if (pressed == key::escape) return;
        if (pressed == key::f10) exitProgram(99);
        // With a null help routine its keys are not swallowed but go on to the hot-key search
        // below.
        if ((pressed == key::altF1 || pressed == key::shiftF1 || pressed == key::ctrlF1) && secondHelp) {
            secondHelp();
            continue;
        }
        if (pressed == key::f1 && firstHelp) {
            firstHelp();
            continue;
        }
        if (pressed == key::enter) {
            // Enter uses the field's place in the bar table as the handler index, so both tables
            // must keep the same order.
            handlers[choice.itemNumber - 1]();
            continue;
        }
        // The candidate is upper-cased but the table is not, so a letter in hotKeys has to be
        // upper-case to match: m and M both find M.
        const KeyCode candidate = hotKeyCandidate(pressed);
        std::size_t entry = 0;
        while (entry < handlerCount && hotKeys[entry] != candidate) ++entry;
        if (entry < handlerCount) {
            handlers[entry]();
        } else {
            beep();
        }
    }
}

}  // namespace tallix
