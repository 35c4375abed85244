#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "actions/actions.h"
#include "tests/actions_fixture.h"

namespace tallix {
namespace {

using test::everShown;
using test::present;
using test::runProgram;
using test::TempDir;

const std::string workingHint = "You may stop action at any time by pressing any key!";
const std::string closing = "Thanks for using TALLIX!";

std::string upperCased(std::string text) {
    upperCase(text);
    return text;
}

// The full source names the run showed at row 15, in the order it showed them.
std::vector<std::string> shownSources(const SimConsole& console) {
    std::vector<std::string> names;
    for (const auto& frame : console.frames()) {
        if (frame.text(15, 0, 11) != "Working on:") continue;
        std::string name = frame.text(15, 19, 61);
        name.erase(name.find_last_not_of(' ') + 1);
        if (!name.empty() && (names.empty() || names.back() != name)) names.push_back(name);
    }
    return names;
}

// What a recording FileAction was handed, file by file.
struct Handed {
    std::string source, target;
    std::uint16_t slot;
    bool operator==(const Handed&) const = default;
};
std::vector<Handed> handed;
void recordFile(const std::string& sourceName, const std::string& targetName) {
    handed.push_back({sourceName, targetName, currentSlot});
}

TEST(DirectoryPart, CutsAfterTheLastSeparatorOrTheDriveColon) {
    const struct {
        const char* specifier;
        std::optional<std::string> part;
    } cases[] = {
        {"A:*.*", "A:"},
        {"C:\\FILES\\*.TXT", "C:\\FILES\\"},
        {"\\FILES\\*.*", "\\FILES\\"},
        {"SUB\\*.TXT", "SUB\\"},
        {"C:\\*.*", "C:\\"},
        {"MYPROG.*", std::nullopt},
        {"DOCS/*.TXT", "DOCS/"},
        {"C:/HOME/ANN/*.*", "C:/HOME/ANN/"},
        {"C:\\A/B\\*.*", "C:\\A/B\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(directoryPart(c.specifier), c.part) << c.specifier;
}

TEST(ActionTable, EachEntryRoutineRunsItsOwnRow) {
    const struct {
        char letter;
        const char* title;
        const char* question;
        FileAction action;
    } rows[] = {
        {'C', "FILE COPYING FUNCTION", "To which directory or drive do you want to copy these files?", copyAction},
        {'M', "FILE MOVEMENT FUNCTION", "To which directory or drive do you want to move these files?", moveAction},
        {'D', "FILE DELETION FUNCTION", nullptr, deleteAction},
        {'P', "FILE PRINTING FUNCTION", nullptr, printAction},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].letter);
        EXPECT_EQ(actionTable[i].letter, rows[i].letter);
        EXPECT_STREQ(actionTable[i].title, rows[i].title);
        EXPECT_EQ(actionTable[i].needsTarget, rows[i].question ? 1 : 0);
        if (rows[i].question) {
            EXPECT_STREQ(actionTable[i].targetQuestion, rows[i].question);
        } else {
            EXPECT_EQ(actionTable[i].targetQuestion, nullptr);
        }
        EXPECT_EQ(actionTable[i].action, rows[i].action);
        EXPECT_EQ(fileActions[i], rows[i].action);

        // The entry routine shows its title on the prompt screen.
        SimConsole console;
        runProgram(console, [&] { actionTable[i].entryRoutine(); });
        EXPECT_EQ(console.display().text(3, 0, static_cast<int>(std::string(rows[i].title).size())),
                  rows[i].title);
    }
}

TEST(ActionRun, NothingMarkedTouchesNothingAndShowsOnlyBannerAndTitle) {
    TempDir dir;
    dir.write("SRC/A.TXT", "a");
    std::filesystem::create_directories(dir.path() / "DST");
    SimConsole console;
    console.keys({keystroke::enter, keystroke::enter});  // title screen, then the list
    const int status = runTallix(console, {"SRC\\*.*", "DST", "/c"});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "DST"));
    EXPECT_EQ(console.display().text(12, 28, 24), closing);
    // The last image before the closing screen: banner and title only.
    const auto& frames = console.frames();
    auto working = std::find_if(frames.rbegin(), frames.rend(),
                                [](const Frame& f) { return f.text(3, 0, 21) == "FILE COPYING FUNCTION"; });
    ASSERT_NE(working, frames.rend());
    EXPECT_EQ(working->text(0, 0, 6), "TALLIX");
    EXPECT_EQ(working->text(15), std::string(80, ' '));
    EXPECT_EQ(working->text(24), std::string(80, ' '));
}

TEST(ActionRun, MarkedFilesFollowTheListOrderAfterASort) {
    TempDir dir;
    for (const char* name : {"B.ZZZ", "C.AAA", "A.MMM", "D.NOT"}) dir.write(std::string("SRC/") + name, name);
    std::filesystem::create_directories(dir.path() / "DST");
    SimConsole console;
    // Title; sort by name to know the order (A B C D); unmark D; sort by
    // extension (C.AAA A.MMM D.NOT B.ZZZ); run.
    console.keys({keystroke::enter, keystroke::f3, '*', keystroke::end, ' ', keystroke::f4, keystroke::enter});
    const int status = runTallix(console, {"SRC\\*.*", "DST", "/c"});
    EXPECT_EQ(status, 0);
    // The source has a relative directory part, which the names keep.
    EXPECT_EQ(shownSources(console), (std::vector<std::string>{"SRC\\C.AAA", "SRC\\A.MMM", "SRC\\B.ZZZ"}));
    EXPECT_FALSE(present(dir.path() / "DST" / "D.NOT"));
    EXPECT_EQ(dir.read("DST/B.ZZZ"), "B.ZZZ");
}

TEST(ActionRun, AKeyTypedAheadEndsTheRunBeforeTheFirstFile) {
    TempDir dir;
    dir.write("SRC/A.TXT", "a");
    std::filesystem::create_directories(dir.path() / "DST");
    SimConsole console;
    console.keys({keystroke::enter, '*', keystroke::enter}).keyAhead('x');
    const int status = runTallix(console, {"SRC\\*.*", "DST", "/c"});
    // The file asked for was not copied.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(console.errors(), "tallix: stopped by a key after 0 of 1 file\n");
    EXPECT_EQ(console.keysLeft(), 0u);
    EXPECT_EQ(console.display().text(12, 28, 24), closing);
    EXPECT_FALSE(present(dir.path() / "DST" / "A.TXT"));
    EXPECT_TRUE(shownSources(console).empty());
}

TEST(ActionRun, AnEndBeforeEveryMarkedFileWasHandledHasStatus1AndSaysWhere) {
    struct Case {
        const char* what;
        std::vector<std::string> words;
        std::vector<std::uint16_t> keys;  // from the title screen on
        std::optional<int> keyAheadAfterPolls;
        bool dstIsSrc;  // DST is a symbolic link to SRC
        int status;
        std::string errors;  // %s: the sandbox
    };
    const std::uint16_t title = keystroke::enter;
    const Case cases[] = {
        // Nothing was asked of the files yet.
        {"a question answered N", {"SRC\\*.*", "/d"}, {title, '*', keystroke::enter, 'n'}, {}, false, 0, ""},
        {"Esc at a question", {"SRC\\*.*", "DST", "/m"}, {title, '*', keystroke::enter, keystroke::escape}, {},
         false, 0, ""},
        {"Esc at the printer's prompt", {"SRC\\*.*", "/p"}, {title, '*', keystroke::enter, keystroke::escape}, {},
         false, 0, ""},
        {"Esc at the list", {"SRC\\*.*", "/d"}, {title, keystroke::escape}, {}, false, 0, ""},
        // Polls: before A, after A's part, then before X.
        {"a key after the last marked file", {"SRC\\*.*", "DST", "/c"}, {title, keystroke::f3, 'm', keystroke::enter},
         2, false, 0, ""},
        {"a key between two files", {"SRC\\*.*", "DST", "/c"}, {title, keystroke::f3, '*', keystroke::enter}, 2,
         false, 1, "tallix: stopped by a key after 1 of 2 files\n"},
        // DST leads to SRC: the target of the first file is its own entry.
        {"a refusal of a file", {"SRC\\*.*", "DST", "/c"},
         {title, keystroke::f3, '*', keystroke::enter, keystroke::enter}, {}, true, 1,
         "tallix: stopped at %s/SRC/A.TXT after 0 of 2 files: source and target are the same file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("SRC/A.TXT", "a");
        dir.write("SRC/X.TXT", "x");
        if (c.dstIsSrc) {
            std::filesystem::create_directory_symlink(dir.path() / "SRC", dir.path() / "DST");
        } else {
            std::filesystem::create_directories(dir.path() / "DST");
        }
        setenv("TALLIX_PRINTER", (dir.path() / "printer.out").c_str(), 1);
        SimConsole console;
        for (const std::uint16_t key : c.keys) console.key(key);
        if (c.keyAheadAfterPolls) console.keyAhead('s', *c.keyAheadAfterPolls);
        EXPECT_EQ(runTallix(console, c.words), c.status);
        EXPECT_EQ(console.keysLeft(), 0u);
        EXPECT_EQ(console.display().text(12, 28, 24), closing);
        std::string errors = c.errors;
        if (const auto at = errors.find("%s"); at != std::string::npos) errors.replace(at, 2, dir.path().string());
        EXPECT_EQ(console.errors(), errors);
        EXPECT_EQ(dir.read("SRC/X.TXT"), "x");
    }
    unsetenv("TALLIX_PRINTER");
}

TEST(ActionRun, FullNamesJoinTheSourceDirectoryOrTheStartDirectoryWithEachName) {
    TempDir dir;
    dir.write("a/NAME.EXT", "x");
    dir.write("NAME.EXT", "x");
    dir.write("SUB/NAME.EXT", "x");
    const struct {
        const char* label;
        const char* specifier;
        const char* target;
        const char* start;
        std::string source;  // expected full names on the screen
        std::string targetName;
        std::string hostSource;  // and as the FileAction has them, as typed
        std::string hostTarget;
    } cases[] = {
        {"drives", "A:*.*", "B:", "C:\\WORK", "A:NAME.EXT", "B:NAME.EXT", "A:NAME.EXT", "B:NAME.EXT"},
        {"start directory", "NAME.*", "C:\\SAVE", "C:\\WORK", "C:\\WORK\\NAME.EXT", "C:\\SAVE\\NAME.EXT",
         "C:\\WORK\\NAME.EXT", "C:\\SAVE\\NAME.EXT"},
        {"root", "NAME.*", "C:\\SAVE\\", "C:\\", "C:\\NAME.EXT", "C:\\SAVE\\NAME.EXT", "C:\\NAME.EXT",
         "C:\\SAVE\\NAME.EXT"},
        {"relative directory", "SUB\\*.*", "B:\\", "C:\\WORK", "SUB\\NAME.EXT", "B:\\NAME.EXT", "SUB\\NAME.EXT",
         "B:\\NAME.EXT"},
        {"slash", "sub/*.*", "b:/x/", "C:\\WORK", "SUB/NAME.EXT", "B:/X/NAME.EXT", "sub/NAME.EXT", "b:/x/NAME.EXT"},
        {"start directory as the host spells it", "NAME.*", "c:\\Save", "C:\\work", "C:\\work\\NAME.EXT",
         "C:\\SAVE\\NAME.EXT", "C:\\work\\NAME.EXT", "c:\\Save\\NAME.EXT"},
    };
    setenv("TALLIX_DRIVE_A", (dir.path() / "a").c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        handed.clear();
        SimConsole console;
        console.keys({'*', keystroke::enter});
        const int status = runProgram(console, [&] {
            startDirectory = c.start;
            sourceSpec = c.specifier;
            targetPath = c.target;
            runAction(1, "FILE COPYING FUNCTION", "To which directory?", recordFile);
        });
        EXPECT_EQ(status, 0);
        ASSERT_EQ(handed.size(), 1u);
        EXPECT_EQ(handed[0], (Handed{c.hostSource, c.hostTarget, 0}));
        EXPECT_EQ(shownName(handed[0].source), c.source);
        EXPECT_EQ(shownName(handed[0].target), c.targetName);
        EXPECT_TRUE(everShown(console, 15, 19, c.source + std::string(61 - c.source.size(), ' ')));
        EXPECT_TRUE(everShown(console, 16, 19, c.targetName + std::string(61 - c.targetName.size(), ' ')));
        EXPECT_TRUE(everShown(console, 24, 0, workingHint));
    }
    unsetenv("TALLIX_DRIVE_A");
}

TEST(ActionRun, Row16StaysBlankWithoutATarget) {
    for (const char* option : {"/d", "/p"}) {
        SCOPED_TRACE(option);
        TempDir dir;
        dir.write("SRC/A.TXT", "a\n");
        dir.write("SRC/B.TXT", "b\n");
        setenv("TALLIX_PRINTER", (dir.path() / "printer.out").c_str(), 1);
        SimConsole console;
        console.keys({keystroke::enter, '*', keystroke::enter, 'y'});
        const int status = runTallix(console, {"SRC\\*.*", option});
        unsetenv("TALLIX_PRINTER");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(shownSources(console).size(), 2u);
        for (const auto& frame : console.frames()) {
            if (frame.text(15, 0, 11) == "Working on:") {
                EXPECT_EQ(frame.text(16), std::string(80, ' '));
            }
        }
    }
}

TEST(ActionRun, AShortNameAfterALongOneLeavesNoTrace) {
    TempDir dir;
    // Full names of 70 characters: 61 cells on their row and 9 on the next.
    const std::string prefix = dir.dosPath() + "\\src\\";
    const std::string longOne = std::string(70 - prefix.size() - 4, 'L') + ".TXT";
    dir.write("src/" + longOne, "long");
    dir.write("src/Z.TXT", "short");
    std::filesystem::create_directories(dir.path() / "dst");
    handed.clear();
    SimConsole console;
    console.keys({keystroke::f3, '*', keystroke::enter});
    runProgram(console, [&] {
        startDirectory = dir.dosPath();
        sourceSpec = prefix + "*.*";
        targetPath = dir.dosPath() + "\\dst\\";
        runAction(1, "FILE COPYING FUNCTION", "To which directory?", recordFile);
    });
    ASSERT_EQ(handed.size(), 2u);
    const auto& frames = console.frames();
    auto shortShown = std::find_if(frames.begin(), frames.end(), [](const Frame& f) {
        return f.text(15, 0, 80).find("Z.TXT") != std::string::npos;
    });
    ASSERT_NE(shortShown, frames.end());
    // The long names were there the frame before.
    const Frame& before = *(shortShown - 1);
    EXPECT_NE(before.text(16, 0, 9), std::string(9, ' '));
    EXPECT_NE(before.text(17, 0, 9), std::string(9, ' '));
    const std::string source = shownName(handed[1].source);
    const std::string target = shownName(handed[1].target);
    EXPECT_EQ(handed[1].source, prefix + "Z.TXT") << "the host is asked as the words were typed";
    EXPECT_EQ(source, upperCased(prefix) + "Z.TXT");
    EXPECT_EQ(shortShown->text(15, 19, 61), source + std::string(61 - source.size(), ' '));
    EXPECT_EQ(shortShown->text(16, 0, 19), std::string(19, ' '));
    EXPECT_EQ(shortShown->text(16, 19, 61), target + std::string(61 - target.size(), ' '));
    EXPECT_EQ(shortShown->text(17), std::string(80, ' '));
}

TEST(ActionRun, AFailedDeleteOfTheLastFileBeepsThenTheClosingScreen) {
    TempDir dir;
    dir.write("SRC/A.TXT", "a");
    dir.write("SRC/Z.TXT", "z");
    std::filesystem::permissions(dir.path() / "SRC" / "Z.TXT", std::filesystem::perms(0444));
    SimConsole console;
    console.keys({keystroke::enter, keystroke::f3, '*', keystroke::enter, 'y'});
    const int status = runTallix(console, {"SRC\\*.*", "/d"});
    // The run went on, the end tells the failure.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(console.errors(), "tallix: " + (dir.path() / "SRC" / "Z.TXT").string() + ": not deleted: read-only\n");
    EXPECT_FALSE(present(dir.path() / "SRC" / "A.TXT"));
    EXPECT_TRUE(present(dir.path() / "SRC" / "Z.TXT"));
    EXPECT_EQ(console.beeps(), 2);
    // Nothing shows between the failure's beep and the closing screen.
    const auto& frames = console.frames();
    ASSERT_LT(console.beepFrames()[1], frames.size());
    EXPECT_EQ(frames[console.beepFrames()[1]].text(12, 28, 24), closing);
    EXPECT_EQ(console.display().text(12, 28, 24), closing);
}

// Beside src and data stand SRC and DATA with files of their own: the host
// is asked with the words as typed, so only the directories typed change.
TEST(ActionRun, TheHostIsAskedWithTheWordsAsTyped) {
    const auto scene = [](const TempDir& dir) {
        dir.write("data/notes.txt", "moved");
        dir.write("DATA/notes.txt", "unrelated source");
        std::filesystem::create_directories(dir.path() / "src");
        dir.write("SRC/notes.txt", "unrelated target");
    };
    {
        SCOPED_TRACE("move");
        TempDir dir;
        scene(dir);
        SimConsole console;
        console.keys({keystroke::enter, '*', keystroke::enter, 'y'});
        EXPECT_EQ(runTallix(console, {"data\\*.*", "src", "/m"}), 0);
        EXPECT_EQ(dir.read("src/notes.txt"), "moved");
        EXPECT_EQ(dir.read("SRC/notes.txt"), "unrelated target");
        EXPECT_EQ(dir.read("DATA/notes.txt"), "unrelated source");
        EXPECT_FALSE(present(dir.path() / "data" / "notes.txt"));
        // The screens show the words upper-cased, the names as the host has them.
        EXPECT_TRUE(everShown(console, 15, 19, "DATA\\notes.txt "));
        EXPECT_TRUE(everShown(console, 16, 19, "SRC\\notes.txt "));
        EXPECT_EQ(console.errors(), "");
    }
    {
        SCOPED_TRACE("delete");
        TempDir dir;
        scene(dir);
        SimConsole console;
        console.keys({keystroke::enter, '*', keystroke::enter, 'y'});
        EXPECT_EQ(runTallix(console, {"data/*.*", "/d"}), 0);
        EXPECT_FALSE(present(dir.path() / "data" / "notes.txt"));
        EXPECT_EQ(dir.read("DATA/notes.txt"), "unrelated source");
    }
    {
        SCOPED_TRACE("typed on the prompt");
        TempDir dir;
        scene(dir);
        SimConsole console;
        console.key(keystroke::enter).text(dir.dosPath() + "\\data\\*.*");
        console.keys({keystroke::enter, '*', keystroke::enter, 'y'});
        EXPECT_EQ(runTallix(console, {"/d"}), 0);
        EXPECT_FALSE(present(dir.path() / "data" / "notes.txt"));
        EXPECT_EQ(dir.read("DATA/notes.txt"), "unrelated source");
        EXPECT_TRUE(everShown(console, 15, 19, upperCased(dir.dosPath()) + "\\DATA\\notes.txt "));
    }
    {
        SCOPED_TRACE("spelled neither way: ambiguous, as a missing name");
        TempDir dir;
        scene(dir);
        SimConsole console;
        console.keys({keystroke::enter, '*', keystroke::enter, 'y'});
        EXPECT_EQ(runTallix(console, {"Data\\*.*", "/d"}), 1);
        EXPECT_TRUE(everShown(console, 17, 0, "No matching files were found!"));
        EXPECT_EQ(dir.read("data/notes.txt"), "moved");
        EXPECT_EQ(dir.read("DATA/notes.txt"), "unrelated source");
    }
}

}  // namespace
}  // namespace tallix
