// Odd command-line words through the real binary: an empty word, a word of
// 1,000 characters and one that is not ASCII end with their message, status 1
// and the terminal given back; a missing source directory says so.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace tallix::e2e::fixtures {
namespace {

TEST(CommandLineE2e, EmptyLongAndNonAsciiWordsEndClearly) {
    const struct {
        std::vector<std::string> words;
        const char* waitFor;  // the screen before the end
        const char* key;      // what ends it
        const char* lastLine;
        const char* errors;
    } cases[] = {
        {{"", std::string(1000, 'T'), "/é"}, "Press any key to continue...", "x", "é is an invalid option!\n", ""},
        {{std::string(1000, 'S') + "*.*", "zielö", "/m"}, titleHint.c_str(), "x", "No matching files were found!\n",
         ""},
        {{"Missing/*.*", "/d"}, titleHint.c_str(), "x", "No matching files were found!\n",
         "tallix: {}/Missing: no such directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastLine);
        Sandbox box;
        box.write("A.TXT", "a");
        const TreeState before = treeState(box.path());
        PtySession session({.arguments = c.words, .workingDirectory = box.path().string()});
        ASSERT_TRUE(session.waitForText(c.waitFor)) << session.screenText();
        session.send(c.key);
        EXPECT_EQ(session.waitForExit(), 1);
        EXPECT_TRUE(session.output().ends_with(c.lastLine)) << session.output();
        EXPECT_EQ(controlCharacterIn(session.output()), "");
        std::string errors = c.errors;
        if (const auto at = errors.find("{}"); at != std::string::npos) errors.replace(at, 2, box.path().string());
        EXPECT_EQ(session.errors(), errors);
        expectTerminalRestored(session);
        expectUnchangedExcept(before, treeState(box.path()));
    }
}

}  // namespace
}  // namespace tallix::e2e::fixtures
