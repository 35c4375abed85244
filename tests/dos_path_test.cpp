// The text steps of DOS names and dates, as tables.
#include <gtest/gtest.h>

#include "dos_path.h"
#include "dos_time.h"
#include "platform/names.h"

namespace tallix {
namespace {

using Pieces = std::vector<std::string>;

// A name splits at either slash, and only a colon in second place marks a drive, so "prn:" stays
// whole as a file name. The parse keeps ".." as a piece; applyDirectories resolves it later.
TEST(DosPath, NamesSplitIntoDriveDirectoriesAndFileName) {
    struct Case {
        const char* name;
        // Drives count from zero, A as 0 and C as 2. No drive is nullopt, which keeps it apart
        // from drive A.
        std::optional<int> drive;
        // Independent of the drive: "A:FILE" names a drive and is still relative to a directory.
        bool fromRoot;
        Pieces directories;
        const char* leaf;
    };
    // Runs of separators count as one, so "a\\\\b//c" gives a, b and the leaf c. A last piece of
    // ".." goes to the directories and leaves the leaf empty, since it can't name a file.
    const Case cases[] = {
        {"B:\\DOCS\\*.TXT", 1, true, {"DOCS"}, "*.TXT"},
        {"c:/tmp/a", 2, true, {"tmp"}, "a"},
        {"..\\X", std::nullopt, false, {".."}, "X"},
        {"A:FILE", 0, false, {}, "FILE"},
        {"\\", std::nullopt, true, {}, ""},
        {"DIR\\", std::nullopt, false, {"DIR"}, ""},
        {"C:", 2, false, {}, ""},
        {"SUB\\..", std::nullopt, false, {"SUB", ".."}, ""},
        {"a\\\\b//c", std::nullopt, false, {"a", "b"}, "c"},
        {"prn:", std::nullopt, false, {}, "prn:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseDosName(c.name);
        // The assertion leaves the test on an empty result, so the dereferences below always have
        // a value.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->drive, c.drive);
        EXPECT_EQ(parsed->fromRoot, c.fromRoot);
        EXPECT_EQ(parsed->directories, c.directories);
        EXPECT_EQ(parsed->leaf, c.leaf);
    }
    // A colon in second place needs a letter before it; with a digit or a separator there the
    // whole name is refused.
    EXPECT_FALSE(parseDosName("1:X"));
    EXPECT_FALSE(parseDosName("\\:X"));
}

// No file system is consulted: each ".." drops the last piece gathered so far and "." adds
// nothing. From {"home"}, the first of three ".." empties the list, the other two have no effect,
// and "etc" then stands alone.
TEST(DosPath, DotsAreHandledLexicallyAndStopAtTheRoot) {
    struct Case {
        Pieces base;
        Pieces relative;
        Pieces result;
    };
    const Case cases[] = {
        {{"home", "ann"}, {"..", "bob"}, {"home", "bob"}},
        {{"home", "ann"}, {".", "work", "."}, {"home", "ann", "work"}},
        {{"home"}, {"..", "..", "..", "etc"}, {"etc"}},
        {{}, {".."}, {}},
        {{"a"}, {"b", "..", "..", "c"}, {"c"}},
    };
    for (const Case& c : cases) EXPECT_EQ(applyDirectories(c.base, c.relative), c.result);
}

TEST(DosPath, HostPathsAndTheirDosSpelling) {
    EXPECT_EQ(dosDirectoryOf("/home/ann/work"), "home\\ann\\work");
    EXPECT_EQ(dosDirectoryOf("/"), "");
    EXPECT_EQ(splitHostPath("/home//ann/"), (Pieces{"home", "ann"}));
    // The root already ends in a slash, so the join must not add a second one.
    EXPECT_EQ(joinHostPath("/", Pieces{"a", "b"}), "/a/b");
    EXPECT_EQ(joinHostPath("/srv/b", Pieces{"x"}), "/srv/b/x");
    EXPECT_EQ(joinHostPath("/srv/b", Pieces{}), "/srv/b");
}

TEST(DosPath, PatternsMatchCharactersWithoutRegardToCase) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // A final ".*" also matches a name with no dot, so "README.*" takes "readme", yet "FILE" does
    // not take "file.". A star may have to give up its first fit: for "*.TXT" against
    // "notes.txt.txt" it must stretch over the first ".txt" to reach the end.
    const Case cases[] = {
        {"*.*", "README", true},
        {"*.*", "a.b.c", true},
        {"*.*", ".profile", true},
        {"*.TXT", "notes.txt", true},
        {"*.TXT", "notes.txt.bak", false},
        {"*.TXT", "notes.txt.txt", true},
        {"README.*", "readme", true},
        {"README.*", "Readme.md", true},
        {"README.*", "readme2", false},
        {"?.C", "a.c", true},
        {"?.C", "ab.c", false},
        {"?.C", "\xC3\xA9.c", true},        // é is one character
        {"??", "\xC3\xA9", false},
        {"?", "\xC3", true},                // a stray byte is one character too
        {"\xC3\x89*", "\xC3\xA9", false},   // only ASCII letters fold
        {"A*B", "axxb", true},
        {"A*B", "axxbc", false},
        {"*A*A", "aaa", true},
        {"*X*", "abc", false},
        {"a?c", "AbC", true},
        {"FILE", "file", true},
        {"FILE", "file.", false},
        {"*", "any.thing", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        EXPECT_EQ(matchesPattern(c.pattern, c.name), c.matches);
    }
    EXPECT_TRUE(hasWildcards("A?.TXT"));
    EXPECT_TRUE(hasWildcards("*"));
    EXPECT_FALSE(hasWildcards("PLAIN.TXT"));
    EXPECT_TRUE(sameNameIgnoringCase("Data.Txt", "DATA.TXT"));
    // A common beginning is not enough; the lengths must agree as well.
    EXPECT_FALSE(sameNameIgnoringCase("data.txt", "data.txt2"));
}

TEST(DosPath, NamesGiveTheirDriveRootAndDirectoryPart) {
    struct Case {
        const char* name;
        bool drive, atRoot;
        std::optional<std::string> part;
        const char* directory;  // the part as the directory's own name
    };
    const Case cases[] = {
        {"A:*.*", true, false, "A:", "A:"},
        {"C:\\FILES\\*.TXT", true, true, "C:\\FILES\\", "C:\\FILES"},
        {"C:\\*.*", true, true, "C:\\", "C:\\"},
        {"\\FILES\\*.*", false, true, "\\FILES\\", "\\FILES"},
        {"\\X", false, true, "\\", "\\"},
        {"SUB\\*.TXT", false, false, "SUB\\", "SUB"},
        {"C:/HOME/ANN/*.*", true, true, "C:/HOME/ANN/", "C:/HOME/ANN"},
        {"C:\\A/B\\*.*", true, true, "C:\\A/B\\", "C:\\A/B"},
        {"MYPROG.*", false, false, std::nullopt, ""},
        {"prn:", false, false, std::nullopt, ""},
        // A colon past the second place is part of a name, not a drive.
        {"SUB\\A:B*", false, false, "SUB\\", "SUB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hasDrive(c.name), c.drive);
        EXPECT_EQ(startsAtRoot(c.name), c.atRoot);
        const auto part = directoryPart(c.name);
        // Compared as an optional, so a name with no directory part must give nullopt and not an
        // empty string.
        EXPECT_EQ(part, c.part);
        // The separator comes off except where it is the root itself: "C:\\" without it would be
        // "C:", which is drive-relative. An absent part is passed as empty and stays empty.
        EXPECT_EQ(withoutSeparator(part.value_or("")), c.directory);
    }
    // Ready to take a name: a bare drive takes it drive-relative.
    EXPECT_EQ(asDirectory("C:"), "C:");
    EXPECT_EQ(asDirectory("C:\\WORK"), "C:\\WORK\\");
    // A forward slash at the end already serves as the separator, so nothing is added.
    EXPECT_EQ(asDirectory("C:\\WORK/"), "C:\\WORK/");
    EXPECT_EQ(asDirectory(""), "\\");
}

// The date packs years since 1980 above four month bits and five day bits; the time keeps seconds
// in steps of two, so 58 and 59 both store 29. Out-of-range years replace the whole stamp, time
// included: 1970 at 12:30 becomes 1980-01-01 at midnight, 0x0021 and 0x0000.
TEST(DosTime, StampsPackAndClampToTheDosRange) {
    struct Case {
        int year, month, day, hour, minute, second;
        std::uint16_t date, time;
    };
    const Case cases[] = {
        {1980, 1, 1, 0, 0, 0, 0x0021, 0x0000},
        {2009, 12, 31, 23, 59, 58, (29 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {2009, 12, 31, 23, 59, 59, (29 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {1970, 6, 15, 12, 30, 0, 0x0021, 0x0000},
        {1979, 12, 31, 23, 59, 59, 0x0021, 0x0000},
        {2107, 12, 31, 23, 59, 59, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {2108, 1, 1, 0, 0, 0, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.year);
        const PackedStamp stamp = packStamp(c.year, c.month, c.day, c.hour, c.minute, c.second);
        EXPECT_EQ(stamp.date, c.date);
        EXPECT_EQ(stamp.time, c.time);
    }
}

TEST(DosTime, TheClockAcceptsRealDatesFrom1980To2099) {
    struct Case {
        int year, month, day;
        bool valid;
    };
    // 2000 is a leap year because it divides by 400. The other rows try each end of the year range
    // and months and days just outside their limits.
    const Case cases[] = {
        {1980, 1, 1, true},    {2099, 12, 31, true},  {1979, 12, 31, false}, {2100, 1, 1, false},
        {2024, 2, 29, true},   {2023, 2, 29, false},  {2000, 2, 29, true},   {2024, 4, 31, false},
        {2024, 13, 1, false},  {2024, 0, 1, false},   {2024, 1, 0, false},   {2024, 1, 31, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
        EXPECT_EQ(isValidDosDate(c.year, c.month, c.day), c.valid);
    }
}

TEST(DosTime, DayNumbersCountCalendarDays) {
    EXPECT_EQ(dayNumber({1970, 1, 1}), 0);
    // Thirty years of 365 days make 10950, the leap days from 1972 to 1996 add 7, and January and
    // February 2000 add 60: 11017.
    EXPECT_EQ(dayNumber({2000, 3, 1}), 11017);
    EXPECT_EQ(dayNumber({1969, 12, 31}), -1);
    // Every day from 1980 to 2107 follows the one before and comes back whole.
    DosDate previous = dateOfDayNumber(dayNumber({1979, 12, 31}));
    for (std::int64_t days = dayNumber({1980, 1, 1}); days <= dayNumber({2107, 12, 31}); ++days) {
        const DosDate date = dateOfDayNumber(days);
        ASSERT_EQ(dayNumber(date), days);
        // Stamps reach 2107 but isValidDosDate stops at 2099, so the later years rest on the round
        // trip and the step check alone.
        if (date.year <= 2099) {
            ASSERT_TRUE(isValidDosDate(date.year, date.month, date.day));
        }
        const bool nextDay = date.day == previous.day + 1 && date.month == previous.month;
        const bool nextYear = date.month == 1 && previous.month == 12 && date.year == previous.year + 1;
        // The first of a month may follow any day of the month before, so this line does not check
        // month lengths. December to January needs nextYear, as the month number falls from 12 to
        // 1.
        const bool nextMonth = date.day == 1 && (date.month == previous.month + 1 || nextYear);
        ASSERT_TRUE(nextDay || nextMonth) << date.year << "-" << date.month << "-" << date.day;
        previous = date;
    }
}

}  // namespace
}  // namespace tallix
