// SIGTERM and SIGHUP while the file list waits and in the middle of a copy:
// the terminal comes back and no source is changed. (The title screen's case
// is StartupE2e.TermAndHangUpSignalsGiveTheTerminalBack.)
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include "e2e_support.h"

namespace tallix::e2e::fixtures {
namespace {

TEST(SignalsE2e, OnTheFileListTheTerminalComesBackAndNothingChanges) {
    // The crash signals, sent from outside, must not leave cores behind.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF,
                             SIGXCPU, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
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

TEST(SignalsE2e, InTheMiddleOfACopyTheTerminalComesBackAndTheSourceStays) {
    const Tracer tracer = faultTracer();
    if (tracer.program.empty()) GTEST_SKIP() << tracer.problem;
    constexpr std::size_t part = 8u << 20;  // what the copy moves between two key tests
    for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE, SIGSEGV}) {
        SCOPED_TRACE(signal);
        Sandbox box;
        std::string content;
        for (int i = 0; content.size() < 5 * part; ++i) content += std::to_string(i) + ",";
        box.write("SRC/BIG.BIN", content);
        box.directory("DST");
        const TreeState before = treeState(box.path());
        // The move copies (no rename across this pretend file system), and
        // each part of the copy takes a fifth of a second.
        PtySession session({.arguments = {"SRC\\*.*", "DST", "/m"},
                            .workingDirectory = box.path().string(),
                            .environment = tracedEnvironment(),
                            .runner = tracedWith(tracer, {(box / "SRC/BIG.BIN").string(), (box / "SRC").string()},
                                                 {"rename,renameat,renameat2:error=EXDEV",
                                                  "copy_file_range:delay_exit=200ms"})});
        ASSERT_TRUE(session.waitForText(titleHint, std::chrono::seconds(20))) << session.screenText();
        session.send("x");
        ASSERT_TRUE(session.waitForText(listHint)) << session.screenText();
        session.send("*");
        session.send(enter);
        ASSERT_TRUE(session.waitForText("Are you SURE")) << session.screenText();
        session.send("y");
        // A part is written to the new file: the copy is under way.
        const auto tallix = childOf(session.pid());
        ASSERT_TRUE(tallix.has_value());
        ASSERT_TRUE(session.waitUntil([&] {
            return sizeOfTargetBeingWritten(*tallix, box / "DST").value_or(0) >= std::int64_t{part};
        })) << session.screenText();
        ::kill(*tallix, signal);
        // The tracer ends as its program did.
        EXPECT_EQ(session.waitForExit(), 128 + signal);
        expectTerminalRestored(session);
        // The copy stopped part-way and left no name behind; its source was
        // neither changed nor deleted.
        EXPECT_TRUE(fs::is_empty(box / "DST"));
        expectUnchangedExcept(before, treeState(box.path()), {"DST"});
    }
}

}  // namespace
}  // namespace tallix::e2e::fixtures
