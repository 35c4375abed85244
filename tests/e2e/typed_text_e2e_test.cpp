// What is typed is what is used, through the real binary: a character the
// prompts do not take beeps and stands for no other (never the wildcard
// '?'), in a UTF-8 locale and in the C locale alike; a field shows a
// directory in any script as the list shows names; standard error names
// what the list leaves out and escapes what would not show.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace tallix::e2e::fixtures {
namespace {

const std::string sourceQuestion = "Please enter your source pathname and file specifier:";

// The DOS spelling of a host directory on drive C:.
std::string dosPath(const fs::path& directory) {
    std::string dos = "C:" + directory.string();
    for (char& c : dos)
        if (c == '/') c = '\\';
    return dos;
}

TEST(TypedTextE2e, ANameTypedInAnotherScriptBeepsPerCharacterAndDeletesNothing) {
    for (const char* locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        Sandbox box;
        box.write("ABCDEF.txt", "abcdef");
        box.write("Привет.txt", "privet");
        box.write("keep12.txt", "keep");
        const TreeState before = treeState(box.path());
        PtySession session({.arguments = {"/D"},
                            .workingDirectory = box.path().string(),
                            .environment = {{"LC_ALL", locale}}});
        ASSERT_TRUE(waitForTitle(session)) << session.screenText();
        session.send("x");
        ASSERT_TRUE(session.waitForText(sourceQuestion)) << session.screenText();
        const std::string defaultSource = dosPath(box.path()) + "\\*.*";
        ASSERT_TRUE(session.rowText(10).starts_with(defaultSource)) << session.screenText();

        // Each of the six letters beeps; the field keeps its text.
        const int bells = session.bells();
        session.send("Привет");
        ASSERT_TRUE(session.waitUntil([&] { return session.bells() == bells + 6; })) << session.bells() - bells;
        EXPECT_TRUE(session.rowText(10).starts_with(defaultSource + " ")) << session.screenText();
        session.send(".txt");
        ASSERT_TRUE(session.waitUntil([&] { return session.rowText(10).starts_with(".txt "); }))
            << session.screenText();
        EXPECT_EQ(session.bells(), bells + 6);

        // No file is named ".txt": the list never comes, and no file is touched.
        session.send(enter);
        EXPECT_EQ(session.waitForExit(), 1);
        EXPECT_NE(session.output().find("No matching files were found!"), std::string::npos) << session.output();
        expectUnchangedExcept(before, treeState(box.path()));
        expectTerminalRestored(session);
    }
}

TEST(TypedTextE2e, TheSourceFieldShowsADirectoryInAnotherScriptAsItIs) {
    Sandbox box;
    box.write("Привет/日本.txt", "x");
    PtySession session({.arguments = {"/D"},
                        .workingDirectory = (box / "Привет").string(),
                        .environment = {{"LC_ALL", "C.UTF-8"}}});
    ASSERT_TRUE(waitForTitle(session)) << session.screenText();
    session.send("x");
    ASSERT_TRUE(session.waitForText(sourceQuestion)) << session.screenText();
    const std::string shown = dosPath(box / "Привет") + "\\*.*";
    EXPECT_TRUE(session.rowText(10).starts_with(shown + " ")) << session.screenText();
    // The field is 63 cells wide whatever it holds.
    EXPECT_EQ(session.cell(10, 62).background, session.cell(10, 0).background);
    EXPECT_NE(session.cell(10, 63).background, session.cell(10, 0).background);
    // The directory shown is the one the list reads.
    session.send(enter);
    ASSERT_TRUE(session.waitForText(listHint)) << session.screenText();
    EXPECT_TRUE(session.rowText(2).starts_with("日本.txt")) << session.screenText();
    session.send("\x1b");
    EXPECT_EQ(session.waitForExit(), 0);
}

TEST(TypedTextE2e, StandardErrorNamesTheNamesTheListLeavesOutAndEscapesWhatWouldNotShow) {
    Sandbox box;
    box.write("SRC/ok.txt", "ok");
    box.write("SRC/a\\b.txt", "hidden by its backslash");
    box.write("SRC/c\\d.txt", "hidden by its backslash");
    {
        PtySession session({.arguments = {"C:" + (box / "SRC").string() + "/*.*", "/D"}});
        ASSERT_TRUE(waitForTitle(session)) << session.screenText();
        session.send("x");
        ASSERT_TRUE(session.waitForText(listHint)) << session.screenText();
        EXPECT_TRUE(session.rowText(2).starts_with("ok.txt")) << session.screenText();
        EXPECT_TRUE(session.rowText(3).starts_with("   ")) << session.screenText();
        session.send("\x1b");
        EXPECT_EQ(session.waitForExit(), 0);
        EXPECT_EQ(session.errors(), "tallix: " + (box / "SRC").string() +
                                        ": 2 names hold a backslash, which TALLIX reads as a separator; they are not "
                                        "listed\n");
    }
    // A right-to-left mark and a joiner in a directory that does not exist.
    PtySession session({.arguments = {"C:" + box.path().string() + "/x\u200F\u200Dy/*.*", "/D"}});
    ASSERT_TRUE(waitForTitle(session)) << session.screenText();
    session.send("x");
    EXPECT_EQ(session.waitForExit(), 1);
    EXPECT_EQ(session.errors(), "tallix: " + box.path().string() + "/x\\xe2\\x80\\x8f\\xe2\\x80\\x8dy: no such directory\n");
}

}  // namespace
}  // namespace tallix::e2e::fixtures
