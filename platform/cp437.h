// Code page 437: the character set of the display cells. Texts inside the
// program are UTF-8 (file names come from the host that way); each character
// of a text takes one cell, as its code page 437 byte where it has one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tallix {

// The Unicode code point drawn for a cell byte (0x00 draws as a blank).
char32_t cp437ToUnicode(std::uint8_t cell);

// The cell byte for a code point: its code page 437 byte, or '?' when it has
// none. Code points below 0x80 are their own cell byte.
std::uint8_t unicodeToCp437(char32_t codePoint);

// Splits UTF-8 `text` into characters, one per cell. A byte that does not
// start a valid UTF-8 sequence is a character of its own.
std::vector<std::string_view> splitCharacters(std::string_view text);

// The cell byte of one character as splitCharacters gives it.
std::uint8_t cellOfCharacter(std::string_view character);

// The cell bytes of a whole text, one per character.
std::string textToCells(std::string_view text);

// The number of characters (cells) of a text.
std::size_t characterCount(std::string_view text);

// UTF-8 for one cell's glyph.
std::string cellToUtf8(std::uint8_t cell);

// UTF-8 for one code point.
std::string codePointToUtf8(char32_t codePoint);

// One character of a host name as the display shows it.
struct NameCharacter {
    std::string_view text;  // its bytes in the name
    std::uint8_t cell;      // the byte each of its cells holds: code page 437, '?' where that lacks it
    char32_t drawn;         // drawn instead of the cells' bytes (the side character), or noSideCharacter
    int cells;              // 1, or 2 for a wide character
};

// The characters of `name` as the display shows them: a character code page
// 437 has is its byte; one it lacks is '?' drawn as itself, in one cell or
// two (wide), where it is a character that shows (not a control, a
// combining or zero-width mark, a bidirectional control or one unknown).
std::vector<NameCharacter> nameCharacters(std::string_view name);

// The cells `name` takes on the display.
std::size_t nameCells(std::string_view name);

// The cells a side character takes as nameCharacters gives it: 1 or 2; 0
// for a character that is never drawn from the side.
int sideCharacterCells(char32_t character);

// One piece of a display row as a console draws it: the cell at `column`,
// and the cell after it too for a wide character.
struct DrawnCell {
    int column;
    int cells;       // 1, or 2 for a wide character
    char32_t drawn;  // the side character, or noSideCharacter: the cell's code page 437 glyph
};

// Row `row` of the display as pieces from column 0 to 79: a side character
// is drawn where it is whole (a wide one with its second cell beside it on
// the row); any other cell shows its byte.
std::vector<DrawnCell> drawnRow(const SideCharacters& side, int row);

}  // namespace tallix
