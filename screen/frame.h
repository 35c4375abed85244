// What the fixed screens share: the program's banner and heading notice, the
// double-line box around a full screen, and short names for the attributes of
// table items, so that a table reads as the screen it draws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "screen/screen.h"

namespace tallix {

// The banner line at row 0 of the working screens: TALLIX and the maker's notice.
inline constexpr const char* bannerLine = "TALLIX  -  the group file utility  -  (c) 2026 the TALLIX team";
// The maker's notice of the help screens' headings (column 18, before 53).
inline constexpr const char* headingNotice = "(c) 2026 the TALLIX team";

namespace frame {

inline constexpr std::uint8_t N = attrNormal;
inline constexpr std::uint8_t B = attrBright;
inline constexpr std::uint8_t R = attrReverse;

// A text put together at compile time; it stands wherever a table item wants
// its text. `size` counts the closing null.
template <std::size_t size>
struct Piece {
    char characters[size];
    constexpr operator const char*() const { return characters; }
};
template <std::size_t size>
Piece(const char (&)[size]) -> Piece<size>;

// The pieces one after another.
template <std::size_t... sizes>
consteval Piece<(sizes + ... + 1) - sizeof...(sizes)> joined(const Piece<sizes>&... pieces) {
    Piece<(sizes + ... + 1) - sizeof...(sizes)> whole{};
    std::size_t at = 0;
    for (const char* piece : {static_cast<const char*>(pieces)...})
        while (*piece) whole.characters[at++] = *piece++;
    return whole;
}

// `times` copies of `piece`, one after another.
template <std::size_t times, std::size_t size>
consteval Piece<(size - 1) * times + 1> repeated(const Piece<size>& piece) {
    Piece<(size - 1) * times + 1> whole{};
    for (std::size_t copy = 0; copy < times; ++copy)
        for (std::size_t at = 0; at + 1 < size; ++at) whole.characters[copy * (size - 1) + at] = piece.characters[at];
    return whole;
}

// The box's horizontal line between its corners: 78 cells.
inline constexpr Piece rule{"══════════════════════════════════════════════════════════════════════════════"};
// Each of its cells is three bytes of UTF-8.
static_assert(sizeof rule.characters == (videoColumns - 2) * 3 + 1);
// A side of the box: one cell.
inline constexpr Piece side{"║"};
// The box's top, a rule across it and its bottom: 80 cells each.
inline constexpr auto top = joined(Piece{"╔"}, rule, Piece{"╗"});
inline constexpr auto divider = joined(Piece{"╠"}, rule, Piece{"╣"});
inline constexpr auto bottom = joined(Piece{"╚"}, rule, Piece{"╝"});
// One row of the box's two sides with the blanks between them.
inline constexpr Piece sidesRow{"║                                                                              ║"};
static_assert(sizeof sidesRow.characters == 2 * 3 + (videoColumns - 2) + 1);
// `rows` of them as one text: a text that runs past column 79 goes on at
// column 0 of the next row, so one item draws them all.
template <std::size_t rows>
inline constexpr auto sides = repeated<rows>(sidesRow);

// The item that draws `rows` rows of the sides from `row` on.
template <std::size_t rows = 1>
constexpr ScreenItem sidesAt(std::uint8_t row) {
    return {row, 0, N, N, sides<rows>};
}

}  // namespace frame

}  // namespace tallix
