// Command lines that no one types on purpose: words of 1,000 characters,
// words that are not ASCII or not even UTF-8, empty words. Each run ends
// clearly, with its screen and status, and what it copies is right.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/sim_console.h"
#include "shell/shell.h"
#include "tests/test_support.h"

namespace tallix {
namespace {

const std::string thousand(1000, 'A');

// The row's text without its trailing blanks.
std::string row(const Frame& frame, int number) {
    std::string text = frame.text(number);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

TEST(CommandLineWords, OddWordsEndClearlyWithTheirScreenAndStatus) {
    struct Case {
        const char* what;
        std::vector<std::string> words;
        int status;
        int messageRow;
        std::string message;  // the start of that row on the last screen
    };
    const Case cases[] = {
        {"a long source that matches nothing", {thousand, "/d"}, 1, 17, "No matching files were found!"},
        {"three long words", {thousand, thousand, "/C" + thousand}, 1, 17, "No matching files were found!"},
        {"a long target that cannot be made", {"*.*", thousand, "/c"}, 1, 18,
         "Error while trying to create file " + std::string(19, 'A') + "~" + std::string(20, 'A') + "\\A.TXT"},
        {"a long option", {"/" + std::string(999, 'Q')}, 1, 23, "Q is an invalid option!"},
        {"a long question", {"?" + thousand}, 1, 6, "    Usage:   tallix"},
        {"an option that is not ASCII", {"/é"}, 1, 23, "é is an invalid option!"},
        {"a source that is not UTF-8", {"\xff\xfe*.*", "/p"}, 1, 17, "No matching files were found!"},
        {"an empty source", {"", "/d"}, 1, 17, "No matching files were found!"},
        {"an empty source and target", {"", "", "/c"}, 1, 17, "No matching files were found!"},
        {"three empty words", {"", "", ""}, 1, 6, "    Usage:   tallix"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        dir.write("A.TXT", "a");
        SimConsole console;
        console.text("x*");
        console.key(keystroke::enter);
        EXPECT_EQ(runTallix(console, c.words), c.status);
        EXPECT_TRUE(console.finished());
        const std::string shown = row(console.display(), c.messageRow);
        EXPECT_TRUE(shown.starts_with(c.message)) << shown;
        EXPECT_NE(console.transcript().find(c.message.substr(0, 20)), std::string::npos) << console.transcript();
        EXPECT_EQ(dir.read("A.TXT"), "a");
    }
}

// Options as other programs spell them are source specifiers here: one that
// matches nothing ends as such a specifier does, with a hint after the end.
TEST(CommandLineWords, AnOptionLikeSourceThatMatchesNothingGetsAHint) {
    const struct {
        std::vector<std::string> words;
        int status;
        std::string errors;
    } cases[] = {
        {{"--bogus", "/d"}, 1, "tallix: --bogus was read as a file specifier; see tallix --help\n"},
        {{"-r", "C:/tmp", "/c"}, 1, "tallix: -r was read as a file specifier; see tallix --help\n"},
        {{"x-y", "/d"}, 1, ""},
        // A name that begins with '-' is found as any other.
        {{"-notes.txt", "/d"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0]);
        test::TempDir dir;
        dir.write("-notes.txt", "n");
        SimConsole console;
        console.text("x*");
        console.key(keystroke::enter);
        console.text("y");
        EXPECT_EQ(runTallix(console, c.words), c.status);
        EXPECT_EQ(console.errors(), c.errors);
        if (c.status == 1) {
            EXPECT_TRUE(row(console.display(), 17).starts_with("No matching files were found!"));
        }
    }
}

TEST(CommandLineWords, ALongSourceThatNamesARealDirectoryIsCopiedFrom) {
    test::TempDir dir;
    dir.write("A.TXT", "alpha");
    std::filesystem::create_directory(dir.path() / "OUT");
    // "." pieces stand for the directory itself: a 1,000-character spelling.
    std::string source = dir.dosPath();
    while (source.size() < 996) source += "\\.";
    source += "\\*.*";
    SimConsole console;
    console.text("x*");
    console.key(keystroke::enter);
    EXPECT_EQ(runTallix(console, {source, "OUT", "/c"}), 0);
    EXPECT_EQ(dir.read("OUT/A.TXT"), "alpha");
    // The working screen showed the long name from row 15 on, the target
    // after it, and kept to the screen.
    bool shown = false;
    for (const Frame& frame : console.frames())
        shown = shown || (frame.text(15, 0, 21) == "Working on:        C:" && row(frame, 3) == "FILE COPYING FUNCTION");
    EXPECT_TRUE(shown);
}

TEST(CommandLineWords, NamesThatAreNotAsciiAreMatchedAndCopied) {
    test::TempDir dir;
    dir.write("äpfel.txt", "apples");
    dir.write("other.txt", "not matched");
    std::filesystem::create_directory(dir.path() / "zielö");
    SimConsole console;
    console.text("x*");
    console.key(keystroke::enter);
    // Only ASCII letters are upper-cased, and only they match either case.
    EXPECT_EQ(runTallix(console, {"ä*.*", "zielö", "/c"}), 0);
    EXPECT_EQ(dir.read("zielö/äpfel.txt"), "apples");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "zielö" / "other.txt"));
}

TEST(Printable, BytesATerminalActsOnAreWrittenEscapedAndTextStays) {
    const struct {
        std::string text;
        std::string written;
    } cases[] = {
        {"C:\\WORK\\A.TXT", "C:\\WORK\\A.TXT"},
        {"\x1b]2;RETITLED\a", "\\x1b]2;RETITLED\\x07"},
        {std::string("a\0b\n\r\t\x7f", 7), "a\\x00b\\x0a\\x0d\\x09\\x7f"},
        {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},          // a C1 control as UTF-8
        {"\x9b" "31m", "\\x9b31m"},                    // a raw C1 control (8-bit CSI)
        {"zielö é \xc2\xa0", "zielö é \xc2\xa0"},      // letters and a no-break space stay
        {"bad\xff\xfe.d", "bad\\xff\\xfe.d"},           // bytes of no character
        {"\xc3(", "\\xc3("},                           // a lead byte without its continuation
        {"\xe2\x82", "\\xe2\\x82"},                    // a character cut off at the end
        {"\xc0\xaf", "\\xc0\\xaf"},                    // an overlong form
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"a\u202eexe.txt", "a\\xe2\\x80\\xaeexe.txt"},   // right-to-left override
        {"\u202a\u202d\u2066\u2069", "\\xe2\\x80\\xaa\\xe2\\x80\\xad\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
        {"\u2029\u202f\u2065\u206a", "\u2029\u202f\u2065\u206a"},  // their neighbours stay
        {"\x1b\xff\xc2\x85\x9b\u2067.z", "\\x1b\\xff\\xc2\\x85\\x9b\\xe2\\x81\\xa7.z"},  // all at once
        {"\\x1b", "\\x1b"},                              // already escaped: unchanged
        // Marks that turn a line's direction, joiners and tags, which show as nothing.
        {"a\u200e\u200f\u061cb", "a\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9cb"},
        {"a\u200c\u200db", "a\\xe2\\x80\\x8c\\xe2\\x80\\x8db"},
        {"flag\U000E0067\U000E007F.txt", "flag\\xf3\\xa0\\x81\\xa7\\xf3\\xa0\\x81\\xbf.txt"},
        {"\u00ad\u3164\u2060", "\u00ad\u3164\u2060"},  // named by no rule of the error stream: they stay
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(printable(c.text), c.written);
    }
}

}  // namespace
}  // namespace tallix
