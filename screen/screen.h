// The two off-screen images of the text display, the screen tables that fixed
// screens are drawn from, and the routines that write the images and show
// them. Texts are UTF-8; each character takes one cell as its code page 437
// byte, except in host names (putName).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tallix {

// An image of the 80 by 25 display, laid out as the display memory: per cell
// the character byte, then the attribute byte; beside them the side
// characters that the display memory's take when the image is shown.
struct ScreenBuffer {
    std::array<std::uint8_t, videoBytes> bytes{};
    SideCharacters side{};

    std::uint8_t& character(int row, int column) { return bytes[(row * videoColumns + column) * 2]; }
    std::uint8_t& attribute(int row, int column) { return bytes[(row * videoColumns + column) * 2 + 1]; }
    char32_t& drawn(int row, int column) { return side[static_cast<std::size_t>(row * videoColumns + column)]; }
};

extern ScreenBuffer mainScreen;   // the screen the user works in
extern ScreenBuffer popupScreen;  // screens shown over it for one key
// 1: use the colour attribute of items and bars; 0: the monochrome one.
extern std::uint16_t colorDisplay;

constexpr int statusLine = videoRows - 1;  // row of `mainScreen` for messages and key hints

constexpr std::uint8_t attrNormal = 0x07;
constexpr std::uint8_t attrBright = 0x0F;
constexpr std::uint8_t attrReverse = 0x70;
constexpr std::uint8_t attrBlinking = 0x8F;

struct ScreenItem {
    std::uint8_t row;
    std::uint8_t column;
    std::uint8_t monoAttribute;
    std::uint8_t colorAttribute;
    const char* text;
};

// A constant array of items with its number of items.
using ScreenTable = std::span<const ScreenItem>;

// Blanks both images and forgets the display kind (program start).
void resetScreen();
// Sets colorDisplay from the display mode of the equipment word.
void detectDisplay();
// Fills every cell of `buffer` with `character` and the attribute colorDisplay picks.
void fillScreen(ScreenBuffer& buffer, std::uint8_t character, std::uint8_t monoAttribute,
                std::uint8_t colorAttribute);
// Writes `text` from row, column on, wrapping past column 79; what falls past the last cell is dropped.
void putText(ScreenBuffer& buffer, int row, int column, std::uint8_t attribute, std::string_view text);
// Writes host name `name` as putText does, each character in its cells: a
// character code page 437 lacks is '?' in the image, drawn as itself (in two
// cells when wide) where it shows; returns the cells written.
std::size_t putName(ScreenBuffer& buffer, int row, int column, std::uint8_t attribute, std::string_view name);
// Host name `name` in at most `cells` cells, the one way every screen
// shortens a name: whole when it fits, else its first `headCells` cells, `~`
// and its last ones, never half a wide character. Needs headCells < cells.
std::string croppedName(std::string_view name, std::size_t cells, std::size_t headCells);
// Sets `count` attributes from row, column on; returns the first one's old value (0 off the screen).
std::uint8_t setAttributeRun(ScreenBuffer& buffer, int row, int column, std::uint8_t monoAttribute,
                             std::uint8_t colorAttribute, std::uint16_t count);
// Blanks mainScreen, draws the items of `table` into it in order, and shows it.
void drawScreenTable(ScreenTable table);
// Copies `buffer` to the display memory that the equipment word names.
void flushScreen(const ScreenBuffer& buffer);
// Blanks the status line of mainScreen and shows it.
void clearStatusLine();
// Shows `text` bright on the status line; one over 80 characters is first cut to 79, in place.
void showStatusMessage(std::string& text);
// Blanks the display itself (neither image) and puts the cursor at the top left.
void clearDisplay();

// The closing screen, then the end of the program: status 1 when a failure
// was recorded on the way (recordFailure), else 0.
[[noreturn]] void quitProgram();

}  // namespace tallix
