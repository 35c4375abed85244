// The real binary on a copy that takes seconds: the progress line under the
// names grows to 100% and is gone for the closing screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <optional>
#include <regex>
#include <set>

#include "e2e_support.h"

namespace tallix::e2e::fixtures {
namespace {

TEST(ProgressE2e, ASlowedCopyShowsTheLineRisingToFullAndTheClosingScreenFollows) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    constexpr std::size_t part = 8u << 20;  // what one step of the copy moves
    Sandbox box;
    std::string content(8 * part, '\0');
    std::mt19937 generator(16);
    for (char& c : content) c = static_cast<char>(generator());
    box.write("SRC/BIG.BIN", content);
    box.directory("DST");
    // Each part takes 300 ms more: nearly three seconds in all; the source's
    // close after the last part holds 100% on the screen long enough to read.
    PtySession session({.arguments = {"SRC\\*.*", "DST", "/c"},
                        .workingDirectory = box.path().string(),
                        .environment = tracedEnvironment(),
                        .runner = tracedWith(tracer, {(box / "SRC/BIG.BIN").string()},
                                             {"copy_file_range:delay_exit=300ms", "close:delay_enter=700ms"})});
    ASSERT_TRUE(session.waitForText(titleHint, std::chrono::seconds(20))) << session.screenText();
    session.send("x");
    ASSERT_TRUE(session.waitForText(listHint)) << session.screenText();
    session.send("*");
    session.send(enter);

    // Every row 21 shown whole (a read can end in the middle of an update),
    // and the bytes that changed it after the first.
    const std::regex whole("File 1 of 1 {8}(\xE2\x96[\x88\x91]){16} +([0-9]+)%  [0-9.]+[KM] of 64\\.0M"
                           "  [0-9.]+ MiB/s  0:[0-9]{2} left *");
    std::vector<std::string> rows;
    std::vector<std::size_t> updateBytes;
    std::size_t written = 0;
    const bool full = session.waitUntil(
        [&] {
            const std::string row = session.rowText(21);
            if (std::regex_match(row, whole) && (rows.empty() || rows.back() != row)) {
                if (!rows.empty()) updateBytes.push_back(session.bytesWritten() - written);
                rows.push_back(row);
                written = session.bytesWritten();
            }
            return !rows.empty() && rows.back() == row && row.find(" 100%") != std::string::npos;
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(full) << session.screenText();
    ASSERT_GE(rows.size(), 3u);
    std::vector<int> percents;
    for (const std::string& row : rows) {
        std::smatch match;
        std::regex_match(row, match, whole);
        percents.push_back(std::stoi(match[2]));
    }
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_GE(std::set<int>(percents.begin(), percents.end()).size(), 3u);
    // Only the cells that changed are sent: a few dozen bytes for each
    // update, one a part here, each with a new percentage.
    std::size_t bytes = 0;
    for (const std::size_t update : updateBytes) bytes += update;
    const std::size_t updates = std::set<int>(percents.begin(), percents.end()).size() - 1;
    EXPECT_LT(bytes / updates, 100u);
    std::cout << "bytes for " << updates << " updates: " << bytes << "\n";

    const auto status = session.waitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << session.screenText();
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(session.output(), std::string(28, ' ') + "Thanks for using TALLIX!\n");
    expectTerminalRestored(session);
    EXPECT_EQ(checksum(box.read("DST/BIG.BIN")), checksum(content));
}

TEST(ProgressE2e, AKeyThatStopsACopyOrMoveEndsWithStatus1AndNamesThePartialTarget) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    constexpr std::size_t part = 8u << 20;
    std::string content(4 * part + 1000, '\0');
    std::mt19937 generator(20);
    for (char& c : content) c = static_cast<char>(generator());
    for (const std::string action : {"/c", "/m"}) {
        SCOPED_TRACE(action);
        Sandbox box;
        // Across file systems a move copies: the sources on a tmpfs of their own.
        std::optional<Tmpfs> sources;
        if (action == "/m") {
            if (geteuid() != 0) GTEST_SKIP() << "a move across file systems needs a tmpfs mount, which needs root";
            box.directory("SRC");
            sources.emplace(box / "SRC");
            ASSERT_TRUE(sources->mounted()) << "tmpfs did not mount";
        }
        box.write("SRC/A.TXT", "first, handled whole");
        box.write("SRC/BIG.BIN", content);
        box.write("SRC/C.TXT", "never reached");
        box.directory("DST");
        // The kernel's copy, or between two file systems the copy through memory, slowed.
        std::vector<std::string> injections = {"copy_file_range:delay_exit=300ms", "pread64:delay_exit=60ms"};
        PtySession session({.arguments = {"SRC\\*.*", "DST", action},
                            .workingDirectory = box.path().string(),
                            .environment = tracedEnvironment(),
                            .runner = tracedWith(tracer, {(box / "SRC/BIG.BIN").string()}, injections)});
        markAllSortedAndRun(session, action == "/m");
        ASSERT_TRUE(session.waitForText("SRC\\BIG.BIN")) << session.screenText();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        session.send("x");

        const auto status = session.waitForExit(std::chrono::seconds(30));
        ASSERT_TRUE(status.has_value()) << session.screenText();
        EXPECT_EQ(*status, 1);
        EXPECT_EQ(session.output(), std::string(28, ' ') + "Thanks for using TALLIX!\n");
        expectTerminalRestored(session);
        const std::regex lines("tallix: stopped by a key after 1 of 3 files\n"
                               "tallix: " + (box / "DST/BIG.BIN").string() + " holds the first ([0-9]+) of " +
                               std::to_string(content.size()) + " bytes\n");
        std::smatch match;
        ASSERT_TRUE(std::regex_match(session.errors(), match, lines)) << session.errors();
        // The partial target holds exactly what the line says; the source stays whole.
        const std::size_t held = std::stoull(match[1]);
        EXPECT_GT(held, 0u);
        EXPECT_LT(held, content.size());
        EXPECT_EQ(checksum(box.read("DST/BIG.BIN")), checksum(content.substr(0, held)));
        EXPECT_EQ(checksum(box.read("SRC/BIG.BIN")), checksum(content));
        EXPECT_EQ(box.exists("SRC/A.TXT"), action == "/c");
        EXPECT_EQ(box.read("DST/A.TXT"), "first, handled whole");
        EXPECT_FALSE(box.exists("DST/C.TXT"));
        EXPECT_FALSE(box.exists("DST/.tallix-BIG.BIN"));
    }
}

// A window made too small in the middle of a run shows the size notice; its
// Esc stops the run as any key would, with what it left said, and ends.
TEST(ProgressE2e, EscAtTheSizeNoticeStopsTheRunFirst) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    Sandbox box;
    const std::string content = randomBytes(32u << 20, 31);
    box.write("SRC/BIG.BIN", content);
    box.write("SRC/C.TXT", "never reached");
    box.directory("DST");
    PtySession session({.arguments = {"SRC\\*.*", "DST", "/c"},
                        .workingDirectory = box.path().string(),
                        .environment = tracedEnvironment(),
                        .runner = tracedWith(tracer, {(box / "SRC/BIG.BIN").string()},
                                             {"copy_file_range:delay_exit=300ms", "pread64:delay_exit=60ms"})});
    markAllSortedAndRun(session, false);
    ASSERT_TRUE(session.waitForText("SRC\\BIG.BIN")) << session.screenText();
    session.resize(24, 80);
    ASSERT_TRUE(session.waitForText("or press Esc to leave.")) << session.screenText();
    session.send("\x1b");

    const auto status = session.waitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << session.screenText();
    EXPECT_EQ(*status, 1);
    expectTerminalRestored(session);
    const std::regex lines("tallix: the terminal is 80 x 24; TALLIX needs 80 x 25\n"
                           "tallix: stopped by a key after 0 of 2 files\n"
                           "tallix: " + (box / "DST/BIG.BIN").string() + " holds the first ([0-9]+) of " +
                           std::to_string(content.size()) + " bytes\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(session.errors(), match, lines)) << session.errors();
    EXPECT_EQ(checksum(box.read("DST/BIG.BIN")), checksum(content.substr(0, std::stoull(match[1]))));
    EXPECT_EQ(checksum(box.read("SRC/BIG.BIN")), checksum(content));
    EXPECT_FALSE(box.exists("DST/C.TXT"));
}

// Screens that follow each other faster than the eye are merged on the way
// to the terminal; the one that stays while a large file is copied is the
// file's own, even when a stream of small files came just before it.
TEST(ProgressE2e, AfterManySmallFilesTheLargeOneBeingCopiedIsTheOneOnTheScreen) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    Sandbox box;
    for (int i = 0; i < 60; ++i) box.write("SRC/F" + std::to_string(100 + i) + ".TXT", std::to_string(i));
    const std::string content = randomBytes(3 << 20);
    box.write("SRC/ZZ.BIN", content);
    box.directory("DST");
    // Sorted by name, the large file comes last; its first part waits.
    PtySession session({.arguments = {"SRC\\*.*", "DST", "/c"},
                        .workingDirectory = box.path().string(),
                        .environment = tracedEnvironment(),
                        .runner = tracedWith(tracer, {(box / "SRC/ZZ.BIN").string()},
                                             {"copy_file_range:delay_exit=4000ms:when=1"})});
    markAllSortedAndRun(session, false);
    ASSERT_TRUE(session.waitUntil([&] { return box.exists("DST/F159.TXT"); }, std::chrono::seconds(30)))
        << session.screenText();
    // Well inside the wait of the large file's first part.
    EXPECT_TRUE(session.waitForText("Working on:        SRC\\ZZ.BIN", std::chrono::milliseconds(2500)))
        << session.screenText();
    EXPECT_FALSE(box.exists("DST/ZZ.BIN"));
    const auto status = session.waitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << session.screenText();
    EXPECT_EQ(*status, 0) << session.errors();
    EXPECT_EQ(checksum(box.read("DST/ZZ.BIN")), checksum(content));
    EXPECT_EQ(box.read("DST/F159.TXT"), "59");
}

}  // namespace
}  // namespace tallix::e2e::fixtures
