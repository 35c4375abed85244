/*
 * Checks moving as a copy followed by a delete of the source, file by file, after a single
 * question for the run. Most tests hand an ActionScene's files to the action through runEach; one
 * starts the whole program with command-line arguments instead. A source may go only once its copy
 * is complete, so the failure tests look at both sides: what reached the target and what is still
 * at the source. Refusing a target that is the source directory has to come before the question.
 */
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "actions/actions.h"
#include "platform/names.h"
#include "tests/actions_fixture.h"

namespace tallix {
namespace {

using test::ActionScene;
using test::soundedOverAFrame;
using test::Day;
using test::everShown;
using test::present;
using test::runProgram;

// 47 characters, two fewer than the delete question, yet the cursor is expected at column 51 for
// both.
const char* const moveQuestion = "Are you SURE you want to move these files?  [N]";

TEST(MoveAction, OneQuestionThenEachFileCopiedAndDeletedInListOrder) {
    ActionScene scene({{"A.TXT", "alpha", 1987, 3, 4}, {"B.TXT", "beta", 1990, 1, 2}, {"C.TXT", "gamma", 2001, 9, 8}});
    const char* names[] = {"A.TXT", "B.TXT", "C.TXT"};
    SimConsole console;
    console.key('y');
    std::vector<std::string> seen;  // per file: which names were at source (s) and target (t)
    const int status = runProgram(console, [&] {
        scene.install();
        // Called ahead of each file, so three states are recorded, with source and target marks
        // for A, B and C in turn. "-ts-s-" before the second file means that A has fully moved
        // while B and C are untouched. Copying all files first and deleting afterwards would give
        // "sts-s-" there.
        scene.runEach(moveAction, scene.sourceDos(), scene.targetDos(), [&](std::uint16_t) {
            std::string state;
            for (const char* name : names)
                state += std::string(present(scene.source(name)) ? "s" : "-") + (present(scene.target(name)) ? "t" : "-");
            seen.push_back(state);
        });
    });
    EXPECT_EQ(status, returnedNormally);
    EXPECT_EQ(seen, (std::vector<std::string>{"s-s-s-", "-ts-s-", "-t-ts-"}));
    EXPECT_EQ(console.beeps(), 1);
    EXPECT_TRUE(everShown(console, 13, 0, moveQuestion));
    EXPECT_EQ(console.display().text(13, 0, 62), std::string(62, ' '));
    EXPECT_EQ(scene.dir.read("dst/A.TXT"), "alpha");
    EXPECT_EQ(scene.dir.read("dst/C.TXT"), "gamma");
    EXPECT_FALSE(present(scene.source("A.TXT")) || present(scene.source("B.TXT")) || present(scene.source("C.TXT")));
    // The files have three different dates, so a date carried over from the file before would be
    // noticed.
    EXPECT_EQ(test::modificationDay(scene.target("A.TXT")), (Day{1987, 3, 4}));
    EXPECT_EQ(test::modificationDay(scene.target("B.TXT")), (Day{1990, 1, 2}));
    EXPECT_EQ(test::modificationDay(scene.target("C.TXT")), (Day{2001, 9, 8}));
}

TEST(MoveAction, TheQuestionAsksAtRow13AndOnlyYGoesOn) {
    const struct {
        std::uint16_t answer;
        bool moves;
    } cases[] = {{'y', true}, {'Y', true}, {'n', false}, {keystroke::enter, false}, {keystroke::escape, false},
                 {keystroke::f1, false}, {' ', false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        ActionScene scene({{"A.TXT", "alpha"}, {"B.TXT", "beta"}});
        SimConsole console;
        console.key(c.answer);
        const int status = runProgram(console, [&] {
            scene.install();
            scene.runEach(moveAction, scene.sourceDos(), scene.targetDos());
        });
        // A refusal ends the program with status 0 inside the first call, while a yes lets runEach
        // come back. B.TXT is checked as well because the one answer must hold for both files.
        EXPECT_EQ(status, c.moves ? returnedNormally : 0);
        EXPECT_EQ(present(scene.target("A.TXT")), c.moves);
        EXPECT_EQ(present(scene.source("A.TXT")), !c.moves);
        EXPECT_EQ(present(scene.source("B.TXT")), !c.moves);
        // What the display showed while it waited for the answer.
        ASSERT_TRUE(soundedOverAFrame(console, 0));
        // The frame that was showing at the beep, since the question is cleared from the display
        // later.
        const auto& asking = console.frames()[console.beepFrames().at(0) - 1];
        EXPECT_EQ(asking.text(13, 0, 47), moveQuestion);
        EXPECT_EQ(asking.attribute(13, 0), 0x0F);
        EXPECT_EQ(asking.cursorRow, 13);
        EXPECT_EQ(asking.cursorColumn, 51);
    }
}

TEST(MoveAction, TargetEqualToTheSourceDirectoryIsRefusedBeforeTheQuestion) {
    ActionScene scene({{"A.TXT", "alpha"}});
    SimConsole console;
    // The key that ends the message. It is not an answer, as the question must not appear.
    console.key(keystroke::enter);
    const int status = runProgram(console, [&] {
        scene.install();
        scene.runEach(moveAction, scene.sourceDos(), scene.sourceDos());
    });
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(everShown(console, 11, 0, "Source and target paths must be different"));
    EXPECT_FALSE(everShown(console, 13, 0, moveQuestion));
    EXPECT_EQ(scene.dir.read("src/A.TXT"), "alpha");
}

// The text check cannot tell these from another directory; the host can.
TEST(MoveAction, TheSourceDirectorySpelledAnotherWayIsRefusedBeforeTheQuestion) {
    const auto upper = [](const std::string& text) { return foldCase(text); };
    test::TempDir dir;
    // Spellings of the work directory: the current directory, a path in another case, a detour
    // through the parent, and a bare drive, which stands for its current directory.
    const std::vector<std::string> targets = {".", upper(dir.dosPath()) + "\\WORK", "..\\work\\.", "c:"};
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        dir.write("work/A.TXT", "alpha");
        // Three of the targets are relative, so they name the source directory only while the
        // process is in it.
        std::filesystem::current_path(dir.path() / "work");
        SimConsole console;
        // Three keys lead through the program's screens and the last Enter ends the message. That
        // none is left at the end shows that the message did wait.
        console.keys({keystroke::enter, '*', keystroke::enter, keystroke::enter});
        // Goes through the command line, so the target text passes through the program's own
        // handling before the check.
        const int status = runTallix(console, {"*.*", target, "/m"});
        std::filesystem::current_path(dir.path());
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(everShown(console, 11, 0, "Source and target paths must be different"));
        EXPECT_FALSE(everShown(console, 13, 0, moveQuestion));
        EXPECT_EQ(dir.read("work/A.TXT"), "alpha");
        EXPECT_EQ(console.errors(), "tallix: stopped at " + (dir.path() / "work" / "A.TXT").string() +
                                        " after 0 of 1 file: source and target are the same file\n");
        EXPECT_EQ(console.keysLeft(), 0u);
    }
}

// The copy succeeds and only the delete is refused, so RO.TXT ends up in both places. This does
// not stop the run: C.TXT comes later in the list and still moves.
TEST(MoveAction, AReadOnlySourceIsCopiedButStaysAndTheOthersMove) {
    ActionScene scene({{"A.TXT", "alpha"}, {"RO.TXT", "locked"}, {"C.TXT", "gamma"}});
    std::filesystem::permissions(scene.source("RO.TXT"), std::filesystem::perms(0444));
    SimConsole console;
    console.key('y');
    const int status = runProgram(console, [&] {
        scene.install();
        scene.runEach(moveAction, scene.sourceDos(), scene.targetDos());
    });
    EXPECT_EQ(status, returnedNormally);
    EXPECT_EQ(scene.dir.read("dst/RO.TXT"), "locked");
    EXPECT_EQ(scene.dir.read("src/RO.TXT"), "locked");
    EXPECT_FALSE(present(scene.source("A.TXT")));
    EXPECT_FALSE(present(scene.source("C.TXT")));
    EXPECT_EQ(scene.dir.read("dst/C.TXT"), "gamma");
    EXPECT_EQ(console.display().text(17, 15, 21), "Unable to delete file");
    const std::string name = scene.sourceDos() + "RO.TXT";
    EXPECT_EQ(console.display().text(17, 37, static_cast<int>(name.size())), name);
    // One for the question, one for the refused delete.
    EXPECT_EQ(console.beeps(), 2);
}

// To DOS, a.txt and A.TXT are one name. Once a.txt has moved, the second file must find its target
// taken; writing it there would destroy the only copy left of the first. The run ends at that
// point, so b.txt stays at its source too.
TEST(MoveAction, TwoSourcesDifferingOnlyInCaseNeverOverwriteTheFirstMove) {
    ActionScene scene({{"a.txt", "lower"}, {"A.TXT", "upper"}, {"b.txt", "later"}});
    SimConsole console;
    console.key('y');
    const int status = runProgram(console, [&] {
        scene.install();
        scene.runEach(moveAction, scene.sourceDos(), scene.targetDos());
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(scene.dir.read("dst/a.txt"), "lower");
    // A host that tells case apart could hold both names, so the missing A.TXT shows that the
    // refusal does not depend on the host's view.
    EXPECT_FALSE(present(scene.target("A.TXT")));
    EXPECT_EQ(scene.dir.read("src/A.TXT"), "upper");
    EXPECT_EQ(scene.dir.read("src/b.txt"), "later");
    const std::string message = "Error while trying to create file " + scene.targetDos() + "A.TXT";
    EXPECT_EQ(console.display().text(18, 0, static_cast<int>(message.size())), message);
}

TEST(MoveAction, AFullDiskOnTheSecondFileLeavesTheFirstMovedAndTheSecondAtItsSource) {
    ActionScene scene({{"A.TXT", "first"}, {"BIG.BIN", std::string(200000, 'b')}});
    const auto small = scene.dir.path() / "small";
    std::filesystem::create_directories(small);
    // The mount is tried only as root, as || stops at the first true part. Its 65536 bytes hold
    // the first file but not the 200000 of the second.
    if (geteuid() != 0 || mount("tmpfs", small.c_str(), "tmpfs", 0, "size=65536") != 0)
        GTEST_SKIP() << "a small tmpfs needs root (mount -t tmpfs)";
    const std::string targetDirectory = scene.dir.dosPath() + "\\small\\";
    SimConsole console;
    console.key('y');
    const int status = runProgram(console, [&] {
        scene.install();
        scene.runEach(moveAction, scene.sourceDos(), targetDirectory);
    });
    // Both are read before the unmount, because the content of a tmpfs is gone with it. The source
    // side lies outside the mount and can be checked afterwards.
    const bool partial = present(small / "BIG.BIN");
    const std::string first = scene.dir.read("small/A.TXT");
    umount2(small.c_str(), MNT_DETACH);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(first, "first");
    EXPECT_FALSE(present(scene.source("A.TXT")));
    // The source must still be whole, since what reached the target is only a part of it.
    EXPECT_EQ(scene.dir.read("src/BIG.BIN"), std::string(200000, 'b'));
    EXPECT_TRUE(partial);
    const std::string expected = "Error while writing to file " + targetDirectory + "BIG.BIN";
    EXPECT_EQ(console.display().text(18, 0, static_cast<int>(expected.size())), expected);
}

}  // namespace
}  // namespace tallix
