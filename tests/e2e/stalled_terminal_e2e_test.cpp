// A terminal that stops reading (a stalled connection) or goes away in the
// middle of a run, and the signals that end a run: the run is never held by
// the terminal, ends within its timeout, gives the terminal back and names on
// standard error what may not be on its device yet.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace tallix::e2e::fixtures {
namespace {

constexpr std::int64_t part = 8 << 20;  // what the copy moves between two looks for a key

// The most any file that process `pid` holds open in `directory` without a
// name of its own there holds: the copies already done stay open (under an
// unnamed file's descriptor) until they are written out.
std::int64_t largestOpenTarget(pid_t pid, const fs::path& directory) {
    std::int64_t largest = 0;
    for (const fs::path& target : targetsBeingWritten(pid, directory)) {
        struct stat status {};
        if (::stat(target.c_str(), &status) == 0) largest = std::max<std::int64_t>(largest, status.st_size);
    }
    return largest;
}

// SRC holds A.TXT, B.TXT and BIG.BIN (five parts); each part of a copy takes
// a fifth of a second, and no wait for the device ends (so that the two
// small copies stay not known to be on their device, whoever waits for it).
// Standard error's lines, in order of text: the copies not yet on their
// device are named in no particular order.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    std::sort(all.begin(), all.end());
    return all;
}

class SlowRun {
public:
    SlowRun() {
        box_.write("SRC/A.TXT", "the first file");
        box_.write("SRC/B.TXT", "the second file");
        std::string content;
        for (int i = 0; content.size() < 5 * part; ++i) content += std::to_string(i) + ",";
        box_.write("SRC/BIG.BIN", content);
        box_.directory("DST");
        source_ = treeState(box_ / "SRC");
    }

    Launch launch(const Tracer& tracer, bool ignoreHangUp = false) const {
        return {.arguments = {"SRC\\*.*", "DST", "/c"},
                .workingDirectory = box_.path().string(),
                .environment = tracedEnvironment(),
                .ignoreHangUp = ignoreHangUp,
                .runner = tracedWith(tracer, {},
                                     {"copy_file_range:delay_exit=200ms", "fdatasync,fsync,syncfs:delay_enter=20s"})};
    }

    // Runs the copy in the order of names until BIG.BIN's target holds at
    // least `bytes`; TALLIX's process id (under the tracer).
    pid_t startUntilTheBigFileHolds(PtySession& session, std::int64_t bytes) const {
        markAllSortedAndRun(session, false);
        const auto tallix = childOf(session.pid());
        EXPECT_TRUE(tallix.has_value());
        if (!tallix) return -1;
        EXPECT_TRUE(holds(session, *tallix, bytes)) << session.screenText();
        return *tallix;
    }

    // Whether BIG.BIN's target comes to hold at least `bytes`.
    bool holds(PtySession& session, pid_t tallix, std::int64_t bytes) const {
        return session.waitUntil(
            [&] { return largestOpenTarget(tallix, box_ / "DST") >= bytes; },
            std::chrono::seconds(20));
    }

    // What standard error says after `cause` (the run stopped in BIG.BIN).
    std::string errors(const std::string& cause) const {
        std::string lines = "tallix: " + cause + " after 2 of 3 files\n";
        for (const char* name : {"A.TXT", "B.TXT"})
            lines += "tallix: " + (box_ / "DST" / name).string() +
                     " may not be on its device yet: the run was stopped while it was written out\n";
        return lines;
    }

    // The small copies whole and in place, the sources as they were.
    void expectTheSmallCopiesAndTheSources(bool bigLeft) const {
        EXPECT_EQ(box_.read("DST/A.TXT"), "the first file");
        EXPECT_EQ(box_.read("DST/B.TXT"), "the second file");
        EXPECT_EQ(box_.exists("DST/BIG.BIN"), bigLeft);
        const auto entries = std::distance(fs::directory_iterator(box_ / "DST"), fs::directory_iterator());
        EXPECT_EQ(entries, bigLeft ? 3 : 2);
        expectUnchangedExcept(source_, treeState(box_ / "SRC"));
    }

private:
    Sandbox box_;
    TreeState source_;
};

// TERM, INT, HUP and QUIT in the middle of a copy, with the terminal reading
// and with a terminal that stopped reading (its queue full): the run goes on
// meanwhile, the signal ends it within its timeout with the signal's status,
// the terminal is given back, and standard error says where the run stopped
// and names each copy that may not be on its device; no part of the file
// being copied is left.
class EndingSignalE2e : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(StalledTerminalE2e, EndingSignalE2e, testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string("SIG") + sigabbrev_np(info.param); });

TEST_P(EndingSignalE2e, EndsTheRunAndNamesWhatMayNotBeOnTheDevice) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    const int signal = GetParam();
    for (const bool stalled : {false, true}) {
        SCOPED_TRACE(stalled ? "the terminal does not read" : "the terminal reads");
        SlowRun run;
        PtySession session(run.launch(tracer));
        const pid_t tallix = run.startUntilTheBigFileHolds(session, part);
        ASSERT_GT(tallix, 0);
        if (stalled) {
            session.stopReading();
            // The run goes on while no screen reaches the terminal.
            EXPECT_TRUE(run.holds(session, tallix, 3 * part));
        }
        ::kill(tallix, signal);
        EXPECT_EQ(session.waitForExit(), 128 + signal) << session.errors();
        session.readAgain();
        session.waitForExit();
        expectTerminalRestored(session);
        EXPECT_EQ(lines(session.errors()), lines(run.errors(std::string("stopped by SIG") + sigabbrev_np(signal))));
        EXPECT_EQ(session.output(), "");
        run.expectTheSmallCopiesAndTheSources(false);
    }
}

// The terminal closed in the middle of a copy, with SIGHUP ignored: the run
// stops as a key stops it, with the terminal's reason, and says where, what
// it left of the file being copied and what may not be on its device.
TEST(StalledTerminalE2e, AClosedTerminalStopsTheRunAsAKeyDoesAndSaysSo) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    SlowRun run;
    PtySession session(run.launch(tracer, true));
    ASSERT_GT(run.startUntilTheBigFileHolds(session, part), 0);
    session.hangUp();
    EXPECT_EQ(session.waitForExit(), 1);
    // Besides the usual lines, one says what is left of the file being
    // copied: how much depends on the moment.
    std::vector<std::string> errors = lines(session.errors());
    const auto partLeft = std::find_if(errors.begin(), errors.end(), [](const std::string& line) {
        return line.find("/DST/BIG.BIN holds the first ") != std::string::npos;
    });
    ASSERT_NE(partLeft, errors.end()) << session.errors();
    errors.erase(partLeft);
    EXPECT_EQ(errors, lines(run.errors("the terminal went away; the run was stopped")));
    EXPECT_TRUE(session.errors().starts_with("tallix: the terminal went away; the run was stopped after 2 of 3 files\n"))
        << session.errors();
    run.expectTheSmallCopiesAndTheSources(true);
}

// A terminal that stops reading for a while holds nothing up: the run goes
// on, and once the terminal reads again it shows the screen as it stands,
// then the run's usual end.
TEST(StalledTerminalE2e, ATerminalThatReadsAgainGetsTheScreenAsItStands) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    Sandbox box;
    std::string content;
    for (int i = 0; content.size() < 5 * part; ++i) content += std::to_string(i) + ",";
    box.write("SRC/BIG.BIN", content);
    box.directory("DST");
    PtySession session({.arguments = {"SRC\\*.*", "DST", "/c"},
                        .workingDirectory = box.path().string(),
                        .environment = tracedEnvironment(),
                        .runner = tracedWith(tracer, {}, {"copy_file_range:delay_exit=300ms"})});
    markAllAndRun(session, false);
    const auto tallix = childOf(session.pid());
    ASSERT_TRUE(tallix.has_value());
    const auto holds = [&](std::int64_t bytes) {
        return session.waitUntil(
            [&] { return largestOpenTarget(*tallix, box / "DST") >= bytes; },
            std::chrono::seconds(20));
    };
    ASSERT_TRUE(holds(part)) << session.screenText();
    session.stopReading();
    EXPECT_TRUE(holds(3 * part));
    session.readAgain();
    // The working screen, whole: its banner, its hint and the file worked on.
    EXPECT_TRUE(session.waitUntil([&] {
        return session.rowText(0).starts_with("TALLIX") &&
               session.rowText(24).starts_with("You may stop action at any time by pressing any key!") &&
               session.rowText(15).find("BIG.BIN") != std::string::npos;
    })) << session.screenText();
    EXPECT_EQ(session.waitForExit(std::chrono::seconds(30)), 0) << session.errors();
    EXPECT_EQ(session.errors(), "");
    EXPECT_NE(session.output().find("Thanks for using TALLIX!"), std::string::npos) << session.output();
    EXPECT_TRUE(box.read("DST/BIG.BIN") == content);
    expectTerminalRestored(session);
}

}  // namespace
}  // namespace tallix::e2e::fixtures
