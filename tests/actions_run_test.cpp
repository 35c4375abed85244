#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "actions/action_common.h"
#include "actions/actions.h"
#include "platform/names.h"
#include "tests/actions_fixture.h"

namespace tallix {
namespace {

using test::everShown;
using test::present;
using test::runProgram;
using test::TempDir;

// Expected at row 24, column 0 while an action works.
const std::string workingHint = "You may stop action at any time by pressing any key!";
// These 24 characters are looked for at row 12, column 28, which centres them on an 80-column row:
// (80 - 24) / 2 = 28.
const std::string closing = "Thanks for using TALLIX!";

// The full source names the run showed at row 15, in the order it showed them.
std::vector<std::string> shownSources(const SimConsole& console) {
    // Only consecutive repeats are dropped, so several frames showing one file count once, while a
    // name that came back after another would be listed again.
    std::vector<std::string> names;
    for (const auto& frame : console.frames()) {
        if (frame.text(15, 0, 11) != "Working on:") continue;
        // The name field runs from column 19 to the row's end, 80 - 19 = 61 cells, so a longer
        // name is seen here only up to its 61st character.
        std::string name = frame.text(15, 19, 61);
        // On a blank field find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
        // string is erased and the emptiness test below skips the frame.
        name.erase(name.find_last_not_of(' ') + 1);
        if (!name.empty() && (names.empty() || names.back() != name)) names.push_back(name);
    }
    return names;
}

// What a recording FileAction was handed, file by file.
struct Handed {
    std::string source, target;
    std::uint16_t slot;
    // Lets a test compare both names and the slot in one expectation.
    bool operator==(const Handed&) const = default;
};
// Shared by the tests that pass recordFile to runAction. It keeps growing until cleared, so each
// of them clears it before its run; otherwise sizes and indexes would count earlier files.
std::vector<Handed> handed;
void recordFile(const std::string& sourceName, const std::string& targetName) {
    // The slot is read from the program's global at the moment of the call, so it tells which list
    // entry the run was on when it handed over this file.
    handed.push_back({sourceName, targetName, currentSlot});
}

// An empty optional means the specifier names no directory at all, as with MYPROG.*. Both slashes
// and backslashes count as separators, and the last of either kind decides: C:\A/B\*.* gives
// C:\A/B\. Without a separator the cut falls after the colon, so A:*.* gives A:.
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

// Each option letter starts its own action: its title, its question, and its
// effect on real files, so a row that pairs a letter with another action's
// routine, title or question fails here.
TEST(ActionTable, EachOptionRunsItsOwnAction) {
    const std::uint16_t enter = keystroke::enter;
    const struct {
        const char* option;
        // For /c the keys type the target dst, mark all files with '*' and start with Enter. /m
        // needs a further 'y' for its confirmation; /d asks for no target, and /p takes a last
        // Enter at the printer's prompt.
        std::vector<std::uint16_t> keys;  // after the title screen's key
        const char* title;
        const char* question;  // on the prompt screen at row 12; null: none asked
        bool sourceStays, copied, printed;
    } cases[] = {
        {"/c", {'d', 's', 't', enter, '*', enter}, "FILE COPYING FUNCTION",
         "To which directory or drive do you want to copy these files?", true, true, false},
        {"/m", {'d', 's', 't', enter, '*', enter, 'y'}, "FILE MOVEMENT FUNCTION",
         "To which directory or drive do you want to move these files?", false, true, false},
        {"/d", {'*', enter, 'y'}, "FILE DELETION FUNCTION", nullptr, false, false, false},
        {"/p", {'*', enter, enter}, "FILE PRINTING FUNCTION", nullptr, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        TempDir dir;
        dir.write("src/A.TXT", "the one file\n");
        std::filesystem::create_directories(dir.path() / "dst");
        const auto printer = dir.path() / "printer.out";
        // The program's printer output goes to this path, inside the sandbox, so the test can read
        // back what was printed.
        setenv("TALLIX_PRINTER", printer.c_str(), 1);
        SimConsole console;
        console.key(keystroke::enter);
        for (const std::uint16_t key : c.keys) console.key(key);
        const int status = runTallix(console, {"src\\*.*", c.option});
        unsetenv("TALLIX_PRINTER");

        EXPECT_EQ(status, 0);
        // An unused key would mean that the run ended early or skipped a question the script meant
        // to answer.
        EXPECT_EQ(console.keysLeft(), 0u);
        EXPECT_EQ(console.display().text(12, 28, 24), closing);
        EXPECT_TRUE(everShown(console, 3, 0, c.title));
        // A null question is checked the other way round: no frame may hold the start of the
        // target question anywhere.
        if (c.question) {
            EXPECT_TRUE(everShown(console, 12, 0, c.question));
        } else {
            EXPECT_FALSE(everShown(console, "To which directory or drive"));
        }
        EXPECT_EQ(present(dir.path() / "src" / "A.TXT"), c.sourceStays);
        EXPECT_EQ(present(dir.path() / "dst" / "A.TXT"), c.copied);
        if (c.copied) {
            EXPECT_EQ(dir.read("dst/A.TXT"), "the one file\n");
        }
        // The presence check comes first so that the file is read only when it exists. The source
        // line ends in a bare line feed, but the printer is expected to get carriage return and
        // line feed.
        EXPECT_EQ(present(printer) && dir.read("printer.out").find("the one file\r\n") != std::string::npos,
                  c.printed);
    }
}

TEST(ActionRun, NothingMarkedTouchesNothingAndShowsOnlyBannerAndTitle) {
    TempDir dir;
    dir.write("SRC/A.TXT", "a");
    std::filesystem::create_directories(dir.path() / "DST");
    SimConsole console;
    console.keys({keystroke::enter, keystroke::enter});  // title screen, then the list
    // The target is given as a word, so no target question takes one of the two keys.
    const int status = runTallix(console, {"SRC\\*.*", "DST", "/c"});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "DST"));
    EXPECT_EQ(console.display().text(12, 28, 24), closing);
    // The last image before the closing screen: banner and title only.
    const auto& frames = console.frames();
    // Searching from the back finds the latest frame that carries the title, the last image before
    // the closing screen replaced it.
    auto working = std::find_if(frames.rbegin(), frames.rend(),
                                [](const Frame& f) { return f.text(3, 0, 21) == "FILE COPYING FUNCTION"; });
    // Must stop the test here, since the iterator is dereferenced next.
    ASSERT_NE(working, frames.rend());
    EXPECT_EQ(working->text(0, 0, 6), "TALLIX");
    EXPECT_EQ(working->text(15), std::string(80, ' '));
    EXPECT_EQ(working->text(24), std::string(80, ' '));
}

TEST(ActionRun, MarkedFilesFollowTheListOrderAfterASort) {
    TempDir dir;
    // Each file holds its own name, so the content check at the end also shows that a copy came
    // from the right source.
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
    // The key is already waiting when the working phase begins, apart from the three scripted keys
    // that lead there.
    console.keys({keystroke::enter, '*', keystroke::enter}).keyAhead('x');
    const int status = runTallix(console, {"SRC\\*.*", "DST", "/c"});
    // The file asked for was not copied.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(console.errors(), "tallix: stopped by a key after 0 of 1 file\n");
    EXPECT_EQ(console.keysLeft(), 0u);
    EXPECT_EQ(console.display().text(12, 28, 24), closing);
    EXPECT_FALSE(present(dir.path() / "DST" / "A.TXT"));
    // No frame names a source, so the run looks for a key before it shows the file's name.
    EXPECT_TRUE(shownSources(console).empty());
}

TEST(ActionRun, AnEndBeforeEveryMarkedFileWasHandledHasStatus1AndSaysWhere) {
    // The rows with status 0 either stop before any file is worked on or have no marked file left
    // when the key arrives. The rows with status 1 leave marked files unhandled, and their message
    // counts handled files against marked ones.
    struct Case {
        const char* what;
        std::vector<std::string> words;
        std::vector<std::uint16_t> keys;  // from the title screen on
        // How many polls pass before the key appears; empty when no key is typed ahead. With 2,
        // the polls before and after A find nothing, and the poll before X finds the key: with
        // both files marked that ends the run after 1 of 2, with only A marked nothing is cut
        // short.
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
            // Through the link, DST/A.TXT and SRC/A.TXT are the same file, which is what makes the
            // copy refuse.
            std::filesystem::create_directory_symlink(dir.path() / "SRC", dir.path() / "DST");
        } else {
            std::filesystem::create_directories(dir.path() / "DST");
        }
        setenv("TALLIX_PRINTER", (dir.path() / "printer.out").c_str(), 1);
        SimConsole console;
        for (const std::uint16_t key : c.keys) console.key(key);
        // A separate call from the scripted keys, because this key has to turn up at a given poll
        // and not at the next prompt.
        if (c.keyAheadAfterPolls) console.keyAhead('s', *c.keyAheadAfterPolls);
        EXPECT_EQ(runTallix(console, c.words), c.status);
        EXPECT_EQ(console.keysLeft(), 0u);
        EXPECT_EQ(console.display().text(12, 28, 24), closing);
        std::string errors = c.errors;
        // The sandbox path is known only now, so it is filled in here. Only the first placeholder
        // is replaced, and no row has more than one.
        if (const auto at = errors.find("%s"); at != std::string::npos) errors.replace(at, 2, dir.path().string());
        EXPECT_EQ(console.errors(), errors);
        // X.TXT must survive in every row, whether the run was declined, interrupted or refused.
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
    // Makes drive A: lead to the sandbox's directory a, where the "drives" row finds its file. The
    // targets need not exist, because recordFile only logs them.
    setenv("TALLIX_DRIVE_A", (dir.path() / "a").c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        handed.clear();
        SimConsole console;
        console.keys({'*', keystroke::enter});
        // The globals are set inside the callback, right before runAction reads them, and not
        // before runProgram is entered.
        const int status = runProgram(console, [&] {
            startDirectory = c.start;
            sourceSpec = c.specifier;
            targetPath = c.target;
            runAction(1, "FILE COPYING FUNCTION", "To which directory?", recordFile);
        });
        EXPECT_EQ(status, 0);
        // Stops the test on a wrong count, since the first entry is indexed below.
        ASSERT_EQ(handed.size(), 1u);
        EXPECT_EQ(handed[0], (Handed{c.hostSource, c.hostTarget, 0}));
        EXPECT_EQ(shownName(handed[0].source), c.source);
        EXPECT_EQ(shownName(handed[0].target), c.targetName);
        // The padding fills the field to its 61 cells, so leftovers behind the name would fail the
        // check: A:NAME.EXT has 10 characters and needs 51 blanks. Names here must not exceed 61
        // characters, or the unsigned subtraction wraps.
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
        // One script serves both options: 'y' answers the delete question, and with /p the prompt
        // that follows the list.
        console.keys({keystroke::enter, '*', keystroke::enter, 'y'});
        const int status = runTallix(console, {"SRC\\*.*", option});
        unsetenv("TALLIX_PRINTER");
        EXPECT_EQ(status, 0);
        // Proves that working frames exist, so the loop below cannot pass by finding nothing to
        // check.
        EXPECT_EQ(shownSources(console).size(), 2u);
        for (const auto& frame : console.frames()) {
            if (frame.text(15, 0, 11) == "Working on:") {
                EXPECT_EQ(frame.text(16), std::string(80, ' '));
            }
        }
    }
}

TEST(ActionRun, ALongNameFitsItsRowAndAShortOneAfterItLeavesNoTrace) {
    TempDir dir;
    // Full names of 70 characters, where a row has 61 cells.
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
    ASSERT_NE(shortShown, frames.begin());
    // The long names the frame before: each on its own row, its drive and
    // file name kept, the middle given way; nothing on the rows below.
    const Frame& before = *(shortShown - 1);
    for (const auto& [row, full] : {std::pair{15, prefix}, std::pair{16, dir.dosPath()}}) {
        const std::string shown = before.text(row, 19, 61);
        EXPECT_TRUE(shown.starts_with(full.substr(0, 3)) && shown.ends_with("\\" + longOne)) << shown;
        EXPECT_NE(shown.find('~'), std::string::npos) << shown;
        EXPECT_NE(shown.back(), ' ') << shown;
    }
    EXPECT_EQ(before.text(16, 0, 19), std::string(19, ' '));
    EXPECT_EQ(before.text(17), std::string(80, ' '));
    const std::string source = shownName(handed[1].source);
    const std::string target = shownName(handed[1].target);
    EXPECT_EQ(handed[1].source, prefix + "Z.TXT") << "the host is asked as the words were typed";
    EXPECT_EQ(source, foldCase(prefix) + "Z.TXT");
    EXPECT_EQ(shortShown->text(15, 19, 61), source + std::string(61 - source.size(), ' '));
    EXPECT_EQ(shortShown->text(16, 0, 19), std::string(19, ' '));
    EXPECT_EQ(shortShown->text(16, 19, 61), target + std::string(61 - target.size(), ' '));
    EXPECT_EQ(shortShown->text(17), std::string(80, ' '));
}

TEST(FittedName, ShortensInTheMiddleKeepingTheDriveAndTheFileName) {
    const struct {
        std::string name;
        std::size_t cells;
        std::string shown;
    } cases[] = {
        {"C:\\A\\B.TXT", 10, "C:\\A\\B.TXT"},
        {"C:\\ONE\\TWO\\THREE\\FILE.TXT", 20, "C:\\ONE~HREE\\FILE.TXT"},
        {"C:\\ONE\\TWO\\THREE\\FILE.TXT", 13, "C:\\~\\FILE.TXT"},
        // A file name too long for the row keeps its end, where the extension is.
        {"C:\\DIR\\AVERYLONGFILENAME.TXT", 12, "C:\\~NAME.TXT"},
        {"ONE/TWO/THREE/FILE.TXT", 14, "ON~EE/FILE.TXT"},
        // Cells, not bytes, are counted; a wide character takes two, never one.
        {"C:\\ÉÉÉÉÉÉ\\É.TXT", 12, "C:\\É~É\\É.TXT"},
        {"C:\\ABC\\日本.TXT", 10, "C:\\~本.TXT"},
        {"C:\\ABC\\日本.TXT", 9, "C:\\~.TXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fittedName(c.name, c.cells), c.shown);
    }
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
    ASSERT_GE(console.beepFrames().size(), 2u);
    ASSERT_LT(console.beepFrames()[1], frames.size());
    EXPECT_EQ(frames[console.beepFrames()[1]].text(12, 28, 24), closing);
    EXPECT_EQ(console.display().text(12, 28, 24), closing);
}

// Every module's globals start afresh with each run in one process: a run
// that met a failure, used up the first file's question and marked files
// leaves nothing to the next.
TEST(ResetProgram, ASecondRunInOneProcessStartsAsTheFirstDid) {
    // Both runs use the same keys and words, so a different outcome can come only from the files
    // or from state left behind.
    const auto deleteAll = [](SimConsole& console) {
        console.keys({keystroke::enter, '*', keystroke::enter, 'y'});
        return runTallix(console, {"SRC\\*.*", "/d"});
    };
    {
        TempDir first;
        first.write("SRC/Z.TXT", "z");
        std::filesystem::permissions(first.path() / "SRC" / "Z.TXT", std::filesystem::perms(0444));
        SimConsole console;
        // The first run has to fail, or it would leave no failure behind for the second to
        // inherit.
        ASSERT_EQ(deleteAll(console), 1);
    }
    TempDir second;
    second.write("SRC/A.TXT", "a");
    second.write("SRC/B.TXT", "b");
    SimConsole console;
    // A failure carried over from the first run would turn this status into 1.
    EXPECT_EQ(deleteAll(console), 0);
    EXPECT_EQ(console.errors(), "");
    EXPECT_EQ(console.keysLeft(), 0u);
    // The question has to be asked again; a leftover note that it was already answered would
    // suppress it.
    EXPECT_TRUE(everShown(console, 13, 0, "Are you SURE you want to delete these files?  [N]"));
    EXPECT_TRUE(std::filesystem::is_empty(second.path() / "SRC"));
    // The list came up without marks.
    const auto& frames = console.frames();
    // The list screen is recognised by the word Move at the start of row 24; the first such frame
    // predates the marking key.
    const auto list = std::find_if(frames.begin(), frames.end(),
                                   [](const Frame& frame) { return frame.text(24, 0, 4) == "Move"; });
    ASSERT_NE(list, frames.end());
    // Column 13 holds the mark, and rows 2 and 3 are the entries of the two files.
    EXPECT_EQ(list->text(2, 13, 1), " ");
    EXPECT_EQ(list->text(3, 13, 1), " ");
}

// Every file under `root` with its content, by its path relative to `root`.
std::map<std::string, std::string> treeOf(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // Directories are skipped, so an empty one, such as a newly made src, leaves no entry and
        // cannot disturb a comparison.
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // Relative paths make trees in different temporary directories comparable and match the
        // keys used in the expected maps.
        files[std::filesystem::relative(entry.path(), root).string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// Beside src and data stand SRC and DATA with files of their own: the host
// is asked with the words as typed, on the command line or on the prompt, so
// only the directories spelled that way change; a spelling that matches
// neither exactly is ambiguous and matches nothing.
TEST(ActionRun, TheHostIsAskedWithTheWordsAsTyped) {
    const std::map<std::string, std::string> scene = {
        {"data/notes.txt", "listed"},
        {"DATA/notes.txt", "unrelated source"},
        {"SRC/notes.txt", "unrelated target"},
    };
    const std::uint16_t enter = keystroke::enter;
    const struct {
        std::vector<std::string> words;
        std::string typed;  // entered on the prompt; "<dir>" stands for the scene's directory
        std::vector<std::uint16_t> keys;  // on the file list and after it
        int status;
        std::map<std::string, std::string> changes;  // of the scene; "" for a file gone
        std::string row15, row16;  // names the working screen showed; "<DIR>": the directory upper-cased
    } cases[] = {
        {{"data\\*.*", "src", "/m"}, "", {'*', enter, 'y'}, 0,
         {{"data/notes.txt", ""}, {"src/notes.txt", "listed"}}, "DATA\\notes.txt", "SRC\\notes.txt"},
        {{"DATA\\*.*", "SRC", "/c"}, "", {'*', enter}, 0,
         {{"SRC/notes.txt", "unrelated source"}}, "DATA\\notes.txt", "SRC\\notes.txt"},
        {{"data/*.*", "/d"}, "", {'*', enter, 'y'}, 0, {{"data/notes.txt", ""}}, "DATA/notes.txt", ""},
        {{"DATA/*.*", "/d"}, "", {'*', enter, 'y'}, 0, {{"DATA/notes.txt", ""}}, "DATA/notes.txt", ""},
        {{"data\\*.*", "/c"}, "src", {'*', enter}, 0, {{"src/notes.txt", "listed"}}, "DATA\\notes.txt",
         "SRC\\notes.txt"},
        {{"/d"}, "<dir>\\data\\*.*", {'*', enter, 'y'}, 0, {{"data/notes.txt", ""}}, "<DIR>\\DATA\\notes.txt",
         ""},
        {{"Data\\*.*", "/d"}, "", {}, 1, {}, "", ""},
        {{"data\\*.*", "Src", "/c"}, "", {'*', enter}, 1, {}, "DATA\\notes.txt", "SRC\\notes.txt"},
    };
    for (const auto& c : cases) {
        std::string words;
        for (const auto& word : c.words) words += word + " ";
        SCOPED_TRACE(words + c.typed);
        TempDir dir;
        for (const auto& [path, content] : scene) dir.write(path, content);
        std::filesystem::create_directories(dir.path() / "src");
        // `text` with its placeholder, if any, standing for `value`.
        const auto with = [](std::string text, const std::string& placeholder, const std::string& value) {
            if (const auto at = text.find(placeholder); at != std::string::npos)
                text.replace(at, placeholder.size(), value);
            return text;
        };
        SimConsole console;
        console.key(enter);
        if (!c.typed.empty()) console.text(with(c.typed, "<dir>", dir.dosPath())).key(enter);
        for (const std::uint16_t key : c.keys) console.key(key);
        EXPECT_EQ(runTallix(console, c.words), c.status) << console.errors();

        auto expected = scene;
        for (const auto& [path, content] : c.changes) {
            if (content.empty()) {
                expected.erase(path);
            } else {
                expected[path] = content;
            }
        }
        EXPECT_EQ(treeOf(dir.path()), expected);
        if (!c.row15.empty()) {
            EXPECT_TRUE(everShown(console, 15, 19, with(c.row15, "<DIR>", foldCase(dir.dosPath())) + " "));
        }
        if (!c.row16.empty()) {
            EXPECT_TRUE(everShown(console, 16, 19, c.row16 + " "));
        }
        if (c.status == 1 && c.row15.empty()) {
            EXPECT_TRUE(everShown(console, 17, 0, "No matching files were found!"));
        }
    }
}

}  // namespace
}  // namespace tallix
