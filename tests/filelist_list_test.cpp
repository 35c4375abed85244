/*
 * Runs the file list over temporary directories with scripted keys and checks bar movement,
 * marking, sorting, messages, the marked-files summary and the help screen. Most tests create
 * files, queue keys that end with Enter, and call runList, which sets the source and shows the
 * list inside a simulated program. The list's global slots are read in a callback that runs after
 * the list returns, while the console's frames are examined afterwards. Tests of standard error go
 * through runTallix with a command line instead. Expected positions rest on a layout of columns 16
 * cells wide with 21 rows each.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "filelist/filelist.h"
#include "platform/sim_console.h"
#include "screen/frame.h"
#include "screen/help.h"
#include "screen/screen.h"
#include "shell/shell.h"
#include "state/state.h"
#include "tests/filelist_support.h"

namespace tallix {
namespace {

using test::TempDir;
using test::upperSpec;

std::uint16_t ch(char c) { return keystrokeForByte(static_cast<unsigned char>(c)); }

// Numbered names such as F000.TXT are distinct and fit the 12 name cells uncut.
void makeFiles(const TempDir& dir, int count) {
    char name[16];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "F%03d.TXT", i);
        dir.write(name);
    }
}

// Runs the file list over `dir`, then `after` once it has returned.
template <typename After>
int runList(SimConsole& console, const TempDir& dir, After&& after) {
    return test::runProgram(console, [&] {
        // The list takes its source from this global, so it has to be set before showFileList.
        sourceSpec = upperSpec(dir);
        showFileList();
        // Reached only when the list returns. If Esc or a source without matches ends the program,
        // the callback does not run.
        after();
    });
}
int runList(SimConsole& console, const TempDir& dir) {
    return runList(console, dir, [] {});
}

// Slots run down a column before moving to the next: slot 20 is on row 22 and slot 21 is back on
// row 2, one column to the right. Slot 25 gives 2 + 25 % 21 = 6.
int slotRow(int slot) { return 2 + slot % 21; }

// The cell where the 15-cell bar starts, when exactly one bar is lit in the
// list area and nothing else is in reverse video there.
std::optional<std::pair<int, int>> barCell(const Frame& frame) {
    std::optional<std::pair<int, int>> found;
    int reversed = 0;
    for (int row = 2; row <= 22; ++row)
        for (int column = 0; column < 80; ++column)
            if (frame.attribute(row, column) == 0x70) ++reversed;
    // Bars can start only at columns 0, 16, 32, 48 and 64. The sixteenth cell of each column is
    // left out, so neighbouring bars cannot run together.
    for (int row = 2; row <= 22; ++row)
        for (int start = 0; start < 80; start += 16) {
            bool lit = true;
            for (int column = start; column < start + 15; ++column) lit = lit && frame.attribute(row, column) == 0x70;
            if (lit) {
                // A second lit bar makes the answer empty, so a bar left behind after a move fails
                // the comparison.
                if (found) return std::nullopt;
                found = std::pair{row, start};
            }
        }
    // One full bar accounts for exactly 15 reversed cells; any other count means stray
    // highlighting somewhere in the list area.
    if (reversed != 15) return std::nullopt;
    return found;
}

std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// `row` and `column` are the screen cell where the bar starts, not a slot number.
struct BarCase {
    int files;
    std::vector<std::uint16_t> keys;
    int row, column;
    int beeps;
    const char* what;
};

// Left and right move by 21 slots, up and down by one. From slot 3 of 25, right leads to slot 24,
// the last one, at row 5, column 16. From slot 4 it would lead to slot 25, which does not exist,
// so it beeps and the bar stays. Down from the last slot wraps to the first without a beep, while
// up from the first beeps.
TEST(FileList, BarMovesByTheSlotRule) {
    const auto down = keystroke::down;
    // Builds a script of n downs followed by the given keys; since the bar starts on slot 0, n
    // downs bring it to slot n as long as n is below the file count.
    auto downs = [&](int n, std::vector<std::uint16_t> then) {
        std::vector<std::uint16_t> result(n, down);
        result.insert(result.end(), then.begin(), then.end());
        return result;
    };
    const BarCase cases[] = {
        {1, {}, 2, 0, 0, "start"},
        {1, {keystroke::up}, 2, 0, 1, "one file: up beeps"},
        {1, {keystroke::down}, 2, 0, 0, "one file: down wraps"},
        {1, {ch('a')}, 2, 0, 0, "one file: marking wraps"},
        {1, {keystroke::left, keystroke::right}, 2, 0, 2, "one file: left and right beep"},
        {1, {keystroke::end}, 2, 0, 0, "one file: end"},
        {1, {keystroke::end, keystroke::home}, 2, 0, 0, "one file: home"},
        {22, {keystroke::end}, 2, 16, 0, "22 files: end"},
        {105, {keystroke::end}, 22, 64, 0, "105 files: end"},
        {105, {keystroke::end, keystroke::right}, 22, 64, 1, "right edge"},
        {105, {keystroke::end, keystroke::left}, 22, 48, 0, "left from slot 104"},
        {25, downs(3, {keystroke::right}), 5, 16, 0, "right from slot 3"},
        {25, downs(4, {keystroke::right}), 6, 0, 1, "right from slot 4"},
        {25, downs(3, {keystroke::right, keystroke::left}), 5, 0, 0, "left back to slot 3"},
        {25, downs(21, {}), 2, 16, 0, "down from slot 20"},
        {25, downs(21, {keystroke::up}), 22, 0, 0, "up from slot 21"},
        {25, downs(20, {keystroke::left}), 22, 0, 1, "left edge"},
        {25, {keystroke::end, keystroke::down}, 2, 0, 0, "wrap after the last slot"},
        {25, {keystroke::end, ch('x')}, 2, 0, 0, "marking the last slot wraps"},
        {25, {keystroke::end, keystroke::home, keystroke::up}, 2, 0, 1, "top edge"},
    };
    int lastFiles = -1;
    std::optional<TempDir> dir;
    for (const auto& c : cases) {
        // Consecutive cases with the same file count share a directory, so the table is kept
        // grouped by count to avoid creating the files again.
        if (c.files != lastFiles) {
            dir.reset();
            dir.emplace();
            makeFiles(*dir, c.files);
            lastFiles = c.files;
        }
        SimConsole console;
        for (auto word : c.keys) console.key(word);
        // Enter ends the list without moving the bar, so the last display still shows where the
        // keys left it.
        console.key(keystroke::enter);
        EXPECT_EQ(runList(console, *dir), returnedNormally) << c.what;
        // The parentheses around the pair keep the macro from splitting it at the comma.
        EXPECT_EQ(barCell(console.display()), (std::pair{c.row, c.column})) << c.what;
        EXPECT_EQ(console.beeps(), c.beeps) << c.what;
        // Row 25 is below the screen, so the cursor must be hidden while the bar is in use.
        EXPECT_EQ(console.display().cursorRow, 25) << c.what;
    }
}

struct MarkCase {
    std::vector<std::uint16_t> keys;
    // One entry per slot, 1 for marked; `bar` is also a slot number here, turned into a row by
    // slotRow.
    std::vector<int> marks;
    int bar;
    const char* what;
};

TEST(FileList, MarkingKeys) {
    // Marking and unmarking both move the bar on by one. In the fourth case a marks slot 0 and
    // moves to slot 1, up returns, and b marks slot 0 again without toggling it, ending on slot 1.
    // Three marking keys go from slot 2 back to 0. The asterisk and equals keys change every file
    // but leave the bar alone.
    const MarkCase cases[] = {
        {{ch('a')}, {1, 0, 0}, 1, "letter"},
        {{ch('7'), ch('z')}, {1, 1, 0}, 2, "digit and letter"},
        {{keystroke::tab, keystroke::f5, keystroke::pageDown}, {1, 1, 1}, 0, "Tab, F5, PgDn mark"},
        {{ch('a'), keystroke::up, ch('b')}, {1, 0, 0}, 1, "a marked file stays marked"},
        {{ch(' ')}, {0, 0, 0}, 1, "space on an unmarked file"},
        {{ch('a'), ch('b'), keystroke::home, keystroke::space, keystroke::backspace}, {0, 0, 0}, 2, "space and backspace unmark"},
        {{keystroke::down, ch('*')}, {1, 1, 1}, 1, "asterisk marks all, bar stays"},
        {{ch('*'), keystroke::down, keystroke::down, ch('=')}, {0, 0, 0}, 2, "equals unmarks all, bar stays"},
    };
    TempDir dir;
    makeFiles(dir, 3);
    for (const auto& c : cases) {
        SimConsole console;
        for (auto word : c.keys) console.key(word);
        console.key(keystroke::enter);
        std::vector<int> marks;
        EXPECT_EQ(runList(console, dir, [&] {
                      // Copied out while the program is still running, so the check below compares
                      // the list's own state as well as the screen.
                      for (const auto& slot : fileSlots) marks.push_back(slot.marked);
                  }),
                  returnedNormally)
            << c.what;
        EXPECT_EQ(marks, c.marks) << c.what;
        const Frame& shown = console.display();
        EXPECT_EQ(barCell(shown), (std::pair{slotRow(c.bar), 0})) << c.what;
        for (int slot = 0; slot < 3; ++slot) {
            // 0xAE is the « sign in code page 437. It stands at column 13, after the 12 name cells
            // and a blank.
            EXPECT_EQ(shown.character(slotRow(slot), 13), c.marks[slot] ? 0xAE : ' ') << c.what << " slot " << slot;
            // Column 13 lies inside the bar's 15 cells, so the mark on the bar's own slot is in
            // reverse video instead.
            if (slot != c.bar) {
                EXPECT_EQ(shown.attribute(slotRow(slot), 13), 0x07) << c.what;
            }
        }
        EXPECT_EQ(console.beeps(), 0) << c.what;
    }
}

// Searches all recorded frames, because the indicator is erased again before the list returns and
// the final display no longer has it. Attribute 0x8F is bright white with the blink bit set.
bool indicatorShown(const SimConsole& console, const std::string& text) {
    for (const auto& frame : console.frames())
        if (frame.text(0, 72, 7) == text && frame.attribute(0, 72) == 0x8F) return true;
    return false;
}

// The equals sign has character code 0x3D, and 0x3D is also the PC scan code of F3, so a decoder
// that mixed up the two would confuse them. After an asterisk has marked all three files, equals
// must unmark them without sorting, and F3 must sort with all three still marked.
TEST(FileList, EqualsAndF3AreDifferentKeys) {
    TempDir dir;
    makeFiles(dir, 3);
    SimConsole equals;
    equals.keys({ch('*'), ch('='), keystroke::enter});
    int marked = 0;
    runList(equals, dir, [&] {
        for (const auto& slot : fileSlots) marked += slot.marked;
    });
    EXPECT_EQ(marked, 0);
    EXPECT_FALSE(indicatorShown(equals, "Sorting"));

    SimConsole f3;
    f3.keys({ch('*'), keystroke::f3, keystroke::enter});
    marked = 0;
    runList(f3, dir, [&] {
        for (const auto& slot : fileSlots) marked += slot.marked;
    });
    EXPECT_EQ(marked, 3);
    EXPECT_TRUE(indicatorShown(f3, "Sorting"));
}

// F3 orders by name and F4 by extension, with a file without one first: BETA, then C, DOC and TXT.
// The two indicators differ only in case, so the text comparison also tells which sort ran.
TEST(FileList, SortingKeepsMarksWithFilesAndTheBarOnItsSlot) {
    struct {
        std::uint16_t key;
        const char* indicator;
        std::vector<std::string> order;
    } const cases[] = {
        {keystroke::f3, "Sorting", {"ALPHA.DOC", "BETA", "MID.C", "ZETA.TXT"}},
        {keystroke::f4, "SORTING", {"BETA", "MID.C", "ALPHA.DOC", "ZETA.TXT"}},
    };
    TempDir dir;
    for (const char* name : {"ZETA.TXT", "ALPHA.DOC", "MID.C", "BETA"}) dir.write(name);
    // The list starts in the directory's own order, which depends on the host, so the marking
    // script is built from it.
    const auto before = test::directoryOrder(dir.path());
    for (const auto& c : cases) {
        SimConsole console;
        // Mark ALPHA.DOC and MID.C wherever the directory put them.
        for (const auto& name : before) console.key(name == "ALPHA.DOC" || name == "MID.C" ? ch('m') : keystroke::down);
        // The four keys queued above each move the bar by one, so it has wrapped to slot 0. Three
        // downs bring it to slot 3, where it must still be after the sort, whichever file is there
        // by then.
        console.keys({keystroke::down, keystroke::down, keystroke::down, c.key, keystroke::enter});
        std::vector<std::string> order, marked;
        runList(console, dir, [&] {
            for (const auto& slot : fileSlots) {
                order.push_back(slot.entry->name);
                if (slot.marked) marked.push_back(slot.entry->name);
            }
        });
        EXPECT_EQ(order, c.order) << c.indicator;
        // Together with the loop below this proves that both marks followed their files; neither
        // check would be enough alone.
        EXPECT_EQ(marked.size(), 2u);
        for (const auto& name : marked) EXPECT_TRUE(name == "ALPHA.DOC" || name == "MID.C") << name;

        const Frame& shown = console.display();
        for (int slot = 0; slot < 4; ++slot) {
            EXPECT_EQ(trimmed(shown.text(slotRow(slot), 0, 12)), c.order[slot]);
            const bool isMarked = c.order[slot] == "ALPHA.DOC" || c.order[slot] == "MID.C";
            EXPECT_EQ(shown.character(slotRow(slot), 13), isMarked ? 0xAE : ' ') << c.order[slot];
        }
        EXPECT_EQ(barCell(shown), (std::pair{slotRow(3), 0})) << c.indicator;
        // The indicator must be cleared after the sort, text and attribute alike.
        EXPECT_EQ(shown.text(0, 72, 7), "       ");
        EXPECT_EQ(shown.attribute(0, 72), 0x07);

        // The indicator is on the display before the table changes.
        const auto& frames = console.frames();
        // Finds the first frame with the indicator. The two assertions after the search keep the
        // indexing of this frame and the one before it within bounds.
        std::size_t first = 0;
        while (first < frames.size() && frames[first].text(0, 72, 7) != c.indicator) ++first;
        ASSERT_LT(first, frames.size()) << c.indicator;
        ASSERT_GT(first, 0u);
        EXPECT_EQ(frames[first].attribute(0, 72), 0x8F);
        // The list rows are the same as in the frame before, so the indicator was drawn while the
        // old order was still on show.
        for (int row = 2; row <= 22; ++row) EXPECT_EQ(frames[first].text(row), frames[first - 1].text(row));
    }
}

// Five columns of 21 rows hold 105 files. The list must keep the first 105 in directory order and
// drop the rest; End then reaches slot 104 at row 22, column 64, where right has nowhere to go and
// beeps.
TEST(FileList, ThreeHundredFilesListAs105) {
    TempDir dir;
    makeFiles(dir, 300);
    SimConsole console;
    console.keys({keystroke::end, keystroke::right, keystroke::enter});
    std::vector<std::string> listed;
    runList(console, dir, [&] {
        EXPECT_EQ(fileCount, 105);
        for (const auto& slot : fileSlots) listed.push_back(slot.entry->name);
    });
    auto order = test::directoryOrder(dir.path());
    order.resize(105);
    EXPECT_EQ(listed, order);
    EXPECT_EQ(barCell(console.display()), (std::pair{22, 64}));
    EXPECT_EQ(console.beeps(), 1);
    EXPECT_EQ(trimmed(console.display().text(22, 64, 12)), order[104]);
}

TEST(FileList, MoreMatchesThanTheListHoldsAreToldOnStandardError) {
    // 105 and 106 sit on either side of the limit: a full list with nothing left out must stay
    // silent.
    const struct {
        int files;
        bool cut;
    } cases[] = {{300, true}, {106, true}, {105, false}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        TempDir dir;
        // The files lie in SRC while the command line asks for src, so the message also shows that
        // the host's spelling is used.
        for (int i = 0; i < c.files; ++i) dir.write("SRC/F" + std::to_string(i) + ".TXT");
        SimConsole console;
        // Nothing marked: the run handles every marked file and ends with 0.
        console.keys({keystroke::enter, keystroke::enter});
        EXPECT_EQ(runTallix(console, {"src/*.*", "/d"}), 0);
        // The directory as the host spells it, as on every other line.
        EXPECT_EQ(console.errors(), c.cut ? "tallix: more than 105 files match " + (dir.path() / "SRC").string() +
                                                "/*.*; the list held the first 105\n"
                                          : "");
    }
}

TEST(FileList, LongAndUtf8NamesShowTwelveCellsWithHeadAndTail) {
    // A name wider than 12 cells shows its first five cells, a tilde and its last six:
    // ABCDEFGHIJKLM has 13 and becomes ABCDE~HIJKLM. Cells count, not bytes, so the accented name
    // of 12 cells stays whole although it has 14 bytes. Some literals are split because a hex
    // escape would otherwise swallow the digits or letters after it.
    struct {
        const char* name;
        const char* shown;
    } const cases[] = {
        {"ABCDEFGHIJKL", "ABCDEFGHIJKL"},
        {"ABCDEFGHIJKLM", "ABCDE~HIJKLM"},
        {"report-2024-001.txt", "repor~01.txt"},
        {"report-2024-002.txt", "repor~02.txt"},
        {"Quarterly Report 2024.Final.txt", "Quart~al.txt"},
        {"r\xC3\xA9sum\xC3\xA9" "12.txt", "r\xC3\xA9sum\xC3\xA9" "12.txt"},
        {"\xC3\x9Cn\xC3\xAF" "code-na\xC3\xAFve-file.txt", "\xC3\x9Cn\xC3\xAF" "co~le.txt"},
        {"long-name-\xC3\xA9t\xC3\xA9.d\xC3\xA9j\xC3\xA0", "long-~\xC3\xA9.d\xC3\xA9j\xC3\xA0"},
    };
    TempDir dir;
    for (const auto& c : cases) dir.write(c.name);
    SimConsole console;
    // Marks every file, so that the « after each name shows the shortened name has kept its 12
    // cells.
    console.key(ch('*')).key(keystroke::enter);
    std::vector<std::string> names;
    runList(console, dir, [&] {
        for (const auto& slot : fileSlots) names.push_back(slot.entry->name);
    });
    // Must hold before the search below, which has no bound of its own and relies on every name
    // being listed.
    ASSERT_EQ(names.size(), std::size(cases));
    for (const auto& c : cases) {
        int slot = 0;
        while (names[slot] != c.name) ++slot;
        EXPECT_EQ(console.display().text(slotRow(slot), 0, 14), std::string(c.shown) + " «") << c.name;
    }
}

TEST(FileList, EscEndsThroughTheClosingScreen) {
    TempDir dir;
    makeFiles(dir, 2);
    SimConsole console;
    console.keys({ch('a'), keystroke::escape, keystroke::enter});
    EXPECT_EQ(runList(console, dir), 0);
    // The Enter queued after Esc is left over, so the closing screen does not wait for a key.
    EXPECT_EQ(console.keysLeft(), 1u);
    EXPECT_NE(console.transcript().find("Thanks for using TALLIX!"), std::string::npos);
}

TEST(FileList, NoMatchEndsWithStatus1OverThePromptScreen) {
    TempDir dir;
    SimConsole console;
    console.key(keystroke::enter);
    const int status = test::runProgram(console, [&] {
        fillScreen(mainScreen, ' ', 0x07, 0x07);
        putText(mainScreen, 3, 4, 0x07, "SOURCE >");
        sourceSpec = upperSpec(dir);
        showFileList();
    });
    EXPECT_EQ(status, 1);
    const Frame& shown = console.display();
    EXPECT_EQ(trimmed(shown.text(17)), "No matching files were found!");
    EXPECT_EQ(shown.attribute(17, 0), 0x0F);
    EXPECT_EQ(shown.text(3, 4, 8), "SOURCE >");
    EXPECT_EQ(shown.cursorRow, 19);
    EXPECT_EQ(shown.cursorColumn, 0);
    EXPECT_NE(console.transcript().find("No matching files were found!"), std::string::npos);
    // A source without matches must not end through the closing screen that Esc leads to.
    EXPECT_EQ(console.transcript().find("Thanks"), std::string::npos);
}

// Two directories and two files differ only in case, so this needs a host file system that tells
// case apart. Src matches neither src nor SRC exactly and is reported as ambiguous, while the
// exact src is accepted. Messages about a missing or ambiguous name give the host's absolute path;
// those about a directory named in place of files repeat the user's spelling and separator.
TEST(FileList, NoMatchSaysOnStandardErrorWhichDirectoryOrDriveIsMissing) {
    TempDir dir;
    dir.write("A.TXT", "a");
    dir.write("src/B.TXT", "b");
    dir.write("SRC/C.TXT", "c");
    dir.write("Foo.txt", "f");
    dir.write("FOO.TXT", "F");
    std::filesystem::create_directory(dir.path() / "EMPTY");
    // A value inherited from the environment could turn Q: into a real drive and change the
    // expected message.
    unsetenv("TALLIX_DRIVE_Q");
    const std::string host = dir.path().string();
    // The same directory as a source with a drive letter; messages that name the host path drop
    // the C: again.
    const std::string at = "C:" + host;
    const struct {
        std::string source;
        std::string errors;
    } cases[] = {
        // Every directory by its host absolute path, a missing piece as spelled.
        {at + "/nonexistent/*.*", "tallix: " + host + "/nonexistent: no such directory\n"},
        {"NoSuch\\Deeper\\*.TXT", "tallix: " + host + "/NoSuch/Deeper: no such directory\n"},
        {"Src\\*.*", "tallix: " + host + "/Src: several names differ from it only in case\n"},
        {"A.TXT\\*.*", "tallix: " + host + "/A.TXT: Not a directory\n"},
        // One name asked for that two entries spell but for case.
        {"foo.txt", "tallix: " + host + "/foo.txt: several names differ from it only in case\n"},
        // A directory where files belong: the files in it, in the user's separator.
        {"EMPTY", "tallix: EMPTY is a directory; name the files in it: 'EMPTY/*.*'\n"},
        {"empty\\", "tallix: empty is a directory; name the files in it: 'empty\\*.*'\n"},
        {at + "/EMPTY/", "tallix: " + at + "/EMPTY is a directory; name the files in it: '" + at + "/EMPTY/*.*'\n"},
        {"q:*.*", "tallix: no drive Q: (TALLIX_DRIVE_Q names no directory)\n"},
        {"q:\\docs\\*.*", "tallix: no drive Q: (TALLIX_DRIVE_Q names no directory)\n"},
        {"1:*.*", "tallix: 1: is no drive\n"},
        // Nothing to say where the directory is there and holds no match.
        {"EMPTY\\*.*", ""},
        {"*.XYZ", ""},
        {"NONE.TXT", ""},
        {at + "/src/*.DAT", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        SimConsole console;
        console.key(keystroke::enter);
        // The exit status and the screen message are the same in all cases; only standard error
        // tells the causes apart.
        EXPECT_EQ(runTallix(console, {c.source, "/d"}), 1);
        EXPECT_EQ(trimmed(console.display().text(17)), "No matching files were found!");
        EXPECT_EQ(console.errors(), c.errors);
    }
}

TEST(FileList, ScreenLayout) {
    TempDir dir;
    makeFiles(dir, 1);
    SimConsole console;
    console.key(keystroke::enter);
    runList(console, dir);
    const Frame& shown = console.display();
    EXPECT_EQ(trimmed(shown.text(0)), bannerLine);
    EXPECT_EQ(shown.attribute(0, 0), 0x0F);
    // text(24) gives the whole row, so the blank at the end counts: the line fills all 80 cells.
    EXPECT_EQ(shown.text(24), "Move w/CURSOR keys, Mark w/ALPHA keys, then RETURN; F1=HELP F3,F4=SORT Esc=EXIT ");
    EXPECT_EQ(shown.attribute(24, 0), 0x0F);
    EXPECT_EQ(shown.text(2, 0, 9), "F000.TXT ");
    EXPECT_EQ(shown.attribute(2, 15), 0x07);  // the 16th cell stays outside the bar
}

struct SummaryCase {
    std::vector<std::int64_t> sizes;
    std::vector<std::uint16_t> marking;
    // The key that closes the summary. The cases use F1, Esc and Enter, which would open help or
    // end the list if they got through to it.
    std::uint16_t closeKey;
    // Both figures are compared as text, just as they are drawn.
    const char* count;
    const char* total;
};

TEST(MarkedSummary, CountAndTotalOfTheMarkedFiles) {
    // In the last case 3221225472 + 1610612736 + 4096 = 4831842304. A 32-bit total would wrap at
    // 4294967296 and show 536875008.
    const SummaryCase cases[] = {
        {{10, 20}, {}, keystroke::f1, "0", "0"},
        {{0}, {ch('a')}, keystroke::escape, "1", "0"},
        {{40000, 70000}, {ch('*')}, keystroke::enter, "2", "110000"},
        // Files past 2 and 4 GiB (sparse): the exact sum, no 32-bit wrap.
        {{3ll << 30, 3ll << 29, 4096}, {ch('*')}, keystroke::enter, "3", "4831842304"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            const std::string index = std::to_string(i);
            // Sets the length without writing the data, so files of several gigabytes need hardly
            // any disk space where sparse files are supported.
            std::filesystem::resize_file(dir.write("S" + index), static_cast<std::uintmax_t>(c.sizes[i]));
        }
        SimConsole console;
        for (auto word : c.marking) console.key(word);
        // F2 opens the summary, closeKey closes it, and the last Enter ends the list.
        console.keys({keystroke::f2, c.closeKey, keystroke::enter});
        EXPECT_EQ(runList(console, dir), returnedNormally) << c.total;
        // Had the summary passed closeKey on, Esc or Enter would have ended the list early and
        // left the final Enter in the queue.
        EXPECT_EQ(console.keysLeft(), 0u);

        const auto& frames = console.frames();
        // The summary is gone by the end, so it is looked up among the recorded frames by its
        // first label.
        std::size_t at = 0;
        while (at < frames.size() && frames[at].text(10, 0, 23) != "Number of files marked:") ++at;
        ASSERT_LT(at, frames.size());
        // A frame has to come before the summary, because the last check compares the final
        // display with it.
        ASSERT_GT(at, 0u);
        const Frame& summary = frames[at];
        EXPECT_EQ(trimmed(summary.text(0)), bannerLine);
        EXPECT_EQ(summary.attribute(0, 0), 0x0F);
        EXPECT_EQ(summary.attribute(10, 0), 0x07);
        EXPECT_EQ(trimmed(summary.text(10, 25, 10)), c.count);
        EXPECT_EQ(summary.attribute(10, 25), 0x0F);
        EXPECT_EQ(trimmed(summary.text(12, 0, 40)), "Total disk space used by marked files:");
        EXPECT_EQ(summary.attribute(12, 0), 0x07);
        EXPECT_EQ(trimmed(summary.text(12, 40, 20)), c.total);
        EXPECT_EQ(summary.attribute(12, 40), 0x0F);
        EXPECT_EQ(trimmed(summary.text(24)), "Press any key to continue...");
        EXPECT_EQ(summary.attribute(24, 0), 0x8F);
        // The list comes back as it was.
        EXPECT_EQ(console.display().video, frames[at - 1].video);
    }
}

TEST(FileListHelp, ShownOverTheListAndGivesItBack) {
    TempDir dir;
    makeFiles(dir, 3);
    SimConsole console;
    // The a marks slot 0 and moves the bar to slot 1. The x only closes the help; passed on to the
    // list, it would mark slot 1 as well.
    console.keys({ch('a'), keystroke::f1, ch('x'), keystroke::enter});
    std::vector<int> marks;
    EXPECT_EQ(runList(console, dir, [&] {
                  for (const auto& slot : fileSlots) marks.push_back(slot.marked);
              }),
              returnedNormally);
    EXPECT_EQ(marks, (std::vector<int>{1, 0, 0}));

    const auto& frames = console.frames();
    // Finds the help screen by its closing line on row 23.
    std::size_t at = 0;
    while (at < frames.size() && trimmed(frames[at].text(23)) != "Press any key to return to the files display...") ++at;
    ASSERT_LT(at, frames.size());
    ASSERT_GT(at, 0u);
    const Frame& help = frames[at];
    for (int row = 0; row < 24; ++row) {
        // Stops before a null line could reach trimmed, since building a std::string from a null
        // pointer is undefined.
        ASSERT_NE(fileListHelpLines[row], nullptr);
        EXPECT_EQ(trimmed(help.text(row)), trimmed(fileListHelpLines[row])) << row;
    }
    // The table has 24 lines, one for each row from 0 to 23, and a null pointer marks its end.
    EXPECT_EQ(fileListHelpLines[24], nullptr);
    EXPECT_EQ(trimmed(help.text(0)), bannerLine);
    for (int column = 0; column < 80; ++column) {
        EXPECT_EQ(help.attribute(0, column), 0x0F) << column;
        EXPECT_EQ(help.attribute(23, column), 0x0F) << column;
    }
    EXPECT_EQ(help.attribute(2, 0), 0x07);
    EXPECT_EQ(help.attribute(22, 0), 0x07);
    EXPECT_EQ(help.cursorRow, 25);
    // Every cell and attribute must be as it was just before the help appeared, the mark and the
    // bar included.
    EXPECT_EQ(console.display().video, frames[at - 1].video);
    EXPECT_EQ(barCell(console.display()), (std::pair{3, 0}));
}

}  // namespace
}  // namespace tallix
