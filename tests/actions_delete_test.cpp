/*
 * Checks that deleting asks once for the whole run, removes the marked files after a yes, and
 * passes over a read-only file with a message. The scene supplies real files and the console a
 * scripted answer; runEach is given an empty target directory, so the action receives an empty
 * target name. The question is put during the first file's call and its answer holds for the later
 * calls, so these tests depend on all files going through one run.
 */
#include <gtest/gtest.h>

#include "actions/actions.h"
#include "tests/actions_fixture.h"

namespace tallix {
namespace {

using test::ActionScene;
using test::soundedOverAFrame;
using test::everShown;
using test::present;
using test::runProgram;

// 49 characters long, the length the test below reads back.
const char* const deleteQuestion = "Are you SURE you want to delete these files?  [N]";

TEST(DeleteAction, OneQuestionForThreeFiles) {
    ActionScene scene({{"A.TXT", "a"}, {"B.TXT", "b"}, {"C.TXT", "c"}});
    SimConsole console;
    // One key for three files: a second question would find the script empty, and the run would
    // not return normally.
    console.key('y');
    const int status = runProgram(console, [&] {
        scene.install();
        scene.runEach(deleteAction, scene.sourceDos(), "");
    });
    EXPECT_EQ(status, returnedNormally);
    EXPECT_EQ(console.beeps(), 1);
    EXPECT_FALSE(present(scene.source("A.TXT")) || present(scene.source("B.TXT")) || present(scene.source("C.TXT")));
    ASSERT_TRUE(soundedOverAFrame(console, 0));
    // The question is gone by the end of the run, so it is read from the frame that was showing at
    // the beep.
    const auto& asking = console.frames()[console.beepFrames().at(0) - 1];
    EXPECT_EQ(asking.text(13, 0, 49), deleteQuestion);
    EXPECT_EQ(asking.attribute(13, 0), 0x0F);
    EXPECT_EQ(asking.cursorRow, 13);
    EXPECT_EQ(asking.cursorColumn, 51);
    EXPECT_EQ(console.display().text(13, 0, 62), std::string(62, ' '));
    // Rows count from 0 to 24, so row 25 puts the cursor off the screen.
    EXPECT_EQ(console.display().cursorRow, 25);
}

TEST(DeleteAction, AnyAnswerButYKeepsEveryFile) {
    for (const std::uint16_t answer : {keystroke::enter, std::uint16_t('n'), std::uint16_t('N'), keystroke::escape, keystroke::f10}) {
        SCOPED_TRACE(answer);
        ActionScene scene({{"A.TXT", "a"}, {"B.TXT", "b"}});
        SimConsole console;
        console.key(answer);
        const int status = runProgram(console, [&] {
            scene.install();
            scene.runEach(deleteAction, scene.sourceDos(), "");
        });
        // Status 0 and not returnedNormally: a refusal ends the whole program from inside the
        // first call, so B.TXT is not asked about.
        EXPECT_EQ(status, 0);
        EXPECT_EQ(console.display().text(12, 28, 24), "Thanks for using TALLIX!");
        EXPECT_TRUE(present(scene.source("A.TXT")));
        EXPECT_TRUE(present(scene.source("B.TXT")));
    }
}

TEST(DeleteAction, AReadOnlyFileStaysWithTheMessageAndTheOthersGo) {
    ActionScene scene({{"A.TXT", "a"}, {"RO.TXT", "r"}, {"C.TXT", "c"}});
    // On the host, removing a name depends on the directory and not on the file's own mode. The
    // action must therefore look at the mode itself for this file to stay.
    std::filesystem::permissions(scene.source("RO.TXT"), std::filesystem::perms(0444));
    SimConsole console;
    console.key('y');
    std::size_t framesBeforeC = 0;
    const int status = runProgram(console, [&] {
        scene.install();
        scene.runEach(deleteAction, scene.sourceDos(), "", [&](std::uint16_t i) {
            // Slot 2 is C.TXT, so this runs after the failed delete of RO.TXT and ahead of the
            // flush that runEach makes for C.TXT.
            if (i == 2) {
                // The message is on the display at once, before the next
                // file's refresh, so that a screen that follows at once
                // cannot replace it unseen.
                EXPECT_EQ(console.display().text(17, 15, 21), "Unable to delete file");
                // The number of frames so far is also the index of the next one, which lets the
                // check below look at the first frame after this point.
                framesBeforeC = console.frames().size();
            }
        });
    });
    EXPECT_EQ(status, returnedNormally);
    EXPECT_TRUE(present(scene.source("RO.TXT")));
    EXPECT_FALSE(present(scene.source("A.TXT")));
    EXPECT_FALSE(present(scene.source("C.TXT")));
    // One beep for the question and one for the file that could not be deleted.
    EXPECT_EQ(console.beeps(), 2);
    const auto& refreshed = console.frames().at(framesBeforeC);
    const std::string name = scene.sourceDos() + "RO.TXT";
    EXPECT_EQ(refreshed.text(17, 15, 21), "Unable to delete file");
    EXPECT_EQ(refreshed.attribute(17, 15), 0x0F);
    // The message takes columns 15 to 35, and after one space the name starts at 37.
    EXPECT_EQ(refreshed.text(17, 37, static_cast<int>(name.size())), name);
    EXPECT_EQ(refreshed.attribute(17, 37), 0x0F);
}

}  // namespace
}  // namespace tallix
