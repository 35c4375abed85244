/*
 * Drives editField with scripted keystrokes on a simulated console and checks the returned text,
 * the ending key, the beeps, the cursor and the screen. The keys are queued first, the editor then
 * runs inside runProgram, and the console is read once that has returned. Small helpers turn text
 * into key words and pad expected text to the field's 63 cells. The help cases count calls through
 * a shared counter that has to be cleared before each run. The later tests cover text outside
 * ASCII, where bytes, characters and screen cells no longer match one to one.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>
#include <vector>

#include "key_decoder.h"
#include "prompts/prompts.h"
#include "screen/screen.h"
#include "tests/test_support.h"

namespace tallix {
namespace {

using test::runProgram;

constexpr int fieldRow = 10;
constexpr std::size_t width = 63;

// Goes byte by byte, so it suits ASCII text. The cast keeps a byte above 0x7F from turning
// negative where char is signed.
std::vector<std::uint16_t> typed(const std::string& text) {
    std::vector<std::uint16_t> words;
    for (const char c : text) words.push_back(keystrokeForByte(static_cast<unsigned char>(c)));
    return words;
}

// Joins key scripts. A braced list cannot be an operand of +, which is why the cases spell out
// std::vector around theirs.
std::vector<std::uint16_t> operator+(std::vector<std::uint16_t> a, const std::vector<std::uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The parentheses matter: with braces this would be a list of two elements, the word and the
// count.
std::vector<std::uint16_t> repeated(std::uint16_t word, int times) { return std::vector<std::uint16_t>(times, word); }

// Counts bytes, so it fits text with one byte per cell. Text longer than 63 bytes would wrap the
// unsigned subtraction and make the string constructor throw; paddedCells handles wide and
// multibyte text.
std::string padded(const std::string& text) { return text + std::string(width - text.size(), ' '); }

// Global because testHelp is handed to the editor as a plain function and has no other place to
// report to.
int helpCalls = 0;

// Stands in for the help screen: covers the display and hides the cursor.
void testHelp() {
    ++helpCalls;
    fillScreen(popupScreen, '?', 0x07, 0x07);
    flushScreen(popupScreen);
    // Row 25 lies just below the 25 screen rows, 0 to 24, so the cursor is out of sight until the
    // editor puts it back.
    setCursor(25, 0, 0);
    // Takes one key from the script, which is why a space follows each help key in the cases.
    readKey();
}

struct EditCase {
    const char* name;
    std::optional<std::string> initial;
    std::vector<std::uint16_t> keys;
    std::string result;  // padded to the field's width by the check
    // Compared only when `ends` is true, as is `escaped`; an editor still waiting has not returned
    // either of them.
    KeyCode endKey;
    bool escaped;
    int cursorColumn;
    int beeps;
    std::string status = "";  // row 24 of mainScreen, trailing blanks cut
    int helps = 0;
    bool ends = true;  // false: the editor still waits when the keys run out
};

std::string statusText() {
    std::string row;
    for (int column = 0; column < 80; ++column) row += static_cast<char>(mainScreen.character(statusLine, column));
    // On a blank row the search gives npos, and npos + 1 wraps to 0, so the result is an empty
    // string.
    return row.substr(0, row.find_last_not_of(' ') + 1);
}

// In a simple entry the first typed character replaces the initial text, and left or right ends
// the entry. F2 on the first position switches to edit mode, where the arrows move the cursor and
// typing overwrites. A second F2 on that position switches back, and typing replaces the text
// again.
TEST(FieldEditor, KeyScripts) {
    using namespace keystroke;
    // Fills the field exactly, with no character used twice, so a shift by one cell or a lost last
    // character shows up.
    const std::string sixtyThree = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!";
    ASSERT_EQ(sixtyThree.size(), width);
    // With ABCDEF in edit mode, three rights put the cursor on D at column 3. Backspace blanks C
    // at column 2 and leaves the gap, giving "AB DEF"; Ins pushes D to the right, giving "ABC
    // DEF"; Del removes D and closes up, giving "ABCEF". When 64 characters are typed, Y lands on
    // column 62 after the 62 x's, the cursor stays there, and Z overwrites Y.
    const std::vector<EditCase> cases = {
        {"EnterAtOnceKeepsTheInitialText", "C:\\WORK\\*.*", {enter}, "C:\\WORK\\*.*", key::enter, false, 0, 0},
        {"TypingReplacesTheInitialText", "C:\\WORK\\*.*", typed("B:") + typed("\r"), "B:", key::enter, false, 2, 0},
        {"BackspacesEraseToBlanks", "C:\\WORK\\*.*", typed("AB") + std::vector<std::uint16_t>{backspace, backspace, enter},
         "", key::enter, false, 0, 0},
        {"BackspaceAtTheFirstPositionBeeps", "ABC", {backspace, enter}, "ABC", key::enter, false, 0, 1},
        {"BackspaceInEditModeLeavesTheRestInPlace", "ABCDEF", std::vector<std::uint16_t>{f2} + repeated(right, 3) +
         std::vector<std::uint16_t>{backspace, enter}, "AB DEF", key::enter, false, 2, 0},
        {"InsOpensABlank", "ABCDEF", std::vector<std::uint16_t>{f2} + repeated(right, 3) +
         std::vector<std::uint16_t>{insert, enter}, "ABC DEF", key::enter, false, 3, 0},
        {"DelClosesUp", "ABCDEF", std::vector<std::uint16_t>{f2} + repeated(right, 3) +
         std::vector<std::uint16_t>{del, enter}, "ABCEF", key::enter, false, 3, 0},
        {"InsDropsTheLastCharacter", sixtyThree, {f2, insert, enter}, (" " + sixtyThree).substr(0, 63), key::enter,
         false, 0, 0},
        {"TypingOverwritesInEditMode", "ABCDEF", std::vector<std::uint16_t>{f2, right} + typed("xy") +
         std::vector<std::uint16_t>{enter}, "AxyDEF", key::enter, false, 3, 0},
        {"A64thCharacterReplacesThe63rd", std::nullopt, typed(std::string(62, 'x') + "YZ\r"), std::string(62, 'x') + "Z",
         key::enter, false, 62, 0},
        {"LeftEndsASimpleEntry", "ABC", {left}, "ABC", key::left, false, 0, 0},
        {"RightEndsASimpleEntry", "ABC", typed("XY") + std::vector<std::uint16_t>{right}, "XY", key::right, false, 2,
         0},
        {"EditModeBeepsAtTheEdges", "ABC", std::vector<std::uint16_t>{f2, left} + repeated(right, 63) +
         std::vector<std::uint16_t>{enter}, "ABC", key::enter, false, 62, 2},
        {"F2ShowsEditMode", "ABC", {f2}, "ABC", 0, false, 0, 0, "Field Edit Mode", 0, false},
        {"F2AgainLeavesEditMode", "ABC", std::vector<std::uint16_t>{f2, f2} + typed("Z\r"), "Z", key::enter, false, 1,
         0},
        {"F2AwayFromTheFirstPositionBeeps", "ABC", typed("X") + std::vector<std::uint16_t>{f2, enter}, "X", key::enter,
         false, 1, 1},
        {"F2AwayFromTheFirstPositionBeepsInEditMode", "ABC", {f2, right, f2}, "ABC", 0, false, 1, 1, "Field Edit Mode",
         0, false},
        {"EscReturnsTheBufferAsItIs", "C:\\WORK\\*.*", typed("AB") + std::vector<std::uint16_t>{escape}, "AB",
         key::escape, true, 2, 0},
        {"EscInEditModeClearsTheStatusLine", "ABC", {f2, right, escape}, "ABC", key::escape, true, 1, 0},
        {"UnusableKeysBeepInBothModes", "ABC", {up, down, home, end, f3, f10, tab, insert, del, 0x0E7F, f2, up, down,
         home, end, f3, f10, tab, enter}, "ABC", key::enter, false, 0, 17},
        {"HelpKeysCallTheHelpAndComeBack", "ABC", std::vector<std::uint16_t>{f2, right, f1, space, shiftF1, space,
         ctrlF1, space, altF1, space, enter}, "ABC", key::enter, false, 1, 0, "", 4},
    };
    // The beeps follow from the scripts. At the edges, the left at column 0 beeps, 62 of the 63
    // rights reach column 62, and the last one beeps: 2. Of the unusable keys, ten come before F2
    // and seven after it: 17. Ins and Del are only among the first ten, because edit mode has a
    // use for them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimConsole console;
        for (const auto word : c.keys) console.key(word);
        helpCalls = 0;
        std::string result;
        // The opposite of what it must end as, so that it is seen to be set.
        bool escaped = !c.escaped;
        KeyCode endKey = 0;
        const int status = runProgram(console, [&] {
            fillScreen(mainScreen, ' ', 0x07, 0x07);
            // Only the 63 field cells get 0x70. The 17 cells after them keep 0x07, so a write past
            // the field's end can be noticed.
            setAttributeRun(mainScreen, fieldRow, 0, 0x70, 0x70, width);
            flushScreen(mainScreen);
            setCursor(fieldRow, 0, 0);
            result = editField(width, c.initial, true, testHelp, escaped, endKey);
        });
        // A case that stops in the middle of an edit runs out of keys, and runProgram reports that
        // instead of a normal return.
        EXPECT_EQ(status, c.ends ? returnedNormally : keysExhausted);
        if (c.ends) {
            EXPECT_EQ(result, padded(c.result));
            EXPECT_EQ(endKey, c.endKey);
            EXPECT_EQ(escaped, c.escaped);
        }
        // If the editor never returned, `result` is still empty, so the screen is held against the
        // expected text instead.
        const std::string shown = c.ends ? result : padded(c.result);
        for (std::size_t column = 0; column < width; ++column) {
            EXPECT_EQ(mainScreen.character(fieldRow, column), static_cast<std::uint8_t>(shown[column])) << column;
            EXPECT_EQ(mainScreen.attribute(fieldRow, column), 0x70) << column;
        }
        EXPECT_EQ(mainScreen.attribute(fieldRow, width), 0x07);
        // The loop above reads the program's own buffer; this reads what reached the display, so a
        // missing flush would fail here.
        EXPECT_EQ(console.display().text(fieldRow), shown + std::string(80 - width, ' '));
        EXPECT_EQ(console.display().cursorRow, fieldRow);
        EXPECT_EQ(console.display().cursorColumn, c.cursorColumn);
        EXPECT_EQ(console.beeps(), c.beeps);
        EXPECT_EQ(statusText(), c.status);
        // Fifteen cells are just enough for "Field Edit Mode". For cases without a status text
        // this checks that those cells are blank on the display too.
        EXPECT_EQ(console.display().text(statusLine, 0, 15), padded(c.status).substr(0, 15));
        EXPECT_EQ(helpCalls, c.helps);
    }
}

// The editor is told a width but no position: it must start at the cursor and keep the colours
// already there.
TEST(FieldEditor, FieldTakesItsPlaceAndAttributeFromTheCursor) {
    SimConsole console;
    console.keys({keystrokeForByte('Q'), keystroke::enter});
    std::string result;
    runProgram(console, [&] {
        fillScreen(mainScreen, ' ', 0x07, 0x07);
        setAttributeRun(mainScreen, 5, 20, 0x1E, 0x1E, 4);
        flushScreen(mainScreen);
        setCursor(5, 20, 0);
        bool escaped = false;
        KeyCode endKey = 0;
        result = editField(4, "abcd", true, nullptr, escaped, endKey);
    });
    EXPECT_EQ(result, "Q   ");
    // Two cells on either side of the field, columns 18 to 19 and 24 to 25, must stay blank; Q has
    // replaced all four initial characters.
    EXPECT_EQ(console.display().text(5, 18, 8), "  Q     ");
    EXPECT_EQ(mainScreen.attribute(5, 20), 0x1E);
    EXPECT_EQ(mainScreen.attribute(5, 23), 0x1E);
    EXPECT_EQ(mainScreen.attribute(5, 24), 0x07);
    EXPECT_EQ(console.display().cursorColumn, 21);
}

// With the third argument false, filling the last position ends the entry as if Enter had been
// pressed. In a field of 3, c does that, and d has to stay in the queue for whoever reads next.
TEST(FieldEditor, WithoutStayOnFullTheLastPositionEndsTheEntry) {
    SimConsole console;
    console.text("abcd");
    std::string result;
    KeyCode endKey = 0;
    runProgram(console, [&] {
        bool escaped = false;
        result = editField(3, std::nullopt, false, nullptr, escaped, endKey);
    });
    EXPECT_EQ(result, "abc");
    EXPECT_EQ(endKey, key::enter);
    EXPECT_EQ(console.keysLeft(), 1u);
}

TEST(FieldEditor, F1WithoutAHelpRoutineBeeps) {
    SimConsole console;
    console.keys({keystroke::f1, keystroke::altF1, keystroke::enter});
    runProgram(console, [] {
        bool escaped = false;
        KeyCode endKey = 0;
        editField(63, "ABC", true, nullptr, escaped, endKey);
    });
    EXPECT_EQ(console.beeps(), 2);
}

// Edits a 63-position field on row 10 that starts with `initial`.
struct FieldRun {
    std::string result;
    KeyCode endKey = 0;
    int beeps = 0;
    std::string shown;  // row 10 as the display draws it, side characters included
    int cursorColumn = 0;
};

// Runs one script without a help routine and collects the outcome, so that a test can make several
// runs and compare each. `escaped` is dropped, since no caller looks at it.
FieldRun runField(const std::optional<std::string>& initial, const std::vector<std::uint16_t>& keys) {
    SimConsole console;
    for (const auto word : keys) console.key(word);
    FieldRun run;
    runProgram(console, [&] {
        fillScreen(mainScreen, ' ', 0x07, 0x07);
        setAttributeRun(mainScreen, fieldRow, 0, 0x70, 0x70, width);
        flushScreen(mainScreen);
        setCursor(fieldRow, 0, 0);
        bool escaped = false;
        run.result = editField(width, initial, true, nullptr, escaped, run.endKey);
    });
    run.beeps = console.beeps();
    run.shown = console.display().shown(fieldRow);
    run.cursorColumn = console.display().cursorColumn;
    return run;
}

// `text` and blanks up to 63 cells, a wide character counting two.
std::string paddedCells(const std::string& text) {
    // Text wider than the field gets no padding; the comparison guards the unsigned subtraction.
    const std::size_t cells = nameCells(text);
    return text + std::string(cells < width ? width - cells : 0, ' ');
}

// A character the field cannot take must cost one beep, however many bytes it arrives as, and
// leave text and cursor alone. This is tried under each of the typing locales.
TEST(FieldEditor, TypedCharactersBeyondPrintableAsciiBeepAndChangeNothing) {
    using namespace keystroke;
    const std::string initial = "C:\\WORK\\*.*";
    for (const char* locale : test::typingLocales) {
        // Fails the test, rather than skipping the locale, when the host does not have it
        // installed.
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
        for (const auto& character : test::foreignTyped()) {
            SCOPED_TRACE(std::string(locale) + ": " + character.name);
            const auto words = test::decodeAll(character.bytes);
            // As the first key of a simple entry: the initial text stands.
            FieldRun run = runField(initial, words + std::vector<std::uint16_t>{enter});
            EXPECT_EQ(run.result, padded(initial));
            EXPECT_EQ(run.beeps, 1);
            EXPECT_EQ(run.shown, padded(initial) + std::string(80 - width, ' '));
            // Among typed characters, and in edit mode: nothing takes its place.
            run = runField(initial, typed("AB") + words + typed("C") + std::vector<std::uint16_t>{enter});
            // The refused character leaves no gap between B and C, so the cursor ends on column 3.
            EXPECT_EQ(run.result, padded("ABC"));
            EXPECT_EQ(run.beeps, 1);
            EXPECT_EQ(run.cursorColumn, 3);
            run = runField(initial, std::vector<std::uint16_t>{f2, right} + words + std::vector<std::uint16_t>{enter});
            EXPECT_EQ(run.result, padded(initial));
            EXPECT_EQ(run.beeps, 1);
        }
    }
    // The locale belongs to the whole process, so later tests would otherwise run under the last
    // one tried.
    std::setlocale(LC_ALL, "C");
}

// The cursor moves by cells, not characters. In the Cyrillic path the final asterisk is cell 16,
// so 16 rights reach it and t overwrites it, leaving the cursor on 17. In the wide name the first
// character covers cells 0 and 1: one right stands on its second half, where x blanks cell 0 and
// Del removes both cells.
TEST(FieldEditor, TextBeyondCodePage437ShowsAsTheListShowsNames) {
    using namespace keystroke;
    const std::string cyrillic = "C:\\tmp\\\u041F\u0440\u0438\u0432\u0435\u0442\\*.*";  // C:\tmp\Привет\*.*
    const std::string wide = "\u65E5\u672C.txt";                                       // 日本.txt
    // The wide character sits on cells 61 and 62, the last two. One inserted blank would push its
    // second half out, so it goes as a whole and cell 62 ends up blank.
    const std::string fullWithWide = std::string(61, 'a') + "\u65E5";
    struct Case {
        const char* name;
        std::string initial;
        std::vector<std::uint16_t> keys;
        std::string result;  // padded to 63 cells by the check
        int cursorColumn;
    };
    const Case cases[] = {
        {"ACyrillicDirectoryShowsAsItself", cyrillic, {enter}, cyrillic, 0},
        {"EditingKeepsTheCharactersLeftAlone", cyrillic, std::vector<std::uint16_t>{f2} + repeated(right, 16) +
         typed("t\r"), "C:\\tmp\\\u041F\u0440\u0438\u0432\u0435\u0442\\*.t", 17},
        {"AWideCharacterTakesTwoCells", wide, {enter}, wide, 0},
        {"TypingOverHalfOfItBlanksTheOtherHalf", wide, std::vector<std::uint16_t>{f2, right} + typed("x\r"),
         " x\u672C.txt", 2},
        {"DelOnItsSecondHalfTakesItWhole", wide, {f2, right, del, enter}, "\u672C.txt", 0},
        {"InsBeforeItKeepsItWhole", wide, {f2, insert, enter}, " " + wide, 0},
        {"InsPushingItOutOfTheFieldTakesItWhole", fullWithWide, {f2, insert, enter}, " " + std::string(61, 'a'), 0},
        {"OneThatDoesNotFitIsLeftOut", std::string(62, 'a') + "\u65E5", {enter}, std::string(62, 'a'), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FieldRun run = runField(c.initial, c.keys);
        EXPECT_EQ(run.result, paddedCells(c.result));
        // The row is compared as drawn, so a wide character has to take up two of the 80 cells
        // here as well.
        EXPECT_EQ(run.shown, paddedCells(c.result) + std::string(80 - width, ' '));
        EXPECT_EQ(run.beeps, 0);
        EXPECT_EQ(run.cursorColumn, c.cursorColumn);
    }
    // The prompt's own padding is the editor's: a field left alone gives its
    // text back as it came.
    EXPECT_EQ(fieldText(wide, width), paddedCells(wide));
    // The wide character would need cells 62 and 63, but 62 is the last, so a blank takes its
    // place.
    EXPECT_EQ(fieldText(std::string(62, 'a') + "\u65E5", width), std::string(62, 'a') + ' ');
}

// The byte 0xFF is not valid UTF-8, yet it must come back unchanged and take one cell. Two rights
// reach the third character, Ins opens a blank there, and the five cells become six, with two
// blanks to fill the width of 8.
TEST(FieldEditor, UntouchedNonAsciiTextKeepsItsBytes) {
    SimConsole console;
    console.keys({keystroke::f2, keystroke::right, keystroke::right, keystroke::insert, keystroke::enter});
    std::string result;
    runProgram(console, [&] {
        bool escaped = false;
        KeyCode endKey = 0;
        result = editField(8, "Ünï\xFFö", true, nullptr, escaped, endKey);
    });
    EXPECT_EQ(result, "Ün ï\xFFö  ");
}

}  // namespace
}  // namespace tallix
