// The real binary writing to a slow device: a run ends only once what it
// wrote is on the device, so that a sync afterwards has nothing of it left
// to write; the progress line follows the device; a key stops the copy and
// the final wait; a write-out that fails keeps the old target and a move's
// source.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e_support.h"
#include "stick_support.h"

namespace tallix::e2e::fixtures {
namespace {

using namespace std::chrono_literals;

const std::string closingScreen = std::string(28, ' ') + "Thanks for using TALLIX!\n";
const std::string notOnDevice = " may not be on its device yet: the run was stopped while it was written out\n";

std::string randomContent(std::size_t size, unsigned seed) {
    std::string content(size, '\0');
    std::mt19937 generator(seed);
    for (char& c : content) c = static_cast<char>(generator());
    return content;
}

// Each file's checksum by name: what a copy must carry over (its time is the
// program's, not the source's).
std::map<std::string, std::uint64_t> contentsOf(const fs::path& directory) {
    std::map<std::string, std::uint64_t> contents;
    for (const auto& entry : fs::directory_iterator(directory))
        contents[entry.path().filename().string()] = checksum(Sandbox::readFile(entry.path()));
    return contents;
}

constexpr std::int64_t mib = 1 << 20;
// What ext4 writes at a sync of its own (the superblock's counts, a commit):
// tens of KiB; a file's data left unwritten would be far more.
constexpr std::int64_t bookkeeping = 128 * 1024;

std::string dosOf(const fs::path& path) {
    std::string spelled = "C:" + path.string();
    for (char& c : spelled)
        if (c == '/') c = '\\';
    return spelled;
}

TEST(DeviceE2e, ACopyAMoveAndADeleteLeaveNothingOfTheirOwnForTheNextSync) {
    Sandbox box;
    Stick device(box, StickKind::ext4, {.bytesPerSecond = 20 * mib});
    if (!device.problem().empty()) GTEST_SKIP() << device.problem();
    const std::string big = randomContent(24 * mib, 1);
    box.write("SRC/BIG/BIG.BIN", big);
    for (int k = 100; k < 205; ++k)
        box.write(std::string("SRC/SMALL/F") + std::to_string(k) + ".DAT", randomContent(64 * 1024, k));
    const struct {
        const char* what;
        std::vector<std::string> words;  // in box; %D stands for the device's directory
        bool answerYes;
    } cases[] = {
        {"one large copy", {"SRC\\BIG\\*.*", "%D\\DST", "/c"}, false},
        {"105 small copies", {"SRC\\SMALL\\*.*", "%D\\DST", "/c"}, false},
        {"a move within the device", {"%D\\MOVE\\*.*", "%D\\DST", "/m"}, true},
        {"a delete", {"%D\\DEL\\*.*", "/d"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(device / "DST");
        fs::create_directories(device / "DST");
        fs::remove_all(device / "MOVE");
        fs::remove_all(device / "DEL");
        for (const char* directory : {"MOVE", "DEL"}) {
            fs::create_directories(device / directory);
            for (int k = 0; k < 20; ++k)
                std::ofstream(device / directory / (std::string("F") + std::to_string(k) + ".DAT"))
                    << randomContent(4096, k);
        }
        const TreeState sources = treeState(box / "SRC");
        fs::remove_all(box / "MOVED");
        fs::copy(device / "MOVE", box / "MOVED");
        device.settle();
        std::vector<std::string> words = c.words;
        for (std::string& word : words)
            if (const auto at = word.find("%D"); at != std::string::npos) word.replace(at, 2, dosOf(device.path()));
        PtySession session({.arguments = words, .workingDirectory = box.path().string()});
        markAllAndRun(session, c.answerYes);
        const auto status = session.waitForExit(std::chrono::seconds(60));
        ASSERT_TRUE(status.has_value()) << session.screenText();
        EXPECT_EQ(*status, 0) << session.errors();
        EXPECT_EQ(session.output(), closingScreen);
        // The stick pulled at the closing screen holds the run's work, names
        // and data; and a sync has nothing of it left to write.
        const PulledStick pulled(box, device);
        ASSERT_TRUE(pulled.mounted()) << "the device's image would not mount";
        EXPECT_TRUE(pulled.checkerClean()) << pulled.checkerSays();
        const std::int64_t left = device.leftForSync();
        EXPECT_LE(left, bookkeeping) << left << " bytes left for the sync after the run";
        EXPECT_EQ(treeState(box / "SRC"), sources);
        const std::string what = c.what;
        for (const fs::path& root : {device.path(), pulled / ""}) {
            SCOPED_TRACE(root == device.path() ? "on the device" : "on the device pulled");
            if (what == "one large copy") {
                EXPECT_TRUE(Sandbox::readFile(root / "DST/BIG.BIN") == big);
            } else if (what == "105 small copies") {
                EXPECT_EQ(contentsOf(root / "DST"), contentsOf(box / "SRC/SMALL"));
            } else if (what == "a move within the device") {
                EXPECT_TRUE(fs::is_empty(root / "MOVE"));
                EXPECT_EQ(contentsOf(root / "DST"), contentsOf(box / "MOVED"));
            } else {
                EXPECT_TRUE(fs::is_empty(root / "DEL"));
            }
        }
    }
}

// The bytes done that row 21 shows ("48.0M of 64.0M"), if it shows a bar.
std::optional<std::int64_t> shownBytes(const std::string& row) {
    static const std::regex figure(R"(([0-9.]+)([KMG]) of )");
    std::smatch match;
    const std::string rest = row.size() > 19 ? row.substr(19) : std::string();
    if (!std::regex_search(rest, match, figure)) return std::nullopt;
    const double scale = match[2] == "K" ? 1024.0 : match[2] == "M" ? 1048576.0 : 1073741824.0;
    return static_cast<std::int64_t>(std::stod(match[1]) * scale);
}

TEST(DeviceE2e, TheLineFollowsTheDeviceAndAKeyStopsTheCopySoon) {
    Sandbox box;
    Stick device(box, StickKind::ext4, {.bytesPerSecond = 20 * mib});
    if (!device.problem().empty()) GTEST_SKIP() << device.problem();
    const std::string content = randomContent(96 * mib, 2);
    box.write("SRC/A.TXT", "first, copied whole");
    box.write("SRC/BIG.BIN", content);
    box.write("SRC/C.TXT", "never reached");
    fs::create_directories(device / "DST");
    const TreeState sources = treeState(box / "SRC");
    device.settle();
    const std::int64_t atStart = device.bytesWritten();
    PtySession session(
        {.arguments = {"SRC\\*.*", dosOf(device / "DST"), "/c"}, .workingDirectory = box.path().string()});
    markAllSortedAndRun(session, false);
    // Sampled for two seconds: the bytes shown are never much more than the
    // device has taken (the parts under way, 32 MiB, and one more).
    int samples = 0;
    const auto until = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < until) {
        session.waitUntil([] { return false; }, 50ms);
        const auto shown = shownBytes(session.rowText(21));
        if (!shown) continue;
        ++samples;
        EXPECT_LE(*shown, device.bytesWritten() - atStart + 40 * mib) << session.rowText(21);
    }
    EXPECT_GT(samples, 0) << "the line never showed a bar\n" << session.screenText();
    session.send("x");
    const auto status = session.waitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << session.screenText();
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(session.output(), closingScreen);
    const std::regex lines("tallix: stopped by a key after 1 of 3 files\n"
                           "tallix: " + (device / "DST/BIG.BIN").string() + " holds the first ([0-9]+) of " +
                           std::to_string(content.size()) + " bytes\n"
                           "(tallix: " + (device / "DST/A.TXT").string() + notOnDevice + ")?");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(session.errors(), match, lines)) << session.errors();
    const std::size_t held = std::stoull(match[1]);
    EXPECT_LT(held, content.size());
    EXPECT_TRUE(Sandbox::readFile(device / "DST/BIG.BIN") == content.substr(0, held));
    EXPECT_EQ(treeState(box / "SRC"), sources);
    EXPECT_FALSE(fs::exists(device / "DST/C.TXT"));
}

TEST(DeviceE2e, TheEndWaitsForTheDeviceOnTheLineAndAKeyStopsTheWait) {
    Sandbox box;
    // Slow enough that the wait after three files of 8 MiB lasts seconds.
    Stick device(box, StickKind::ext4, {.bytesPerSecond = 4 * mib});
    if (!device.problem().empty()) GTEST_SKIP() << device.problem();
    for (const char* name : {"A.BIN", "B.BIN", "C.BIN"})
        box.write(std::string("SRC/") + name, randomContent(8 * mib, name[0]));
    fs::create_directories(device / "DST");
    const TreeState sources = treeState(box / "SRC");
    device.settle();
    PtySession session(
        {.arguments = {"SRC\\*.*", dosOf(device / "DST"), "/c"}, .workingDirectory = box.path().string()});
    markAllSortedAndRun(session, false);
    const auto waiting = [&] { return session.rowText(21).find("writing to the device  ") != std::string::npos; };
    ASSERT_TRUE(session.waitUntil(waiting, 20s)) << session.screenText();
    const std::string row = session.rowText(21);
    EXPECT_TRUE(row.starts_with("File 3 of 3")) << row;
    EXPECT_TRUE(std::regex_search(row, std::regex(R"(writing to the device  [0-9.]+[KMG] left)"))) << row;
    EXPECT_EQ(session.screenText().find("Thanks for using"), std::string::npos);
    session.send("x");
    const auto status = session.waitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << session.screenText();
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(session.output(), closingScreen);
    // Each file not known to be on the device is named, the last two at
    // least (the first may be there with its name, or have its data there).
    std::set<std::string> named;
    for (const std::string& line : transcriptLines(session.errors())) named.insert(line);
    const auto lineOf = [&](const char* name) {
        return "tallix: " + (device / "DST" / name).string() + notOnDevice.substr(0, notOnDevice.size() - 1);
    };
    EXPECT_TRUE(named.contains(lineOf("B.BIN")) && named.contains(lineOf("C.BIN"))) << session.errors();
    named.erase(lineOf("A.BIN"));
    named.erase(lineOf("B.BIN"));
    named.erase(lineOf("C.BIN"));
    EXPECT_TRUE(named.empty()) << session.errors();
    // Whole copies all the same, once the host has written them.
    EXPECT_EQ(contentsOf(device / "DST"), contentsOf(box / "SRC"));
    EXPECT_EQ(treeState(box / "SRC"), sources);
}


// Runs `action` of SRC's files onto DST of `device` while the device is busy,
// presses a key once the line says the run waits for it, and checks the end:
// soon, status 1, and no source lost whose target was not reported on the device.
void expectAKeyEndsTheWait(const Sandbox& box, const Stick& device, const char* action) {
    const auto sources = contentsOf(box / "SRC");
    PtySession session({.arguments = {"SRC\\*.*", dosOf(device / "DST"), action}, .workingDirectory = box.path().string()});
    markAllSortedAndRun(session, std::string(action) == "/m");
    // The line says what the run waits for within a second or two.
    const auto waiting = [&] {
        const std::string row = session.rowText(21);
        return row.find("writing to the device") != std::string::npos ||
               row.find("waiting for the device") != std::string::npos;
    };
    ASSERT_TRUE(session.waitUntil(waiting, 20s)) << session.output() << session.errors();
    session.send("x");
    const auto status = session.waitForExit(std::chrono::seconds(8));
    ASSERT_TRUE(status.has_value()) << "the key was not heeded\n" << session.screenText();
    EXPECT_EQ(*status, 1);
    EXPECT_TRUE(session.errors().starts_with("tallix: stopped by a key") ||
                session.errors().find(notOnDevice) != std::string::npos)
        << session.errors();
    // A source is whole, or it went once its target was whole on the device.
    const auto targets = contentsOf(device / "DST");
    for (const auto& [name, sum] : sources) {
        if (fs::exists(box / "SRC" / name)) {
            EXPECT_EQ(checksum(Sandbox::readFile(box / "SRC" / name)), sum) << name;
        } else {
            EXPECT_TRUE(targets.contains(name) && targets.at(name) == sum) << name;
            EXPECT_EQ(session.errors().find((device / "DST" / name).string()), std::string::npos) << name;
        }
    }
}

// Another program's writes queued ahead on the device: a move's wait for its
// first target, and a copy's final wait, each end at a key, long before the
// device has taken the other program's data.
TEST(DeviceE2e, AKeyEndsAWaitBehindAnotherProgramsWrites) {
    for (const char* action : {"/c", "/m"}) {
        SCOPED_TRACE(action);
        Sandbox box;
        Stick device(box, StickKind::ext4, {.bytesPerSecond = mib});
        if (!device.problem().empty()) GTEST_SKIP() << device.problem();
        for (const char* name : {"A.DAT", "B.DAT", "C.DAT"})
            box.write(std::string("SRC/") + name, randomContent(64 * 1024, name[0]));
        fs::create_directories(device / "DST");
        device.settle();
        // 16 MiB of another program's, on its way to the device: sixteen seconds.
        const std::string file = "'" + (device / "OTHER.BIN").string() + "'";
        ASSERT_EQ(std::system(("/bin/dd if=/dev/zero of=" + file + " bs=1M count=16 status=none").c_str()), 0);
        ASSERT_EQ(std::system(("/bin/sync -f " + file + " &").c_str()), 0);
        std::this_thread::sleep_for(500ms);
        expectAKeyEndsTheWait(box, device, action);
        // The other program's sync ends before the device is let go.
        EXPECT_EQ(std::system(("/bin/sync -f " + file).c_str()), 0);
    }
}

// A FUSE file system whose daemon writes through a slow device: its files'
// syncs, and the flush of that device, are waited for beside the run, and a
// key ends the wait all the same.
TEST(DeviceE2e, AKeyEndsAWaitOnFuseOverASlowDevice) {
    for (const char* action : {"/c", "/m"}) {
        SCOPED_TRACE(action);
        Sandbox box;
        Stick device(box, StickKind::fat32, {.bytesPerSecond = 256 * 1024});
        if (!device.problem().empty()) GTEST_SKIP() << device.problem();
        for (const char* name : {"A.DAT", "B.DAT", "C.DAT"})
            box.write(std::string("SRC/") + name, randomContent(mib, name[0]));
        fs::create_directories(device / "DST");
        expectAKeyEndsTheWait(box, device, action);
    }
}

// A directory whose sync fails, read-only among the reasons, is a file error:
// its names may not be on the device. A file system whose sync of itself is
// not offered has each file synced on its own instead.
TEST(DeviceE2e, EveryFailedSyncAfterPlacingIsAFailure) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    const struct {
        const char* what;
        std::vector<std::string> injections;
        int status;
    } cases[] = {
        {"a directory's sync says read-only", {"fsync:error=EROFS"}, 1},
        {"the file system's sync is not offered", {"syncfs:error=EINVAL"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        for (int k = 1; k <= 9; ++k) box.write("SRC/F" + std::to_string(k) + ".DAT", randomContent(4096, k));
        box.directory("DST");
        const auto sources = contentsOf(box / "SRC");
        PtySession session({.arguments = {"SRC\\*.*", "DST", "/c"},
                            .workingDirectory = box.path().string(),
                            .environment = tracedEnvironment(),
                            .runner = tracedWith(tracer, {}, c.injections)});
        markAllSortedAndRun(session, false);
        const auto status = session.waitForExit(std::chrono::seconds(30));
        ASSERT_TRUE(status.has_value()) << session.screenText();
        EXPECT_EQ(*status, c.status) << session.output() << session.errors();
        EXPECT_EQ(contentsOf(box / "DST"), sources);
        if (c.status == 0) {
            EXPECT_EQ(session.errors(), "");
            continue;
        }
        EXPECT_NE(session.errors().find("its directory entry could not be written to its device: Read-only file system"),
                  std::string::npos)
            << session.errors();
        EXPECT_TRUE(transcriptLines(session.output()).size() >= 19 &&
                    transcriptLines(session.output())[18].starts_with("Error while writing to file DST\\"))
            << session.output();
    }
}

// A write-out that fails, at the wait for a part (sync_file_range) or at the
// sync of the data (fdatasync; a move's fsync): a file that would replace
// another is never put in place, a move's source stays, and a file already
// under its name is reported as no good copy.
TEST(DeviceE2e, AWriteOutThatFailsKeepsTheOldTargetAndTheMovesSource) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    const std::string noRename = "rename,renameat,renameat2:error=EXDEV";
    const struct {
        const char* what;
        const char* action;
        bool oldTarget;  // DST/BIG.BIN stands before the run
        std::vector<std::string> injections;
        bool placed;  // the failure came after the file took its name
        int moreFiles = 0;  // small files copied after BIG.BIN
    } cases[] = {
        {"fdatasync over an old target", "/c", true, {"fdatasync:error=EIO"}, false},
        {"sync_file_range over an old target", "/c", true, {"sync_file_range:error=EIO"}, false},
        {"fdatasync after a new file was placed", "/c", false, {"fdatasync:error=EIO"}, true},
        {"sync_file_range after a new file was placed", "/c", false, {"sync_file_range:error=EIO"}, true},
        {"sync_file_range in a move", "/m", false, {noRename, "sync_file_range:error=EIO"}, false},
        {"fsync in a move over an old target", "/m", true, {noRename, "fsync:error=EIO"}, false},
        // Many files on one file system are synced together where little
        // else waits for the devices, else each with its own sync.
        {"syncfs after many new files were placed", "/c", false, {"syncfs:error=EIO", "fdatasync:error=EIO"}, true, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        const std::string content = randomContent(3 * mib, 3);
        box.write("SRC/BIG.BIN", content);
        std::vector<std::string> names = {"BIG.BIN"};
        for (int k = 1; k <= c.moreFiles; ++k) {
            names.push_back(std::string("F") + std::to_string(k) + ".DAT");
            box.write("SRC/" + names.back(), randomContent(4096, k));
        }
        box.directory("DST");
        if (c.oldTarget) box.write("DST/BIG.BIN", "the old target");
        const TreeState before = treeState(box.path());
        PtySession session({.arguments = {c.moreFiles > 0 ? "SRC\\*.*" : "SRC\\BIG.BIN", "DST", c.action},
                            .workingDirectory = box.path().string(),
                            .environment = tracedEnvironment(),
                            .runner = tracedWith(tracer, {}, c.injections)});
        markAllSortedAndRun(session, std::string(c.action) == "/m");
        const auto status = session.waitForExit(std::chrono::seconds(30));
        ASSERT_TRUE(status.has_value()) << session.screenText();
        EXPECT_EQ(*status, 1);
        const std::string target = (box / "DST/BIG.BIN").string();
        if (c.placed) {
            // Under its name, but not a good copy: the run ends as a write
            // error does, naming the first such file.
            EXPECT_TRUE(transcriptLines(session.output()).size() >= 19 &&
                        transcriptLines(session.output())[18].starts_with("Error while writing to file DST\\BIG.BIN"))
                << session.output();
            std::string lines;
            for (const std::string& name : names)
                lines += "tallix: " + (box / "DST" / name).string() +
                         ": not a good copy, it could not be written to its device: Input/output error\n";
            EXPECT_EQ(session.errors(), lines);
            continue;
        }
        EXPECT_TRUE(transcriptLines(session.output()).size() >= 19 &&
                    transcriptLines(session.output())[18].starts_with("Error while writing to file DST\\BIG.BIN"))
            << session.output();
        EXPECT_EQ(session.errors(), "tallix: " + target + ": Input/output error\n" +
                                        (c.oldTarget ? "" : partialTargetLine(target, content.size())));
        // The source as it was; an old target too. Where nothing stood, what
        // was written stays under the name, as after any failed write.
        if (c.oldTarget) {
            EXPECT_EQ(treeState(box.path()), before);
        } else {
            expectUnchangedExcept(before, treeState(box.path()), {"DST"});
        }
        for (const auto& entry : fs::directory_iterator(box / "DST"))
            EXPECT_EQ(entry.path().filename(), "BIG.BIN") << "left in DST";
    }
}

}  // namespace
}  // namespace tallix::e2e::fixtures
