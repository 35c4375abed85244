// The real binary copying and deleting real files on a pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pty_harness.h"

namespace tallix::e2e {
namespace {

namespace fs = std::filesystem;

// Drives the real program through a pseudo-terminal, once to copy and once to delete, and checks
// the files left on disk. Each run gets its own Sandbox, which plants dated files before the start
// and reads contents and dates back after the exit. The tests wait for the expected screen text
// before they send the keys that answer it. Files are checked only after the exit status has
// arrived, when the program can no longer change them.
constexpr const char* f3 = "\x1bOR";
constexpr const char* down = "\x1b[B";
constexpr const char* enter = "\r";
const std::string listHint = "Move w/CURSOR keys";

// A fresh directory, removed with everything in it afterwards.
class Sandbox {
public:
    Sandbox() {
        // mkdtemp writes the unique name over the X characters, so the pattern must be a mutable
        // string.
        std::string pattern = (fs::temp_directory_path() / "tallix-e2e-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        // Resolves symbolic links in the temporary path; this has to follow mkdtemp, because
        // canonical fails on a path that does not exist.
        path_ = fs::canonical(pattern);
    }
    ~Sandbox() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

    // Writes `content` to `relative`, dated noon of the given local day.
    void write(const std::string& relative, const std::string& content, int year = 1987, int month = 3,
               int day = 4) const {
        const fs::path file = path_ / relative;
        fs::create_directories(file.parent_path());
        // The unnamed stream closes at the end of this statement, so the bytes are flushed before
        // utimensat; a later flush would reset the date.
        std::ofstream(file, std::ios::binary) << content;
        std::tm local{};
        // tm counts years from 1900 and months from 0: 1987-03-04 becomes 87, 2, 4.
        local.tm_year = year - 1900;
        local.tm_mon = month - 1;
        local.tm_mday = day;
        local.tm_hour = 12;
        // A negative value lets mktime work out whether daylight saving time applies on that day.
        local.tm_isdst = -1;
        const timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
        utimensat(AT_FDCWD, file.c_str(), times, 0);
    }
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::string read(const std::string& relative) const {
        std::ifstream in(path_ / relative, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    // The local day of the file's modification time, as YYYY-MM-DD.
    std::string day(const std::string& relative) const {
        struct stat status {};
        // The word stands in for a date, so a comparison with an expected day fails with a
        // readable value.
        if (stat((path_ / relative).c_str(), &status) != 0) return "missing";
        std::tm local{};
        localtime_r(&status.st_mtime, &local);
        char text[16];
        std::strftime(text, sizeof text, "%Y-%m-%d", &local);
        return text;
    }

private:
    fs::path path_;
};

TEST(ActionsE2e, CopiesTheMarkedFilesWithTheirDatesAndLeavesTheClosingLine) {
    // Declared before the session, so it is destroyed after it and the directory outlives the
    // session object.
    Sandbox box;
    box.write("SRC/A.TXT", "alpha\r\n\x1a binary tail", 1987, 3, 4);
    box.write("SRC/B.TXT", "beta", 1990, 6, 1);
    box.write("SRC/C.TXT", std::string(40000, 'c'), 2001, 12, 24);
    fs::create_directories(box.path() / "DST");

    PtySession session({.arguments = {"SRC\\*.*", "DST", "/c"}, .workingDirectory = box.path().string()});
    ASSERT_TRUE(session.waitForText("Press F1 for CATALOG information.")) << session.screenText();
    session.send("x");
    ASSERT_TRUE(session.waitForText(listHint)) << session.screenText();
    // Sorted by name: A, B, C. Mark A, pass B, mark C, run.
    session.send(f3);
    session.send("m");
    // One step down is enough to get from A to C because marking A already moves the cursor on to
    // B.
    session.send(down);
    session.send("m");
    session.send(enter);
    const auto status = session.waitForExit();
    ASSERT_TRUE(status.has_value()) << session.screenText();
    EXPECT_EQ(*status, 0);

    EXPECT_EQ(box.read("DST/A.TXT"), "alpha\r\n\x1a binary tail");
    EXPECT_EQ(box.read("DST/C.TXT"), std::string(40000, 'c'));
    EXPECT_FALSE(fs::exists(box.path() / "DST" / "B.TXT"));
    EXPECT_EQ(box.day("DST/A.TXT"), "1987-03-04");
    EXPECT_EQ(box.day("DST/C.TXT"), "2001-12-24");
    // Compares the whole output, so any extra text fails; 28 spaces centre the 24 characters in 80
    // columns.
    EXPECT_EQ(session.output(), std::string(28, ' ') + "Thanks for using TALLIX!\n");
}

TEST(ActionsE2e, DeleteAsksOnceAndOnlyYDeletes) {
    const struct {
        const char* answer;
        bool deletes;
    } cases[] = {{"y", true}, {"n", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Sandbox box;
        box.write("SRC/A.TXT", "a");
        box.write("SRC/B.TXT", "b");
        PtySession session({.arguments = {"SRC\\*.*", "/d"}, .workingDirectory = box.path().string()});
        ASSERT_TRUE(session.waitForText("Press F1 for CATALOG information.")) << session.screenText();
        session.send("x");
        ASSERT_TRUE(session.waitForText(listHint)) << session.screenText();
        session.send("*");
        session.send(enter);
        ASSERT_TRUE(session.waitForText("Are you SURE you want to delete these files?  [N]")) << session.screenText();
        EXPECT_EQ(session.rowText(3).substr(0, 22), "FILE DELETION FUNCTION");
        // Polls, since the cursor may reach its place after the prompt's text has appeared.
        EXPECT_TRUE(session.waitUntil([&] { return session.cursor().row == 13 && session.cursor().column == 51; }));
        // One answer must settle both files: a second question would keep the program from
        // exiting.
        session.send(c.answer);
        const auto status = session.waitForExit();
        ASSERT_TRUE(status.has_value()) << session.screenText();
        EXPECT_EQ(*status, 0);
        EXPECT_EQ(fs::exists(box.path() / "SRC" / "A.TXT"), !c.deletes);
        EXPECT_EQ(fs::exists(box.path() / "SRC" / "B.TXT"), !c.deletes);
        EXPECT_NE(session.output().find("Thanks for using TALLIX!"), std::string::npos);
    }
}

}  // namespace
}  // namespace tallix::e2e
