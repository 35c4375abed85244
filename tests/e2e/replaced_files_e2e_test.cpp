// A marked file that is removed or replaced while the list is on the screen,
// before the run reaches it: the run names it in its message (or copies what
// now stands under that name) and touches no other file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "e2e_support.h"

namespace tallix::e2e::fixtures {
namespace {

// Drives the program through a table of cases, each in a fresh sandbox on its own pseudo-terminal.
// Two files are marked by key, apply() alters the first one on disk, and Enter starts the run. The
// tree is recorded between those last two steps and again after the exit, so the comparison shows
// what the program did and not what the test did. Rows with a message expect the run to end at the
// altered file; the others expect it to go on to the second.
enum class Change { removed, otherFile, directory, fifo };

// Removes the file first in all cases, so that the name is free for the directory, FIFO or new
// file. It returns void because ASSERT_EQ can only be used in such a function.
void apply(Change change, const fs::path& file) {
    fs::remove(file);
    switch (change) {
        case Change::removed: break;
        case Change::otherFile: std::ofstream(file, std::ios::binary) << "another file now"; break;
        case Change::directory: fs::create_directory(file); break;
        case Change::fifo: ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); break;
    }
}

// An empty message does not mean success: the delete rows have status 1 and no message, because a
// refused delete lets the run go on.
struct ReplacedCase {
    const char* what;
    const char* action;
    Change change;
    int status;
    const char* message;  // the last line of the exit transcript, or empty
};

const ReplacedCase replacedCases[] = {
    {"copy, removed", "/c", Change::removed, 1, "Error while trying to open file SRC\\A.TXT"},
    {"copy, a directory", "/c", Change::directory, 1, "Error while trying to open file SRC\\A.TXT"},
    {"copy, a FIFO", "/c", Change::fifo, 1, "Error while trying to open file SRC\\A.TXT"},
    {"copy, another file", "/c", Change::otherFile, 0, ""},
    {"move, removed", "/m", Change::removed, 1, "Error while trying to open file SRC\\A.TXT"},
    {"move, a directory", "/m", Change::directory, 1, "Error while trying to open file SRC\\A.TXT"},
    {"move, a FIFO", "/m", Change::fifo, 1, "Error while trying to open file SRC\\A.TXT"},
    {"move, another file", "/m", Change::otherFile, 0, ""},
    {"delete, removed", "/d", Change::removed, 1, ""},
    {"delete, a directory", "/d", Change::directory, 1, ""},
    {"print, removed", "/p", Change::removed, 1, "Error while opening file SRC\\A.TXT"},
    {"print, a directory", "/p", Change::directory, 1, "Error while opening file SRC\\A.TXT"},
    {"print, a FIFO", "/p", Change::fifo, 1, "Error while opening file SRC\\A.TXT"},
};

TEST(ReplacedFilesE2e, AMarkedFileChangedBeforeTheRunIsNamedAndNothingElseIsTouched) {
    for (const auto& c : replacedCases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write("SRC/A.TXT", "the file the list showed");
        // B shows whether the run went on past A, and C shows whether it kept to the marked files.
        box.write("SRC/B.TXT", "marked after A");
        box.write("SRC/C.TXT", "not marked");
        box.directory("DST");
        const std::string action = c.action;
        const bool needsTarget = action == "/c" || action == "/m";
        std::vector<std::string> words = {"SRC\\*.*"};
        if (needsTarget) words.push_back("DST");
        words.push_back(action);

        PtySession session({.arguments = words,
                            .workingDirectory = box.path().string(),
                            .environment = {{"TALLIX_PRINTER", (box / "printer.out").string()}}});
        ASSERT_TRUE(session.waitForText(titleHint)) << session.screenText();
        session.send("x");
        ASSERT_TRUE(session.waitForText(listHint)) << session.screenText();
        session.send(f3);
        // The marks below go by position, so A.TXT has to stand in the first list row, row 2,
        // before they are sent.
        ASSERT_TRUE(session.waitUntil([&] { return session.rowText(2).starts_with("A.TXT"); })) << session.screenText();
        session.send("mm");  // A and B
        // Row 3 is B's. Its mark appears after both keys are handled, so A was marked while it was
        // still the file on the list.
        ASSERT_TRUE(session.waitUntil([&] { return session.cell(3, 13).text == "«"; })) << session.screenText();

        apply(c.change, box / "SRC/A.TXT");
        // Taken after the change; taken earlier, it would count the test's own replacement of A as
        // the program's doing.
        const TreeState before = treeState(box.path());
        session.send(enter);
        // Move and delete ask for confirmation and print asks for the paper to be aligned; a copy
        // starts on Enter alone.
        if (action == "/m" || action == "/d") {
            ASSERT_TRUE(session.waitForText("Are you SURE")) << session.screenText();
            session.send("y");
        } else if (action == "/p") {
            ASSERT_TRUE(session.waitForText("Align your printer")) << session.screenText();
            session.send(enter);
        }
        const auto status = session.waitForExit();
        ASSERT_TRUE(status.has_value()) << session.screenText();
        EXPECT_EQ(*status, c.status) << session.output();
        expectTerminalRestored(session);
        const TreeState after = treeState(box.path());

        if (*c.message) {
            // The run ended at A: B was never reached.
            EXPECT_TRUE(session.output().ends_with(std::string(c.message) + "\n")) << session.output();
            if (action != "/p") {
                EXPECT_TRUE(session.errors().starts_with("tallix: " + (box / "SRC/A.TXT").string() + ": "))
                    << session.errors();
            }
            expectUnchangedExcept(before, after, {"printer.out"});
            // The printer file may be missing or may have been created, but nothing may have been
            // written to it.
            EXPECT_FALSE(box.exists("printer.out") && !box.read("printer.out").empty());
            continue;
        }
        EXPECT_EQ(session.output(), std::string(28, ' ') + "Thanks for using TALLIX!\n");
        if (action == "/d") {
            // A's delete is refused with a beep after the question's; B goes.
            // Standard error names it with the host's reason.
            EXPECT_GE(session.bells(), 2);
            // The reason depends on the change: anything but a removal is expected to read as a
            // directory, so a delete row with another change needs its own text here.
            EXPECT_EQ(session.errors(), "tallix: " + (box / "SRC/A.TXT").string() + ": not deleted: " +
                                            (c.change == Change::removed ? "No such file or directory\n"
                                                                         : "Is a directory\n"));
            expectUnchangedExcept(before, after, {"SRC/B.TXT"});
            EXPECT_FALSE(box.exists("SRC/B.TXT"));
        } else {
            // What stands under the name now is what is copied.
            EXPECT_EQ(box.read("DST/A.TXT"), "another file now");
            EXPECT_EQ(box.read("DST/B.TXT"), "marked after A");
            // A move also takes both marked sources away, while a copy may alter nothing outside
            // DST.
            expectUnchangedExcept(before, after,
                                  action == "/m" ? std::set<std::string>{"DST", "SRC/A.TXT", "SRC/B.TXT"}
                                                 : std::set<std::string>{"DST"});
            EXPECT_EQ(box.exists("SRC/A.TXT"), action == "/c");
        }
        // Reached by the rows without a message; for the others the tree comparison before the
        // continue covers DST.
        EXPECT_FALSE(box.exists("DST/C.TXT"));
    }
}

}  // namespace
}  // namespace tallix::e2e::fixtures
