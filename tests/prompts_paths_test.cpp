/*
 * Puts the questions for a source and a target to a simulated console and checks the screen, the
 * cursor, the beeps and the resulting globals. ask() queues all the keys first and then sets the
 * globals and calls askPaths inside runProgram, so a script that runs out of keys comes back as
 * keysExhausted with the last screen still on display. promptImage() draws the screen expected at
 * that point and expectImage() compares a recorded frame with it. sourceSpec and targetPath
 * outlive the run, so a test reads them after ask(), before the next ask() sets them anew.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "prompts/prompts.h"
#include "screen/frame.h"
#include "screen/screen.h"
#include "state/state.h"
#include "tests/test_support.h"

namespace tallix {
namespace {

using test::runProgram;

// These three are handed to askPaths by ask() and expected on the screen as well. The strings
// below them are texts the program brings itself, spelled out here so that a changed wording fails
// a test.
const char* const copyTitle = "FILE COPYING FUNCTION";
const char* const copyQuestion = "To which directory or drive do you want to copy these files?";
const char* const deleteTitle = "FILE DELETION FUNCTION";
const std::string sourceQuestion = "Please enter your source pathname and file specifier:";
const std::string escHint = "(Press ESC to exit...)";
const std::string keyHint = "Press F2 to EDIT, F1 for HELP";

// What askPaths finds in the globals when it starts. nullopt stands for a word the command line
// did not give; an empty string is a word that was given but is empty. The order of the members
// matters, as designated initialisers have to follow it and one test fills them by position.
struct Prompt {
    bool needsTarget = true;
    std::optional<std::string> source = std::nullopt;
    std::optional<std::string> target = std::nullopt;
    std::string start = "C:\\WORK";
};

// A script step: a text typed character by character, or one key.
struct Step {
    std::string typed;
    // Zero marks the step as text, so a key whose code is 0 cannot be put into a script.
    std::uint16_t word = 0;
    // Both constructors convert implicitly, which lets a script be a plain mixed list such as
    // {"b:", keystroke::left, keystroke::enter}.
    Step(const char* text) : typed(text) {}
    Step(std::uint16_t key) : word(key) {}
};

// Returns how the run ended: returnedNormally when askPaths came back, keysExhausted when it
// wanted a key beyond the script, or the exit status when the program ended itself, such as 0
// after ESC.
int ask(SimConsole& console, const Prompt& prompt, const std::vector<Step>& script = {}) {
    for (const auto& step : script) {
        if (step.word) {
            console.key(step.word);
        } else {
            console.text(step.typed);
        }
    }
    return runProgram(console, [&] {
        // The default source is built on the start directory, so it is set together with the two
        // paths.
        startDirectory = prompt.start;
        sourceSpec = prompt.source;
        targetPath = prompt.target;
        if (prompt.needsTarget) {
            askPaths(1, copyTitle, copyQuestion);
        } else {
            askPaths(0, deleteTitle, nullptr);
        }
    });
}

// Pads to the 63 cells of an input field: the 11 characters of C:\WORK\*.* get 52 blanks. It
// counts bytes, so the text must be ASCII, and it may not be longer than 63, where the unsigned
// difference would wrap. Longer texts are cut with substr first.
std::string field(const std::string& text) { return text + std::string(63 - text.size(), ' '); }

// The prompt screen as it stands while a field waits for a key.
ScreenBuffer promptImage(bool withTarget, const std::string& source, const std::string& target) {
    ScreenBuffer image;
    fillScreen(image, ' ', 0x07, 0x07);
    putText(image, 0, 0, 0x0F, bannerLine);
    putText(image, 3, 0, 0x07, withTarget ? copyTitle : deleteTitle);
    putText(image, 8, 0, 0x07, sourceQuestion);
    // The padding blanks carry 0x70 too, so the field shows as a bar of its full width even when
    // it is empty.
    putText(image, 10, 0, 0x70, field(source));
    if (withTarget) {
        putText(image, 12, 0, 0x07, copyQuestion);
        putText(image, 14, 0, 0x70, field(target));
    }
    putText(image, 24, 0, 0x0F, escHint);
    putText(image, 24, 40, 0x0F, keyHint);
    return image;
}

// Compares row by row: the glyphs, then the attributes as hex digits.
void expectImage(const Frame& shown, const ScreenBuffer& expected) {
    // The expected bytes go into a Frame so that both sides are read by the same text() and
    // attribute(). The cursor is not compared; tests that care about it check it themselves.
    Frame wanted;
    wanted.video = expected.bytes;
    const auto attributes = [](const Frame& frame, int row) {
        std::string hex;
        for (int column = 0; column < 80; ++column) {
            const int attribute = frame.attribute(row, column);
            // High half first, so 0x70 becomes "70" and a row becomes 160 digits. A difference at
            // digit 2c or 2c + 1 in a failure message belongs to column c.
            hex += "0123456789ABCDEF"[attribute >> 4];
            hex += "0123456789ABCDEF"[attribute & 15];
        }
        return hex;
    };
    for (int row = 0; row < 25; ++row) {
        EXPECT_EQ(shown.text(row), wanted.text(row)) << "row " << row;
        EXPECT_EQ(attributes(shown, row), attributes(wanted, row)) << "row " << row;
    }
}

// No key is queued, so the run stops at the first wait and the display holds the prompt as the
// user first meets it.
TEST(PathsPrompt, ScreenWhileTheSourceFieldWaits) {
    for (const bool withTarget : {true, false}) {
        SCOPED_TRACE(withTarget);
        SimConsole console;
        EXPECT_EQ(ask(console, {.needsTarget = withTarget}), keysExhausted);
        expectImage(console.display(), promptImage(withTarget, "C:\\WORK\\*.*", ""));
        EXPECT_EQ(console.display().cursorRow, 10);
        EXPECT_EQ(console.display().cursorColumn, 0);
    }
}

TEST(PathsPrompt, DefaultSourceFromTheStartDirectory) {
    struct Case {
        std::string start;
        std::string shown;
        std::string result;
    };
    for (const auto& c : {Case{"C:\\WORK", "C:\\WORK\\*.*", "C:\\WORK\\*.*"}, Case{"C:\\", "C:\\*.*", "C:\\*.*"},
                          Case{"C:\\home\\ann", "C:\\home\\ann\\*.*", "C:\\HOME\\ANN\\*.*"}}) {
        SCOPED_TRACE(c.start);
        SimConsole console;
        EXPECT_EQ(ask(console, {.needsTarget = false, .start = c.start}, {keystroke::enter}), returnedNormally);
        EXPECT_EQ(console.display().text(10, 0, 63), field(c.shown));
        EXPECT_EQ(sourceSpec, c.result);
        EXPECT_EQ(console.beeps(), 0);
    }
}

// With nothing left to ask, the title is drawn, but no field and no hint follow, and the keyboard
// is not even polled. In the second case the missing target is no reason to ask, as needsTarget is
// 0, and targetPath stays nullopt.
TEST(PathsPrompt, NothingIsAskedWhenTheCommandLineGaveEverything) {
    struct Case {
        Prompt prompt;
        std::string source;
        std::optional<std::string> target;
    };
    for (const auto& c : {Case{{1, "a:*.*", "b:"}, "A:*.*", "B:"}, Case{{0, "*.txt", std::nullopt}, "*.TXT", std::nullopt}}) {
        SCOPED_TRACE(c.source);
        SimConsole console;
        EXPECT_EQ(ask(console, c.prompt), returnedNormally);
        EXPECT_EQ(console.keyPolls(), 0);
        EXPECT_EQ(sourceSpec, c.source);
        EXPECT_EQ(targetPath, c.target);
        ScreenBuffer onlyTitle;
        fillScreen(onlyTitle, ' ', 0x07, 0x07);
        putText(onlyTitle, 0, 0, 0x0F, bannerLine);
        putText(onlyTitle, 3, 0, 0x07, c.prompt.needsTarget ? copyTitle : deleteTitle);
        expectImage(console.display(), onlyTitle);
    }
}

TEST(PathsPrompt, OnlyASourceOpensInTheTargetFieldAndLeftGoesBack) {
    SimConsole waiting;
    EXPECT_EQ(ask(waiting, {.source = "A:*.*"}), keysExhausted);
    expectImage(waiting.display(), promptImage(true, "A:*.*", ""));
    EXPECT_EQ(waiting.display().cursorRow, 14);

    SimConsole console;
    // "b:" goes into the target field, Left moves to the source field, the first Enter accepts the
    // source and the second accepts the target, which has kept its text.
    EXPECT_EQ(ask(console, {.source = "A:*.*"}, {"b:", keystroke::left, keystroke::enter, keystroke::enter}), returnedNormally);
    EXPECT_EQ(sourceSpec, "A:*.*");
    EXPECT_EQ(targetPath, "B:");
    EXPECT_EQ(console.beeps(), 0);
    // The source field was entered again showing the command-line source,
    // and the target field then showed what had been typed into it.
    const auto& frames = console.frames();
    // The run opened in row 14, so a frame with the cursor in row 10 and "b:" below it can only be
    // from after Left.
    const auto enteredAgain = std::find_if(frames.begin(), frames.end(), [](const Frame& frame) {
        return frame.cursorRow == 10 && frame.text(14, 0, 2) == "b:";
    });
    ASSERT_NE(enteredAgain, frames.end());
    EXPECT_EQ(enteredAgain->text(10, 0, 63), field("A:*.*"));
    EXPECT_EQ(console.display().text(14, 0, 63), field("b:"));
}

// A path in another script shows as the list shows names, 63 cells wide, and
// a field left alone gives it back whole.
TEST(PathsPrompt, PathsInOtherScriptsShowAsThemselves) {
    const std::string start = "C:\\tmp\\\u041F\u0440\u0438\u0432\u0435\u0442";  // C:\tmp\Привет
    const std::string source = "C:\\\u0414\u0410\u041D\\\u65E5\u672C\\*.*";   // C:\ДАН\日本\*.*
    // Pads by nameCells() because field() would add too few blanks here: in UTF-8 a Cyrillic
    // letter takes two bytes and each of the two Japanese characters three.
    const auto fieldCells = [](const std::string& text) { return text + std::string(63 - nameCells(text), ' '); };
    {
        SimConsole console;
        EXPECT_EQ(ask(console, {.needsTarget = 0, .start = start}), keysExhausted);
        EXPECT_EQ(console.display().shown(10), fieldCells(start + "\\*.*") + std::string(17, ' '));
    }
    SimConsole console;
    EXPECT_EQ(ask(console, {.source = source}, {"b:", keystroke::left, keystroke::enter, keystroke::enter}),
              returnedNormally);
    // The letters of the source are capitals already, so raising the case changes nothing and the
    // result can be compared with the source itself.
    EXPECT_EQ(sourceSpec, source);
    EXPECT_EQ(targetPath, "B:");
    EXPECT_EQ(console.beeps(), 0);
    const auto shownFirst = std::find_if(console.frames().begin(), console.frames().end(),
                                         [](const Frame& frame) { return frame.attribute(10, 0) == 0x70; });
    ASSERT_NE(shownFirst, console.frames().end());
    EXPECT_EQ(shownFirst->shown(10), fieldCells(source) + std::string(17, ' '));
    // Column 62 is the last cell of the field and column 63 the first behind it. The bar keeps its
    // width although the text has more bytes than cells.
    EXPECT_EQ(shownFirst->attribute(10, 62), 0x70);
    EXPECT_EQ(shownFirst->attribute(10, 63), 0x07);
}

// An empty target counts as missing, so the run opens in the target field. Enter there is refused,
// and "out" is then accepted and becomes OUT\.
TEST(PathsPrompt, AnEmptyCommandLineTargetIsAskedFor) {
    SimConsole console;
    EXPECT_EQ(ask(console, {.source = "A:*.*", .target = ""}, {keystroke::enter, "out", keystroke::enter}), returnedNormally);
    EXPECT_EQ(targetPath, "OUT\\");
    EXPECT_EQ(console.beeps(), 1);  // the empty field, refused once
}

// Both paths are raised to capitals, accented letters included. A target also gets a closing
// backslash unless it ends in a colon, a backslash or a slash: c:\files\backup becomes
// C:\FILES\BACKUP\, while b: and backup/ get nothing added. Typed and command-line words must come
// out alike.
TEST(PathsPrompt, EntriesAreNormalised) {
    struct Case {
        std::string source;
        std::string target;
        std::string normalSource;
        std::string normalTarget;
    };
    const Case cases[] = {
        {"b:\\files\\*.txt", "b:", "B:\\FILES\\*.TXT", "B:"},
        {"*.*", "c:\\files\\backup", "*.*", "C:\\FILES\\BACKUP\\"},
        {"*.*", "A:\\", "*.*", "A:\\"},
        {"*.*", "backup/", "*.*", "BACKUP/"},
        {"caf\xC3\xA9/*.c", "d\xC3\xA9j\xC3\xA0", "CAF\xC3\xA9/*.C", "D\xC3\xA9J\xC3\xA0\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // Typed into the fields (non-ASCII text comes from the command line).
        if (c.source.find('\xC3') == std::string::npos) {
            SimConsole console;
            // The source field opens holding C:\WORK\*.*, and the first character typed replaces
            // that default, so the result is the typed text alone.
            EXPECT_EQ(ask(console, {}, {c.source.c_str(), keystroke::enter, c.target.c_str(), keystroke::enter}),
                      returnedNormally);
            EXPECT_EQ(sourceSpec, c.normalSource);
            EXPECT_EQ(targetPath, c.normalTarget);
        }
        // Given on the command line.
        SimConsole console;
        // There is no script, so a question asked by mistake would end the run as keysExhausted.
        EXPECT_EQ(ask(console, {.source = c.source, .target = c.target}), returnedNormally);
        EXPECT_EQ(sourceSpec, c.normalSource);
        EXPECT_EQ(targetPath, c.normalTarget);
    }
}

// An entry that is empty or starts with a blank is refused with a beep and the cursor stays, so
// the text typed next is the second try in the same field. The number of beeps tells how often the
// program refused.
TEST(PathsPrompt, UnusableEntriesBeepAndStayInTheirField) {
    struct Case {
        const char* name;
        Prompt prompt;
        std::vector<Step> script;
        std::string source;
        std::optional<std::string> target;
        int beeps;
    };
    // Left in the source field beeps once when the field holds text, and twice when it is empty as
    // well. Left in an empty target field is refused, so the "t" after it still lands in the
    // target. In the last case the default source is accepted, Left returns to it, "a" replaces it
    // and Backspace empties it; Right is then refused, and "b" becomes the source while the target
    // still holds "t".
    const Case cases[] = {
        {"LeadingBlankSource", {.needsTarget = false}, {" a", keystroke::enter, "x", keystroke::enter}, "X", std::nullopt, 1},
        {"EmptySource", {.needsTarget = false}, {"a", keystroke::backspace, keystroke::enter, "y", keystroke::enter}, "Y", std::nullopt, 1},
        {"EmptySourceWithLeft", {}, {"a", keystroke::backspace, keystroke::left, "s", keystroke::enter, "t", keystroke::enter}, "S", "T\\",
         2},
        {"LeftInTheSourceField", {}, {"a", keystroke::left, keystroke::enter, "t", keystroke::enter}, "A", "T\\", 1},
        {"EmptyTargetWithLeft", {.source = "S"}, {keystroke::left, "t", keystroke::enter}, "S", "T\\", 1},
        {"LeadingBlankTarget", {.source = "S"}, {" t", keystroke::enter, "u", keystroke::enter}, "S", "U\\", 1},
        {"EmptiedSourceOnTheWayBack", {}, {keystroke::enter, "t", keystroke::left, "a", keystroke::backspace, keystroke::right, "b",
         keystroke::enter, keystroke::enter}, "B", "T\\", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimConsole console;
        EXPECT_EQ(ask(console, c.prompt, c.script), returnedNormally);
        EXPECT_EQ(sourceSpec, c.source);
        EXPECT_EQ(targetPath, c.target);
        EXPECT_EQ(console.beeps(), c.beeps);
    }
}

TEST(PathsPrompt, EscEndsWithTheClosingScreen) {
    // The three scripts press ESC with text typed into the source field, in the target field, and
    // after F2.
    for (const auto& script : {std::vector<Step>{"abc", keystroke::escape}, std::vector<Step>{keystroke::enter, "b:", keystroke::escape},
                               std::vector<Step>{keystroke::f2, keystroke::escape}}) {
        SimConsole console;
        EXPECT_EQ(ask(console, {}, script), 0);
        EXPECT_EQ(console.display().text(12, 28, 24), "Thanks for using TALLIX!");
        EXPECT_EQ(console.transcript(), std::string(28, ' ') + "Thanks for using TALLIX!\n");
    }
}

// The key that closes the help is used up: Space does not reach the field. The "c" typed
// afterwards is added to "ab" instead of replacing it, so coming back from the help does not count
// as a fresh start of the entry.
TEST(PathsPrompt, HelpShowsTheHelpScreenAndReturnsToTheTypedText) {
    SimConsole console;
    EXPECT_EQ(ask(console, {.needsTarget = false}, {"ab", keystroke::f1, keystroke::space, "c", keystroke::ctrlF1, keystroke::enter,
                                                keystroke::enter}),
              returnedNormally);
    EXPECT_EQ(sourceSpec, "ABC");
    EXPECT_EQ(console.beeps(), 0);
    const auto& frames = console.frames();
    const auto help = std::find_if(frames.begin(), frames.end(), [](const Frame& frame) {
        return frame.text(1, 53, 23) == "PRESS ANY KEY TO RETURN" && frame.cursorRow == 25;
    });
    ASSERT_NE(help, frames.end());
    // Back from the help: the prompt screen with "ab", the cursor behind it.
    const auto back = std::find_if(help, frames.end(), [](const Frame& frame) { return frame.cursorRow == 10; });
    ASSERT_NE(back, frames.end());
    expectImage(*back, promptImage(false, "ab", ""));
    EXPECT_EQ(back->cursorColumn, 2);
}

// The script ends while the target field waits. The whole screen must then equal a fresh prompt,
// both hints in row 24 included, whatever F2 changed there.
TEST(PathsPrompt, HintsAreWrittenAgainBeforeEveryField) {
    SimConsole console;
    EXPECT_EQ(ask(console, {}, {keystroke::f2, keystroke::enter}), keysExhausted);
    expectImage(console.display(), promptImage(true, "C:\\WORK\\*.*", ""));
    EXPECT_EQ(console.display().cursorRow, 14);
}

// A field holds 63 characters, but a path may be longer. A text accepted untouched comes back
// whole, while an edited one is cut to what the field held.
TEST(PathsPrompt, TextsLongerThanTheField) {
    const std::string longSource = "C:\\" + std::string(92, 'S') + "\\*.*";
    const std::string longTarget = "C:\\" + std::string(97, 't');
    ASSERT_EQ(longSource.size(), 99u);
    ASSERT_EQ(longTarget.size(), 100u);
    std::string upperTarget = longTarget;
    for (char& c : upperTarget) c = static_cast<char>(c == 't' ? 'T' : c);

    struct Case {
        const char* name;
        Prompt prompt;
        std::vector<Step> script;
        std::string source;
        std::string target;
    };
    // In "Edited", F2 keeps the text for editing and Del removes its first character. Of the 63
    // characters in the field 62 remain, which is substr(1, 62) of the source.
    const Case cases[] = {
        {"NotAsked", {.source = longSource, .target = longTarget}, {}, longSource, upperTarget + "\\"},
        {"AcceptedUnchanged", {.source = longSource}, {"b:", keystroke::left, keystroke::enter, keystroke::enter}, longSource, "B:"},
        {"Edited", {.source = longSource}, {"b:", keystroke::left, keystroke::f2, keystroke::del, keystroke::enter, keystroke::enter},
         longSource.substr(1, 62), "B:"},
        {"LongDefaultSource", {.start = longTarget}, {keystroke::enter, "b:", keystroke::enter}, upperTarget + "\\*.*", "B:"},
        {"TargetAcceptedUnchanged", {.target = longTarget}, {keystroke::enter, keystroke::enter}, "C:\\WORK\\*.*",
         upperTarget + "\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimConsole console;
        EXPECT_EQ(ask(console, c.prompt, c.script), returnedNormally);
        EXPECT_EQ(sourceSpec, c.source);
        EXPECT_EQ(targetPath, c.target);
        EXPECT_EQ(console.beeps(), 0);
        // "NotAsked" has no script and draws no field, so there would be no frame to find.
        if (!c.script.empty()) {
            // The field shows the first 63 characters and nothing spills over.
            const std::string shown = c.prompt.source ? *c.prompt.source
                                      : c.prompt.target ? "C:\\WORK\\*.*"
                                                        : c.prompt.start + "\\*.*";
            const auto first = std::find_if(console.frames().begin(), console.frames().end(),
                                            [](const Frame& frame) { return frame.attribute(10, 0) == 0x70; });
            ASSERT_NE(first, console.frames().end());
            EXPECT_EQ(first->text(10), field(shown.substr(0, 63)) + std::string(17, ' '));
            // putText runs on into the next row past column 79, so a text of 99 characters written
            // uncut would show up here.
            EXPECT_EQ(first->text(11), std::string(80, ' '));
            EXPECT_EQ(first->attribute(10, 63), 0x07);
            if (c.prompt.target) {
                EXPECT_EQ(first->text(14), longTarget.substr(0, 63) + std::string(17, ' '));
            }
        }
    }
}

TEST(PathsPrompt, TheWordsAsTypedAreKeptForTheHost) {
    SimConsole console;
    EXPECT_EQ(ask(console, {}, {"src\\*.txt", keystroke::enter, "Out", keystroke::enter}), returnedNormally);
    EXPECT_EQ(sourceSpec, "SRC\\*.TXT");
    EXPECT_EQ(typedSourceSpec, "src\\*.txt");
    EXPECT_EQ(targetPath, "OUT\\");
    EXPECT_EQ(typedTargetPath, "Out\\");
}

}  // namespace
}  // namespace tallix
