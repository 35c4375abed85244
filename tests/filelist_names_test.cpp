// Host names as they are on the list screen: the display memory keeps code
// page 437 ('?' where it lacks a character) and the side characters beside
// it hold the characters themselves; wide characters take two cells; the
// file under the bar shows whole on row 23; row 1 says when the list is cut.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "filelist/filelist.h"
#include "platform/cp437.h"
#include "platform/sim_console.h"
#include "screen/screen.h"
#include "state/state.h"
#include "tests/filelist_support.h"

namespace tallix {
namespace {

using test::TempDir;
using test::upperSpec;

template <typename After>
int runList(SimConsole& console, const TempDir& dir, After&& after) {
    return test::runProgram(console, [&] {
        sourceSpec = upperSpec(dir);
        showFileList();
        after();
    });
}

std::uint16_t ch(char c) { return keystrokeForByte(static_cast<unsigned char>(c)); }

int slotRow(int slot) { return 2 + slot % 21; }
int slotColumn(int slot) { return 16 * (slot / 21); }

std::string padded(const std::string& text, std::size_t cells) {
    return text + std::string(cells > nameCells(text) ? cells - nameCells(text) : 0, ' ');
}

std::vector<std::string> listedNames() {
    std::vector<std::string> names;
    for (std::size_t slot = 0; slot < fileCount; ++slot) names.push_back(fileSlots[slot].entry->name);
    return names;
}

// Where the bar lies: the one run of 15 reverse cells of the list area.
std::optional<int> barSlot(const Frame& frame) {
    for (int slot = 0; slot < 105; ++slot)
        if (frame.attribute(slotRow(slot), slotColumn(slot)) == 0x70 &&
            frame.attribute(slotRow(slot), slotColumn(slot) + 14) == 0x70)
            return slot;
    return std::nullopt;
}

// `cells` cells of `row` from `column` on as a terminal that draws every
// character shows them.
std::string shownCells(const Frame& frame, int row, int column, int cells) {
    std::string text;
    for (const DrawnCell& piece : drawnRow(frame.side, row))
        if (piece.column >= column && piece.column < column + cells)
            text += piece.drawn != noSideCharacter ? codePointToUtf8(piece.drawn)
                                                   : cellToUtf8(frame.character(row, piece.column));
    return text;
}

TEST(ListedNames, CellsKeepCodePage437AndTheSideCharactersHoldTheRest) {
    const struct {
        const char* name;
        const char* cells;  // the slot's 12 cells as their code page 437 glyphs
        const char* shown;  // what a terminal that draws every character shows
    } cases[] = {
        {"Привет.txt", "??????.txt  ", "Привет.txt  "},
        {"日本語.txt", "??????.txt  ", "日本語.txt  "},
        {"日本.txt", "????.txt    ", "日本.txt    "},
        // Greek that code page 437 has stays its byte; the rest is drawn beside.
        {"Ωμέγα.txt", "Ω???α.txt   ", "Ωμέγα.txt   "},
        {"café.txt", "café.txt    ", "café.txt    "},
        {"Ärger.doc", "Ärger.doc   ", "Ärger.doc   "},
        // Twelve cells of wide characters fit; thirteen are shortened by cells,
        // never through a wide character.
        {"日本語語.txt", "????????.txt", "日本語語.txt"},
        {"日本語語a.txt", "????~a.txt  ", "日本~a.txt  "},
        {"abcdefgh日本.txt", "abcde~??.txt", "abcde~本.txt"},
        {"日本語の長いファイル名.txt", "????~??.txt ", "日本~名.txt "},
        {"Фотографии_2024.jpg", "?????~24.jpg", "Фотог~24.jpg"},
        // Never drawn: combining marks, bidirectional controls and marks, C1.
        {"cafe\u0301.txt", "cafe?.txt   ", "cafe?.txt   "},
        {"a\u202Eb.txt", "a?b.txt     ", "a?b.txt     "},
        {"a\u200Fb.txt", "a?b.txt     ", "a?b.txt     "},
        {"a\u2067b.txt", "a?b.txt     ", "a?b.txt     "},
        {"a\u0085b.txt", "a?b.txt     ", "a?b.txt     "},
        {"a\u200Bb.txt", "a?b.txt     ", "a?b.txt     "},
        // Never drawn either: what a terminal shows as nothing or as a blank
        // (fillers, a soft hyphen, a joiner, a tag, a variation selector,
        // spaces other than the blank), which would make a name look like another.
        {"a\u3164b.txt", "a?b.txt     ", "a?b.txt     "},
        {"a\u115Fb.txt", "a?b.txt     ", "a?b.txt     "},
        {"a\uFFA0b.txt", "a?b.txt     ", "a?b.txt     "},
        {"a\u00ADb.txt", "a?b.txt     ", "a?b.txt     "},
        {"a\u200Db.txt", "a?b.txt     ", "a?b.txt     "},
        {"a\U000E0041b.txt", "a?b.txt     ", "a?b.txt     "},
        {"a\uFE0Fb.txt", "a?b.txt     ", "a?b.txt     "},
        {"a\u3000b.txt", "a?b.txt     ", "a?b.txt     "},
        // Regional indicators show two by two, as a flag; one left over is '?'.
        {"\U0001F1E9\U0001F1EA.txt", "??.txt      ", "\U0001F1E9\U0001F1EA.txt      "},
        {"x\U0001F1E9.txt", "x?.txt      ", "x?.txt      "},
        {"\U0001F1E9\U0001F1EA\U0001F1EB.txt", "???.txt     ", "\U0001F1E9\U0001F1EA?.txt     "},
    };
    TempDir dir;
    for (const auto& c : cases) dir.write(c.name);
    SimConsole console;
    console.key(keystroke::enter);
    std::vector<std::string> names;
    runList(console, dir, [&] { names = listedNames(); });
    ASSERT_EQ(names.size(), std::size(cases));
    const Frame& frame = console.display();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int slot = 0;
        while (names[static_cast<std::size_t>(slot)] != c.name) ++slot;
        const int row = slotRow(slot);
        const int column = slotColumn(slot);
        EXPECT_EQ(frame.text(row, column, 12), c.cells);
        EXPECT_EQ(shownCells(frame, row, column, 12), c.shown);
        // The cell bytes: every side character sits over a '?'.
        for (int cell = column; cell < column + 12; ++cell)
            if (frame.drawn(row, cell) != noSideCharacter) {
                EXPECT_EQ(frame.character(row, cell), '?');
            }
    }
}

TEST(ListedNames, AWideCharacterIsTwoCellsItsSecondMarkedAsTheTail) {
    TempDir dir;
    dir.write("日本.txt");
    SimConsole console;
    console.key(keystroke::enter);
    runList(console, dir, [] {});
    const Frame& frame = console.display();
    EXPECT_EQ(frame.drawn(2, 0), U'日');
    EXPECT_EQ(frame.drawn(2, 1), wideCharacterTail);
    EXPECT_EQ(frame.drawn(2, 2), U'本');
    EXPECT_EQ(frame.drawn(2, 3), wideCharacterTail);
    EXPECT_EQ(frame.drawn(2, 4), noSideCharacter);
    EXPECT_EQ(frame.character(2, 4), '.');
}

TEST(ListedNames, EveryWriteOfACellClearsItsSideCharacter) {
    SimConsole console;
    test::runProgram(console, [] {
        fillScreen(mainScreen, ' ', 0x07, 0x07);
        EXPECT_EQ(putName(mainScreen, 5, 0, 0x07, "Я日"), 3u);
        putText(mainScreen, 5, 0, 0x07, "x");
        EXPECT_EQ(mainScreen.drawn(5, 0), noSideCharacter);
        EXPECT_EQ(mainScreen.drawn(5, 1), U'日');
        putText(mainScreen, 5, 2, 0x07, "y");
        EXPECT_EQ(mainScreen.drawn(5, 2), noSideCharacter);

        // A wide character that would straddle two rows stays '?' in both cells.
        EXPECT_EQ(putName(mainScreen, 6, 79, 0x07, "日x"), 3u);
        EXPECT_EQ(mainScreen.character(6, 79), '?');
        EXPECT_EQ(mainScreen.character(7, 0), '?');
        EXPECT_EQ(mainScreen.drawn(6, 79), noSideCharacter);
        EXPECT_EQ(mainScreen.drawn(7, 0), noSideCharacter);
        EXPECT_EQ(mainScreen.character(7, 1), 'x');

        putName(mainScreen, 24, 0, 0x07, "Ж");
        clearStatusLine();
        EXPECT_EQ(mainScreen.drawn(24, 0), noSideCharacter);
        flushScreen(mainScreen);
    });
    // What was shown: a wide character whose second cell was overwritten shows its byte, '?'.
    EXPECT_EQ(console.display().shown(5).substr(0, 3), "x?y");
    EXPECT_EQ(console.display().drawn(5, 1), U'日');

    SimConsole cleared;
    test::runProgram(cleared, [] {
        fillScreen(mainScreen, ' ', 0x07, 0x07);
        putName(mainScreen, 3, 0, 0x07, "Ж");
        flushScreen(mainScreen);
        EXPECT_EQ(videoSideCharacters(colorSegment)[3 * 80], U'Ж');
        clearDisplay();
        EXPECT_EQ(videoSideCharacters(colorSegment)[3 * 80], noSideCharacter);
        flushScreen(mainScreen);
        setCursor(3, 0);
        writeCharAtCursor('A');
        EXPECT_EQ(videoSideCharacters(colorSegment)[3 * 80], noSideCharacter);
        fillScreen(mainScreen, ' ', 0x07, 0x07);
        EXPECT_EQ(mainScreen.drawn(3, 0), noSideCharacter);
    });
    EXPECT_EQ(cleared.display().shown(3).substr(0, 1), "A");
}

// Row 23 as it must be with the bar on the file `name`.
std::string wholeNameRow(const std::string& name) {
    if (nameCells(name) <= 12) return std::string(80, ' ');
    return padded(name, 80);
}

TEST(WholeName, RowTwentyThreeFollowsTheBarThroughMovesSortsMarksAndHelp) {
    const std::vector<std::string> files = {
        "IMG_20240101_083015.jpg", "IMG_20240101_091015.jpg", "IMG_20240101_101015.jpg",
        "PXL_20240102_120023.jpg", "PXL_20240102_130023.jpg", "A.TXT",
        "Привет.txt",              "Фотографии_с_дачи_2024.jpg", "日本語のファイル.txt",
    };
    const struct {
        const char* what;
        std::vector<std::uint16_t> keys;
    } cases[] = {
        {"at the start", {}},
        {"one down", {keystroke::down}},
        {"three down", {keystroke::down, keystroke::down, keystroke::down}},
        {"to the end", {keystroke::end}},
        {"to the end and home", {keystroke::end, keystroke::home}},
        {"up at the top beeps", {keystroke::up}},
        {"sorted by name", {keystroke::down, keystroke::f3}},
        {"sorted by extension", {keystroke::down, keystroke::down, keystroke::f4}},
        {"marked and advanced", {ch('x'), ch('x')}},
        {"unmarked and advanced", {keystroke::space}},
        {"all marked", {keystroke::down, ch('*')}},
        {"all unmarked", {keystroke::down, ch('=')}},
        {"after the help screen", {keystroke::down, keystroke::f1, ch('q')}},
        {"after the summary", {keystroke::down, keystroke::f2, ch('q')}},
    };
    TempDir dir;
    for (const auto& name : files) dir.write(name);
    int seenWhole = 0;
    int seenBlank = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int start = 0; start < static_cast<int>(files.size()); ++start) {
            SimConsole console;
            for (int i = 0; i < start; ++i) console.key(keystroke::down);
            for (const auto key : c.keys) console.key(key);
            console.key(keystroke::enter);
            std::vector<std::string> names;
            runList(console, dir, [&] { names = listedNames(); });
            const Frame& frame = console.display();
            const auto bar = barSlot(frame);
            ASSERT_TRUE(bar.has_value());
            const std::string& name = names[static_cast<std::size_t>(*bar)];
            EXPECT_EQ(frame.shown(23), wholeNameRow(name)) << name;
            for (int column = 0; column < 80; ++column) EXPECT_EQ(frame.attribute(23, column), 0x07);
            (nameCells(name) > 12 ? seenWhole : seenBlank)++;
        }
    }
    EXPECT_GT(seenWhole, 0);
    EXPECT_GT(seenBlank, 0);
}

TEST(WholeName, ANameWiderThanTheRowIsCutInTheMiddle) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"BEGIN" + std::string(90, 'x') + "END.txt", "BEGIN" + std::string(34, 'x') + "~" + std::string(33, 'x') + "END.txt"},
        {std::string(80, 'y'), std::string(80, 'y')},
        // 50 wide characters: 19 of them (38 cells) fit before the ~, 20 after.
        {[] { std::string s; for (int i = 0; i < 50; ++i) s += i < 25 ? "日" : "本"; return s; }(),
         [] { std::string s; for (int i = 0; i < 19; ++i) s += "日"; s += "~"; for (int i = 0; i < 20; ++i) s += "本"; return s + " "; }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write(c.name);
        SimConsole console;
        console.key(keystroke::enter);
        runList(console, dir, [] {});
        EXPECT_EQ(console.display().shown(23), c.shown);
    }
}

TEST(CutList, RowOneSaysWhenMoreFilesMatchThanTheListHolds) {
    const std::string notice = "More than 105 files match; this list holds the first 105.";
    const struct {
        int files;
        bool told;
    } cases[] = {{300, true}, {106, true}, {105, false}, {3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        TempDir dir;
        for (int i = 0; i < c.files; ++i) dir.write(std::string("F").append(std::to_string(i)).append(".TXT"));
        SimConsole console;
        // Sorting and marking every file draw the list anew; the row stays.
        console.keys({keystroke::f3, ch('*'), keystroke::enter});
        runList(console, dir, [] {});
        const std::string expected = c.told ? padded(notice, 80) : std::string(80, ' ');
        for (const Frame& frame : console.frames()) {
            if (frame.text(24).starts_with("Move w/CURSOR")) {
                EXPECT_EQ(frame.text(1), expected);
                EXPECT_EQ(frame.attribute(1, 0), 0x07);
            }
        }
    }
}

}  // namespace
}  // namespace tallix
