/*
 * Composes text screens in memory images and copies a finished image to the display. Cells are
 * numbered row by row, row * 80 + column, and the writing routines change only the image until
 * flushScreen shows it; drawScreenTable and the two status line routines flush mainScreen
 * themselves. Each cell's side character must be kept in step with its byte, so every routine that
 * writes characters sets both. detectDisplay has to run before anything that chooses between
 * monochrome and colour attributes, since colorDisplay is 0 until then.
 */
#include "screen/screen.h"

#include <cstring>

#include "platform/cp437.h"
#include "platform/platform.h"

namespace tallix {

ScreenBuffer mainScreen;
ScreenBuffer popupScreen;
std::uint16_t colorDisplay = 0;

namespace {

// Cells of the display: a character byte and an attribute byte each.
constexpr int cellCount = static_cast<int>(videoBytes / 2);

// Takes bits 4 and 5 of the equipment word: 0x0020 gives 2, 0x0030 gives 3.
int videoMode() { return (equipmentWord() >> 4) & 3; }

std::uint8_t chosen(std::uint8_t monoAttribute, std::uint8_t colorAttribute) {
    return colorDisplay ? colorAttribute : monoAttribute;
}

// The display memory is chosen afresh from the equipment word every time.
std::uint16_t displaySegment() { return videoMode() == 3 ? monochromeSegment : colorSegment; }

}  // namespace

// The images become zero bytes, attribute included, not the blanks in attrNormal that callers get
// from fillScreen.
void resetScreen() {
    mainScreen = {};
    popupScreen = {};
    colorDisplay = 0;
}

void detectDisplay() {
    const int mode = videoMode();
    // Mode 0 takes the monochrome attributes although displaySegment still sends it to the colour
    // segment.
    colorDisplay = (mode == 1 || mode == 2) ? 1 : 0;
}

void fillScreen(ScreenBuffer& buffer, std::uint8_t character, std::uint8_t monoAttribute,
                std::uint8_t colorAttribute) {
    const std::uint8_t attribute = chosen(monoAttribute, colorAttribute);
    for (int cell = 0; cell < cellCount; ++cell) {
        buffer.bytes[cell * 2] = character;
        buffer.bytes[cell * 2 + 1] = attribute;
    }
    // Otherwise side characters left by an earlier putName would be shown along with the new fill.
    buffer.side.fill(noSideCharacter);
}

void putText(ScreenBuffer& buffer, int row, int column, std::uint8_t attribute, std::string_view text) {
    int cell = row * videoColumns + column;
    for (const auto character : splitCharacters(text)) {
        // A start before the first cell drops the whole text, whereas putName skips such cells and
        // draws the rest.
        if (cell < 0 || cell >= cellCount) break;
        buffer.bytes[cell * 2] = cellOfCharacter(character);
        buffer.bytes[cell * 2 + 1] = attribute;
        buffer.side[static_cast<std::size_t>(cell)] = noSideCharacter;
        ++cell;
    }
}

std::size_t putName(ScreenBuffer& buffer, int row, int column, std::uint8_t attribute, std::string_view name) {
    const int first = row * videoColumns + column;
    int cell = first;
    const auto write = [&](std::uint8_t character, char32_t drawn) {
        if (cell < 0 || cell >= cellCount) return;
        buffer.bytes[cell * 2] = character;
        buffer.bytes[cell * 2 + 1] = attribute;
        buffer.side[static_cast<std::size_t>(cell)] = drawn;
    };
    for (const NameCharacter& character : nameCharacters(name)) {
        // A wide character never straddles two rows: there it stays '?'.
        const bool split = character.cells == 2 && (cell + 1) % videoColumns == 0;
        // A wide character starting in cell 79 would end in cell 80, on the next row. Both cells
        // then get the plain byte, so the width stays two.
        write(character.cell, split ? noSideCharacter : character.drawn);
        ++cell;
        if (character.cells == 2) {
            write(character.cell, split ? noSideCharacter : wideCharacterTail);
            ++cell;
        }
    }
    // Counts the cells the name takes up, including those skipped off the screen.
    return static_cast<std::size_t>(cell - first);
}

// With 10 cells and 4 for the head, "abcdefghijklmno" leaves 10 - 4 - 1 = 5 for the tail and
// becomes "abcd~klmno".
std::string croppedName(std::string_view name, std::size_t cells, std::size_t headCells) {
    if (nameCells(name) <= cells) return std::string(name);
    if (cells == 0) return {};
    const auto characters = nameCharacters(name);
    const auto widthOf = [&](std::size_t index) { return static_cast<std::size_t>(characters[index].cells); };
    std::size_t head = 0;
    for (std::size_t taken = 0; head < characters.size() && taken + widthOf(head) <= headCells; ++head)
        taken += widthOf(head);
    // The tail's room is counted from the head asked for, not the head taken:
    // a wide character that did not fit before the `~` leaves its cell blank.
    const std::size_t tailCells = cells - headCells - 1;
    std::size_t tail = characters.size();
    for (std::size_t taken = 0; tail > head && taken + widthOf(tail - 1) <= tailCells; --tail)
        taken += widthOf(tail - 1);
    // Each character's text points into `name`, so the difference is its byte offset, and cuts
    // fall between whole UTF-8 characters.
    const auto offset = [&](std::size_t index) {
        return index == characters.size() ? name.size()
                                          : static_cast<std::size_t>(characters[index].text.data() - name.data());
    };
    return std::string(name.substr(0, offset(head))) + "~" + std::string(name.substr(offset(tail)));
}

std::uint8_t setAttributeRun(ScreenBuffer& buffer, int row, int column, std::uint8_t monoAttribute,
                             std::uint8_t colorAttribute, std::uint16_t count) {
    const int first = row * videoColumns + column;
    if (first < 0 || first >= cellCount) return 0;
    // Read before the run is overwritten, so that a caller can restore it later.
    const std::uint8_t before = buffer.bytes[first * 2 + 1];
    const std::uint8_t attribute = chosen(monoAttribute, colorAttribute);
    for (int cell = first; cell < first + count && cell < cellCount; ++cell) buffer.bytes[cell * 2 + 1] = attribute;
    return before;
}

void drawScreenTable(ScreenTable table) {
    fillScreen(mainScreen, ' ', attrNormal, attrNormal);
    // Later items overwrite earlier ones, which lets texts lie on top of a box.
    for (const auto& item : table)
        putText(mainScreen, item.row, item.column, chosen(item.monoAttribute, item.colorAttribute), item.text);
    flushScreen(mainScreen);
}

void flushScreen(const ScreenBuffer& buffer) {
    // Read once, so that bytes and side characters go to the same segment.
    const std::uint16_t segment = displaySegment();
    std::uint8_t* memory = videoMemory(segment);
    videoEnable(0x21);  // video off while the memory is rewritten
    std::memcpy(memory, buffer.bytes.data(), buffer.bytes.size());
    videoSideCharacters(segment) = buffer.side;
    videoEnable(0x29);
}

void clearStatusLine() {
    for (int column = 0; column < videoColumns; ++column) {
        mainScreen.character(statusLine, column) = ' ';
        mainScreen.attribute(statusLine, column) = attrNormal;
        mainScreen.drawn(statusLine, column) = noSideCharacter;
    }
    // Shows all of mainScreen, including changes on other rows not yet flushed.
    flushScreen(mainScreen);
}

void showStatusMessage(std::string& text) {
    const auto characters = splitCharacters(text);
    if (characters.size() > static_cast<std::size_t>(videoColumns)) {
        // Cuts where the 80th character begins, so 100 characters become 79 while exactly 80 stay
        // whole.
        text.resize(static_cast<std::size_t>(characters[videoColumns - 1].data() - text.data()));
    }
    putText(mainScreen, statusLine, 0, attrBright, text);
    flushScreen(mainScreen);
}

// The images keep their contents, so the next flushScreen brings a screen back.
void clearDisplay() {
    const std::uint16_t segment = displaySegment();
    std::uint8_t* memory = videoMemory(segment);
    videoEnable(0x21);
    for (int cell = 0; cell < cellCount; ++cell) {
        memory[cell * 2] = ' ';
        memory[cell * 2 + 1] = attrNormal;
    }
    videoSideCharacters(segment).fill(noSideCharacter);
    videoEnable(0x29);
    setCursor(0, 0, 0);
}

}  // namespace tallix
