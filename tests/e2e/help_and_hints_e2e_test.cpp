// What a new user meets first on the real binary: --help and --version with
// or without a terminal, and the hints for a command line gone wrong.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_support.h"
#include "pty_harness.h"

namespace tallix::e2e {
namespace {

// A status of -1 stands for no normal exit: it stays when a pipe or the spawn fails or a signal
// ends the program, and it matches neither the 0 nor the 1 the tests expect.
struct Finished {
    int status = -1;
    std::string output;
    std::string errors;
};

// Takes over the descriptor and closes it. The end comes only when every write end of the pipe is
// closed, so the caller must first close its own; a read error also ends the loop, and what came
// before it is returned.
std::string readAll(int descriptor) {
    std::string text;
    char bytes[4096];
    for (ssize_t got; (got = ::read(descriptor, bytes, sizeof bytes)) > 0;) text.append(bytes, static_cast<std::size_t>(got));
    ::close(descriptor);
    return text;
}

// The binary in a session of its own, so without a controlling terminal,
// standard output and error into pipes.
Finished runWithoutTerminal(std::vector<std::string> words) {
    int outputPipe[2];
    int errorPipe[2];
    if (::pipe(outputPipe) != 0 || ::pipe(errorPipe) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outputPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // posix_spawn searches no PATH, so the binary's path serves both as the file to run and as
    // argv[0].
    words.insert(words.begin(), TALLIX_BINARY);
    std::vector<char*> argv;
    // The pointers lead into the strings of `words`, which must not change or grow from here until
    // the spawn.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // A failure comes back as an error number, and `pid` then means nothing; hence the test of
    // `spawned` before waitpid.
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(outputPipe[1]);
    ::close(errorPipe[1]);
    Finished finished;
    // Both pipes are read before the wait, since a child with more output than a pipe holds would
    // block in its write and never exit. After a failed spawn no write end is left open, so both
    // texts come back empty.
    finished.output = readAll(outputPipe[0]);
    finished.errors = readAll(errorPipe[0]);
    int status = 0;
    if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) finished.status = WEXITSTATUS(status);
    return finished;
}

// Lines of plain text for an 80-column terminal: no control byte but the
// line feed, none wider than 80 characters, the last one ended.
void expectPlainLines(const std::string& text) {
    // The assertion leaves this helper on an empty text, for which back() would be undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::size_t width = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            width = 0;
            continue;
        }
        // The byte is compared unsigned: where char is signed, 0xC2 would be -62 and pass for a
        // control byte.
        EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "control byte " << int(byte);
        // UTF-8 continuation bytes (10xxxxxx) add no width: « is C2 AB, of which C2 counts and AB
        // does not, so it makes one column.
        if ((byte & 0xC0) != 0x80) ++width;
        EXPECT_LE(width, 80u);
    }
}

TEST(HelpAndHintsE2e, HelpAndVersionAnswerOnStandardOutputWithoutATerminal) {
    const Finished help = runWithoutTerminal({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.errors, "");
    EXPECT_TRUE(help.output.starts_with("Usage: tallix [source] [target] [/action]\n")) << help.output;
    for (const char* part : {"/C", "/M", "/D", "/P", "/E", "file list", "C:/tmp/src", "TALLIX_DRIVE_X",
                             "TALLIX_PRINTER", "NO_COLOR", "ESCDELAY", "Exit status", "99"})
        EXPECT_NE(help.output.find(part), std::string::npos) << part;
    expectPlainLines(help.output);

    const Finished version = runWithoutTerminal({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.errors, "");
    EXPECT_TRUE(version.output.starts_with("tallix 1.00\nTALLIX  -  the group file utility  -  (c) 2026 the TALLIX team\n"))
        << version.output;
    expectPlainLines(version.output);

    // The short forms answer the same; any other command line, a short form
    // among other words or in another case included, still needs the terminal.
    const struct {
        std::vector<std::string> words;
        // Points into `help` or `version` above, so a short form must give the long form's text
        // byte for byte.
        const std::string* sameAs;  // none: a run, which needs the terminal
    } cases[] = {
        {{"-h"}, &help.output},    {{"-V"}, &version.output}, {{"--help", "B:"}, nullptr},
        {{"-h", "B:"}, nullptr},   {{"-v"}, nullptr},         {{"-H"}, nullptr},
    };
    for (const auto& c : cases) {
        // The word count tells the two -h cases apart: "-h of 1" answers, "-h of 2" is a run.
        SCOPED_TRACE(c.words.front() + " of " + std::to_string(c.words.size()));
        const Finished run = runWithoutTerminal(c.words);
        if (c.sameAs) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.errors, "");
            EXPECT_EQ(run.output, *c.sameAs);
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.output, "");
            EXPECT_TRUE(run.errors.starts_with("tallix: no controlling terminal")) << run.errors;
        }
    }
}

TEST(HelpAndHintsE2e, OnATerminalHelpDrawsNothingAndLeavesTheTerminalAsItWas) {
    PtySession session({.arguments = {"--help"}});
    EXPECT_EQ(session.waitForExit(), 0);
    // The help text arrives through output() while the terminal itself receives not one byte.
    EXPECT_EQ(session.bytesWritten(), 0u) << session.terminalBytes();
    EXPECT_TRUE(session.output().starts_with("Usage: tallix")) << session.output();
    // Canonical mode still set means that the terminal was left reading by lines.
    EXPECT_TRUE(session.terminalModes().c_lflag & ICANON);

    // As one word among others, --help is a source specifier like any word.
    PtySession words({.arguments = {"--help", "a", "b", "c"}});
    // Four words are one more than the usage line's source, target and action; the run stops at a
    // key prompt instead of printing the help, and ends with status 1.
    EXPECT_TRUE(words.waitForText("Press any key to continue...")) << words.screenText();
    words.send("x");
    EXPECT_EQ(words.waitForExit(), 1);
}

TEST(HelpAndHintsE2e, AHostPathReadAsAnOptionEndsWithAHintOnStandardError) {
    PtySession session({.arguments = {"/tmp/src/*.txt"}});
    ASSERT_TRUE(session.waitForText("Press any key to continue...")) << session.screenText();
    session.send("x");
    EXPECT_EQ(session.waitForExit(), 1);
    // Only the letter after the slash is named, in upper case: /tmp gives T.
    EXPECT_TRUE(session.output().ends_with("\n\n\nT is an invalid option!\n")) << session.output();
    EXPECT_EQ(session.errors(),
              "tallix: /tmp/src/*.txt was read as the option /T; write a host path as C:/tmp/src/*.txt\n");
}

TEST(HelpAndHintsE2e, AWildcardTheShellExpandedEndsWithTheQuotedCommand) {
    fixtures::Sandbox box;
    // The file under moved makes that directory exist, and each file holds its own name, so a
    // mix-up would show.
    for (const char* name : {"src/a.txt", "src/b.txt", "src/c.txt", "moved/keep"}) box.write(name, name);
    const fixtures::TreeState before = fixtures::treeState(box.path());
    // The specifier unquoted, as a user types it at the shell.
    PtySession session({.workingDirectory = box.path().string(),
                        .runner = {"/bin/sh", "-c", "exec \"$0\" src/*.txt moved /M"}});
    ASSERT_TRUE(session.waitForText("Press any key to continue...")) << session.screenText();
    session.send("x");
    EXPECT_EQ(session.waitForExit(), 1);
    EXPECT_NE(session.output().find("Usage:   tallix"), std::string::npos) << session.output();
    // The pattern must be given back although the program received only the expanded names.
    EXPECT_EQ(session.errors(), "tallix: the shell expanded the wildcard; quote the source: tallix 'src/*.txt' moved /M\n");
    fixtures::expectTerminalRestored(session);
    EXPECT_EQ(fixtures::treeState(box.path()), before);
}

TEST(HelpAndHintsE2e, AnOptionLikeSourceEndsWithAHintBehindNoMatchingFiles) {
    fixtures::Sandbox box;
    // With a file present, the missing match is due to the specifier and not to an empty
    // directory.
    box.write("A.TXT", "a");
    PtySession session({.arguments = {"--bogus", "/d"}, .workingDirectory = box.path().string()});
    ASSERT_TRUE(session.waitForText(fixtures::titleHint)) << session.screenText();
    session.send("x");
    EXPECT_EQ(session.waitForExit(), 1);
    EXPECT_TRUE(session.output().ends_with("No matching files were found!\n")) << session.output();
    EXPECT_EQ(session.errors(), "tallix: --bogus was read as a file specifier; see tallix --help\n");
    fixtures::expectTerminalRestored(session);
    EXPECT_EQ(box.read("A.TXT"), "a");
}

// Two names fill the command line's two places: the run meets a target
// that is a file, and standard error says what went wrong with the words.
TEST(HelpAndHintsE2e, AWildcardExpandedIntoTwoNamesEndsWithTheQuotedCommand) {
    fixtures::Sandbox box;
    box.write("a.txt", "a");
    box.write("b.txt", "b");
    const fixtures::TreeState before = fixtures::treeState(box.path());
    PtySession session({.workingDirectory = box.path().string(),
                        .runner = {"/bin/sh", "-c", "exec \"$0\" *.txt /C"}});
    fixtures::markAllAndRun(session, false);
    EXPECT_EQ(session.waitForExit(), 1) << session.screenText();
    EXPECT_EQ(session.errors(), "tallix: the shell expanded the wildcard; quote the source: tallix '*.txt' /C\n"
                                "tallix: " + (box / "b.txt/a.txt").string() + ": Not a directory\n");
    fixtures::expectTerminalRestored(session);
    EXPECT_EQ(fixtures::treeState(box.path()), before);
}

}  // namespace
}  // namespace tallix::e2e
