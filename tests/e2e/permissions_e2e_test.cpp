// The real binary run as a user without privileges (nobody) against files and
// directories that user may not read or write: the host refuses, TALLIX says
// so and leaves everything as it was.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace tallix::e2e::fixtures {
namespace {

// Mode 0644: the user nobody may read such a file but not write it.
constexpr fs::perms readableByAll = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::others_read;
// Mode 0600: nobody has no right at all, so even opening the file to read is refused.
constexpr fs::perms rootOnly = fs::perms::owner_read | fs::perms::owner_write;
// Mode 0777: nobody may create and remove entries in such a directory.
constexpr fs::perms openToAll = fs::perms::all;
// Mode 0755: nobody may list and enter the directory, but neither add nor remove an entry.
// Deleting a file needs write permission on its directory, not on the file, which is what the last
// two cases rest on.
constexpr fs::perms writableByRootOnly = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec;

// One run of the program: the modes set before it starts and what must hold once it has ended.
struct PermissionCase {
    const char* what;
    // The switch given as the last word. It also decides whether DST is named and whether a
    // question has to be answered.
    const char* action;
    fs::perms sourceFile;
    fs::perms sourceDirectory;
    fs::perms targetDirectory;
    int status;
    // An empty message selects the other set of checks: the closing line on standard output, the
    // beeps and the reason on standard error.
    const char* message;  // on the last screen, or empty
    bool copied;          // the target holds the file afterwards
};

// Each row withholds one right and leaves the others open, so a refusal can only come from that
// one. In the fifth row the copy succeeds and only the delete fails, hence status 1 with copied
// true.
const PermissionCase permissionCases[] = {
    {"an unreadable source is not copied", "/c", rootOnly, openToAll, openToAll, 1,
     "Error while trying to open file SRC\\A.TXT", false},
    {"an unreadable source is neither copied nor deleted", "/m", rootOnly, openToAll, openToAll, 1,
     "Error while trying to open file SRC\\A.TXT", false},
    {"a target directory that may not be written gets no file", "/c", readableByAll, openToAll,
     writableByRootOnly, 1, "Error while trying to create file DST\\A.TXT", false},
    {"a move into it deletes nothing", "/m", readableByAll, openToAll, writableByRootOnly, 1,
     "Error while trying to create file DST\\A.TXT", false},
    {"a source directory that may not be written keeps the moved file", "/m", readableByAll,
     writableByRootOnly, openToAll, 1, "", true},
    {"nor can the file be deleted there", "/d", readableByAll, writableByRootOnly, openToAll, 1, "", false},
};

TEST(PermissionsE2e, WhatTheUserMayNotReadOrWriteStaysAsItWas) {
    if (const auto problem = cannotChangeUser()) GTEST_SKIP() << *problem;
    for (const auto& c : permissionCases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write("SRC/A.TXT", "owned by root");
        box.directory("DST");
        // Set explicitly after the file and directories exist, so the umask has no say in the
        // modes.
        fs::permissions(box / "SRC/A.TXT", c.sourceFile);
        fs::permissions(box / "SRC", c.sourceDirectory);
        fs::permissions(box / "DST", c.targetDirectory);
        // Taken after the modes are set, so the test's own preparation does not count as a change.
        const TreeState before = treeState(box.path());

        std::vector<std::string> words = {"SRC\\*.*"};
        // A delete has no target: its words are SRC\*.* and /d, while a copy gets SRC\*.*, DST and
        // /c.
        if (std::string(c.action) != "/d") words.push_back("DST");
        words.push_back(c.action);
        PtySession session({.arguments = words, .workingDirectory = box.path().string(), .runner = asNobody()});
        ASSERT_TRUE(session.waitForText(titleHint)) << session.screenText() << session.errors();
        session.send("x");
        ASSERT_TRUE(session.waitForText(listHint)) << session.screenText();
        session.send("*");
        session.send(enter);
        // Move and delete ask before they touch the source. A copy asks nothing, so waiting for
        // the question there would fail.
        if (std::string(c.action) != "/c") {
            ASSERT_TRUE(session.waitForText("Are you SURE")) << session.screenText();
            session.send("y");
        }
        const auto status = session.waitForExit();
        ASSERT_TRUE(status.has_value()) << session.screenText();
        EXPECT_EQ(*status, c.status) << session.output();
        if (*c.message) {
            EXPECT_NE(session.output().find(c.message), std::string::npos) << session.output();
        } else {
            EXPECT_EQ(session.output(), std::string(28, ' ') + "Thanks for using TALLIX!\n");
            // The refused delete beeped after the question's own beep, and
            // standard error says why: the file is root's, read-only to nobody.
            EXPECT_GE(session.bells(), 2);
            EXPECT_EQ(session.errors(), "tallix: " + (box / "SRC/A.TXT").string() + ": not deleted: read-only\n");
        }
        expectTerminalRestored(session);

        const TreeState after = treeState(box.path());
        // DST/A.TXT is exempt in every row, so the check against c.copied below is what settles
        // whether it may exist. SRC/A.TXT is not exempt, not even for a move or a delete.
        expectUnchangedExcept(before, after, {"DST/A.TXT"});
        EXPECT_EQ(box.exists("DST/A.TXT"), c.copied);
        if (c.copied) {
            EXPECT_EQ(box.read("DST/A.TXT"), "owned by root");
        }
    }
}

}  // namespace
}  // namespace tallix::e2e::fixtures
