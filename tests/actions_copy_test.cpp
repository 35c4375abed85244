/*
 * Drives the copy action over real files and checks the resulting tree, the simulated display, the
 * beeps and standard error. Most tests build an ActionScene with src and dst under a temporary
 * directory, then work inside runProgram: install() fills the slot table, and runEach walks that
 * table calling the action. The order matters, because runEach finds its files in what install()
 * set up. How the program ended comes back as the status, while the console object outlives the
 * run and is read afterwards. The last tests turn to refusing a target that is the source itself,
 * and to samePath, which compares names as text.
 */
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "actions/actions.h"
#include "host_services.h"
#include "tests/actions_fixture.h"

namespace tallix {
namespace {

using test::ActionScene;
using test::soundedOverAFrame;
using test::Day;
using test::everShown;
using test::ListedFile;
using test::runProgram;

// Every byte value, line ends and the text end mark among them.
std::string binaryContent(std::size_t size) {
    std::string content(size, '\0');
    // The i / 7 term keeps the pattern from repeating every 256 bytes. Without it all 16384-byte
    // parts would look alike, and a part written twice or out of order would pass. With it, byte 0
    // is 0 while byte 16384 is 2340 & 0xFF = 36.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    // Sizes 0 and 1 have no room for the marks and skip this. For 40000 they land at 20000 to
    // 20002, inside the second 16384-byte part, so a copy in text mode would show up as changed or
    // cut content.
    if (size > 3) content.replace(size / 2, 3, "\r\n\x1a");
    return content;
}

// A tmpfs of `bytes` mounted on `directory` for the life of the object.
class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& directory, std::size_t bytes) : directory_(directory) {
        std::filesystem::create_directories(directory);
        // Mounting needs root. For other users mounted_ stays false, and the test has to ask
        // mounted() before it relies on the size limit.
        if (geteuid() != 0) return;
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        // MNT_DETACH takes the mount out of the tree even if something on it is still in use.
        // Declare the object after the scene, so that it is destroyed first and the temporary
        // directory is no longer covered when its own cleanup runs.
        if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path directory_;
    bool mounted_ = false;
};

// The expected count is the size divided by the part, rounded up: 16384 bytes make one part, 16385
// make two, and 40000 make three (16384 + 16384 + 7232). An empty file has no part and so no key
// test. The sizes sit on both sides of a part's end, where an off-by-one would show.
TEST(CopyAction, CopiesEveryByteWithOneKeyTestAfterEachPart) {
    const struct {
        std::size_t size;
        std::size_t part;  // 0: the usual parts of 8 MiB
        int keyTests;
    } cases[] = {{0, 16384, 0},     {1, 16384, 1},     {16383, 16384, 1}, {16384, 16384, 1},
                 {16385, 16384, 2}, {40000, 16384, 3}, {40000, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " in parts of " << c.part);
        ActionScene scene({{"DATA.BIN", binaryContent(c.size)}});
        SimConsole console;
        // Stays -1 if the run ends before the count is taken, which matches no case.
        int polls = -1;
        const int status = runProgram(console, [&] {
            scene.install();
            setCopyChunk(c.part);
            scene.runEach(copyAction, scene.sourceDos(), scene.targetDos());
            // Read inside the run, right after the copy, so that polls made while the program ends
            // are not counted.
            polls = console.keyPolls();
        });
        EXPECT_EQ(status, returnedNormally);
        EXPECT_EQ(polls, c.keyTests);
        EXPECT_EQ(scene.dir.read("dst/DATA.BIN"), binaryContent(c.size));
    }
}

// Copying involves the program's own date, so the test checks two things: the targets carry the
// source's day, and the date is back afterwards. install() stores the year 1988 as 88 and 2003 as
// 3, so the cases cover both sides of 2000. The second file shows that the first copy leaves
// nothing behind that spoils the next.
TEST(CopyAction, TargetCarriesTheSourceDateAndTheProgramDateComesBack) {
    const struct {
        DosDate start;
        int year, month, day;
    } cases[] = {{{1988, 5, 7}, 1987, 3, 4}, {{2003, 5, 7}, 1987, 3, 4}, {{1999, 12, 31}, 2010, 6, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start.year);
        ActionScene scene({{"A.TXT", "alpha", c.year, c.month, c.day}, {"B.TXT", "beta", c.year, c.month, c.day}});
        SimConsole console;
        console.setStartDate(c.start);
        DosDate after{};
        runProgram(console, [&] {
            scene.install();
            scene.runEach(copyAction, scene.sourceDos(), scene.targetDos());
            // Taken before the run ends, so the date must have been put back by the copying and
            // not by the program's exit.
            after = getDate();
        });
        EXPECT_EQ(test::modificationDay(scene.target("A.TXT")), (Day{c.year, c.month, c.day}));
        EXPECT_EQ(test::modificationDay(scene.target("B.TXT")), (Day{c.year, c.month, c.day}));
        EXPECT_EQ(after.year, c.start.year);
        EXPECT_EQ(after.month, c.start.month);
        EXPECT_EQ(after.day, c.start.day);
    }
}

// The old target has 50000 bytes and the source 5. Writing over the start of the old file without
// cutting it would leave 49995 stale bytes behind.
TEST(CopyAction, ALongerExistingTargetIsReplacedExactly) {
    ActionScene scene({{"A.TXT", "short"}});
    scene.dir.write("dst/A.TXT", std::string(50000, 'x'));
    SimConsole console;
    runProgram(console, [&] {
        scene.install();
        scene.runEach(copyAction, scene.sourceDos(), scene.targetDos());
    });
    EXPECT_EQ(scene.dir.read("dst/A.TXT"), "short");
}

TEST(CopyAction, OpenAndCreateFailuresNameTheFileAndEndWithStatus1) {
    const struct {
        const char* label;
        const char* targetSub;  // under the temporary directory
        bool readOnlyTarget;
        bool missingSource;
        const char* message;  // followed by the full name it names
        bool namesTarget;
        const char* reason;  // on standard error after the name
    } cases[] = {
        {"read-only target", "dst", true, false, "Error while trying to create file ", true, "read-only"},
        {"missing target directory", "nodir", false, false, "Error while trying to create file ", true,
         "No such file or directory"},
        {"missing source", "dst", false, true, "Error while trying to open file ", false,
         "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ActionScene scene({{"A.TXT", "alpha"}});
        // Root may open a 0444 file for writing, so the system's own refusal cannot be counted on
        // here. The expected reason, "read-only", is accordingly not the system's error text,
        // unlike in the other two cases.
        if (c.readOnlyTarget) {
            scene.dir.write("dst/A.TXT", "keep me");
            std::filesystem::permissions(scene.target("A.TXT"), std::filesystem::perms(0444));
        }
        // Removed after the scene is built. install() fills the table from the scene's list and
        // not from the disk, so the action is still handed this name.
        if (c.missingSource) std::filesystem::remove(scene.source("A.TXT"));
        const std::string targetDirectory = scene.dir.dosPath() + "\\" + c.targetSub + "\\";
        SimConsole console;
        const int status = runProgram(console, [&] {
            scene.install();
            scene.runEach(copyAction, scene.sourceDos(), targetDirectory);
        });
        EXPECT_EQ(status, 1);
        // The display gives the DOS spelling, made of the directory text passed to runEach plus
        // the name. Standard error gives the host path of the same file, so the two are built
        // separately.
        const std::string named = c.namesTarget ? targetDirectory + "A.TXT" : scene.sourceDos() + "A.TXT";
        const std::string expected = c.message + named;
        EXPECT_EQ(console.display().text(18, 0, static_cast<int>(expected.size())), expected);
        // Standard error names the host's path, which a shell takes as it is.
        const auto hostPath = c.namesTarget ? scene.dir.path() / c.targetSub / "A.TXT" : scene.source("A.TXT");
        EXPECT_EQ(console.errors(), "tallix: " + hostPath.string() + ": " + c.reason + "\n");
        EXPECT_EQ(console.display().attribute(18, 0), 0x0F);
        EXPECT_EQ(console.display().cursorRow, 20);
        EXPECT_EQ(console.display().cursorColumn, 0);
        // The beep comes before the message reaches the display.
        ASSERT_EQ(console.beeps(), 1);
        ASSERT_TRUE(soundedOverAFrame(console, 0));
        // The beep's frame number less one is the index of the frame that was showing when it
        // sounded. The assertions above end the test first if there was no beep, so the index
        // cannot run below zero.
        const auto& atBeep = console.frames()[console.beepFrames()[0] - 1];
        EXPECT_NE(atBeep.text(18, 0, 5), "Error");
        // Forty characters cover the fixed words, 34 for "create" and 32 for "open", and the first
        // few of the path.
        EXPECT_NE(console.transcript().find(expected.substr(0, 40)), std::string::npos);
        if (c.readOnlyTarget) {
            EXPECT_EQ(scene.dir.read("dst/A.TXT"), "keep me");
        }
    }
}

// The disk holds 64 KiB: A.TXT fits, BIG.BIN with 200000 bytes does not, and C.TXT must not be
// tried at all. The run ends at the failed write with status 1, leaving the finished copy and the
// partial one in place.
TEST(CopyAction, AFullDiskEndsWithTheWriteFailureAndKeepsEarlierCopies) {
    ActionScene scene({{"A.TXT", "first file"}, {"BIG.BIN", binaryContent(200000)}, {"C.TXT", "third"}});
    SmallDisk disk(scene.dir.path() / "small", 64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "a small tmpfs needs root (mount -t tmpfs)";
    const std::string targetDirectory = scene.dir.dosPath() + "\\small\\";
    SimConsole console;
    console.setStartDate({2004, 2, 29});
    const int status = runProgram(console, [&] {
        scene.install();
        scene.runEach(copyAction, scene.sourceDos(), targetDirectory);
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(scene.dir.read("small/A.TXT"), "first file");
    EXPECT_FALSE(test::present(scene.dir.path() / "small" / "C.TXT"));
    const std::string expected = "Error while writing to file " + targetDirectory + "BIG.BIN";
    EXPECT_EQ(console.display().text(18, 0, static_cast<int>(expected.size())), expected);
    // The part left under the name is said to be one, with what it holds.
    const std::string partial = (scene.dir.path() / "small" / "BIG.BIN").string();
    // How much of the file fits is up to the tmpfs, so the number is read from the disk instead of
    // being fixed here. It has to be read while the disk is still mounted.
    const std::string held = std::to_string(std::filesystem::file_size(partial));
    EXPECT_EQ(console.errors(), "tallix: " + partial + ": No space left on device\ntallix: " + partial +
                                    " holds the first " + held + " of 200000 bytes\n");
    // Refresh and cursor come before the beep here.
    ASSERT_EQ(console.beeps(), 1);
    ASSERT_TRUE(soundedOverAFrame(console, 0));
    // The opposite order to the open and create failures: there the frame at the beep must not
    // show the message yet, here it must show it already.
    const auto& atBeep = console.frames()[console.beepFrames()[0] - 1];
    EXPECT_EQ(atBeep.text(18, 0, 28), "Error while writing to file ");
    EXPECT_EQ(atBeep.cursorRow, 20);
    // The sources are dated 4 March 1987, so a failure that left a file's date in force would show
    // here. The start date is a leap day, which must come back unchanged.
    const DosDate after = getDate();
    EXPECT_EQ(after.year, 2004);
    EXPECT_EQ(after.month, 2);
    EXPECT_EQ(after.day, 29);
}

// Runs the same interruption twice, with and without an old target. With a new name the two
// finished parts stay, 2 * 16384 = 32768 bytes. With an old file at the name, that file must
// survive whole, so the new bytes may not go straight into it.
TEST(CopyAction, AKeyMidCopyLeavesAPartialNewTargetOrTheOldOneAsItWasAndSaysSo) {
    for (const bool stood : {false, true}) {
        SCOPED_TRACE(stood ? "a file stood at the name" : "a new name");
        ActionScene scene({{"A.TXT", "first file"}, {"BIG.BIN", binaryContent(40000)}, {"C.TXT", "never reached"}});
        if (stood) scene.dir.write("dst/BIG.BIN", "the old target");
        SimConsole console;
        // Polls: before A, after A's one part, before BIG, after BIG's first
        // part; the key is seen after BIG's second part.
        console.keys({keystroke::f3, '*', keystroke::enter}).keyAhead('x', 4);
        const int status = runProgram(console, [&] {
            setCopyChunk(16384);
            // No install() here: the run's variables are set directly, and runAction makes its own
            // list from sourceSpec.
            startDirectory = scene.dir.dosPath();
            sourceSpec = scene.sourceDos() + "*.*";
            targetPath = scene.targetDos();
            runAction(1, "FILE COPYING FUNCTION", "To which directory?", copyAction);
        });
        // The run ended before every marked file was handled.
        EXPECT_EQ(status, 1);
        EXPECT_EQ(console.keysLeft(), 0u);
        EXPECT_EQ(console.display().text(12, 28, 24), "Thanks for using TALLIX!");
        EXPECT_EQ(scene.dir.read("dst/A.TXT"), "first file");
        // Compared inside EXPECT_TRUE so that a failure does not print tens of thousands of binary
        // bytes.
        EXPECT_TRUE(scene.dir.read("dst/BIG.BIN") == (stood ? "the old target" : binaryContent(40000).substr(0, 32768)));
        // entriesOf lists hidden names too, so a working file left behind would fail this as
        // surely as a copied C.TXT.
        EXPECT_EQ(test::entriesOf(scene.dir.path() / "dst"), (std::vector<std::string>{"A.TXT", "BIG.BIN"}));
        // Where it stopped, and the partial file that looks like a copy.
        std::string lines = "tallix: stopped by a key after 1 of 3 files\n";
        if (!stood) lines += "tallix: " + scene.target("BIG.BIN").string() + " holds the first 32768 of 40000 bytes\n";
        // The file completed before the key was not waited for.
        lines += "tallix: " + scene.target("A.TXT").string() +
                 " may not be on its device yet: the run was stopped while it was written out\n";
        EXPECT_EQ(console.errors(), lines);
    }
}

// Ways to name, as the target, the very file being copied or moved.
struct SameFileCase {
    const char* label;
    // Prepares the scene and returns the target directory.
    std::string (*target)(ActionScene&);
};

// Functions and not plain strings, because the spelling depends on the scene's temporary directory
// and some cases need something on the disk first. The first two are equal as text once slashes
// are turned; the others need the host to tell that they are the same place.
const SameFileCase sameFileCases[] = {
    {"the same text", [](ActionScene& s) { return s.sourceDos(); }},
    {"slashes for backslashes",
     [](ActionScene& s) { return "C:" + (s.dir.path() / "src").string() + "/"; }},
    {"a dot component", [](ActionScene& s) { return s.sourceDos() + ".\\"; }},
    {"a directory and ..",
     [](ActionScene& s) {
         // The host resolves "d/.." by going through d, so the directory must exist.
         std::filesystem::create_directories(s.dir.path() / "src" / "d");
         return s.sourceDos() + "d\\..\\";
     }},
    {"a symbolic link to its directory",
     [](ActionScene& s) {
         std::filesystem::create_directory_symlink(s.dir.path() / "src", s.dir.path() / "link");
         return s.dir.dosPath() + "\\link\\";
     }},
    {"another case",
     [](ActionScene& s) {
         // The whole path is put in upper case, temporary directory included. samePath tells case
         // apart, so this spelling has to be caught by finding the real directory whatever its
         // case.
         std::string upper = s.sourceDos();
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return upper;
     }},
};

TEST(SameFile, CopyAndMoveRefuseEverySpellingOfTheSourceItself) {
    const std::string content = binaryContent(30000);
    for (const FileAction action : {copyAction, moveAction}) {
        for (const auto& c : sameFileCases) {
            SCOPED_TRACE(std::string(action == copyAction ? "copy: " : "move: ") + c.label);
            ActionScene scene({{"X.TXT", content}});
            const std::string targetDirectory = c.target(scene);
            SimConsole console;
            // A move that the text check cannot refuse asks first; the rest
            // of the script is the key that ends the message.
            console.keys({'y', keystroke::enter});
            const int status = runProgram(console, [&] {
                scene.install();
                scene.runEach(action, scene.sourceDos(), targetDirectory);
            });
            // Nothing that was asked for was done.
            EXPECT_EQ(status, 1);
            EXPECT_TRUE(everShown(console, 11, 0, "Source and target paths must be different"));
            EXPECT_TRUE(everShown(console, 24, 0, "Press any key to continue..."));
            // The words between the path and the reason are left open; both ends are fixed.
            EXPECT_TRUE(console.errors().starts_with("tallix: stopped at " + scene.source("X.TXT").string() + " "))
                << console.errors();
            EXPECT_TRUE(console.errors().ends_with(": source and target are the same file\n")) << console.errors();
            // Opening the target for writing would have emptied the source, so its full content is
            // the real proof of the refusal.
            EXPECT_EQ(scene.dir.read("src/X.TXT"), content);
            EXPECT_EQ(console.display().text(12, 28, 24), "Thanks for using TALLIX!");
        }
    }
}

// No key is scripted, so the run stops with keysExhausted at the wait itself. This proves that the
// message waits, and leaves the display as the user would see it.
TEST(SameFile, TheMessageBlinksAndWaitsForAKey) {
    ActionScene scene({{"X.TXT", "x"}});
    SimConsole console;
    const int status = runProgram(console, [&] {
        scene.install();
        scene.runEach(copyAction, scene.sourceDos(), scene.sourceDos());
    });
    EXPECT_EQ(status, keysExhausted);
    // 0x0F, the attribute of the error messages, with bit 7 added, which is the blink bit of PC
    // text attributes.
    EXPECT_EQ(console.display().attribute(11, 0), 0x8F);
    // The prompt has 28 characters and 52 spaces fill the row to 80, so nothing older may remain
    // beside it.
    EXPECT_EQ(console.display().text(24), "Press any key to continue..." + std::string(52, ' '));
    EXPECT_EQ(console.beeps(), 1);
}

TEST(SameFile, ALaterTargetThatIsAnotherNameOfItsSourceIsReplacedNotTruncated) {
    // A link at a later file's target is an entry like any other: the copy
    // takes its place, and the source keeps every byte.
    ActionScene scene({{"A.TXT", "alpha"}, {"X.TXT", "precious"}});
    std::filesystem::create_hard_link(scene.source("X.TXT"), scene.target("X.TXT"));
    SimConsole console;
    const int status = runProgram(console, [&] {
        scene.install();
        scene.runEach(copyAction, scene.sourceDos(), scene.targetDos());
    });
    EXPECT_EQ(status, returnedNormally);
    EXPECT_EQ(scene.dir.read("dst/A.TXT"), "alpha");
    EXPECT_EQ(scene.dir.read("dst/X.TXT"), "precious");
    EXPECT_EQ(scene.dir.read("src/X.TXT"), "precious");
    // The link made the count 2. A count of 1 shows that the target became a file of its own;
    // writing through the old entry would have left it at 2 and changed the source.
    EXPECT_EQ(std::filesystem::hard_link_count(scene.source("X.TXT")), 1u);
    EXPECT_FALSE(everShown(console, 11, 0, "Source and target paths must be different"));
}

TEST(SamePath, ComparesAbsoluteFormsAsText) {
    const struct {
        const char* start;
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"C:\\WORK", "C:\\WORK\\X.TXT", "C:\\WORK\\X.TXT", true},
        {"C:\\WORK", "X.TXT", "C:\\WORK\\X.TXT", true},
        {"C:\\", "X.TXT", "C:\\X.TXT", true},
        {"C:\\WORK", "\\WORK\\X.TXT", "C:\\WORK\\X.TXT", true},
        {"C:\\WORK", "C:/WORK/X.TXT", "C:\\WORK\\X.TXT", true},
        {"C:\\WORK", "C:\\WORK\\X.TXT", "C:\\WORK\\Y.TXT", false},
        {"C:\\WORK", "C:\\WORK\\X.TXT", "C:\\work\\X.TXT", false},
        {"C:\\WORK", "C:\\WORK\\.\\X.TXT", "C:\\WORK\\X.TXT", false},
        {"C:\\WORK", "Q:X.TXT", "Q:\\X.TXT", false},
    };
    SimConsole console;
    runProgram(console, [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.a) + " / " + c.b);
            startDirectory = c.start;
            EXPECT_EQ(samePath(c.a, c.b), c.same);
        }
    });
}

TEST(SamePath, ADriveRelativeNameTakesThatDrivesCurrentDirectory) {
    test::TempDir dir;
    SimConsole console;
    runProgram(console, [&] {
        // A directory on the same drive that is not its current one. If C:X.TXT were resolved from
        // startDirectory, both expectations below would fail.
        startDirectory = "C:\\ELSEWHERE";
        EXPECT_TRUE(samePath("C:X.TXT", dir.dosPath() + "\\X.TXT"));
        EXPECT_FALSE(samePath("C:X.TXT", "C:\\ELSEWHERE\\X.TXT"));
    });
}

}  // namespace
}  // namespace tallix
