/*
 * Runs the print action on a simulated console and compares the bytes sent to the printer with
 * pages of 66 lines put together by small text helpers. A test builds its files, queues the keys
 * the run will read, then starts the run, which has ended by the time pages, screen and status are
 * checked. The printer is an ordinary file named by the environment variable TALLIX_PRINTER. That
 * variable belongs to the whole process, so whatever sets it has to unset it before the next test.
 */
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "actions/actions.h"
#include "tests/actions_fixture.h"

namespace tallix {
namespace {

using test::ActionScene;
using test::soundedOverAFrame;
using test::everShown;
using test::ListedFile;
using test::runProgram;

const char* const alignPrompt = "Align your printer, then press any key to begin printing...";

// The printer is a file of the scene for the life of the object.
class PrinterFile {
public:
    explicit PrinterFile(const std::filesystem::path& file) : file_(file) {
        // Must happen before the program runs. The file itself is not created here, only named.
        setenv("TALLIX_PRINTER", file.c_str(), 1);
    }
    ~PrinterFile() { unsetenv("TALLIX_PRINTER"); }
    // Reads the file afresh at each call, so it is meant for after the run. A file that was never
    // created reads as an empty string, the same as one left empty.
    std::string pages() const {
        std::ifstream in(file_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path file_;
};

std::string lines(int count, const std::string& prefix = "line ") {
    std::string text;
    for (int i = 1; i <= count; ++i) text += prefix + std::to_string(i) + "\n";
    return text;
}

std::string ends(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "\r\n";
    return text;
}

// As the printer receives them: every line end a CR LF.
std::string printed(const std::string& text) {
    std::string out;
    // Expects bare line feeds: text that already has CR LF would come out as CR CR LF, which is
    // why the CR LF case below passes "one\ntwo\n".
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// Takes five lines of the page: two blank, the heading itself, two blank. The name is padded so
// that the date starts at column 70. It may have at most 70 characters, as the unsigned
// subtraction would otherwise wrap to a huge padding length.
std::string headingFor(const std::string& name, const std::string& date) {
    return ends(2) + name + std::string(70 - name.size(), ' ') + date + ends(3);
}

struct PrintRun {
    int status;
    std::string pages;
};

// The caller queues its keys first, because the whole run happens inside this call; the console
// can still be examined afterwards. The default start date is the "05/07/88" of the expected
// headings.
PrintRun printFiles(ActionScene& scene, SimConsole& console, DosDate start = {1988, 5, 7}) {
    PrinterFile printer(scene.dir.path() / "printer.out");
    console.setStartDate(start);
    const int status = runProgram(console, [&] {
        scene.install();
        scene.runEach(printAction, scene.sourceDos(), "");
    });
    // The pages are read while the printer object still exists; its destructor then unsets the
    // variable.
    return {status, printer.pages()};
}

// The heading names the file as the working screen does, the directory as
// typed upper-cased, not as the host was asked with it.
TEST(PrintAction, TheHeadingNamesTheFileAsTheScreenDoes) {
    test::TempDir dir;
    dir.write("pr/P10.TXT", "ten\n");
    PrinterFile printer(dir.path() / "printer.out");
    SimConsole console;
    console.keys({keystroke::enter, '*', keystroke::enter, keystroke::enter});
    EXPECT_EQ(runTallix(console, {"pr/*.txt", "/p"}), 0);
    EXPECT_TRUE(everShown(console, 15, 19, "PR/P10.TXT"));
    const std::string pages = printer.pages();
    EXPECT_EQ(pages.substr(0, 4 + 10), ends(2) + "PR/P10.TXT") << pages.substr(0, 100);
}

// The heading takes 5 of the 66 lines and the text at most 58, so a full page ends with 3 line
// ends. Ten lines leave 66 - 5 - 10 = 51 to fill; the 59th line opens a second page, 5 + 1 + 60.
TEST(PrintAction, PagesOf66LinesUnderTheHeading) {
    const std::string longLine = std::string(200, 'w') + "\n";
    const struct {
        const char* label;
        std::string content;
        std::string firstPage;  // what follows the first heading
        std::string secondPage;  // what follows a second heading, if any
    } cases[] = {
        {"10 lines", lines(10), printed(lines(10)) + ends(51), ""},
        {"58 lines", lines(58), printed(lines(58)) + ends(3), ""},
        {"59 lines", lines(59), printed(lines(58)) + ends(3), printed("line 59\n") + ends(60)},
        // 131 characters, then 69 and the line end: two lines of the page.
        {"a line of 200 characters", longLine, printed(longLine) + ends(59), ""},
        // Its line end comes as a piece of its own.
        {"a line of 131 characters", std::string(131, 'v') + "\n", printed(std::string(131, 'v') + "\n") + ends(59), ""},
        {"a line of 130 characters", std::string(130, 'u') + "\n", printed(std::string(130, 'u') + "\n") + ends(60), ""},
        {"CR LF and the text end mark", "one\r\ntwo\r\n\x1a" "after", printed("one\ntwo\n") + ends(59), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ActionScene scene({{"F.TXT", c.content}});
        SimConsole console;
        // Answers the align prompt; without a queued key the run would have no answer to go on
        // with.
        console.key(' ');
        const PrintRun run = printFiles(scene, console);
        EXPECT_EQ(run.status, returnedNormally);
        const std::string heading = headingFor(scene.sourceDos() + "F.TXT", "05/07/88");
        std::string expected = heading + c.firstPage;
        if (!c.secondPage.empty()) expected += heading + c.secondPage;
        // Compares the whole output, so a surplus page or a missing line end at the bottom fails
        // too.
        EXPECT_EQ(run.pages, expected);
    }
}

TEST(PrintAction, AnEmptyFileIsOneBlankPage) {
    ActionScene scene({{"EMPTY.TXT", ""}});
    SimConsole console;
    console.key(' ');
    // No heading here, so all 66 lines of the page are bare line ends.
    EXPECT_EQ(printFiles(scene, console).pages, ends(66));
}

TEST(PrintAction, TheHeadingGivesTheStartDateAtColumn70) {
    const struct {
        DosDate start;
        const char* date;
    } cases[] = {{{1988, 5, 7}, "05/07/88"}, {{2003, 5, 7}, "05/07/03"}, {{1999, 12, 31}, "12/31/99"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        ActionScene scene({{"F.TXT", "x\n"}});
        SimConsole console;
        console.key(' ');
        const std::string pages = printFiles(scene, console, c.start).pages;
        // Skips the four bytes of the two leading CR LF pairs and takes the text up to the next CR
        // LF.
        const std::string heading = pages.substr(4, pages.find("\r\n", 4) - 4);
        // 70 columns and 8 characters of date. Asserted, since substr(70) below throws on a
        // shorter heading.
        ASSERT_EQ(heading.size(), 78u);
        EXPECT_EQ(heading.substr(70), c.date);
        // Holds as long as the full name has no space in it.
        EXPECT_EQ(heading.substr(0, heading.find(' ')), scene.sourceDos() + "F.TXT");
    }
}

TEST(PrintAction, ALongNameIsCutByTheDate) {
    ActionScene scene({{std::string(80, 'N') + ".TXT", "x\n"}});
    SimConsole console;
    console.key(' ');
    const std::string pages = printFiles(scene, console).pages;
    // Built by hand because headingFor cannot take a name over 70 characters. The 80 letters alone
    // pass column 70, so the extension never reaches the page.
    const std::string expectedHeading = (scene.sourceDos() + std::string(80, 'N')).substr(0, 70) + "05/07/88";
    EXPECT_EQ(pages.substr(4, 78 + 2), expectedHeading + "\r\n");
}

TEST(PrintAction, TheSecondFileStartsANewPageAndThePromptComesOnce) {
    ActionScene scene({{"A.TXT", lines(3)}, {"B.TXT", lines(2)}});
    SimConsole console;
    console.key('p');
    const PrintRun run = printFiles(scene, console);
    EXPECT_EQ(run.status, returnedNormally);
    // Each file fills its own page: 5 + 3 + 58 and 5 + 2 + 59 lines.
    const std::string expected = headingFor(scene.sourceDos() + "A.TXT", "05/07/88") + printed(lines(3)) + ends(58) +
                                 headingFor(scene.sourceDos() + "B.TXT", "05/07/88") + printed(lines(2)) + ends(59);
    EXPECT_EQ(run.pages, expected);
    // Pages are fed by counted line ends, not by a form feed.
    EXPECT_EQ(run.pages.find('\f'), std::string::npos);
    EXPECT_EQ(console.beeps(), 1);
    ASSERT_TRUE(soundedOverAFrame(console, 0));
    // A beep's entry counts the frames shown before it, so one less is the frame on display when
    // it sounded.
    const auto& asking = console.frames()[console.beepFrames()[0] - 1];
    EXPECT_EQ(asking.text(13, 0, 59), alignPrompt);
    EXPECT_EQ(asking.attribute(13, 0), 0x8F);
    EXPECT_EQ(asking.cursorRow, 13);
    EXPECT_EQ(asking.cursorColumn, 61);
    // 62 cells cover the 59 of the prompt and the cursor's place at column 61.
    EXPECT_EQ(console.display().text(13, 0, 62), std::string(62, ' '));
    EXPECT_EQ(console.display().attribute(13, 0), 0x07);
}

TEST(PrintAction, EscAtThePromptPrintsNothing) {
    ActionScene scene({{"A.TXT", lines(3)}});
    SimConsole console;
    console.key(keystroke::escape);
    const PrintRun run = printFiles(scene, console);
    // Esc ends the program itself with 0 and the closing screen, where a completed run gives
    // returnedNormally.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.pages, "");
    EXPECT_EQ(console.display().text(12, 28, 24), "Thanks for using TALLIX!");
}

TEST(PrintAction, AKeyWhilePrintingFeedsThePageAndEnds) {
    const struct {
        int polls;
        std::string expectedAfterPrompt;
    } cases[] = {
        // Seen once the 11th line has been read: ten lines, then the page fed.
        {10, ""},
        // Already waiting at the first line: a page of line ends, no heading.
        {0, ends(66)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.polls);
        ActionScene scene({{"A.TXT", lines(100)}, {"B.TXT", lines(5)}});
        SimConsole console;
        // The space answers the prompt; 's' turns up only after the given number of polls.
        console.key(' ').keyAhead('s', c.polls);
        const PrintRun run = printFiles(scene, console);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(console.display().text(12, 28, 24), "Thanks for using TALLIX!");
        // An empty expectation stands for the page cut short after ten lines, which needs the
        // scene's path and so can't be written in the table. It is still a full page, 5 + 10 + 51
        // lines, and nothing of B.TXT follows.
        const std::string expected = c.expectedAfterPrompt.empty()
                                         ? headingFor(scene.sourceDos() + "A.TXT", "05/07/88") +
                                               printed(lines(10)) + ends(51)
                                         : c.expectedAfterPrompt;
        EXPECT_EQ(run.pages, expected);
    }
}

TEST(PrintAction, OpenFailuresEndWithStatus1) {
    const struct {
        const char* label;
        bool printerMissing;
        std::string message;  // empty: the source-open message
    } cases[] = {{"printer", true, "Printer Error!"}, {"source", false, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ActionScene scene({{"A.TXT", lines(3)}});
        // Removed after the scene was built with it, so the run still has the name but fails to
        // open it.
        if (!c.printerMissing) std::filesystem::remove(scene.source("A.TXT"));
        SimConsole console;
        console.key(' ');
        // The directory "nodir" doesn't exist, so the printer file can't be created. Both cases
        // thus fail for the same reason, and the error text below differs only in the name.
        const auto printerPath = scene.dir.path() / (c.printerMissing ? "nodir/prn" : "prn.out");
        setenv("TALLIX_PRINTER", printerPath.c_str(), 1);
        const int status = runProgram(console, [&] {
            scene.install();
            scene.runEach(printAction, scene.sourceDos(), "");
        });
        // Comes before the checks, as a failed ASSERT leaves the test at once and would let the
        // variable reach later tests.
        unsetenv("TALLIX_PRINTER");
        EXPECT_EQ(status, 1);
        const std::string message =
            c.message.empty() ? "Error while opening file " + scene.sourceDos() + "A.TXT" : c.message;
        EXPECT_EQ(console.display().text(18, 0, static_cast<int>(message.size())), message);
        EXPECT_EQ(console.display().attribute(18, 0), 0x0F);
        EXPECT_EQ(console.display().cursorRow, 20);
        // Standard error names the file that failed and why, as for the other actions.
        const std::string failed =
            c.printerMissing ? "printer " + printerPath.string() : scene.source("A.TXT").string();
        EXPECT_EQ(console.errors(), "tallix: " + failed + ": No such file or directory\n");
        // Prompt beep, then the failure's beep after the refresh.
        ASSERT_EQ(console.beeps(), 2);
        ASSERT_TRUE(soundedOverAFrame(console, 1));
        const auto& atBeep = console.frames()[console.beepFrames()[1] - 1];
        EXPECT_EQ(atBeep.text(18, 0, static_cast<int>(message.size())), message);
        EXPECT_EQ(atBeep.cursorRow, 20);
    }
}

}  // namespace
}  // namespace tallix
