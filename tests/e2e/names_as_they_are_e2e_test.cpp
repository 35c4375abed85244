// Names beyond code page 437 through the real binary on a terminal emulator:
// in a UTF-8 locale each character shows as itself, a wide one in two cells,
// the file under the bar whole on row 23; where the terminal cannot draw
// them (a locale that is not UTF-8, the Linux console's type on a pty) they
// show as '?', and the rows keep their columns either way.
#include <gtest/gtest.h>

#include <set>

#include "e2e_support.h"

namespace tallix::e2e::fixtures {
namespace {

struct ListedName {
    const char* name;
    const char* drawn;     // the slot in a UTF-8 locale
    const char* unknown;   // the slot where the terminal cannot draw them
};

const ListedName listedNames[] = {
    {"Привет.txt", "Привет.txt", "??????.txt"},
    {"Καλημέρα.txt", "Καλημέρα.txt", "?α?????α.txt"},  // α is in code page 437
    {"日本語.txt", "日本語.txt", "??????.txt"},
    {"Crème_brûlée.txt", "Crème~ée.txt", "Crème~ée.txt"},
    {"Фотографии_с_дачи.jpg", "Фотог~чи.jpg", "?????~??.jpg"},
};

// The slot texts of rows 2 to 6, each up to its 12th cell, trailing blanks cut.
std::multiset<std::string> slotTexts(const PtySession& session) {
    std::multiset<std::string> texts;
    for (int row = 2; row < 2 + static_cast<int>(std::size(listedNames)); ++row) {
        std::string text;
        for (int column = 0, cells = 0; column < 13 && cells < 12; ++column) {
            const ScreenCell cell = session.cell(row, column);
            text += cell.text;
            cells += cell.text.empty() ? 0 : cell.width;
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        texts.insert(text);
    }
    return texts;
}

TEST(NamesAsTheyAreE2e, TheListShowsEveryScriptAndRowTwentyThreeTheNameUnderTheBar) {
    Sandbox box;
    for (const auto& listed : listedNames) box.write(std::string("SRC/") + listed.name, listed.name);
    box.directory("DST");
    const TreeState before = treeState(box.path());
    PtySession session({.arguments = {"SRC\\*.*", "DST", "/c"},
                        .workingDirectory = box.path().string(),
                        .term = "tmux-256color",
                        .environment = {{"LC_ALL", "C.UTF-8"}}});
    ASSERT_TRUE(session.waitForText(titleHint)) << session.screenText();
    session.send("x");
    ASSERT_TRUE(session.waitForText(listHint)) << session.screenText();

    std::multiset<std::string> expected;
    for (const auto& listed : listedNames) expected.insert(listed.drawn);
    EXPECT_EQ(slotTexts(session), expected) << session.screenText();
    // A wide character takes two cells: the dot of 日本語.txt is in column 6
    // and the rest of the row keeps its place.
    for (int row = 2; row < 7; ++row) {
        if (session.rowText(row).starts_with("日本語")) {
            EXPECT_EQ(session.cell(row, 0).width, 2);
            EXPECT_EQ(session.cell(row, 6).text, ".");
        }
        EXPECT_EQ(session.cell(row, 15).text, " ");
    }

    // Down the list: row 23 holds the whole name of each shortened file, in
    // the normal attribute, and is blank under a name that fits.
    for (std::size_t step = 0; step < std::size(listedNames); ++step) {
        ASSERT_NE(session.cell(2 + static_cast<int>(step), 0).background, session.cell(2 + static_cast<int>(step), 15).background);
        const std::string slot = session.rowText(2 + static_cast<int>(step));
        const ListedName* under = nullptr;
        for (const auto& listed : listedNames)
            if (slot.starts_with(listed.drawn)) under = &listed;
        ASSERT_NE(under, nullptr) << slot;
        const std::string wanted = std::string(under->name) == under->drawn ? "" : under->name;
        ASSERT_TRUE(session.waitUntil([&] {
            std::string row = session.rowText(23);
            while (!row.empty() && row.back() == ' ') row.pop_back();
            return row == wanted;
        })) << under->name << "\n" << session.screenText();
        EXPECT_FALSE(session.cell(23, 0).reverse);
        session.send(down);
        // The bar (grey behind black) has reached the next slot.
        const int next = 2 + static_cast<int>((step + 1) % std::size(listedNames));
        ASSERT_TRUE(session.waitUntil([&] { return session.cell(next, 0).background != session.cell(next, 15).background; }))
            << session.screenText();
    }

    // Every file copied byte for byte under its own name.
    session.send("*");
    session.send(enter);
    const auto status = session.waitForExit();
    ASSERT_TRUE(status.has_value()) << session.screenText();
    EXPECT_EQ(*status, 0);
    expectTerminalRestored(session);
    std::set<std::string> written;
    for (const auto& listed : listedNames) {
        EXPECT_EQ(Sandbox::readFile(box / (std::string("DST/") + listed.name)), listed.name);
        written.insert(std::string("DST/") + listed.name);
    }
    expectUnchangedExcept(before, treeState(box.path()), written);
}

TEST(NamesAsTheyAreE2e, AMessageNamesTheFileInItsOwnCharactersOnTheScreenAndInTheTranscript) {
    Sandbox box;
    box.write("SRC/日本語.txt", "x");
    PtySession session({.arguments = {"SRC\\*.*", "NOWHERE", "/c"},
                        .workingDirectory = box.path().string(),
                        .term = "tmux-256color",
                        .environment = {{"LC_ALL", "C.UTF-8"}}});
    ASSERT_TRUE(session.waitForText(titleHint)) << session.screenText();
    session.send("x");
    ASSERT_TRUE(session.waitForText(listHint)) << session.screenText();
    session.send("m");
    session.send(enter);
    ASSERT_TRUE(session.waitForExit().has_value()) << session.screenText();
    EXPECT_TRUE(session.output().ends_with("\nError while trying to create file NOWHERE\\日本語.txt\n")) << session.output();
    EXPECT_NE(session.output().find("Working on:        SRC\\日本語.txt\n"), std::string::npos) << session.output();
}

TEST(NamesAsTheyAreE2e, ATerminalThatCannotDrawThemShowsQuestionMarks) {
    const struct {
        const char* what;
        const char* term;
        const char* locale;
    } cases[] = {
        {"a locale that is not UTF-8", "xterm-256color", "C"},
        {"the Linux console's type on a pty", "linux", "C.UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        for (const auto& listed : listedNames) box.write(std::string("SRC/") + listed.name, listed.name);
        PtySession session({.arguments = {"SRC\\*.*", "/d"},
                            .workingDirectory = box.path().string(),
                            .term = c.term,
                            .environment = {{"LC_ALL", c.locale}}});
        ASSERT_TRUE(session.waitForText(titleHint)) << session.screenText();
        session.send("x");
        ASSERT_TRUE(session.waitForText(listHint)) << session.screenText();
        std::multiset<std::string> expected;
        for (const auto& listed : listedNames) expected.insert(listed.unknown);
        EXPECT_EQ(slotTexts(session), expected) << session.screenText();
        session.send("\x1b");
        EXPECT_EQ(session.waitForExit(), 0);
    }
}

}  // namespace
}  // namespace tallix::e2e::fixtures
