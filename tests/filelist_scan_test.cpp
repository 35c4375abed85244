/*
 * Runs the directory scan against real temporary directories and checks which host files it finds
 * and what it records of each. Most tests call scanDirectory directly and follow the chain of
 * entries it returns, with resetFileList before scanning and again at the end, since the list is
 * state shared between tests. The backslash test instead runs the whole list screen on a simulated
 * console, because it also checks the error text. Expected orders come from reading the same
 * directory, as the host decides the order of its entries.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "filelist/filelist.h"
#include "platform/sim_console.h"
#include "state/state.h"
#include "tests/filelist_support.h"

namespace tallix {
namespace {

using test::TempDir;
using test::upperSpec;

// A null chain gives an empty vector, so a scan that finds nothing compares equal to an empty
// list.
std::vector<std::string> chainNames(const FileEntry* entry) {
    std::vector<std::string> names;
    for (; entry; entry = entry->next) names.push_back(entry->name);
    return names;
}

TEST(DirectoryScan, OnlyOrdinaryFilesAreFound) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "empty");
    dir.write("mixed/REAL.TXT", "x");
    dir.write("mixed/.hidden", "x");
    std::filesystem::create_directory(dir.path() / "mixed" / "SUBDIR");
    // The pipe has no dot-name or extension to rule it out; only its file type can keep it off the
    // list.
    ASSERT_EQ(mkfifo((dir.path() / "mixed" / "PIPE").c_str(), 0600), 0);

    resetFileList();
    EXPECT_EQ(scanDirectory(upperSpec(dir, "EMPTY"), 0), nullptr);
    EXPECT_EQ(scanDirectory(upperSpec(dir, "MIXED", "*.XYZ"), 0), nullptr);
    EXPECT_EQ(scanDirectory(upperSpec(dir, "NO-SUCH-DIR"), 0), nullptr);
    // Of the four entries in the directory, the hidden file, the subdirectory and the pipe drop
    // out.
    EXPECT_EQ(chainNames(scanDirectory(upperSpec(dir, "MIXED"), 0)), std::vector<std::string>{"REAL.TXT"});
    resetFileList();
}

TEST(DirectoryScan, TheFirst105MatchesInDirectoryOrder) {
    TempDir dir;
    for (int i = 0; i < 300; ++i) {
        const std::string index = std::to_string(i);
        // Every third index is a .TXT, giving 100 of them and 200 .DAT files, so both the full
        // list and the .DAT list exceed 105.
        dir.write("F" + index + (i % 3 ? ".DAT" : ".TXT"));
    }
    resetFileList();
    std::vector<std::string> order = test::directoryOrder(dir.path());
    std::vector<std::string> data;
    for (const auto& name : order)
        if (name.ends_with(".DAT")) data.push_back(name);
    // Cut only after the .DAT names are gathered from the full order: the limit counts matches,
    // not entries looked at.
    order.resize(105);
    data.resize(105);
    EXPECT_EQ(chainNames(scanDirectory(upperSpec(dir), 0)), order);
    EXPECT_EQ(chainNames(scanDirectory(upperSpec(dir, "", "*.dat"), 0)), data);
    resetFileList();
}

TEST(DirectoryScan, NamesHoldingABackslashAreLeftOutAndSaidOnce) {
    TempDir dir;
    // With *.TXT, the first two names are counted; .e\f.txt is hidden and x\y.dat does not match.
    // *.* adds the latter, making 3.
    for (const char* name : {"a\\b.txt", "c\\d.TXT", "ok.txt", ".e\\f.txt", "x\\y.dat"}) dir.write(name);
    const struct {
        const char* mask;
        std::vector<std::string> listed;
        std::string note;  // after "tallix: DIR: "
    } cases[] = {
        // The hidden one and the one the pattern does not admit are not counted.
        {"*.TXT", {"ok.txt"}, "2 names hold a backslash, which TALLIX reads as a separator; they are not listed"},
        {"*.*", {"ok.txt"}, "3 names hold a backslash, which TALLIX reads as a separator; they are not listed"},
        {"X*.DAT", {}, "1 name holds a backslash, which TALLIX reads as a separator; it is not listed"},
        {"OK.*", {"ok.txt"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        SimConsole console;
        console.key(keystroke::escape);
        // The count is read after the run, so one left by the previous case must not pass for this
        // one's.
        fileCount = 0;
        test::runProgram(console, [&] {
            sourceSpec = upperSpec(dir, "", c.mask);
            showFileList();
        });
        std::vector<std::string> listed;
        for (std::size_t slot = 0; slot < fileCount; ++slot) listed.push_back(fileSlots[slot].entry->name);
        EXPECT_EQ(listed, c.listed);
        // The whole error output is compared, so a repeated note fails, and an empty note demands
        // silence.
        EXPECT_EQ(console.errors(), c.note.empty() ? "" : "tallix: " + dir.path().string() + ": " + c.note + "\n");
    }
    resetFileList();
}

TEST(DirectoryScan, EntriesHoldTheHostFile) {
    TempDir dir;
    dir.write("README", "hello");
    dir.write("Quarterly Report 2024.Final.txt");
    // Sparse: a size beyond 32 bits is held whole.
    std::filesystem::resize_file(dir.write("HUGE.BIN"), 3ull << 30);

    resetFileList();
    std::vector<const FileEntry*> found;
    for (const FileEntry* entry = scanDirectory(upperSpec(dir), 0); entry; entry = entry->next) found.push_back(entry);
    ASSERT_EQ(found.size(), 3u);
    // The fallback to the first entry lets the remaining checks run after a failure; it relies on
    // the size assertion above.
    auto named = [&](const std::string& name) -> const FileEntry& {
        for (const FileEntry* entry : found)
            if (entry->name == name) return *entry;
        ADD_FAILURE() << name << " not found";
        return *found.front();
    };
    EXPECT_EQ(named("README").size, 5);
    EXPECT_EQ(named("README").attribute, 0x20);
    EXPECT_EQ(named("Quarterly Report 2024.Final.txt").size, 0);
    EXPECT_EQ(named("HUGE.BIN").size, std::int64_t{3} << 30);
    resetFileList();
}

struct StampCase {
    int year, month, day, hour, minute, second;
};

TEST(DirectoryScan, DatesAndTimesWithoutSeconds) {
    const StampCase cases[] = {
        {1980, 1, 1, 0, 0, 0},
        {2009, 12, 31, 23, 59, 59},
        {2003, 7, 15, 13, 45, 30},
    };
    TempDir dir;
    for (const auto& c : cases) {
        std::tm local{};
        // Both tm_year and the entry's year count from 1900, so 2009 is 109; months differ,
        // December being 11 here and 12 in the entry.
        local.tm_year = c.year - 1900;
        local.tm_mon = c.month - 1;
        local.tm_mday = c.day;
        local.tm_hour = c.hour;
        local.tm_min = c.minute;
        local.tm_sec = c.second;
        // Lets mktime work out daylight saving for the date; a fixed 0 could move the July hour by
        // one.
        local.tm_isdst = -1;
        const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
        const auto file = dir.write("STAMP.TXT");
        // Must follow the write, which itself sets the modification time.
        std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(when));

        resetFileList();
        const FileEntry* entry = scanDirectory(upperSpec(dir), 0);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->year, c.year - 1900) << c.year;
        EXPECT_EQ(entry->month, c.month) << c.year;
        EXPECT_EQ(entry->day, c.day) << c.year;
        EXPECT_EQ(entry->hour, c.hour) << c.year;
        EXPECT_EQ(entry->minute, c.minute) << c.year;
    }
    resetFileList();
}

}  // namespace
}  // namespace tallix
