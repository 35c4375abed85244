// SIGTERM and SIGHUP while the file list waits and in the middle of a copy:
// the terminal comes back and no source is changed. (The title screen's case
// is StartupE2e.TermAndHangUpSignalsGiveTheTerminalBack.)
#include <gtest/gtest.h>

#include <signal.h>

#include "hardening_support.h"

namespace tallix::e2e::hardening {
namespace {

constexpr std::size_t block = 16384;

TEST(HardeningSignalsE2e, OnTheFileListTheTerminalComesBackAndNothingChanges) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        Sandbox box;
        box.write("SRC/A.TXT", "a");
        box.directory("DST");
        const TreeState before = treeState(box.path());
        PtySession session({.arguments = {"SRC\\*.*", "DST", "/m"}, .workingDirectory = box.path().string()});
        ASSERT_TRUE(session.waitForText(titleHint)) << session.screenText();
        session.send("x");
        ASSERT_TRUE(session.waitForText(listHint)) << session.screenText();
        session.send("*");
        ASSERT_TRUE(session.waitUntil([&] { return session.cell(2, 13).text == "«"; })) << session.screenText();
        ::kill(session.pid(), signal);
        EXPECT_EQ(session.waitForExit(), 128 + signal);
        expectTerminalRestored(session);
        expectUnchangedExcept(before, treeState(box.path()));
    }
}

TEST(HardeningSignalsE2e, InTheMiddleOfACopyTheTerminalComesBackAndTheSourceStays) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        Sandbox box;
        std::string content;
        for (int i = 0; content.size() < 64 * block; ++i) content += std::to_string(i) + ",";
        box.write("SRC/BIG.BIN", content);
        box.directory("DST");
        const TreeState before = treeState(box.path());
        // Each block written to the target takes a tenth of a second.
        PtySession session({.arguments = {"SRC\\*.*", "DST", "/m"},
                            .workingDirectory = box.path().string(),
                            .environment = tracedEnvironment(),
                            .runner = tracedWith(tracer, {(box / "DST/BIG.BIN").string()},
                                                 {"write:delay_exit=100ms"})});
        ASSERT_TRUE(session.waitForText(titleHint, std::chrono::seconds(20))) << session.screenText();
        session.send("x");
        ASSERT_TRUE(session.waitForText(listHint)) << session.screenText();
        session.send("*");
        session.send(enter);
        ASSERT_TRUE(session.waitForText("Are you SURE")) << session.screenText();
        session.send("y");
        // Two blocks are on the disk: the copy is under way.
        ASSERT_TRUE(session.waitUntil([&] {
            struct stat status {};
            return ::stat((box / "DST/BIG.BIN").c_str(), &status) == 0 && status.st_size >= 2 * std::int64_t{block};
        })) << session.screenText();
        const auto tallix = childOf(session.pid());
        ASSERT_TRUE(tallix.has_value());
        ::kill(*tallix, signal);
        // The tracer ends as its program did.
        EXPECT_EQ(session.waitForExit(), 128 + signal);
        expectTerminalRestored(session);
        // The copy stopped part-way, and its source was neither changed nor deleted.
        EXPECT_LT(fs::file_size(box / "DST/BIG.BIN"), content.size());
        expectUnchangedExcept(before, treeState(box.path()), {"DST"});
    }
}

}  // namespace
}  // namespace tallix::e2e::hardening
