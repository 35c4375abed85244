/*
 * Runs the whole program with given command-line words on a simulated console and checks what
 * happens before any action: sorting the words, the usage and title screens, the saved date and
 * the start directory. Bad words or an unusable current directory end the run with status 1 before
 * the title is shown. Otherwise ESC at the title ends it with status 0, and by then the globals
 * are filled in. The tests therefore queue their keys, run, and then read the globals, the
 * recorded frames, the transcript and the errors.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "screen/keyboard.h"
#include "shell/shell.h"
#include "state/state.h"
#include "tests/screen_pictures.h"
#include "tests/test_support.h"

namespace tallix {
namespace {

using test::everShown;

bool showsUsage(const Frame& frame) {
    return frame.text(6, 4, 60) == "Usage:   tallix [input filespec] [output filespec] [/action]";
}

// The action menu has the same spaced name at the same place in row 1, so "version" is needed to
// tell the title screen from it.
bool showsTitle(const Frame& frame) { return frame.text(1, 4, 11) == "T A L L I X" && frame.text(1, 48, 7) == "version"; }

TEST(CommandLine, BadCommandLinesShowTheUsageScreenAndEndWithStatus1) {
    struct Case {
        std::vector<std::string> words;
        std::string row23;
        std::string errors = "";  // after the end: a hint for a host path
    };
    // An option is judged by the first letter behind its slash, in capitals, so /q is reported as
    // Q and /tmp as T. A slash alone gets the usage screen without a message, as do three plain
    // words or a first word starting with a question mark. The hint appears for the words with a
    // second slash, which look like host paths; /tmp alone gets none. Control characters are
    // spelled out in the hint, so ESC is printed as \x1b and does not reach the terminal.
    const Case cases[] = {
        {{"?"}, ""},
        {{"?X"}, ""},
        {{"a", "b", "c", "d"}, ""},
        {{"a", "b", "c"}, ""},
        {{"/X"}, "X is an invalid option!"},
        {{"/q"}, "Q is an invalid option!"},
        {{"a:*.*", "/"}, ""},
        {{"/tmp/src/*.txt"}, "T is an invalid option!",
         "tallix: /tmp/src/*.txt was read as the option /T; write a host path as C:/tmp/src/*.txt\n"},
        {{"a:*.*", "/home/ann/"}, "H is an invalid option!",
         "tallix: /home/ann/ was read as the option /H; write a host path as C:/home/ann/\n"},
        {{"/t\x1b]0;x\a/y"}, "T is an invalid option!",
         "tallix: /t\\x1b]0;x\\x07/y was read as the option /T; write a host path as C:/t\\x1b]0;x\\x07/y\n"},
        {{"/tmp"}, "T is an invalid option!"},
    };
    for (const auto& c : cases) {
        SimConsole console;
        console.key('x');
        EXPECT_EQ(runTallix(console, c.words), 1) << c.words[0];
        EXPECT_TRUE(showsUsage(console.display())) << c.words[0];
        EXPECT_FALSE(everShown(console, showsTitle)) << c.words[0];
        EXPECT_EQ(console.keysLeft(), 0u) << "the usage screen waits for a key";
        std::string row23 = console.display().text(23);
        // Cuts the padding. In a blank row nothing is found, and npos + 1 wraps to 0, so the whole
        // row is erased and equals the empty string expected.
        row23.erase(row23.find_last_not_of(' ') + 1);
        EXPECT_EQ(row23, c.row23) << c.words[0];
        if (!c.row23.empty()) {
            EXPECT_EQ(console.display().attribute(23, 0), 0x0F);
            EXPECT_NE(console.transcript().find(c.row23), std::string::npos);
        }
        EXPECT_NE(console.transcript().find("Usage:   tallix"), std::string::npos);
        EXPECT_EQ(console.errors(), c.errors) << c.words[0];
    }
}

// The first plain word is the source and the second the target, whatever options stand around
// them. Only the first letter of an option is kept, so /COPY gives C, and /C /M gives M; 0 means
// that no option was given. A question mark asks for the usage screen as the first word only:
// behind a source it is taken as the target.
TEST(CommandLine, WordsAreSortedByPositionAndTheLastOptionWins) {
    struct Case {
        std::vector<std::string> words;
        char action;
        std::optional<std::string> source;
        std::optional<std::string> target;
    };
    const Case cases[] = {
        {{"/COPY"}, 'C', std::nullopt, std::nullopt},
        {{"/C", "/M"}, 'M', std::nullopt, std::nullopt},
        {{"/M", "A:*.*", "B:"}, 'M', "A:*.*", "B:"},
        {{"B:", "A:*.*"}, 0, "B:", "A:*.*"},
        {{"a:*.txt"}, 0, "A:*.TXT", std::nullopt},
        {{"a:*.*", "?"}, 0, "A:*.*", "?"},
        {{"/e", "Caf\xC3\xA9"}, 'E', "CAF\xC3\xA9", std::nullopt},
    };
    for (const auto& c : cases) {
        SimConsole console;
        console.key(keystroke::escape);  // leave at the title screen: the words are read by then
        EXPECT_EQ(runTallix(console, c.words), 0) << c.words[0];
        EXPECT_TRUE(everShown(console, showsTitle)) << c.words[0];
        EXPECT_EQ(actionLetter, c.action) << c.words[0];
        EXPECT_EQ(sourceSpec, c.source) << c.words[0];
        EXPECT_EQ(targetPath, c.target) << c.words[0];
    }
}

// An unquoted specifier that the shell expanded into names: the usage
// screen as for any word too many, and a hint with the words to type.
TEST(CommandLine, WordsTheShellExpandedGetAHintWithTheCommandRebuilt) {
    // TempDir makes itself the current directory, so the relative names in the cases below mean
    // these files.
    test::TempDir dir;
    for (const char* name : {"src/a.txt", "src/b.txt", "src/c.txt", "a.TXT", "b.TXT", "src/report1.txt",
                             "src/report2.txt", "src/éa.txt", "src/èa.txt", "moved/keep"})
        dir.write(name);
    const std::string absolute = dir.path().string();
    const std::string hint = "tallix: the shell expanded the wildcard; quote the source";
    // The pattern is what the names have in common at the start and at the end with a star
    // between: src/report1.txt and src/report2.txt give src/report*.txt. At least two words must
    // name existing files, so "x", "y", "z" get no hint. The accented letters é and è share their
    // first byte in UTF-8, and a cut by bytes would leave half a character in the pattern. The
    // other words keep their place, and a quote inside one is written as '\''.
    const struct {
        std::vector<std::string> words;
        std::string errors;
    } cases[] = {
        {{"src/a.txt", "src/b.txt", "src/c.txt", "moved", "/M"}, hint + ": tallix 'src/*.txt' moved /M\n"},
        // The target directory behind the names is not one of them.
        {{"a.TXT", "b.TXT", "moved", "/m"}, hint + ": tallix '*.TXT' moved /m\n"},
        {{"/c", "src/report1.txt", "src/report2.txt", "it's here"},
         hint + ": tallix /c 'src/report*.txt' 'it'\\''s here'\n"},
        // A host path written as it must be on this command line.
        {{absolute + "/src/a.txt", absolute + "/src/b.txt", "moved", "/c"},
         hint + ": tallix 'C:" + absolute + "/src/*.txt' moved /c\n"},
        // What the names share is cut between characters.
        {{"src/éa.txt", "src/èa.txt", "x", "y"}, hint + ": tallix 'src/*a.txt' x y\n"},
        // Names of two directories make no one pattern.
        {{"src/a.txt", "a.TXT", "x", "y"}, hint + "\n"},
        {{"src/a.txt", "x", "y", "z"}, ""},
        {{"src/*.txt", "src/?.txt", "x", "y"}, ""},
        // Three names are one word too many as well.
        {{"src/a.txt", "src/b.txt", "src/c.txt"}, hint + ": tallix 'src/*.txt'\n"},
        {{"a.TXT", "b.TXT", "moved"}, hint + ": tallix '*.TXT' moved\n"},
        {{"x", "y", "z"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0]);
        SimConsole console;
        console.key('x');
        EXPECT_EQ(runTallix(console, c.words), 1);
        EXPECT_TRUE(showsUsage(console.display()));
        EXPECT_EQ(console.errors(), c.errors);
    }
}

// Two names fit the command line as a source and a target: the hint is said
// whenever the program ends, as the target that is a file makes the run fail.
TEST(CommandLine, TwoNamesOfFilesWhereASourceAndATargetBelongGetTheHint) {
    test::TempDir dir;
    for (const char* name : {"a.txt", "b.txt", "src/c.txt", "moved/keep"}) dir.write(name);
    const std::string hint = "tallix: the shell expanded the wildcard; quote the source";
    // The rebuilt command has the option where it was typed, before or behind the names. No hint
    // is due when the second word is a directory or names nothing that exists, as either can be a
    // real target.
    const struct {
        std::vector<std::string> words;
        std::string errors;
    } cases[] = {
        {{"a.txt", "b.txt", "/C"}, hint + ": tallix '*.txt' /C\n"},
        {{"/c", "a.txt", "b.txt"}, hint + ": tallix /c '*.txt'\n"},
        // A source and a target as they should be.
        {{"a.txt", "moved", "/C"}, ""},
        {{"a.txt", "nothing.txt", "/C"}, ""},
        // Files of two directories are no one expansion.
        {{"a.txt", "src/c.txt", "/C"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        SimConsole console;
        // Two plain words are a valid command line, so the title does appear and ESC ends the run
        // with status 0. The hint has to come all the same.
        console.key(keystroke::escape);
        EXPECT_EQ(runTallix(console, c.words), 0);
        EXPECT_EQ(console.errors(), c.errors);
    }
}

TEST(TitleScreen, MatchesItsLayoutCellForCell) {
    SimConsole console;
    console.key(keystroke::escape);
    runTallix(console, {});
    // With fewer than three frames the unsigned subtraction wraps, and at() throws instead of
    // reading outside the list.
    const Frame& title = console.frames().at(console.frames().size() - 3);  // before the closing screen
    ASSERT_TRUE(showsTitle(title));
    EXPECT_EQ(title.text(0), "╔" + test::repeated("═", 78) + "╗");
    EXPECT_EQ(title.text(5), "╠" + test::repeated("═", 78) + "╣");
    // A second box is set into the lower right corner. Its left side runs down column 38 from row
    // 18 and meets the bottom border there, which is why row 24 has 37 bars on one side of the
    // joint and 40 on the other.
    EXPECT_EQ(title.text(18, 38, 42), "╔" + test::repeated("═", 40) + "╣");
    EXPECT_EQ(title.text(24), "╚" + test::repeated("═", 37) + "╩" + test::repeated("═", 40) + "╝");
    // Row 5 is the divider and was compared whole above. Row 18 ends in a joint instead of a plain
    // side border, so its last column is left out.
    for (int row = 1; row <= 23; ++row) {
        if (row == 5) continue;
        EXPECT_EQ(title.text(row, 0, 1), "║") << row;
        if (row != 18) {
            EXPECT_EQ(title.text(row, 79, 1), "║") << row;
        }
        if (row >= 19) {
            EXPECT_EQ(title.text(row, 38, 1), "║") << row;
        }
    }
    struct Text {
        int row, column;
        const char* text;
        std::uint8_t attribute;
    };
    const Text texts[] = {
        {1, 4, "T A L L I X", 0x0F},
        {1, 48, "version", 0x07},
        {1, 56, "1.00", 0x07},
        {3, 4, "Swap your disks as needed, then press any key to continue with TALLIX!", 0x0F},
        {15, 4, "When using TALLIX, pressing the F1 key will display a HELP SCREEN without", 0x07},
        {16, 4, "disturbing your session.  Press any key to return to the regular display", 0x07},
        {17, 4, "screen.", 0x07},
        {19, 13, "E N J O Y !", 0x07},
        {22, 4, "Press F1 for CATALOG information.", 0x0F},
    };
    // Starts with 0x07 in each cell and takes over the attribute of each text in the loop below.
    // The final comparison thus covers the borders and blanks too and finds a highlight that runs
    // too far.
    std::uint8_t attributes[25][80];
    for (auto& row : attributes)
        for (auto& cell : row) cell = 0x07;
    for (const auto& t : texts) {
        // Bytes equal cells here because the texts are ASCII.
        const int length = static_cast<int>(std::string(t.text).size());
        EXPECT_EQ(title.text(t.row, t.column, length), t.text);
        for (int column = t.column; column < t.column + length; ++column) attributes[t.row][column] = t.attribute;
    }
    EXPECT_EQ(title.text(19, 39, 7), " TALLIX");
    // The rows are 0 to 24, so row 25 puts the cursor out of sight.
    EXPECT_EQ(title.cursorRow, 25);
    // Every cell not named above is plain.
    for (int row = 0; row < 25; ++row)
        for (int column = 0; column < 80; ++column)
            EXPECT_EQ(title.attribute(row, column), attributes[row][column]) << row << "," << column;
}

TEST(UsageScreen, MatchesItsLayoutCellForCell) {
    // Each row as the user reads it, from column 0; rows not named are blank.
    const std::map<int, std::string> rows = {
        {0, "    TALLIX  -  the group file utility  -  (c) 2026 the TALLIX team"},
        {2, "    This program is used to perform any of several actions on a group"},
        {3, "    of files that you specify.  TALLIX displays those files, lets you mark"},
        {4, "    those you want to work with, then performs the action you request."},
        {6, "    Usage:   tallix [input filespec] [output filespec] [/action]"},
        {8, "    Where:   [input filespec] is an optional input path/file specifier,"},
        {9, "             [output filespec] in an optional output path specifier, and"},
        {10, "             [\\action] optionally specifies the task to perform:"},
        {11, "                 /C  =  COPY marked files to another directory or drive"},
        {12, "                 /M  =  MOVE marked files to another directory or drive"},
        {13, "                 /D  =  DELETE marked files"},
        {14, "                 /P  =  PRINT marked files"},
        {16, "    Example: tallix a:*.* b:\\backup /c"},
        {18, "    This example would display all of the files in the default directory"},
        {19, "    of the A: drive, let you mark those you are interested in, then"},
        {20, "    copy those files into the b:\\backup directory."},
        {24, "Press any key to continue..."},
    };
    SimConsole console;
    console.key('x');
    EXPECT_EQ(runTallix(console, {"?"}), 1);
    // The usage screen is still on display after the end; the key that ends the program does not
    // blank it.
    const Frame& usage = console.display();
    for (int row = 0; row < 25; ++row) {
        const auto named = rows.find(row);
        std::string expected = named == rows.end() ? std::string() : named->second;
        expected.append(80 - characterCount(expected), ' ');
        EXPECT_EQ(usage.text(row), expected) << row;
        for (int column = 0; column < 80; ++column) {
            // "Press any key to continue..." has 28 characters, so columns 0 to 27 are bright and
            // the rest of the row is plain.
            const bool status = row == 24 && column < 28;
            EXPECT_EQ(usage.attribute(row, column), status ? 0x0F : 0x07) << row << "," << column;
        }
    }
    EXPECT_EQ(usage.cursorRow, 24);
    // The text ends in column 27, which leaves two blanks before the waiting cursor.
    EXPECT_EQ(usage.cursorColumn, 30);
}

// Two keys are enough: the one that closes the catalogue also leaves the title, and /E then leads
// to the closing screen without another key.
TEST(TitleScreen, F1ShowsTheCatalogueAndEscThereDoesNotQuit) {
    SimConsole console;
    console.keys({keystroke::f1, keystroke::escape});
    EXPECT_EQ(runTallix(console, {"/E"}), 0);
    bool catalogue = false;
    // Looks through all the frames, as the catalogue is gone from the display by the end of the
    // run.
    for (const auto& frame : console.frames()) catalogue |= frame.text(1, 18, 7) == "CATALOG";
    EXPECT_TRUE(catalogue);
    EXPECT_EQ(console.keysLeft(), 0u);
    EXPECT_EQ(console.display().text(12, 28, 24), "Thanks for using TALLIX!");
}

TEST(TitleScreen, EscWithAnActionShowsTheClosingScreenWithoutRunningIt) {
    SimConsole console;
    console.key(keystroke::escape);
    EXPECT_EQ(runTallix(console, {"*.*", "/D"}), 0);
    EXPECT_EQ(console.display().text(12, 28, 24), "Thanks for using TALLIX!");
    EXPECT_EQ(console.display().cursorRow, 23);
    // The prompts put their title into row 3, and "FILE DELETION FUNCTION" is 22 characters long.
    // No frame may show such a title, or the action would have been started.
    for (const auto& frame : console.frames()) EXPECT_EQ(frame.text(3, 0, 22).find("FUNCTION"), std::string::npos);
    EXPECT_EQ(console.transcript(), std::string(28, ' ') + "Thanks for using TALLIX!\n");
}

// Any action but exit would go on to ask or list something. Here a single ordinary key at the
// title is all the run needs to reach its end.
TEST(TitleScreen, ExitActionGoesFromTheTitleToTheClosingScreen) {
    SimConsole console;
    console.key('a');
    EXPECT_EQ(runTallix(console, {"/e"}), 0);
    EXPECT_EQ(console.display().text(12, 28, 24), "Thanks for using TALLIX!");
}

TEST(StartUp, SavedDateHoldsTwoDigitYears) {
    struct Case {
        DosDate date;
        SavedDate saved;
    };
    // Only the last two digits of the year are kept: 2005 becomes 5, without a leading zero, and
    // 1999 becomes 99. The month and the day are taken over as they are.
    for (const Case c : {Case{{2005, 3, 1}, {5, 3, 1}}, Case{{1999, 12, 31}, {99, 12, 31}},
                         Case{{1980, 1, 1}, {80, 1, 1}}, Case{{2079, 6, 30}, {79, 6, 30}}}) {
        SimConsole console;
        // The date has to be set before the run, because the program saves it while starting up.
        console.setStartDate(c.date).key(keystroke::escape);
        runTallix(console, {});
        EXPECT_EQ(savedDate.year, c.saved.year) << c.date.year;
        EXPECT_EQ(savedDate.month, c.saved.month);
        EXPECT_EQ(savedDate.day, c.saved.day);
    }
}

TEST(StartUp, StartDirectoryIsTheCurrentDirectory) {
    test::TempDir dir;
    SimConsole console;
    console.key(keystroke::escape);
    runTallix(console, {});
    // Compared with dosPath() and not path(), since startDirectory holds the program's spelling of
    // the directory and not the host's.
    EXPECT_EQ(startDirectory, dir.dosPath());
}

// Every default name is built on the current directory: one the program
// cannot read or spell ends it before the title, with the reason.
TEST(StartUp, ACurrentDirectoryThatCannotBeUsedEndsTheProgramBeforeTheTitle) {
    namespace fs = std::filesystem;
    // Kept for the check at the end that each block below has led back to where the test began.
    const auto previous = fs::current_path();
    // The words are valid, so only the directory can be the reason for status 1. The queued ESC
    // must still be there afterwards: the program may not wait for a key before it gives up.
    const auto expectRefused = [](const std::string& reason) {
        SimConsole console;
        console.key(keystroke::escape);
        EXPECT_EQ(runTallix(console, {"*.*", "/d"}), 1);
        EXPECT_FALSE(everShown(console, showsTitle));
        EXPECT_EQ(console.transcript(), "");
        EXPECT_EQ(console.errors(), "tallix: the current directory cannot be used: " + reason + "\n");
        EXPECT_EQ(console.keysLeft(), 1u);
    };
    {
        SCOPED_TRACE("deleted");
        test::TempDir dir;
        fs::create_directory("gone");
        fs::current_path("gone");
        // The host lets a directory be removed while the process stands in it. Asking for the
        // current path fails from then on, and the program has to report that.
        fs::remove(dir.path() / "gone");
        expectRefused("No such file or directory");
        // The process must stand in an existing directory again before dir is destroyed at the end
        // of the block.
        fs::current_path(dir.path());
    }
    {
        SCOPED_TRACE("a backslash in a name");
        test::TempDir dir;
        // For the host this is one directory whose name contains a backslash. In the program's
        // spelling it would read as two levels, x and y inside it, so it is refused.
        fs::create_directory("x\\y");
        fs::current_path("x\\y");
        expectRefused("the directory name \"x\\y\" holds a backslash");
        fs::current_path(dir.path());
    }
    {
        SCOPED_TRACE("longer than the host's path limit");
        test::TempDir dir;
        // Made one step at a time: no single name the host is given is too long.
        const std::string piece(200, 'd');
        int depth = 0;
        // Each round adds 201 characters, a slash and the name, until the path is longer than the
        // 4096 bytes Linux accepts in one path. depth counts the levels for the way back.
        for (; fs::current_path().string().size() < 4200; ++depth) {
            fs::create_directory(piece);
            fs::current_path(piece);
        }
        expectRefused("File name too long");
        // Taken down from the inside, one level at a time and by relative name, because the full
        // path would be too long to hand to the host and a directory must be empty to be removed.
        for (; depth > 0; --depth) {
            fs::current_path("..");
            fs::remove(piece);
        }
    }
    EXPECT_EQ(fs::current_path(), previous);
}

}  // namespace
}  // namespace tallix
