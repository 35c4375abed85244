// The real binary on a real pseudo-terminal: what start-up draws, how its
// keys arrive and how it gives the terminal back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "pty_harness.h"

namespace tallix::e2e {
namespace {

// As a terminal sends it, F1 is three bytes, the first of them the byte a lone Esc sends. A reader
// of keys can tell the two apart only by waiting for what follows, which
// ALoneEscWaitsForTheUsersEscDelay uses by sending the bytes in two pieces.
constexpr const char* f1 = "\x1bOP";
constexpr const char* escape = "\x1b";
constexpr int brightWhite = 15;
constexpr int lightGrey = 7;
constexpr int black = 0;

using fixtures::expectTerminalRestored;
using fixtures::waitForTitle;

TEST(StartupE2e, TitleScreenGlyphsAttributesAndPositions) {
    PtySession session;
    ASSERT_TRUE(waitForTitle(session)) << session.screenText();
    EXPECT_TRUE(session.alternateScreen());

    // Rows and columns count from zero, so {24, 79} is the last cell of an 80 x 25 screen. The
    // list picks corners and joints, where a line drawn one cell off shows: {24, 38} is where the
    // upright at column 38 meets the bottom edge.
    const struct {
        int row, column;
        const char* glyph;
    } glyphs[] = {
        {0, 0, "╔"}, {0, 1, "═"}, {0, 78, "═"}, {0, 79, "╗"}, {1, 0, "║"}, {1, 79, "║"},
        {5, 0, "╠"}, {5, 40, "═"}, {5, 79, "╣"}, {18, 38, "╔"}, {18, 79, "╣"}, {19, 38, "║"},
        {24, 0, "╚"}, {24, 38, "╩"}, {24, 79, "╝"},
    };
    for (const auto& g : glyphs) EXPECT_EQ(session.cell(g.row, g.column).text, g.glyph) << g.row << "," << g.column;

    EXPECT_EQ(session.rowText(1),
              "║   T A L L I X                                 version 1.00                   ║");
    EXPECT_EQ(session.rowText(3),
              "║   Swap your disks as needed, then press any key to continue with TALLIX!     ║");
    EXPECT_EQ(session.rowText(19),
              "║            E N J O Y !              ║ TALLIX, the group file utility         ║");
    EXPECT_EQ(session.rowText(22),
              "║   Press F1 for CATALOG information. ║ Reports and wishes are welcome through ║");

    // 0x0F is bright white on black, 0x07 light grey on black, no other effect.
    for (int column = 4; column < 15; ++column) {
        // Column 0 is the frame and 1 to 3 are blank, so the eleven cells of "T A L L I X" are
        // columns 4 to 14, the blanks between the letters included. Cells are asked for by column
        // because a frame glyph takes several bytes in the row's text.
        const ScreenCell bright = session.cell(1, column);
        EXPECT_EQ(bright.foreground, brightWhite) << column;
        EXPECT_EQ(bright.background, black) << column;
        EXPECT_FALSE(bright.reverse || bright.blink) << column;
    }
    // The first pair names its type so that the list's type can be deduced; the others convert to
    // it. {1, 3} and {1, 15} are the cells on either side of the bright name, and catch an
    // attribute that begins too early or runs on too long.
    for (const auto& [row, column] : {std::pair{0, 0}, {1, 3}, {1, 15}, {1, 48}, {7, 4}, {19, 12}, {24, 79}}) {
        const ScreenCell normal = session.cell(row, column);
        EXPECT_EQ(normal.foreground, lightGrey) << row << "," << column;
        EXPECT_EQ(normal.background, black) << row << "," << column;
        EXPECT_FALSE(normal.bold || normal.reverse || normal.blink) << row << "," << column;
    }
}

TEST(StartupE2e, F1ShowsTheCatalogueAndAKeyGoesOn) {
    PtySession session;
    ASSERT_TRUE(waitForTitle(session)) << session.screenText();
    session.send(f1);
    ASSERT_TRUE(session.waitForText("Press any key to return...")) << session.screenText();
    EXPECT_TRUE(session.rowText(1).starts_with("║   T A L L I X   CATALOG")) << session.rowText(1);
    // The catalogue's heading repeats the name in columns 4 to 14; after three blanks, column 18
    // is the C of CATALOG, so the bright run is checked beyond the name itself.
    EXPECT_EQ(session.cell(1, 18).foreground, brightWhite);
    session.send("x");
    // The screen is redrawn some time after the key is sent, so the test waits for the prompt to
    // disappear instead of looking once.
    EXPECT_TRUE(session.waitUntil([&] { return session.screenText().find("Press any key to return...") == std::string::npos; }))
        << session.screenText();
}

TEST(StartupE2e, EscOnTheTitleRestoresTheTerminalAndLeavesTheClosingLine) {
    PtySession session;
    ASSERT_TRUE(waitForTitle(session)) << session.screenText();
    session.send(escape);
    EXPECT_EQ(session.waitForExit(), 0);
    // The closing line is 24 characters long, and 28 blanks centre it in 80 columns: (80 - 24) /
    // 2. It is compared as a whole, so anything else left on standard output fails the test.
    EXPECT_EQ(session.output(), std::string(28, ' ') + "Thanks for using TALLIX!\n");
    EXPECT_EQ(session.errors(), "");
    expectTerminalRestored(session);
}

// bash takes the program as $0 and its arguments as "$@", pipes its output into a command that
// ends at once, and exits with the status of the pipeline's first command, not with that of
// `true`.
TEST(StartupE2e, AStandardOutputWithoutReaderKeepsTheExitStatus) {
    // Standard output is a pipe whose reader is gone before the transcript.
    PtySession session({.arguments = {"?"},
                        .runner = {"/bin/bash", "-c", "\"$0\" \"$@\" | true; exit ${PIPESTATUS[0]}"}});
    ASSERT_TRUE(session.waitForText("Press any key to continue...")) << session.screenText();
    session.send("x");
    // The usage screen ends with 1, as in the next test. A program killed by SIGPIPE while writing
    // its transcript would give 128 + 13 = 141 here.
    EXPECT_EQ(session.waitForExit(), 1);
    expectTerminalRestored(session);
}

TEST(StartupE2e, QuestionMarkShowsTheUsageAndLeavesItOnStandardOutput) {
    PtySession session({.arguments = {"?"}});
    ASSERT_TRUE(session.waitForText("Press any key to continue...")) << session.screenText();
    // The expected text is 64 characters of plain ASCII, so cutting the row at 64 bytes drops just
    // what follows it.
    EXPECT_EQ(session.rowText(6).substr(0, 64), "    Usage:   tallix [input filespec] [output filespec] [/action]");
    // The usage screen shows the cursor right of its status message.
    EXPECT_TRUE(session.waitUntil([&] {
        // The text and the cursor's place may arrive apart, so the cursor is polled even though
        // the prompt has already been seen.
        const CursorState cursor = session.cursor();
        return cursor.visible && cursor.row == 24 && cursor.column == 30;
    }));
    session.send("x");
    EXPECT_EQ(session.waitForExit(), 1);
    const std::string& out = session.output();
    EXPECT_TRUE(out.starts_with("    TALLIX  -  the group file utility  -  (c) 2026 the TALLIX team\n\n")) << out;
    EXPECT_NE(out.find("\n    Usage:   tallix [input filespec] [output filespec] [/action]\n"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("\n    copy those files into the b:\\backup directory.\n")) << out;
    expectTerminalRestored(session);
}

TEST(StartupE2e, InvalidOptionEndsWithItsMessageAfterAKey) {
    PtySession session({.arguments = {"/q"}});
    ASSERT_TRUE(session.waitForText("Press any key to continue..."));
    session.send("\r");
    EXPECT_EQ(session.waitForExit(), 1);
    // The option was typed as a small q and is named as a capital. Only the end of the output is
    // compared, so what comes before the message may change freely.
    EXPECT_TRUE(session.output().ends_with("\n\n\nQ is an invalid option!\n")) << session.output();
    expectTerminalRestored(session);
}

TEST(StartupE2e, TooSmallATerminalSaysSoUntilItIsResized) {
    PtySession session({.rows = 24});
    ASSERT_TRUE(session.waitForText("TALLIX needs a terminal of 80 x 25; this one is 80 x 24.")) << session.screenText();
    // The notice may reach the terminal in more than one piece.
    ASSERT_TRUE(session.waitForText("Make the window at least")) << session.screenText();
    EXPECT_TRUE(session.rowText(1).starts_with("Make the window at least 80 x 25, or press Esc to leave."))
        << session.screenText();
    // resize takes rows first, while the notice names columns first: resize(25, 60) below is
    // answered by "60 x 25".
    session.resize(25, 80);
    ASSERT_TRUE(waitForTitle(session)) << session.screenText();
    EXPECT_EQ(session.cell(0, 0).text, "╔");
    EXPECT_TRUE(session.rowText(1).starts_with("║   T A L L I X   ")) << session.rowText(1);
    session.resize(25, 60);
    ASSERT_TRUE(session.waitForText("this one is 60 x 25.")) << session.screenText();
    session.resize(30, 100);
    ASSERT_TRUE(waitForTitle(session)) << session.screenText();
    // On a terminal of 100 columns the title keeps to the first 80, leaving 20 blanks at the
    // right. They are counted from the row's end because the frame's glyphs make byte offsets from
    // its start differ from columns.
    EXPECT_EQ(session.rowText(0).substr(session.rowText(0).size() - 20), std::string(20, ' '));
    EXPECT_EQ(session.rowText(25), std::string(100, ' '));
}

TEST(StartupE2e, KeysTypedOverTheSizeNoticeGoNowhere) {
    PtySession session({.rows = 30, .columns = 60});
    ASSERT_TRUE(session.waitForText("this one is 60 x 30.")) << session.screenText();
    // Each of them would act on the title screen it hides: go on, show the
    // catalogue; Ctrl-C is a key like the rest.
    for (const char* key : {"\r", f1, "x", "\x03"}) session.send(key);
    // waitForExit gives an empty optional while the program still runs. The test is for the
    // presence of a status, so even an exit with 0 would fail it.
    EXPECT_FALSE(session.waitForExit(milliseconds(500)));
    session.resize(25, 80);
    ASSERT_TRUE(waitForTitle(session)) << session.screenText();
    // A wait meant to run out: a key kept back under the notice and delivered late would replace
    // the title within this half second.
    EXPECT_FALSE(session.waitUntil([&] { return !session.rowText(1).starts_with("║   T A L L I X   "); },
                                   milliseconds(500)))
        << session.screenText();
    session.send(escape);
    EXPECT_EQ(session.waitForExit(), 0);
    EXPECT_EQ(session.output(), std::string(28, ' ') + "Thanks for using TALLIX!\n");
}

// A terminal that cannot be made larger is not a trap: the notice's Esc,
// and F10, end the program at once.
TEST(StartupE2e, EscOrF10AtTheSizeNoticeEndsTheProgram) {
    for (const char* key : {escape, "\x1b[21~"}) {
        // The pointer skips the ESC byte, which would garble the trace: F10 shows as "[21~" and
        // Esc as an empty text.
        SCOPED_TRACE(key + 1);
        PtySession session({.rows = 24});
        ASSERT_TRUE(session.waitForText("or press Esc to leave.")) << session.screenText();
        // An ordinary key comes first and must not end the program: that would also give a status,
        // but the notice offers only Esc as a way out.
        session.send("x");
        session.send(key);
        EXPECT_EQ(session.waitForExit(), 1) << session.screenText();
        EXPECT_EQ(session.errors(), "tallix: the terminal is 80 x 24; TALLIX needs 80 x 25\n");
        // The title screen behind the notice was never seen: no transcript.
        EXPECT_EQ(session.output(), "");
        expectTerminalRestored(session);
    }
}

TEST(StartupE2e, WithoutColoursAttributesAreMonochrome) {
    {
        // Set but empty, NO_COLOR asks for nothing.
        PtySession session({.environment = {{"NO_COLOR", ""}}});
        ASSERT_TRUE(waitForTitle(session)) << session.screenText();
        // -1 is what the cells give below when no colour is set; any other value shows that
        // colours are still in use.
        EXPECT_NE(session.cell(7, 4).foreground, -1);
    }
    PtySession session({.environment = {{"NO_COLOR", "1"}}});
    ASSERT_TRUE(waitForTitle(session)) << session.screenText();
    const ScreenCell bright = session.cell(1, 4);
    // Cell (1, 4) is bright white in the coloured title. Without colours bold alone sets it apart
    // from the normal cell at (7, 4).
    EXPECT_TRUE(bright.bold);
    EXPECT_EQ(bright.foreground, -1);
    const ScreenCell normal = session.cell(7, 4);
    EXPECT_FALSE(normal.bold || normal.reverse || normal.blink);
    EXPECT_EQ(normal.foreground, -1);
    EXPECT_EQ(normal.background, -1);
}

TEST(StartupE2e, TermAndHangUpSignalsGiveTheTerminalBack) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        PtySession session;
        ASSERT_TRUE(waitForTitle(session)) << session.screenText();
        ::kill(session.pid(), signal);
        // A signal's end is told by 128 plus its number: 143 for SIGTERM, 129 for SIGHUP.
        EXPECT_EQ(session.waitForExit(), 128 + signal);
        expectTerminalRestored(session);
    }
}

// vt100's clear and attribute reset carry padding ("$<50>"): what reaches
// the terminal is what the padding stands for, never the text of it, at the
// program's end and at a signal's alike.
TEST(StartupE2e, TerminfoPaddingNeverReachesTheTerminalAsText) {
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "Esc");
        PtySession session({.term = "vt100"});
        // vt100 cannot hide the cursor: the title's last row is the sign.
        ASSERT_TRUE(session.waitUntil([&] { return session.rowText(24).starts_with("╚═"); })) << session.screenText();
        if (bySignal) ::kill(session.pid(), SIGTERM);
        else session.send(escape);
        EXPECT_EQ(session.waitForExit(), bySignal ? 128 + SIGTERM : 0);
        // The raw bytes are searched, not the screen, where later output could have erased the
        // padding's text.
        EXPECT_EQ(session.terminalBytes().find("$<"), std::string::npos) << session.terminalBytes();
        expectTerminalRestored(session);
    }
}

TEST(StartupE2e, ATerminalTypeCursesCannotDriveEndsAtOnce) {
    // The first type has no terminfo entry; the second has one, but without the cursor movement a
    // full screen needs.
    for (const char* type : {"no-such-terminal", "dumb"}) {
        SCOPED_TRACE(type);
        PtySession session({.term = type});
        EXPECT_EQ(session.waitForExit(), 1);
        EXPECT_NE(session.errors().find(std::string("tallix: the terminal type \"") + type + "\""), std::string::npos)
            << session.errors();
        EXPECT_EQ(session.output(), "");
        // ICANON still set means that the terminal was left taking whole lines, as a shell
        // expects.
        const termios modes = session.terminalModes();
        EXPECT_TRUE(modes.c_lflag & ICANON);
    }
}

TEST(StartupE2e, ALoneEscWaitsForTheUsersEscDelay) {
    PtySession session({.environment = {{"ESCDELAY", "10000"}}});
    ASSERT_TRUE(waitForTitle(session)) << session.screenText();
    session.send(escape);
    // Within the delay an ESC may still begin a sequence: the rest of F1.
    EXPECT_FALSE(session.waitForExit(milliseconds(500)));
    // ESCDELAY is in milliseconds, so there are ten seconds for these two bytes to complete F1.
    // Had the Esc been taken alone, the program would have ended from the title.
    session.send("OP");
    EXPECT_TRUE(session.waitForText("Press any key to return...")) << session.screenText();
}

TEST(StartupE2e, AClosedTerminalEndsTheProgramEvenWithHangUpIgnored) {
    PtySession session({.ignoreHangUp = true});
    ASSERT_TRUE(waitForTitle(session)) << session.screenText();
    session.hangUp();
    // With SIGHUP ignored the signal cannot end the program, so the status is its own 1 and not
    // 129: it has to notice the lost terminal itself.
    EXPECT_EQ(session.waitForExit(), 1);
    EXPECT_EQ(session.errors(), "tallix: the terminal went away\n");
}

// A current directory the program cannot read or spell ends it before the
// title, never standing in for another directory.
TEST(StartupE2e, ACurrentDirectoryThatCannotBeUsedEndsBeforeTheTitle) {
    namespace fs = std::filesystem;
    // mkdtemp writes the name it chose over the X's, so the string must be modifiable, and is read
    // as a path only after the call.
    std::string pattern = (fs::temp_directory_path() / "tallix-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path box = pattern;
    fs::create_directory(box / "gone");
    fs::create_directory(box / "x\\y");
    // The first case's shell removes the directory it stands in, then becomes the program through
    // exec, which inherits the deleted directory. The extra "sh" fills $0, so that "$@" begins
    // with the program. The second case needs no runner.
    const struct {
        const char* what;
        fs::path directory;
        std::vector<std::string> runner;
        std::string reason;
    } cases[] = {
        {"deleted", box / "gone", {"/bin/sh", "-c", "rmdir \"$PWD\" && exec \"$@\"", "sh"},
         "No such file or directory"},
        {"a backslash in a name", box / "x\\y", {}, "the directory name \"x\\y\" holds a backslash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PtySession session({.arguments = {"*.*", "/d"}, .workingDirectory = c.directory.string(), .runner = c.runner});
        const auto status = session.waitForExit();
        ASSERT_TRUE(status.has_value()) << session.screenText();
        EXPECT_EQ(*status, 1);
        EXPECT_EQ(session.output(), "");
        EXPECT_EQ(session.errors(), "tallix: the current directory cannot be used: " + c.reason + "\n");
        expectTerminalRestored(session);
    }
    fs::remove_all(box);
}

// The program is spawned directly here, since a PtySession would give it the very terminal it must
// lack.
TEST(StartupE2e, WithoutAControllingTerminalItEndsAtOnce) {
    int errorPipe[2];
    ASSERT_EQ(::pipe(errorPipe), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);  // a new session has no terminal
    char binary[] = TALLIX_BINARY;
    char* argv[] = {binary, nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so success is 0 and errno is not consulted.
    ASSERT_EQ(::posix_spawn(&pid, binary, &actions, &attributes, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(errorPipe[1]);
    std::string errors;
    char bytes[256];
    // read gives 0 only once no write end is open, which is why the parent closes its own first;
    // the child's go when it ends. Reading before waitpid also keeps a child with much to say from
    // blocking on a full pipe.
    for (ssize_t got; (got = ::read(errorPipe[0], bytes, sizeof bytes)) > 0;) errors.append(bytes, static_cast<std::size_t>(got));
    ::close(errorPipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(errors.starts_with("tallix: no controlling terminal")) << errors;
}

}  // namespace
}  // namespace tallix::e2e
