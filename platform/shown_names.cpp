// Host names on the display: which characters code page 437 lacks that are
// drawn as themselves from the side characters, and in how many cells.
#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include "platform/cp437.h"
#include "unicode_properties.h"
#include "utf8.h"

namespace tallix {
namespace {

// The widths come from the C library's UTF-8 tables, the ones curses lays
// out a line by, whatever locale the user runs in.
locale_t utf8Locale() {
    static const locale_t locale = [] {
        locale_t found = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (!found) found = ::newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
        return found;
    }();
    return locale;
}

// Marks that change the direction of what follows or of their neighbours
// (LRM, RLM, ALM) and the line and paragraph separators: a terminal may act
// on them, so they are never drawn.
constexpr bool movesText(char32_t c) {
    return c == 0x200E || c == 0x200F || c == 0x061C || c == 0x2028 || c == 0x2029;
}

}  // namespace

int sideCharacterCells(char32_t character) {
    // A character a terminal shows as nothing (a Hangul filler, a soft
    // hyphen, a joiner, a tag), which the C library may still give a width:
    // a name holding one would look like another.
    if (character == noSideCharacter || character >= wideCharacterTail || steersTerminal(character) ||
        movesText(character) || defaultIgnorable(character))
        return 0;
    const locale_t locale = utf8Locale();
    if (!locale) return 0;
    const locale_t previous = ::uselocale(locale);
    const int width = ::wcwidth(static_cast<wchar_t>(character));
    // Spaces other than the blank (an ideographic or an em space) draw as
    // blanks that look like one or two of it.
    const bool space = ::iswspace(static_cast<wint_t>(character)) != 0;
    ::uselocale(previous);
    if (space) return 0;
    // 0: combining and zero-width marks; -1: no printable character.
    return width == 1 || width == 2 ? width : 0;
}

std::vector<NameCharacter> nameCharacters(std::string_view name) {
    std::vector<NameCharacter> characters;
    for (const std::string_view text : splitCharacters(name)) {
        const std::uint8_t cell = cellOfCharacter(text);
        NameCharacter shown{text, cell, noSideCharacter, 1};
        const Utf8Character decoded = decodeUtf8(text);
        if (cell == '?' && decoded.status == Utf8Status::complete && decoded.codePoint != U'?') {
            if (const int cells = sideCharacterCells(decoded.codePoint)) {
                shown.drawn = decoded.codePoint;
                shown.cells = cells;
            }
        }
        characters.push_back(shown);
    }
    // Regional indicators show as a flag two by two; one left over would be
    // drawn as a letter by one terminal and as nothing by another.
    for (std::size_t i = 0; i < characters.size();) {
        if (characters[i].drawn == noSideCharacter || !regionalIndicator(characters[i].drawn)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < characters.size() && characters[end].drawn != noSideCharacter &&
               regionalIndicator(characters[end].drawn))
            ++end;
        if ((end - i) % 2 == 1) {
            characters[end - 1].drawn = noSideCharacter;
            characters[end - 1].cells = 1;
        }
        i = end;
    }
    return characters;
}

std::size_t nameCells(std::string_view name) {
    std::size_t cells = 0;
    for (const NameCharacter& character : nameCharacters(name)) cells += static_cast<std::size_t>(character.cells);
    return cells;
}

std::vector<DrawnCell> drawnRow(const SideCharacters& side, int row) {
    std::vector<DrawnCell> pieces;
    const auto at = [&](int column) { return side[static_cast<std::size_t>(row * videoColumns + column)]; };
    for (int column = 0; column < videoColumns;) {
        const char32_t drawn = at(column);
        const int cells = sideCharacterCells(drawn);
        const bool whole = cells == 1 || (cells == 2 && column + 1 < videoColumns && at(column + 1) == wideCharacterTail);
        if (whole) {
            pieces.push_back({column, cells, drawn});
            column += cells;
        } else {
            pieces.push_back({column, 1, noSideCharacter});
            ++column;
        }
    }
    return pieces;
}

}  // namespace tallix
