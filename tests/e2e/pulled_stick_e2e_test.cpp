// A stick pulled out at the closing screen: the real binary copies or moves
// files onto ext4, exFAT, FAT32 and NTFS sticks, and the moment the run has
// ended the stick's image is copied as its device holds it, with no sync,
// checked by the file system's own checker and mounted. Every file that
// status 0 or a deleted source says is done is there whole, by SHA-256,
// with its source's date, and no name of the run's (or of FUSE's) is left.
//
// Run alone, the cases print the table of what they found:
//   tallix_e2e_tests --gtest_filter='PulledStick*'
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "stick_support.h"

namespace tallix::e2e::fixtures {
namespace {

enum class StickAction { copy, copyOverOld, moveIn };

struct StickCase {
    StickKind kind;
    StickAction action;
};

std::string actionName(StickAction action) {
    return action == StickAction::copy ? "COPY" : action == StickAction::copyOverOld ? "COPY over old" : "MOVE in";
}

void PrintTo(const StickCase& c, std::ostream* out) { *out << recipeOf(c.kind).name << " " << actionName(c.action); }

// One row of the table: what the stick held when it was pulled.
struct PulledRow {
    std::string fileSystem;
    std::string action;
    std::string checker;
    std::string whole;
    std::string leftBehind;
    std::string status;
    std::vector<std::string> notes;
};

std::vector<PulledRow>& pulledRows() {
    static std::vector<PulledRow> rows;
    return rows;
}

// Printed once every case of the run has ended, so that a run of these
// cases alone gives the whole table.
class PulledTable : public testing::Environment {
public:
    void TearDown() override {
        if (pulledRows().empty()) return;
        std::ostringstream table;
        const auto row = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                             const std::string& e, const std::string& f) {
            table << std::left << std::setw(12) << a << std::setw(15) << b << std::setw(30) << c << std::setw(13) << d
                  << std::setw(13) << e << f << "\n";
        };
        row("file system", "action", "checker", "files whole", "left behind", "status");
        for (const PulledRow& r : pulledRows()) row(r.fileSystem, r.action, r.checker, r.whole, r.leftBehind, r.status);
        for (const PulledRow& r : pulledRows())
            for (const std::string& note : r.notes)
                table << "  " << r.fileSystem << " " << r.action << ": " << note << "\n";
        std::fputs(table.str().c_str(), stdout);
    }
};

[[maybe_unused]] testing::Environment* const pulledTable = testing::AddGlobalTestEnvironment(new PulledTable);

// The checker's first line that names a fault, for the table: the lines it
// always prints (its name and version, the passes, the summary) left out.
std::string checkerFinding(const std::string& said) {
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        if (everyPulledFatSays(line) || line.starts_with("exfatprogs") || line.starts_with("e2fsck ") ||
            line.starts_with("Pass ") || line.starts_with("Mounting volume"))
            continue;
        return line.substr(0, 120);
    }
    return "(nothing said)";
}

std::string dayOf(time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    return day;
}

class PulledStickE2e : public testing::TestWithParam<StickCase> {};

TEST_P(PulledStickE2e, HoldsEveryFileTheRunSaysIsDone) {
    const StickCase c = GetParam();
    Sandbox box;
    Stick stick(box, c.kind);
    if (!stick.problem().empty()) GTEST_SKIP() << stick.problem();
    // A few small files and one of some MiB, each of its own bytes.
    std::map<std::string, std::string> files;
    for (int k = 1; k <= 5; ++k)
        files["F" + std::to_string(k) + ".DAT"] = randomBytes(static_cast<std::size_t>(k) * 9000 + 17, k);
    files["BIG.BIN"] = randomBytes(12 * 1048576 + 4321, 99);
    std::map<std::string, std::string> sums;
    for (const auto& [name, content] : files) sums[name] = sha256Of(box.write("SRC/" + name, content));
    fs::create_directories(stick / "DST");
    if (c.action == StickAction::copyOverOld) {
        // Longer and shorter than what replaces them.
        for (const auto& [name, content] : files)
            std::ofstream(stick / "DST" / name, std::ios::binary)
                << (name == "BIG.BIN" ? std::string("an old target, shorter") : randomBytes(200000, 7));
    }
    // What the stick holds from before the run is on its device.
    stick.settle();
    const bool move = c.action == StickAction::moveIn;
    PtySession session({.arguments = {box.dos("SRC") + "\\*.*",
                                      box.dos(fs::relative(stick / "DST", box.path()).string()), move ? "/m" : "/c"},
                        .workingDirectory = box.path().string()});
    markAllSortedAndRun(session, move);
    const auto status = session.waitForExit(std::chrono::seconds(90));
    // Pulled now: nothing between the closing screen and the copy.
    const PulledStick pulled(box, stick);
    ASSERT_TRUE(status.has_value()) << session.screenText();

    PulledRow row;
    row.fileSystem = recipeOf(c.kind).name;
    row.action = actionName(c.action);
    row.checker = pulled.checkerName() + ": " + (pulled.checkerClean() ? "clean" : "FAULTS");
    if (!pulled.checkerClean())
        row.notes.push_back(pulled.checkerName() + " says: " + checkerFinding(pulled.checkerSays()));
    int whole = 0;
    int deleted = 0;
    std::vector<std::string> missing;
    for (const auto& [name, sum] : files) {
        const bool sourceGone = !box.exists("SRC/" + name);
        deleted += sourceGone;
        const fs::path target = pulled / ("DST/" + name);
        const bool isWhole = pulled.mounted() && sha256Of(target) == sums[name];
        whole += isWhole;
        // Done, as the run tells it: status 0 for every file, a deleted
        // source for its own.
        if (*status != 0 && !sourceGone) continue;
        if (!isWhole) {
            missing.push_back(name);
            continue;
        }
        struct stat pulledStatus {};
        struct stat liveStatus {};
        ::stat(target.c_str(), &pulledStatus);
        ::stat((stick / ("DST/" + name)).c_str(), &liveStatus);
        EXPECT_EQ(dayOf(pulledStatus.st_mtime), "1987-03-04") << name << " does not carry its source's date";
        // FAT keeps times to two seconds.
        EXPECT_LE(std::abs(pulledStatus.st_mtime - liveStatus.st_mtime), 2)
            << name << ": the time the run gave it is not on the device";
    }
    std::vector<std::string> left = namesLeftBehind(pulled.path());
    for (const std::string& name : namesLeftBehind(stick.path())) left.push_back(name + " (on the mounted stick)");
    row.whole = std::to_string(whole) + "/" + std::to_string(files.size());
    row.leftBehind = std::to_string(left.size());
    row.status = std::to_string(*status) + (move ? " (" + std::to_string(deleted) + " sources deleted)" : "");
    const auto listed = [](const std::vector<std::string>& names) {
        std::string list;
        for (const std::string& name : names) list += " " + name;
        return list;
    };
    if (!missing.empty()) row.notes.push_back("said done but not whole on the stick:" + listed(missing));
    if (!left.empty()) row.notes.push_back("left behind:" + listed(left));
    if (*status != 0) row.notes.push_back("standard error: " + session.errors().substr(0, 200));
    pulledRows().push_back(row);

    ASSERT_TRUE(pulled.mounted()) << "the stick's image would not mount";
    EXPECT_EQ(*status, 0) << session.errors();
    EXPECT_TRUE(pulled.checkerClean()) << pulled.checkerSays();
    EXPECT_TRUE(missing.empty()) << "said done but not whole on the stick pulled: " << testing::PrintToString(missing);
    EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
    if (*status == 0 && move) {
        EXPECT_EQ(deleted, static_cast<int>(files.size())) << "status 0 with sources kept";
    }
    if (!move) {
        EXPECT_EQ(deleted, 0) << "a COPY deleted a source";
    }
}

// A file that fails on an exFAT stick leaves no name of the run's on the
// stick pulled at the closing screen: its hidden name removed, or its part
// put under its name, reaches the device with its directory.
TEST(PulledStickAfterAFailure, NoHiddenNameIsLeftOnTheStick) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    const struct {
        const char* what;
        const char* action;
        const char* injection;  // on the new file
        bool verifying;
    } cases[] = {
        // A move's file is on the device, hidden name and all, before it is closed.
        {"its close fails in a move: the hidden name goes", "/m", "close:error=EDQUOT", false},
        {"its date cannot be set after a verified copy: the part takes its name", "/c", "utimensat:error=ENOSPC", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        Stick stick(box, StickKind::exfat);
        if (!stick.problem().empty()) GTEST_SKIP() << stick.problem();
        box.write("SRC/A.BIN", randomBytes(5120, 3));
        fs::create_directories(stick / "DST");
        stick.settle();
        auto environment = tracedEnvironment();
        if (c.verifying) environment.emplace_back("TALLIX_VERIFY", "1");
        const bool move = std::string(c.action) == "/m";
        PtySession session({.arguments = {"SRC\\*.*", box.dos("DEV/DST"), c.action},
                            .workingDirectory = box.path().string(),
                            .environment = environment,
                            .runner = tracedWith(tracer, {(stick / "DST/.tallix-A.BIN").string()}, {c.injection})});
        markAllAndRun(session, move);
        const auto status = session.waitForExit(std::chrono::seconds(60));
        const PulledStick pulled(box, stick);
        ASSERT_TRUE(status.has_value()) << session.screenText();
        EXPECT_EQ(*status, 1) << session.errors();
        ASSERT_TRUE(pulled.mounted()) << "the stick's image would not mount";
        EXPECT_EQ(namesLeftBehind(stick.path()), std::vector<std::string>{});
        EXPECT_EQ(namesLeftBehind(pulled.path()), std::vector<std::string>{});
        EXPECT_TRUE(box.exists("SRC/A.BIN"));
    }
}

// A DELETE's files are gone from a stick pulled at the closing screen, and
// so is the hold of their space: a FUSE daemon that keeps its freed chains
// past the directory's sync is made to write them before the device's flush.
TEST(PulledStickAfterADelete, TheDeletedFilesSpaceIsFreeOnTheStick) {
    int made = 0;
    for (const StickKind kind : {StickKind::fat16, StickKind::fat32, StickKind::exfat, StickKind::ntfs}) {
        SCOPED_TRACE(recipeOf(kind).name);
        Sandbox box;
        Stick stick(box, kind);
        if (!stick.problem().empty()) continue;
        ++made;
        fs::create_directories(stick / "SRC");
        for (int k = 1; k <= 3; ++k)
            std::ofstream(stick / "SRC" / ("F" + std::to_string(k) + ".DAT"), std::ios::binary)
                << randomBytes(static_cast<std::size_t>(k) * 3 * 1048576 + 17, k);
        stick.settle();
        PtySession session({.arguments = {box.dos(fs::relative(stick / "SRC", box.path()).string()) + "\\*.*", "/d"},
                            .workingDirectory = box.path().string()});
        markAllSortedAndRun(session, true);
        const auto status = session.waitForExit(std::chrono::seconds(90));
        const PulledStick pulled(box, stick);
        ASSERT_TRUE(status.has_value()) << session.screenText();
        EXPECT_EQ(*status, 0) << session.errors();
        ASSERT_TRUE(pulled.mounted()) << "the stick's image would not mount";
        EXPECT_TRUE(pulled.checkerClean()) << pulled.checkerSays();
        for (int k = 1; k <= 3; ++k) EXPECT_FALSE(fs::exists(pulled / ("SRC/F" + std::to_string(k) + ".DAT"))) << k;
        EXPECT_EQ(namesLeftBehind(pulled.path()), std::vector<std::string>{});
    }
    if (made == 0) GTEST_SKIP() << "no FUSE stick could be made here";
}

std::vector<StickCase> stickCases() {
    std::vector<StickCase> cases;
    for (const StickKind kind : {StickKind::ext4, StickKind::exfat, StickKind::fat32, StickKind::ntfs})
        for (const StickAction action : {StickAction::copy, StickAction::copyOverOld, StickAction::moveIn})
            cases.push_back({kind, action});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(PulledStick, PulledStickE2e, testing::ValuesIn(stickCases()),
                         [](const testing::TestParamInfo<StickCase>& info) {
                             return caseName(std::string(recipeOf(info.param.kind).name) + " " +
                                             actionName(info.param.action));
                         });

}  // namespace
}  // namespace tallix::e2e::fixtures
