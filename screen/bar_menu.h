// The generic bar menu: a fixed screen with a hi-lite bar over a set of
// fields, hot keys, help keys, Esc and F10, all given to it as tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "screen/keyboard.h"
#include "screen/screen.h"

namespace tallix {

// One field that the bar can stand on.
struct BarItem {
    std::uint8_t row;
    std::uint8_t column;
    std::uint8_t monoAttribute;
    std::uint8_t colorAttribute;
    std::uint8_t width;
};

// A constant array of fields with its number of fields; the bar moves through
// them in table order, whatever their places on the screen.
using BarTable = std::span<const BarItem>;

// A menu's handler, help or after-draw routine.
using MenuRoutine = void (*)();

// The key that left the bar and the field (1 to n) the bar stood on then.
struct BarChoice {
    KeyCode key;
    int itemNumber;
};

// Moves the bar over the fields of `bar` (at least one), starting on field 1,
// until a key it does not handle; leaves the bar removed from mainScreen
// without flushing that change.
BarChoice runHiliteBar(BarTable bar);

// Draws the menu and acts on the key that leaves the bar, pass after pass,
// until Esc; F10 ends the program with status 99. `handlers` and `hotKeys`
// hold `handlerCount` entries each, a handler for every field of `bar`; the
// help and after-draw routines may be null.
void runBarMenu(int cursorRow, int cursorColumn, ScreenTable screen, BarTable bar, const MenuRoutine* handlers,
                const KeyCode* hotKeys, std::size_t handlerCount, MenuRoutine secondHelp, MenuRoutine firstHelp,
                MenuRoutine afterDraw);

}  // namespace tallix
