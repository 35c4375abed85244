// The host file, directory, clock and printer services against real
// temporary directories.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "host_paths.h"
#include "host_services.h"
#include "platform/platform.h"
#include "tests/test_support.h"

namespace tallix {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable (none: unsets it) for the life of the object.
class ScopedEnv {
public:
    // Saves the present value, then sets or unsets the variable. Two objects for one name may
    // stand in the same scope: the later one saves what the earlier one set, and since locals are
    // destroyed in reverse order, the outer value comes back last.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        // Copied into a string before the variable is touched, because setenv and unsetenv may
        // invalidate the pointer that getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    // A variable that was not set is unset again rather than left empty, since getenv tells the
    // two states apart.
    ~ScopedEnv() {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    // Not copyable: a copy would put the old value back at the end of its own life, while the
    // first object still counts on its setting.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // A copy of the name, as the destructor needs it after the constructor's argument may be gone.
    std::string name_;
    // Empty when the variable was not set before.
    std::optional<std::string> old_;
};

// Runs one whole search and returns a copy of each record it delivered, in the order of delivery.
// findFirst and findNext report through the one record set as the transfer area, so it is copied
// before the next step replaces its contents.
std::vector<FindRecord> search(const std::string& specifier, std::uint16_t mask) {
    FindRecord record;
    setTransferArea(&record);
    std::vector<FindRecord> found;
    for (bool more = findFirst(specifier, mask); more; more = findNext()) {
        found.push_back(record);
        // The copies keep the entry's data but not the state of the running search, which belongs
        // to `record` alone.
        found.back().search.reset();
    }
    // `record` is a local: leaving it set would let a later search write through a dangling
    // pointer.
    setTransferArea(nullptr);
    return found;
}

// Sorted, so that expectations need not know the host's directory order. A test of the order
// itself has to use search instead.
std::vector<std::string> names(const std::string& specifier, std::uint16_t mask = 0) {
    std::vector<std::string> result;
    for (const FindRecord& record : search(specifier, mask)) result.push_back(record.name);
    std::sort(result.begin(), result.end());
    return result;
}

// The names of a host directory in the host's own order.
std::vector<std::string> readdirOrder(const fs::path& directory) {
    std::vector<std::string> order;
    DIR* listing = opendir(directory.c_str());
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        // Other names with a leading dot stay in, so the size of the result counts the real
        // entries of the directory.
        if (name != "." && name != "..") order.push_back(name);
    }
    closedir(listing);
    return order;
}

// Reads until readFile gives zero or less. A `chunk` of 1 makes text translation carry its state
// from one call to the next; the result must not depend on the chunk.
std::string readWhole(FileHandle handle, std::size_t chunk = 4096) {
    std::string content;
    std::string buffer(chunk, '\0');
    long got;
    while ((got = readFile(handle, buffer.data(), chunk)) > 0) content.append(buffer, 0, static_cast<std::size_t>(got));
    // Zero is the end of the file. A failed read also ends the loop, but with -1, and is caught
    // here.
    EXPECT_EQ(got, 0);
    return content;
}

// The marker "<no file>" keeps a failed open apart from an empty file, which gives an empty
// string.
std::string contentOf(const std::string& dosName, FileMode mode = FileMode::binary) {
    const FileHandle handle = openFile(dosName, mode);
    if (handle == noFile) return "<no file>";
    std::string content = readWhole(handle);
    closeFile(handle);
    return content;
}

// True only if both the write and the close worked, as some failures show no earlier than the
// close.
bool writeWhole(const std::string& dosName, const std::string& content, FileMode mode = FileMode::binary) {
    const FileHandle handle = createFile(dosName, mode);
    if (handle == noFile) return false;
    const long written = writeFile(handle, content.data(), content.size());
    // closeFile stands first so that the file is closed after a short write too; the other way
    // round, && would skip it and leave the handle open.
    return closeFile(handle) && written == static_cast<long>(content.size());
}

// Gives a file a modification time stated in local time, the zone in which the searches report
// dates. It returns void because the ASSERT in it needs that.
void setLocalMtime(const fs::path& path, int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    // tm counts years from 1900 and months from 0: December 2009 is stored as year 109, month 11.
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative value lets mktime find out whether daylight saving time holds on that date; a
    // fixed 0 could shift summer times by an hour.
    local.tm_isdst = -1;
    // The first entry is the access time, the second the modification time.
    const timespec times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void makeExecutable(const fs::path& path) { fs::permissions(path, fs::perms(0755)); }

// Starts each test from the power-on state of the services and goes back to it afterwards. The
// reset also closes handles a test left open, and TearDown runs before the members are destroyed,
// so that happens while `dir` is still alive.
class HostFiles : public ::testing::Test {
protected:
    // Without a date given, the program's clock follows the host's date.
    void SetUp() override { resetHostServices(std::nullopt); }
    void TearDown() override { resetHostServices(std::nullopt); }

    // Also the process's current directory, which is why the tests can use bare names for the
    // files in it, both in the services and in host calls such as stat.
    test::TempDir dir;
};

// --------------------------------------------------------------- names

TEST_F(HostFiles, NamesResolveWithoutRegardToCaseExactSpellingFirstTwinsAmbiguous) {
    // Two twin files, one directory without a twin (Sub) and two twin directories. This needs a
    // host file system that tells upper from lower case.
    dir.write("Data.txt", "mixed");
    dir.write("DATA.TXT", "upper");
    dir.write("Sub/Inner.txt", "inner");
    dir.write("SUB2/x.txt", "upper directory");
    dir.write("sub2/x.txt", "lower directory");

    EXPECT_EQ(contentOf("DATA.TXT"), "upper");
    EXPECT_EQ(contentOf("Data.txt"), "mixed");
    // Spelled neither way, the name could be either: it is missing.
    EXPECT_EQ(contentOf("data.txt"), "<no file>");
    EXPECT_EQ(lastFileError(), "several names differ from it only in case");
    // An ambiguous name must not delete either twin.
    EXPECT_FALSE(deleteFile("data.txt"));
    EXPECT_EQ(contentOf("sub2\\x.txt"), "lower directory");
    EXPECT_EQ(contentOf("SUB2\\x.txt"), "upper directory");
    // The rule holds for the directory parts of a name as well: "Sub2" is spelled like neither
    // SUB2 nor sub2, so nothing below it is found.
    EXPECT_EQ(contentOf("Sub2\\x.txt"), "<no file>");
    EXPECT_EQ(contentOf("SUB\\INNER.TXT"), "inner");
    EXPECT_EQ(contentOf("sub/inner.TXT"), "inner");
    // The program upper-cases whole specifiers: the host's directories resolve too.
    std::string upper = dir.dosPath();
    // The lambda takes an unsigned char because toupper is undefined for the negative values that
    // a plain char of a non-ASCII path can have.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    EXPECT_EQ(contentOf(upper + "\\SUB\\INNER.TXT"), "inner");
    // Leaves the directory and comes back by its own name, with a "." on the way, and still
    // arrives at the same file.
    EXPECT_EQ(contentOf("..\\" + dir.path().filename().string() + "\\sub\\.\\inner.txt"), "inner");

    // A search without wildcards follows the same rule as an open: the exact spelling is found,
    // while a name fitting only the twins finds nothing.
    EXPECT_EQ(names("DATA.TXT"), std::vector<std::string>{"DATA.TXT"});
    EXPECT_EQ(names("data.txt"), std::vector<std::string>{});
    EXPECT_EQ(names("Sub2\\*.*"), std::vector<std::string>{});
    EXPECT_EQ(names("SUB\\*.*"), std::vector<std::string>{"Inner.txt"});
    EXPECT_EQ(names("NOSUCH\\*.*"), std::vector<std::string>{});
}

// `dosName` resolves to `hostPath` (empty: to nothing), an entry that is
// there when `ok`.
void expectResolves(const std::string& dosName, bool ok, const std::string& hostPath) {
    // Names the case in the failure output, since many tests and table rows share these checks.
    SCOPED_TRACE(dosName);
    // Three outcomes are told apart: no value when the directory part fails, as for
    // "NOPE\file.dat"; a path without an entry, as for "DOCS\NEW.TXT", which a create could then
    // make; and a path whose entry exists.
    const auto found = resolveName(dosName);
    EXPECT_EQ(found ? found->path() : std::string(), hostPath);
    EXPECT_EQ(found && found->exists, ok);
}

TEST_F(HostFiles, NameResolutionTable) {
    // Readme.txt has no twin while the two notes are twins in one directory, and Twin and TWIN are
    // twin directories, so that ambiguity is met in both the last and an earlier part of a name.
    dir.write("DOCS/Readme.txt");
    dir.write("DOCS/Note.txt");
    dir.write("DOCS/NOTE.TXT");
    dir.write("Sub/Inner/file.dat");
    dir.write("Twin/a.txt");
    dir.write("TWIN/a.txt");
    dir.write("ddrive/Top.txt");
    const ScopedEnv mapD("TALLIX_DRIVE_D", (dir.path() / "ddrive").string());
    // The rows for drive Q: need it unmapped even where the tester's environment maps it.
    const ScopedEnv unmapQ("TALLIX_DRIVE_Q", std::nullopt);
    // Resolved paths are compared as strings, so the expected ones must start from the form
    // without symbolic links; the temporary directory may be reached through one.
    const std::string at = fs::canonical(dir.path()).string();
    // `reported`: the host path that messages name it by, where it is not
    // `hostPath`.
    const struct {
        std::string dosName;
        bool ok;
        std::string hostPath;
        // Left out in the rows where messages use `hostPath` itself; the empty default then
        // selects that in the check below.
        std::string reported = {};
    } cases[] = {
        {"DOCS\\Readme.txt", true, at + "/DOCS/Readme.txt"},          // as spelled
        {"docs\\README.TXT", true, at + "/DOCS/Readme.txt"},          // another case
        {"DOCS\\NEW.TXT", false, at + "/DOCS/NEW.TXT"},               // missing: as typed
        {"DOCS\\Note.txt", true, at + "/DOCS/Note.txt"},              // twins: the spelling typed
        {"DOCS\\NOTE.TXT", true, at + "/DOCS/NOTE.TXT"},
        {"docs\\note.txt", false, at + "/DOCS/note.txt"},             // neither: ambiguous
        {"Twin\\a.txt", true, at + "/Twin/a.txt"},                    // twin directories
        {"twin\\a.txt", false, "", at + "/twin/a.txt"},
        {"SUB\\INNER\\FILE.DAT", true, at + "/Sub/Inner/file.dat"},
        {"sub/inner\\file.dat", true, at + "/Sub/Inner/file.dat"},     // both separators
        {"NOPE\\file.dat", false, "", at + "/NOPE/file.dat"},          // missing directory
        {"Sub\\Nope\\file.dat", false, "", at + "/Sub/Nope/file.dat"},
        {".\\Sub\\.\\Inner\\..\\Inner\\FILE.DAT", true, at + "/Sub/Inner/file.dat"},
        {"docs", true, at + "/DOCS"},                                   // a directory's entry
        {"DOCS\\", false, at + "/DOCS/", at + "/DOCS"},                // a directory names no file
        {"C:" + at + "/docs/readme.txt", true, at + "/DOCS/Readme.txt"},
        {"d:\\top.TXT", true, at + "/ddrive/Top.txt"},
        {"D:\\..\\TOP.TXT", true, at + "/ddrive/Top.txt"},             // never above the drive's root
        {"Q:\\x.txt", false, "", "Q:\\x.txt"},                        // a drive not mapped
        {"1:\\x.txt", false, "", "1:\\x.txt"},
    };
    for (const auto& c : cases) {
        expectResolves(c.dosName, c.ok, c.hostPath);
        // Naming a file in a message leaves the reason of the failure alone.
        ASSERT_EQ(openFile("NOPE\\file.dat"), noFile);
        // The failed open sets a known reason just before hostPathOf runs, whatever expectResolves
        // left behind, so a change by hostPathOf shows up below.
        const std::string reason = lastFileError();
        ASSERT_EQ(reason, "No such file or directory");
        // A name can be reported without being resolved: "twin\a.txt" resolves to nothing, yet is
        // named by its host path as typed. On an unmapped drive there is no host directory to
        // name, so "Q:\x.txt" stays as it is.
        EXPECT_EQ(hostPathOf(c.dosName), c.reported.empty() ? c.hostPath : c.reported) << c.dosName;
        EXPECT_EQ(lastFileError(), reason);
    }
}

// Asks for one name again and again while the directory changes behind the program's back. A
// listing remembered from an earlier question and not brought up to date would give the earlier
// answer.
TEST_F(HostFiles, ANameLookedUpAgainSeesWhatChangedInItsDirectoryMeanwhile) {
    dir.write("OUT/keep.txt");
    const std::string at = fs::canonical(dir.path()).string();
    expectResolves("OUT\\NEW.TXT", false, at + "/OUT/NEW.TXT");
    // Another program makes a name of another case, then its twin.
    dir.write("OUT/new.txt", "theirs");
    // One entry now fits apart from case, so the name resolves to it.
    expectResolves("OUT\\NEW.TXT", true, at + "/OUT/new.txt");
    dir.write("OUT/New.Txt", "twin");
    // With new.txt and New.Txt both there and neither spelled as typed, the answer goes back to
    // the typed path without an entry.
    expectResolves("OUT\\NEW.TXT", false, at + "/OUT/NEW.TXT");
    fs::remove(dir.path() / "OUT/New.Txt");
    // With one twin gone the name is clear again, and the new spelling shows that the rename was
    // noticed too.
    fs::rename(dir.path() / "OUT/new.txt", dir.path() / "OUT/nEw.txt");
    expectResolves("OUT\\NEW.TXT", true, at + "/OUT/nEw.txt");
    // The directory itself replaced by another of the same name.
    fs::rename(dir.path() / "OUT", dir.path() / "OLD");
    // The write makes a new OUT. Anything remembered for the old directory, now called OLD, would
    // still answer with nEw.txt.
    dir.write("OUT/NEW.txt", "fresh");
    expectResolves("OUT\\new.TXT", true, at + "/OUT/NEW.txt");

    // A create right after the question of the same name sees a twin made
    // between the two.
    dir.write("IN/source.txt", "source");
    // Follows the steps of a copy: the source is open, the target's name is asked about while it
    // does not exist, and then the target is created.
    const FileHandle source = openFile("IN\\source.txt");
    ASSERT_NE(source, noFile);
    EXPECT_FALSE(isOwnEntry(source, "IN\\COPY.TXT"));
    dir.write("IN/copy.txt", "made meanwhile");
    const FileHandle target = createFile("IN\\COPY.TXT");
    ASSERT_NE(target, noFile);
    EXPECT_TRUE(closeFile(target));
    closeFile(source);
    // The create emptied the file made meanwhile instead of adding COPY.TXT beside it, which would
    // have left a pair of twins.
    EXPECT_EQ(dir.read("IN/copy.txt"), "");
    EXPECT_FALSE(fs::exists(dir.path() / "IN/COPY.TXT"));
}

TEST_F(HostFiles, NoticesLostToAFullQueueMakeTheDirectoryBeReadAgain) {
    dir.write("OUT/keep.txt");
    const std::string at = fs::canonical(dir.path()).string();
    expectResolves("OUT\\NEW.TXT", false, at + "/OUT/NEW.TXT");
    // More changes than the kernel queues for a reader (16384 by default),
    // the twin last, so that its own notice is one of those lost.
    std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
    // Stays in force if the limit cannot be opened for reading: extraction from a stream that has
    // already failed leaves the variable alone.
    int queued = 16384;
    limit >> queued;
    // One file is made per queued notice, so a very large limit would make the test too slow and
    // fill the directory.
    if (queued > 100000) GTEST_SKIP() << "the notice queue holds " << queued << " changes here";
    // Runs to `queued` inclusive, one file more than the queue holds: 16385 files for a limit of
    // 16384. Each file is closed at once, so that the process does not run out of descriptors.
    for (int i = 0; i <= queued; ++i)
        ::close(::open((dir.path() / ("OUT/f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0644));
    dir.write("OUT/new.txt", "made last");
    // The notice for new.txt was dropped, so the right answer can only come from reading the
    // directory again after the overflow.
    expectResolves("OUT\\NEW.TXT", true, at + "/OUT/new.txt");
}

TEST_F(HostFiles, CreateKeepsTheCallersSpellingOrTruncatesTheFileOfAnyCase) {
    dir.write("Report.Txt", "a long old content");
    // The name fits Report.Txt apart from case, so that file is emptied and written, and it keeps
    // its spelling on the disk.
    ASSERT_TRUE(writeWhole("REPORT.TXT", "new"));
    EXPECT_EQ(dir.read("Report.Txt"), "new");
    EXPECT_FALSE(fs::exists(dir.path() / "REPORT.TXT"));

    ASSERT_TRUE(writeWhole("Fresh.Name", "made"));
    // Just Report.Txt and Fresh.Name: neither create left an additional entry behind.
    EXPECT_EQ(readdirOrder(dir.path()).size(), 2u);
    EXPECT_EQ(dir.read("Fresh.Name"), "made");
    // Creating and closing without a write is enough to empty the existing file.
    const FileHandle handle = createFile("fresh.name");
    ASSERT_NE(handle, noFile);
    closeFile(handle);
    EXPECT_EQ(dir.read("Fresh.Name"), "");
}

TEST_F(HostFiles, CreateRefusesDirectoriesReadOnlyFilesAndMissingDirectories) {
    fs::create_directory(dir.path() / "sub");
    // The services have to refuse by the mode bits themselves, as the host would let root write to
    // such a file.
    fs::permissions(dir.write("locked.txt", "keep"), fs::perms(0444));
    ASSERT_EQ(mkfifo((dir.path() / "pipe").c_str(), 0644), 0);
    // The pipe has no reader, so a plain open for writing would wait there for one; the create has
    // to fail instead.
    for (const char* name : {"SUB", "SUB\\", "LOCKED.TXT", "NOSUCH\\NEW.TXT", "PIPE", "Q:\\NEW.TXT"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(createFile(name), noFile);
    }
    EXPECT_EQ(dir.read("locked.txt"), "keep");
    EXPECT_EQ(openFile("SUB"), noFile);
    EXPECT_EQ(openFile("MISSING.TXT"), noFile);
}

// ------------------------------------------------------------ searches

TEST_F(HostFiles, WildcardsSelectNames) {
    // Chosen for the edges of matching: no extension, two dots, and a base name of one character
    // that takes two bytes in UTF-8.
    for (const char* name : {"README", "notes.txt", "Notes.TXT.bak", "a.c", "ab.c", "\xC3\xA9.c"}) dir.write(name);
    struct Case {
        const char* pattern;
        std::vector<std::string> found;
    };
    // "*.*" finds README although it has no dot. The extension is what follows the last dot, so
    // "*.TXT" passes over Notes.TXT.bak, and "?" stands for one character, not one byte. The
    // expected lists are in byte order: capitals, small letters, then the non-ASCII name.
    const Case cases[] = {
        {"*.*", {"Notes.TXT.bak", "README", "a.c", "ab.c", "notes.txt", "\xC3\xA9.c"}},
        {"*", {"Notes.TXT.bak", "README", "a.c", "ab.c", "notes.txt", "\xC3\xA9.c"}},
        {"README.*", {"README"}},
        {"*.TXT", {"notes.txt"}},
        {"NOTES.*", {"Notes.TXT.bak", "notes.txt"}},
        {"?.C", {"a.c", "\xC3\xA9.c"}},
        {"A*.C", {"a.c", "ab.c"}},
        {"*.BAK", {"Notes.TXT.bak"}},
        {"*.EXE", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(names(c.pattern), c.found);
        // The same pattern behind a full path must select the same names.
        EXPECT_EQ(names(dir.dosPath() + "\\" + c.pattern), c.found);
    }
}

TEST_F(HostFiles, AttributesAndTheMaskDecideWhatASearchFinds) {
    dir.write("plain.txt", "12345");
    fs::permissions(dir.write("locked.txt"), fs::perms(0444));  // read-only for root too
    dir.write(".hidden");
    // Appears in no row below, not even under the widest mask: a backslash separates directories
    // in a DOS name, so this entry could not be named.
    dir.write("back\\slash");
    fs::create_directory(dir.path() / "subdir");
    // A pipe and a link that leads nowhere are reported as system entries; a link to a regular
    // file is reported as that file.
    ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
    fs::create_symlink("plain.txt", dir.path() / "link");
    fs::create_symlink("nowhere", dir.path() / "broken");

    struct Case {
        std::uint16_t mask;
        std::vector<std::pair<std::string, int>> found;
    };
    // Hidden, system and directory entries appear only if the mask asks for them, while read-only
    // and archive in the mask change nothing. The attributes are sums of bits: 0x21 is archive
    // (0x20) with read-only (0x01), 0x22 archive with hidden (0x02).
    const Case cases[] = {
        {0, {{"link", 0x20}, {"locked.txt", 0x21}, {"plain.txt", 0x20}}},
        {attrReadOnly | attrArchive, {{"link", 0x20}, {"locked.txt", 0x21}, {"plain.txt", 0x20}}},
        {attrHidden, {{".hidden", 0x22}, {"link", 0x20}, {"locked.txt", 0x21}, {"plain.txt", 0x20}}},
        {attrSystem, {{"broken", 0x04}, {"fifo", 0x04}, {"link", 0x20}, {"locked.txt", 0x21}, {"plain.txt", 0x20}}},
        {attrDirectory, {{"link", 0x20}, {"locked.txt", 0x21}, {"plain.txt", 0x20}, {"subdir", 0x10}}},
        {attrHidden | attrSystem | attrDirectory,
         {{".hidden", 0x22},
          {"broken", 0x04},
          {"fifo", 0x04},
          {"link", 0x20},
          {"locked.txt", 0x21},
          {"plain.txt", 0x20},
          {"subdir", 0x10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        std::vector<std::pair<std::string, int>> found;
        for (const FindRecord& record : search("*.*", c.mask)) found.emplace_back(record.name, record.attribute);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.found);
    }
    // at() throws on an empty result, so a missing match fails the test instead of reading past
    // the end of the vector.
    EXPECT_EQ(search("PLAIN.TXT", 0).at(0).size, 5);
    // A name spelled out in full is subject to the mask just like a wildcard.
    EXPECT_TRUE(search("SUBDIR", 0).empty());
    EXPECT_EQ(search("SUBDIR", attrDirectory).at(0).attribute, attrDirectory);
    EXPECT_TRUE(search(".HIDDEN", 0).empty());
    EXPECT_TRUE(search("FIFO", 0).empty());
}

TEST_F(HostFiles, DatesAndTimesArePackedInLocalTime) {
    struct Case {
        const char* name;
        int year, month, day, hour, minute, second;
        std::uint16_t date, time;
    };
    // A date is packed as (year - 1980) << 9 | month << 5 | day, so 1 January 1980 is 1 << 5 | 1 =
    // 0x0021. A time is hour << 11 | minute << 5 | seconds / 2, so 59 seconds become 29. The year
    // field cannot go below 1980: the file of 1970 gets the first date there is, at midnight.
    const Case cases[] = {
        {"start", 1980, 1, 1, 0, 0, 0, 0x0021, 0x0000},
        {"late", 2009, 12, 31, 23, 59, 10, (29 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 5},
        {"later", 2009, 12, 31, 23, 59, 59, (29 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {"old", 1970, 6, 15, 12, 0, 0, 0x0021, 0x0000},
    };
    for (const Case& c : cases) setLocalMtime(dir.write(c.name), c.year, c.month, c.day, c.hour, c.minute, c.second);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = search(c.name, 0);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].date, c.date);
        EXPECT_EQ(found[0].time, c.time);
    }
    // Seconds apart within one minute: the same hour and minute.
    const auto late = search("late", 0);
    const auto later = search("later", 0);
    ASSERT_EQ(late.size(), 1u);
    ASSERT_EQ(later.size(), 1u);
    // The shift drops the five bits of two-second units and leaves hour and minute: both sides are
    // 23 * 64 + 59 = 1531.
    EXPECT_EQ(late[0].time >> 5, later[0].time >> 5);
}

TEST_F(HostFiles, ManyMatchesArriveInDirectoryOrder) {
    // 7919 shares no factor with 1000, so the 300 numbers are all different, and they do not rise
    // with the order of creation: 0, 919, 838 and so on.
    for (int i = 0; i < 300; ++i) dir.write("file" + std::to_string(i * 7919 % 1000) + ".dat");
    dir.write("other.txt");
    std::vector<std::string> expected;
    for (const std::string& name : readdirOrder(dir.path()))
        if (name.ends_with(".dat")) expected.push_back(name);
    std::vector<std::string> found;
    // Uses search, as names() would sort the result and hide a wrong order.
    for (const FindRecord& record : search("*.DAT", 0)) found.push_back(record.name);
    EXPECT_EQ(found.size(), 300u);
    EXPECT_EQ(found, expected);
}

TEST_F(HostFiles, ASearchEndsAndAnotherRecordSeesNoneOfIt) {
    dir.write("one.txt");
    FindRecord record;
    setTransferArea(&record);
    ASSERT_TRUE(findFirst("*.*", 0));
    // The directory holds a single file, so the search ends here; asking once more after the end
    // must give the same answer.
    EXPECT_FALSE(findNext());
    EXPECT_FALSE(findNext());
    // The search state is let go when the search ends, without waiting for the record to be
    // destroyed.
    EXPECT_FALSE(record.search);
    ASSERT_TRUE(findFirst("*.*", 0));
    // A search lives in the record it was started with. The first record still has one open, but
    // findNext looks at the record now set, which has none.
    FindRecord other;
    setTransferArea(&other);
    EXPECT_FALSE(findNext());
    setTransferArea(nullptr);
    // With no record to report through, a search fails instead of starting.
    EXPECT_FALSE(findFirst("*.*", 0));
}

// -------------------------------------------------------------- drives

TEST_F(HostFiles, DrivesMapToHostDirectoriesAndNeverEscapeThem) {
    dir.write("outside.txt", "out");
    dir.write("bdrive/inside.txt", "in");
    dir.write("bdrive/deep/x.txt", "x");
    // The mapping ends in a slash here, E: leads to a directory that does not exist, and F: to a
    // file where a directory is needed.
    const ScopedEnv mapB("TALLIX_DRIVE_B", (dir.path() / "bdrive/").string());
    const ScopedEnv mapE("TALLIX_DRIVE_E", (dir.path() / "nonexistent").string());
    const ScopedEnv mapF("TALLIX_DRIVE_F", (dir.path() / "outside.txt").string());
    const ScopedEnv unmapD("TALLIX_DRIVE_D", std::nullopt);

    // Drives are counted from 0 here, so 2 is C:. getCurrentDirectory counts from 1 and takes 0
    // for the current drive, so there 3 is C: and 2 is B:.
    EXPECT_EQ(getCurrentDrive(), 2);
    // The directory comes without drive and leading backslash, the three characters that substr(3)
    // drops.
    EXPECT_EQ(getCurrentDirectory(0), dir.dosPath().substr(3));
    EXPECT_EQ(getCurrentDirectory(3), dir.dosPath().substr(3));
    // An empty string is the root of a mapped drive; a drive that cannot be used gives no value at
    // all, as the next check shows.
    EXPECT_EQ(getCurrentDirectory(2), "");
    for (int drive : {1, 4, 5, 6, 27, -1}) EXPECT_EQ(getCurrentDirectory(drive), std::nullopt) << drive;

    EXPECT_EQ(names("B:*.*"), std::vector<std::string>{"inside.txt"});
    EXPECT_EQ(names("b:\\DEEP\\*.*"), std::vector<std::string>{"x.txt"});
    // Each ".." beyond the drive's root stays at the root, so the three of them after "deep" end
    // where inside.txt lies.
    EXPECT_EQ(contentOf("B:\\deep\\..\\..\\..\\INSIDE.TXT"), "in");
    // The host has outside.txt one level above the mapped directory; the ".." must not reach it.
    EXPECT_EQ(contentOf("B:..\\outside.txt"), "<no file>");
    EXPECT_EQ(names("B:\\..\\..\\*.*"), std::vector<std::string>{"inside.txt"});
    ASSERT_TRUE(writeWhole("B:\\New.txt", "new"));
    EXPECT_EQ(dir.read("bdrive/New.txt"), "new");

    for (const char* specifier : {"D:*.*", "E:*.*", "F:*.*"}) EXPECT_TRUE(names(specifier).empty()) << specifier;
    EXPECT_EQ(openFile("D:\\X"), noFile);
    EXPECT_FALSE(deleteFile("E:\\X"));
}

TEST_F(HostFiles, AVanishedWorkingDirectoryHasNoCurrentDirectory) {
    fs::create_directory(dir.path() / "gone");
    // The host allows the current directory to be removed, which leaves the process without a path
    // to resolve relative names from.
    fs::current_path(dir.path() / "gone");
    fs::remove(dir.path() / "gone");
    EXPECT_EQ(getCurrentDirectory(0), std::nullopt);
    EXPECT_EQ(openFile("ANY.TXT"), noFile);
    // Back to a directory that exists, for whatever runs later in this process.
    fs::current_path(dir.path());
}

// --------------------------------------------------------------- files

TEST_F(HostFiles, TheProgramClockStampsWrittenFiles) {
    // The date handed to the reset becomes the program's date in place of the host's.
    resetHostServices(DosDate{1990, 5, 7});
    EXPECT_EQ(getDate().year, 1990);
    EXPECT_EQ(getDate().month, 5);
    EXPECT_EQ(getDate().day, 7);

    ASSERT_TRUE(setDate(2003, 3, 4));
    ASSERT_TRUE(writeWhole("COPY.TXT", "copied"));
    const auto found = search("COPY.TXT", 0);
    ASSERT_EQ(found.size(), 1u);
    // 2003 is 23 years after 1980, so the search reports the program's date, not the host's.
    EXPECT_EQ(found[0].date, (23 << 9) | (3 << 5) | 4);
    struct stat status;
    ASSERT_EQ(stat("COPY.TXT", &status), 0);
    // The stamp sets the access time along with the modification time.
    EXPECT_EQ(status.st_atim.tv_sec, status.st_mtim.tv_sec);
    // The time of day is the current one. Read on the clock the stamp was
    // taken from: time() may still give the second before it.
    timespec clock{};
    clock_gettime(CLOCK_REALTIME, &clock);
    const time_t now = clock.tv_sec;
    std::tm local{};
    std::tm stamped{};
    localtime_r(&now, &local);
    localtime_r(&status.st_mtim.tv_sec, &stamped);
    const int secondsApart = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) -
                             (stamped.tm_hour * 3600 + stamped.tm_min * 60 + stamped.tm_sec);
    // Adding a day before the remainder covers midnight: a stamp of 23:59:59 read at 00:00:01
    // gives 1 - 86399 + 86400 = 2 seconds.
    EXPECT_LE((secondsApart + 86400) % 86400, 5);

    // A file only read keeps its date.
    setLocalMtime(dir.write("source.txt", "s"), 1987, 3, 4, 10, 0, 0);
    // Closing a file opened for reading must not stamp it as closing a written one does.
    closeFile(openFile("SOURCE.TXT"));
    const auto read = search("SOURCE.TXT", 0);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].date, (7 << 9) | (3 << 5) | 4);

    // One date for each way to fail: 29 February outside a leap year, a year before 1980 or after
    // 2099, a day past the month's end, month 13 and day 0.
    for (const DosDate bad : {DosDate{2023, 2, 29}, DosDate{1979, 12, 31}, DosDate{2100, 1, 1}, DosDate{2024, 4, 31},
                              DosDate{2024, 13, 1}, DosDate{2024, 1, 0}}) {
        EXPECT_FALSE(setDate(bad.year, bad.month, bad.day)) << bad.year << "-" << bad.month << "-" << bad.day;
        // A refused date leaves the one set before in force.
        EXPECT_EQ(getDate().year, 2003);
        EXPECT_EQ(getDate().day, 4);
    }
    ASSERT_TRUE(setDate(2024, 2, 29));
    EXPECT_EQ(getDate().month, 2);

    resetHostServices(std::nullopt);
    const DosDate today = getDate();
    EXPECT_EQ(today.year, local.tm_year + 1900);
    EXPECT_EQ(today.month, local.tm_mon + 1);
    EXPECT_EQ(today.day, local.tm_mday);
}

TEST_F(HostFiles, DeleteRemovesNamesButRefusesReadOnlyFilesAndDirectories) {
    dir.write("plain.txt");
    // The host decides a delete by the rights on the directory, not on the file, so this refusal
    // has to come from the service itself.
    fs::permissions(dir.write("locked.txt"), fs::perms(0444));
    fs::create_directory(dir.path() / "subdir");
    dir.write("target.txt", "kept");
    fs::create_symlink("target.txt", dir.path() / "link");
    struct Case {
        const char* name;
        const char* hostName;
        bool deleted;
    };
    const Case cases[] = {
        {"PLAIN.TXT", "plain.txt", true},
        {"LOCKED.TXT", "locked.txt", false},
        {"SUBDIR", "subdir", false},
        {"LINK", "link", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deleteFile(c.name), c.deleted);
        // symlink_status looks at the entry itself, so the link is judged by its own presence and
        // not by that of target.txt.
        EXPECT_EQ(fs::exists(fs::symlink_status(dir.path() / c.hostName)), !c.deleted);
    }
    EXPECT_FALSE(deleteFile("MISSING.TXT"));
    EXPECT_FALSE(deleteFile("SUBDIR\\"));
    // Deleting the link removed just the link; the file it points to is untouched.
    EXPECT_EQ(dir.read("target.txt"), "kept");
}

// A rename that cannot be done says why, never with the reason an earlier
// failure left, and changes nothing.
TEST_F(HostFiles, ARefusedRenameGivesItsOwnReason) {
    dir.write("a.txt", "a");
    fs::permissions(dir.write("locked.txt", "locked"), fs::perms(0444));
    fs::create_symlink("a.txt", dir.path() / "link");
    fs::create_directory(dir.path() / "subdir");
    // Reasons in the host's words stand beside the service's own, such as "read-only". The last
    // row reaches the source by another path and another case and must be seen as the same entry.
    const struct {
        const char* source;
        const char* target;
        const char* reason;
    } cases[] = {
        {"MISSING.TXT", "B.TXT", "No such file or directory"},
        {"LINK", "B.TXT", "not a regular file"},
        {"LOCKED.TXT", "B.TXT", "read-only"},
        {"SUBDIR\\", "B.TXT", "Is a directory"},
        {"A.TXT", "SUBDIR", "Is a directory"},
        {"A.TXT", "NOPE\\B.TXT", "No such file or directory"},
        {"A.TXT", "Q:\\B.TXT", "no such drive"},
        {"A.TXT", ".\\a.TXT", "source and target are the same file"},
    };
    // Every entry's name with what a file holds.
    const auto tree = [&] {
        std::vector<std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            const std::string relative = fs::relative(entry.path(), dir.path()).string();
            // Links are tested for first because is_regular_file follows them, and the link to
            // a.txt would otherwise be recorded with that file's content.
            entries.push_back(relative + "=" + (entry.is_symlink() || !entry.is_regular_file() ? "-" : dir.read(relative)));
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    };
    const auto before = tree();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        // A failure before it with another reason.
        const bool missingExpected = std::string(c.reason) == "No such file or directory";
        // Leaves a reason that differs from the expected one: the refused delete of a directory
        // where a missing file is expected, and of a missing file elsewhere. The ASSERT after it
        // makes sure of the difference.
        ASSERT_FALSE(deleteFile(missingExpected ? "SUBDIR" : "GONE.TXT"));
        ASSERT_NE(lastFileError(), c.reason);
        EXPECT_FALSE(renameFile(c.source, c.target));
        EXPECT_EQ(lastFileError(), c.reason);
    }
    // Compared once after the whole table, so a change made by any row is caught.
    EXPECT_EQ(tree(), before);
}

// The reason and the side of a failure come with the result and stay with
// it; lastFileError says the same until the next failure.
TEST_F(HostFiles, AFailureHandsBackItsReasonAndSide) {
    fs::permissions(dir.write("locked.txt"), fs::perms(0444));
    dir.write("plain.txt");
    dir.write("source.txt", "before");
    const FileHandle source = openFile("SOURCE.TXT");
    ASSERT_NE(source, noFile);
    // Rewritten while open for reading, from 6 bytes to 13, which is what sourceUnchanged has to
    // notice in the table below.
    dir.write("source.txt", "changed since");
    char buffer[16];
    // The services run while the table is being filled, in the order of the rows, and the checks
    // come afterwards. By then later calls have failed for other reasons, so an outcome that did
    // not keep its own reason would show here.
    const struct {
        const char* what;
        FileOutcome outcome;
        const char* reason;
        // Tells which side of a copy or move failed: a copy from no file is the source's failure,
        // one onto no file is not.
        bool ofSource;
    } cases[] = {
        {"rename of a read-only file", renameFile("LOCKED.TXT", "B.TXT"), "read-only", false},
        {"delete", deleteFile("LOCKED.TXT"), "read-only", false},
        {"a changed source", sourceUnchanged(source), "changed while it was being moved", true},
        {"close of no file", closeFile(noFile), "Bad file descriptor", false},
        {"a delete that works", deleteFile("PLAIN.TXT"), "", false},
        {"open of a missing file", openFile("MISSING.TXT").outcome, "No such file or directory", false},
        {"create in a missing directory", createFile("NOPE\\B.TXT").outcome, "No such file or directory", false},
        {"read of no file", readFile(noFile, buffer, sizeof buffer).outcome, "Bad file descriptor", false},
        {"a read that works", readFile(source, buffer, sizeof buffer).outcome, "", false},
        {"a write onto a file open for reading", writeFile(source, "x", 1).outcome, "Bad file descriptor", false},
        {"a copy from no file", copyFileData(noFile, noFile).outcome, "Bad file descriptor", true},
        {"a copy onto no file", copyFileData(source, noFile).outcome, "Bad file descriptor", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty reason goes with success and with nothing else.
        EXPECT_EQ(c.outcome.worked, std::string(c.reason).empty());
        EXPECT_EQ(c.outcome.reason, c.reason);
        EXPECT_EQ(c.outcome.ofSource, c.ofSource);
    }
    // A fresh failure after the table: lastFileError has to follow it, whatever the rows left.
    const FileOutcome refused = deleteFile("MISSING.TXT");
    EXPECT_FALSE(refused);
    EXPECT_EQ(lastFileError(), refused.reason);
    EXPECT_FALSE(lastFailureOfSource());
    // A count service's value is the count it always was; its failure is
    // what lastFileError says after it.
    const FileCount copied = copyFileData(noFile, noFile);
    EXPECT_EQ(copied, copyReadFailed);
    EXPECT_EQ(lastFileError(), copied.outcome.reason);
    EXPECT_TRUE(lastFailureOfSource());
    // The failed write and the failed copies above did not close or spoil the source.
    EXPECT_TRUE(closeFile(source));
}

TEST_F(HostFiles, OnlyTheEntryAFileWasOpenedByIsItsOwn) {
    dir.write("orig.txt", "x");
    dir.write("copy.txt", "x");
    fs::create_symlink("orig.txt", dir.path() / "soft");
    // A hard link is the same file on the host, so comparing file identity would not be enough:
    // the directory and the entry's name have to match as well.
    fs::create_hard_link(dir.path() / "orig.txt", dir.path() / "hard");
    // A link to the directory itself, which gives a second path to the same entry.
    fs::create_directory_symlink(".", dir.path() / "again");
    const FileHandle handle = openFile("ORIG.TXT");
    ASSERT_NE(handle, noFile);
    // The same directory however it is reached, the same name in any case.
    for (const char* name : {"orig.txt", ".\\ORIG.TXT", "AGAIN\\orig.txt", "Orig.Txt"})
        EXPECT_TRUE(isOwnEntry(handle, name)) << name;
    // Other names of the file are entries of their own.
    for (const char* name : {"SOFT", "hard", "copy.txt", "missing.txt", "."})
        EXPECT_FALSE(isOwnEntry(handle, name)) << name;
    closeFile(handle);
    // A closed handle has no entry of its own any more.
    EXPECT_FALSE(isOwnEntry(handle, "orig.txt"));
}

TEST_F(HostFiles, ReadAndWriteTransferWhatIsAskedOrWhatIsLeft) {
    dir.write("ten.bin", std::string("0123456789"));
    const FileHandle handle = openFile("TEN.BIN");
    char buffer[8];
    EXPECT_EQ(readFile(handle, buffer, 8), 8);
    // Ten bytes in portions of eight: 8, then the 2 that are left, then 0 for the end. A short
    // count is no failure.
    EXPECT_EQ(readFile(handle, buffer, 8), 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(readFile(handle, buffer, 8), 0);
    EXPECT_EQ(writeFile(handle, buffer, 2), -1);  // opened for reading only
    EXPECT_TRUE(closeFile(handle));
    // A handle can be closed once; after that it is refused like no file at all.
    EXPECT_FALSE(closeFile(handle));
    EXPECT_EQ(readFile(handle, buffer, 8), -1);
    EXPECT_EQ(readFile(noFile, buffer, 8), -1);

    // The length 6 is given for the part with control characters. Binary mode must pass the line
    // ends and the 0x1A unchanged, and the 70000 bytes behind them take several reads of 4096.
    const std::string binary = std::string("a\r\nb\n\x1A", 6) + std::string(70000, 'z');
    ASSERT_TRUE(writeWhole("COPY.BIN", binary));
    EXPECT_EQ(dir.read("COPY.BIN"), binary);
    EXPECT_EQ(contentOf("COPY.BIN"), binary);
}

TEST_F(HostFiles, TextModeTranslatesLineEndsBothWays) {
    struct Case {
        std::string onDisk;
        std::string read;
    };
    // CR LF is read as LF, a CR on its own stays, and 0x1A ends the text with what follows
    // ignored. A CR held back to see whether LF comes next must still be delivered at the end or
    // before a 0x1A.
    const Case cases[] = {
        {"a\r\nb\rc\n\r\n", "a\nb\rc\n\n"},
        {"ends in\r", "ends in\r"},
        {"stop\r\n\x1A after", "stop\n"},
        {"\r\x1A", "\r"},
        // A line end split by the read-ahead boundary.
        {std::string(16383, 'a') + "\r\nz", std::string(16383, 'a') + "\nz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.onDisk.substr(0, 20));
        dir.write("text.txt", c.onDisk);
        EXPECT_EQ(contentOf("TEXT.TXT", FileMode::text), c.read);
        const FileHandle handle = openFile("TEXT.TXT", FileMode::text);
        // One byte per call: a line end then spans two calls at the caller's side, and the result
        // must be the same.
        EXPECT_EQ(readWhole(handle, 1), c.read);
        closeFile(handle);
    }
    const FileHandle out = createFile("OUT.TXT", FileMode::text);
    ASSERT_NE(out, noFile);
    // The count is in the caller's bytes, not in those on the disk: 6 are reported although the
    // two line ends make 8.
    EXPECT_EQ(writeFile(out, "l1\nl2\n", 6), 6);
    EXPECT_EQ(writeFile(out, "\n", 1), 1);
    EXPECT_EQ(writeFile(out, "cr\r", 3), 3);
    closeFile(out);
    EXPECT_EQ(dir.read("OUT.TXT"), "l1\r\nl2\r\n\r\ncr\r");
}

TEST_F(HostFiles, ThePowerOnStateClosesWhatWasLeftOpen) {
    dir.write("a.txt", "a");
    const FileHandle reading = openFile("A.TXT");
    const FileHandle writing = createFile("B.TXT");
    ASSERT_EQ(writeFile(writing, "bee", 3), 3);
    // Closes both files; their old handles must then fail instead of reaching something else.
    resetHostServices(std::nullopt);
    char buffer[4];
    EXPECT_EQ(readFile(reading, buffer, 1), -1);
    EXPECT_EQ(writeFile(writing, "x", 1), -1);
    // What was written before the reset is on the disk although the test did not close the file.
    EXPECT_EQ(dir.read("B.TXT"), "bee");
    // Handles are handed out afresh.
    EXPECT_EQ(openFile("A.TXT"), reading);
}

// ------------------------------------------------------------- printer

TEST_F(HostFiles, ThePrinterCanBeAFileAppendedTo) {
    const std::string printer = (dir.path() / "printer.out").string();
    const ScopedEnv setting("TALLIX_PRINTER", printer);
    for (const char* name : {"prn:", "PRN:", "Prn:"}) {
        const FileHandle handle = createFile(name, FileMode::text);
        ASSERT_NE(handle, noFile) << name;
        EXPECT_EQ(writeFile(handle, "page\n", 5), 5);
        EXPECT_TRUE(closeFile(handle));
    }
    // Each open adds to the file where an ordinary create would have emptied it; text mode turns
    // the line ends into CR LF.
    EXPECT_EQ(dir.read("printer.out"), "page\r\npage\r\npage\r\n");
    // Only the name with its colon is the printer.
    ASSERT_TRUE(writeWhole("prn", "file"));
    EXPECT_EQ(dir.read("prn"), "file");

    // Replaces `setting` for the rest of the test. Being declared later it is destroyed first, so
    // the variable ends as it was before the test.
    const ScopedEnv unwritable("TALLIX_PRINTER", (dir.path() / "no/such/dir").string());
    EXPECT_EQ(createFile("prn:"), noFile);
}

TEST_F(HostFiles, ThePrinterCanBeACommandThatStaysOffTheScreen) {
    const std::string pages = (dir.path() / "pages").string();
    // The leading bar marks a command instead of a file. This one writes to both its output
    // streams and keeps its input in a file.
    const ScopedEnv setting("TALLIX_PRINTER", "|echo chatter; echo complaint >&2; cat > '" + pages + "'");
    // Whatever the command writes must not reach the terminal.
    std::fflush(stdout);
    // Both streams are flushed before the switch, or text buffered so far would end up in the sink
    // and spoil the check of an empty screen.
    std::fflush(stderr);
    const int savedOut = dup(1);
    const int savedErr = dup(2);
    const int sink = open((dir.path() / "screen").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Done before the printer is opened, since the command inherits the descriptors as they are
    // when it starts.
    dup2(sink, 1);
    dup2(sink, 2);
    const FileHandle handle = createFile("PRN:", FileMode::text);
    const long written = writeFile(handle, "one\ntwo\n", 8);
    // Still with the sink in place, as the command may write until it ends.
    const bool closed = closeFile(handle);
    // The terminal is put back before the first check: a failing ASSERT would leave the test with
    // its output still going to the sink.
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(sink);
    close(savedOut);
    close(savedErr);

    ASSERT_NE(handle, noFile);
    EXPECT_EQ(written, 8);
    EXPECT_TRUE(closed);
    EXPECT_EQ(dir.read("pages"), "one\r\ntwo\r\n");  // complete once closed
    EXPECT_EQ(dir.read("screen"), "");
}

TEST_F(HostFiles, APrintCommandThatGoesAwayOrCannotStart) {
    {
        // Writing to a command that has already ended is a refused write,
        // never the end of the program.
        const ScopedEnv setting("TALLIX_PRINTER", "|true");
        // The command itself starts without trouble, so the open succeeds and the failure can show
        // no earlier than a write.
        const FileHandle handle = createFile("PRN:", FileMode::text);
        ASSERT_NE(handle, noFile);
        const std::string lots(1 << 20, '\n');
        long written = 0;
        // A pipe can take some bytes before its reader has gone, so one write might still pass; up
        // to four of a mebibyte each are tried, and the first refusal ends the loop.
        for (int i = 0; i < 4 && written >= 0; ++i) written = writeFile(handle, lots.data(), lots.size());
        EXPECT_EQ(written, -1);
        EXPECT_EQ(lastFileError(), "printer |true: Broken pipe (the print command stopped reading)");
        closeFile(handle);
    }
    // Blanks name no command at all.
    for (const char* command : {"|", "|  "}) {
        const ScopedEnv setting("TALLIX_PRINTER", std::string(command));
        EXPECT_EQ(createFile("PRN:"), noFile) << command;
        EXPECT_EQ(lastFileError(), std::string("printer ") + command + ": no command to run");
    }
    // The shell finds the command: one it cannot run (status 127 or 126) is
    // refused at the first write or at the close, in the shell's words.
    const struct {
        const char* command;
        const char* word;  // what the shell names
        const char* ending;
    } unrunnable[] = {{"|no-such-command-xyz", "no-such-command-xyz", ": not found"},
                      {"|/no/such/path -x", "/no/such/path", ": not found"},
                      {"|/etc/passwd", "/etc/passwd", ": Permission denied"}};
    for (const auto& c : unrunnable) {
        const ScopedEnv setting("TALLIX_PRINTER", c.command);
        const FileHandle handle = createFile("PRN:", FileMode::text);
        ASSERT_NE(handle, noFile) << c.command;
        // May go either way, depending on whether the shell gives up before or after the write; it
        // is used in the failure message, not checked. The close has to fail in both cases.
        const bool written = writeFile(handle, "page\n", 5) == 5;
        EXPECT_FALSE(closeFile(handle)) << c.command;
        const std::string reason = lastFileError();
        EXPECT_TRUE(reason.starts_with("printer: ")) << c.command << " (written: " << written << "): " << reason;
        // How the shell begins its message is left open; the word it names and the ending are what
        // is checked.
        EXPECT_NE(reason.find(c.word), std::string::npos) << reason;
        EXPECT_TRUE(reason.ends_with(c.ending)) << reason;
    }
    // None of these may be refused at the open: a shell builtin, a variable set in front of a
    // command, a full path, and a line that does nothing but set a variable.
    for (const char* command : {"|cd . && cat >/dev/null", "|LANG=C cat >/dev/null", "|/bin/cat >/dev/null",
                                "|LANG=C"}) {
        const ScopedEnv setting("TALLIX_PRINTER", std::string(command));
        const FileHandle handle = createFile("PRN:");
        EXPECT_NE(handle, noFile) << command;
        closeFile(handle);
    }
}

TEST_F(HostFiles, AFailedPrintJobFailsItsCloseAndAPrintedFileIsNoPrinter) {
    // Three ways for a job to fail: a bad status after reading the page, a bad status without
    // reading it, and a shell that kills itself by signal and has no exit status.
    for (const char* command : {"|cat >/dev/null; echo jammed >&2; exit 3", "|exit 1", "|kill -9 $$"}) {
        const ScopedEnv setting("TALLIX_PRINTER", std::string(command));
        const FileHandle handle = createFile("PRN:", FileMode::text);
        ASSERT_NE(handle, noFile) << command;
        // The result is not checked, as the command may already be gone; what counts is that the
        // close reports the failure.
        writeFile(handle, "page\n", 5);
        EXPECT_FALSE(closeFile(handle)) << command;
    }
    // The file being printed, under any name, is refused before anything is written to it.
    const fs::path source = dir.write("A.TXT", "text\r\n");
    // Another name for the same file, so comparing names would not discover that the printer file
    // is the one being printed.
    fs::create_hard_link(source, dir.path() / "LINK.TXT");
    // Having the file open for reading is what makes it the one being printed; the same setting is
    // accepted again after the close below.
    const FileHandle reading = openFile("A.TXT", FileMode::text);
    ASSERT_NE(reading, noFile);
    for (const char* name : {"A.TXT", "LINK.TXT"}) {
        const ScopedEnv setting("TALLIX_PRINTER", (dir.path() / name).string());
        EXPECT_EQ(createFile("PRN:", FileMode::text), noFile) << name;
    }
    closeFile(reading);
    // The refused opens neither emptied the file nor added to it.
    EXPECT_EQ(dir.read("A.TXT"), "text\r\n");
    const ScopedEnv setting("TALLIX_PRINTER", (dir.path() / "A.TXT").string());
    const FileHandle printer = createFile("PRN:", FileMode::text);
    EXPECT_NE(printer, noFile);  // once it is no longer being printed
    closeFile(printer);
}

TEST_F(HostFiles, WithoutASettingThePrintSystemTakesThePages) {
    // Unset along with the two below, so that neither a print setting nor a destination from the
    // tester's environment decides the result.
    const ScopedEnv unset("TALLIX_PRINTER", std::nullopt);
    const ScopedEnv noPrinter("PRINTER", std::nullopt);
    const ScopedEnv noDestination("LPDEST", std::nullopt);
    const fs::path bin = dir.path() / "bin";
    fs::create_directory(bin);
    // Only the test's own directory is searched, which keeps the host's real lp and lpstat out.
    // The script below therefore calls cat by its full path.
    const ScopedEnv path("PATH", bin.string());
    // A print server that is not there: the destination's page is not known.
    const ScopedEnv server("CUPS_SERVER", (dir.path() / "no-server").string());

    EXPECT_EQ(createFile("PRN:"), noFile);  // no lp

    // Stands in for lp: records its arguments and its input in files, and writes to both output
    // streams as a real one may.
    const std::string lp = "#!/bin/sh\necho \"$@\" > '" + (dir.path() / "args").string() + "'\n/bin/cat > '" +
                           (dir.path() / "pages").string() + "'\necho request id is x-1\necho noise >&2\n";
    makeExecutable(dir.write("bin/lp", lp));
    EXPECT_EQ(createFile("PRN:"), noFile);  // no lpstat to name a destination

    // lpstat works here but names no destination, which gets a message of its own, unlike an
    // lpstat that fails.
    makeExecutable(dir.write("bin/lpstat", "#!/bin/sh\necho 'no system default destination'\n"));
    EXPECT_EQ(createFile("PRN:"), noFile);
    EXPECT_EQ(lastFileError(), "printer lp: no destination: set PRINTER or LPDEST, or a default destination");
    // One that fails says why, in its own words.
    makeExecutable(dir.write("bin/lpstat", "#!/bin/sh\necho 'lpstat: Unauthorized' >&2\nexit 1\n"));
    EXPECT_EQ(createFile("PRN:"), noFile);
    EXPECT_EQ(lastFileError(), "printer lp: lpstat: Unauthorized");

    // Answers the question for the default destination (-d) and nothing else; with any other
    // arguments it fails.
    const std::string lpstat = "#!/bin/sh\n[ \"$1\" = -d ] && echo 'system default destination: office'\n";
    makeExecutable(dir.write("bin/lpstat", lpstat));
    // The job is titled with the file being printed; the page's form feed
    // goes with it. An unknown page is set to fit A4 and Letter alike.
    dir.write("A.TXT", "hello\n");
    // Held open across the print job, because the title is taken from the file open for reading at
    // that time.
    const FileHandle source = openFile("A.TXT", FileMode::text);
    ASSERT_NE(source, noFile);
    FileHandle handle = createFile("PRN:", FileMode::text);
    ASSERT_NE(handle, noFile);
    writeFile(handle, "hello\n", 6);
    // Adds the form feed that ends the text in `pages`; the write before it sent none.
    endPrintedPage(handle);
    EXPECT_TRUE(closeFile(handle));
    closeFile(source);
    EXPECT_EQ(dir.read("pages"), "hello\r\n\f");
    EXPECT_EQ(dir.read("args"), "-s -t A.TXT -o cpi=11.08 -o lpi=6.75\n");

    // With PRINTER naming the destination there is no need to ask lpstat, so the open works
    // without it.
    fs::remove(bin / "lpstat");
    const ScopedEnv named("PRINTER", std::string("office"));
    handle = createFile("PRN:");
    EXPECT_NE(handle, noFile);
    closeFile(handle);
}

}  // namespace
}  // namespace tallix
