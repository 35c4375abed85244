#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "actions/actions.h"
#include "actions/progress.h"
#include "host_services.h"
#include "platform/cp437.h"
#include "tests/actions_fixture.h"

namespace tallix {
namespace {

using test::runProgram;
using test::TempDir;

constexpr std::int64_t kib = 1024;
constexpr std::int64_t gib = kib * kib * kib;
const std::string blankRow(80, ' ');

// A clock that moves on by `step` ms at every reading, from 0.
std::function<std::int64_t()> steppingClock(std::int64_t step) {
    auto now = std::make_shared<std::int64_t>(0);
    return [now, step] {
        const std::int64_t at = *now;
        *now += step;
        return at;
    };
}

// The bar with `done` of its 16 cells full: blocks, then light shade.
std::string bar(int done) {
    std::string text;
    for (int cell = 0; cell < 16; ++cell) text += cell < done ? "█" : "░";
    return text;
}

std::string cells(std::string text, std::size_t width) {
    text.append(width - characterCount(text), ' ');
    return text;
}

// The rows 21 the display showed from the working screen on, each once, in
// order.
std::vector<std::string> progressRows(const SimConsole& console) {
    std::vector<std::string> rows;
    bool working = false;
    for (const auto& frame : console.frames()) {
        working = working || frame.text(15, 0, 11) == "Working on:";
        if (working && (rows.empty() || rows.back() != frame.text(21))) rows.push_back(frame.text(21));
    }
    return rows;
}

// The last frame of the working screen.
const Frame& lastWorkingFrame(const SimConsole& console) {
    const auto& frames = console.frames();
    return *std::find_if(frames.rbegin(), frames.rend(),
                         [](const Frame& f) { return f.text(15, 0, 11) == "Working on:"; });
}

// Row 21 as the line shows the count and the rest.
std::string progressRowOf(const std::string& count, const std::string& rest) {
    return cells(count, 19) + cells(rest, 61);
}

TEST(ProgressText, BarBytesRateAndTimeLeftWithinTheRow) {
    const struct {
        std::int64_t done, size;
        std::optional<double> rate;
        std::string expected;
    } cases[] = {
        {0, 3 * gib + 400 * kib * kib, std::nullopt, bar(0) + "   0%  0.0K of 3.4G"},
        {gib + gib / 4, 3 * gib + 400 * kib * kib, 45.2 * kib * kib,
         bar(5) + "  36%  1.2G of 3.4G  45.2 MiB/s  0:49 left"},
        {160 * kib, 160 * kib, 64.0 * kib, bar(16) + " 100%  160K of 160K  64.0 KiB/s  0:00 left"},
        {512, 1000, 100.0, bar(8) + "  51%  0.5K of 1.0K  0.1 KiB/s  0:05 left"},
        // Three digits of one unit without a decimal, then one decimal of the next.
        {999 * kib, 1023 * kib, std::nullopt, bar(15) + "  97%  999K of 1.0M"},
        {5 * gib, 10 * gib, 123.4 * kib * kib, bar(8) + "  50%  5.0G of 10.0G  123 MiB/s  0:42 left"},
        {gib, 2 * gib, 2.5 * gib, bar(8) + "  50%  1.0G of 2.0G  2.5 GiB/s  0:01 left"},
        // Hours of time left and the widest sizes leave no room for the rate.
        {50 * gib, 99 * gib, 10.0 * kib * kib, bar(8) + "  50%  50.0G of 99.0G  1:23:38 left"},
        {500 * gib, 999 * gib, 100.0 * kib * kib, bar(8) + "  50%  500G of 999G  100 MiB/s  1:25:10 left"},
        // More than the line can count in hours: neither.
        {kib, 999 * gib, 1.0 * kib, bar(0) + "   0%  1.0K of 999G  1.0 KiB/s"},
        {kib, 2 * kib, 1e-300, bar(8) + "  50%  1.0K of 2.0K  0.0 KiB/s"},
        // A file that grew since it was listed is at its new size.
        {3000, 2000, std::nullopt, bar(16) + " 100%  2.9K of 2.9K"},
    };
    for (const auto& c : cases) {
        const std::string text = copyProgressText(c.done, c.size, c.rate);
        EXPECT_EQ(text, c.expected);
        EXPECT_LE(characterCount(text), 61u) << text;
    }
    EXPECT_EQ(fileCountText(3, 12), "File 3 of 12");
    EXPECT_EQ(characterCount(fileCountText(105, 105)), 15u);
    EXPECT_EQ(pageProgressText(7), "Page 7");
    // The wait for the device at the end of a run: what is left, at the rate.
    EXPECT_EQ(writeOutProgressText(12 << 20, 20.0 * (1 << 20)), "writing to the device  12.0M left  20.0 MiB/s  0:01");
    EXPECT_EQ(writeOutProgressText(300 << 10, std::nullopt), "writing to the device  300K left");
    EXPECT_LE(characterCount(writeOutProgressText(std::int64_t{999} << 30, 1.0)), 61u);
    // Others' writes ahead of the run's: said with the time waited, within the row.
    EXPECT_EQ(othersAheadText(7200), "waiting for the device: other writes are ahead  0:08");
    EXPECT_LE(characterCount(othersAheadText(99 * 3600 * 1000)), 61u);
}

// A copy run over `files` (name, size) in parts of 16 KiB, with the clock
// moving `step` ms at each reading.
struct CopyRun {
    TempDir dir;
    SimConsole console;
    int status = 0;
    // The clock's last reading: how long the run took as the program saw it
    // (the wait for the device takes as many readings as the device makes it).
    std::shared_ptr<std::int64_t> lastReading = std::make_shared<std::int64_t>(0);

    CopyRun(std::initializer_list<std::pair<std::string, std::size_t>> files, std::int64_t step) {
        for (const auto& [name, size] : files) dir.write("src/" + name, std::string(size, 'x'));
        std::filesystem::create_directories(dir.path() / "dst");
        console.setClock([clock = steppingClock(step), last = lastReading] { return *last = clock(); })
            .keys({keystroke::f3, '*', keystroke::enter});
        status = runProgram(console, [&] {
            setCopyChunk(16 * kib);
            startDirectory = dir.dosPath();
            sourceSpec = dir.dosPath() + "\\src\\*.*";
            targetPath = dir.dosPath() + "\\dst\\";
            runAction(1, "FILE COPYING FUNCTION", "To which directory?", copyAction);
        });
    }
};

TEST(ProgressLine, ACopyShowsItFromTheFirstSecondOnAndTheClosingScreenFollowsUnchanged) {
    // Readings: the run's start at 0, the file at 250, its ten parts at 500
    // to 2750; the second is past with the third part.
    CopyRun run({{"DATA.BIN", 160 * kib}}, 250);
    ASSERT_EQ(run.status, 0);
    // 64 KiB a second since the file began; the time left rounds up.
    const std::string count = "File 1 of 1";
    const std::vector<std::string> expected = {
        blankRow,
        progressRowOf(count, bar(4) + "  30%  48.0K of 160K  64.0 KiB/s  0:02 left"),
        progressRowOf(count, bar(6) + "  40%  64.0K of 160K  64.0 KiB/s  0:02 left"),
        progressRowOf(count, bar(8) + "  50%  80.0K of 160K  64.0 KiB/s  0:02 left"),
        progressRowOf(count, bar(9) + "  60%  96.0K of 160K  64.0 KiB/s  0:01 left"),
        progressRowOf(count, bar(11) + "  70%  112K of 160K  64.0 KiB/s  0:01 left"),
        progressRowOf(count, bar(12) + "  80%  128K of 160K  64.0 KiB/s  0:01 left"),
        progressRowOf(count, bar(14) + "  90%  144K of 160K  64.0 KiB/s  0:01 left"),
        progressRowOf(count, bar(16) + " 100%  160K of 160K  64.0 KiB/s  0:00 left"),
        // Nothing of it waited for yet: the whole file is on its way to the
        // device, at a rate not measured yet (the copy's is not the device's).
        progressRowOf(count, "writing to the device  160K left"),
        blankRow,  // the closing screen
    };
    EXPECT_EQ(progressRows(run.console), expected);

    // Every refresh of the line's own changes row 21 only.
    const auto& frames = run.console.frames();
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].text(21) == frames[i - 1].text(21) || frames[i].text(21) == blankRow) continue;
        for (int row = 0; row < 25; ++row)
            if (row != 21) {
                EXPECT_EQ(frames[i].text(row), frames[i - 1].text(row)) << "frame " << i << " row " << row;
            }
    }
    EXPECT_EQ(run.console.display().text(12, 28, 24), "Thanks for using TALLIX!");
    EXPECT_EQ(run.dir.read("dst/DATA.BIN"), std::string(160 * kib, 'x'));
}

TEST(ProgressLine, AShortRunNeverShowsItAndAFastClockDrawsAtMostFiveTimesASecond) {
    {
        SCOPED_TRACE("a run of less than a second");
        CopyRun run({{"A.BIN", 100 * kib}, {"B.BIN", 10}}, 50);
        ASSERT_EQ(run.status, 0);
        for (const auto& frame : run.console.frames()) EXPECT_EQ(frame.text(21), blankRow);
    }
    {
        SCOPED_TRACE("parts every 20 ms");
        // 4 MiB in 256 parts: 5.1 s, the line from the first second on, and
        // the wait for the device after them: at most five a second in all.
        CopyRun run({{"A.BIN", 4 * kib * kib}}, 20);
        ASSERT_EQ(run.status, 0);
        const auto rows = progressRows(run.console);
        EXPECT_GE(rows.size(), 15u);
        EXPECT_GE(*run.lastReading, 5100);
        EXPECT_LE(rows.size(), static_cast<std::size_t>(2 + (*run.lastReading - 1000) / 200 + 1))
            << testing::PrintToString(rows);
        EXPECT_EQ(rows.back(), blankRow);
    }
}

TEST(ProgressLine, BetweenFilesTheBarGoesAndTheCountStays) {
    CopyRun run({{"A.BIN", 160 * kib}, {"B.TXT", 5}, {"C.TXT", 5}}, 250);
    ASSERT_EQ(run.status, 0);
    bool sawB = false;
    for (const auto& frame : run.console.frames()) {
        if (frame.text(15, 19, 61).find("B.TXT") == std::string::npos) continue;
        sawB = true;
        EXPECT_EQ(frame.text(21), progressRowOf("File 2 of 3", ""));
    }
    EXPECT_TRUE(sawB);
    // The last line is the wait for the device, with the count.
    EXPECT_TRUE(lastWorkingFrame(run.console).text(21).starts_with(cells("File 3 of 3", 19) + "writing to the device  "))
        << lastWorkingFrame(run.console).text(21);
}

TEST(ProgressLine, AFileErrorClearsItBeforeTheMessage) {
    TempDir dir;
    dir.write("src/A.BIN", std::string(160 * kib, 'a'));
    dir.write("src/B.TXT", "b");
    std::filesystem::create_directories(dir.path() / "dst" / "B.TXT");  // cannot be created
    SimConsole console;
    console.setClock(steppingClock(250)).keys({keystroke::f3, '*', keystroke::enter});
    const int status = runProgram(console, [&] {
        setCopyChunk(16 * kib);
        startDirectory = dir.dosPath();
        sourceSpec = dir.dosPath() + "\\src\\*.*";
        targetPath = dir.dosPath() + "\\dst\\";
        runAction(1, "FILE COPYING FUNCTION", "To which directory?", copyAction);
    });
    EXPECT_EQ(status, 1);
    const auto& frames = console.frames();
    ASSERT_EQ(console.beepFrames().size(), 1u);
    // Shown for B before the failure; the message's frame has none.
    ASSERT_GE(console.beepFrames()[0], 1u);
    EXPECT_EQ(frames[console.beepFrames()[0] - 1].text(21), progressRowOf("File 2 of 2", ""));
    EXPECT_EQ(console.display().text(18, 0, 33), "Error while trying to create file");
    EXPECT_EQ(console.display().text(21), blankRow);
    EXPECT_EQ(console.transcript().find("File "), std::string::npos);
}

TEST(ProgressLine, DeleteShowsTheCountOnlyAndARefusalClearsIt) {
    TempDir dir;
    for (const char* name : {"A", "B", "C", "D", "E", "F"}) dir.write(std::string("SRC/") + name + ".TXT", name);
    std::filesystem::permissions(dir.path() / "SRC" / "D.TXT", std::filesystem::perms(0444));
    SimConsole console;
    // Readings 600 ms apart: the question with A begins the second again at
    // B (1200); D (2400) shows its count, its refusal clears it in a frame
    // of its own, and the second begins again at E (3000); F (3600) is
    // within it.
    console.setClock(steppingClock(600)).keys({keystroke::enter, keystroke::f3, '*', keystroke::enter, 'y'});
    const int status = runTallix(console, {"SRC\\*.*", "/d"});
    // The refused delete makes the run a failure.
    EXPECT_EQ(status, 1);
    std::vector<std::string> rows;
    for (const auto& frame : console.frames()) {
        if (frame.text(15, 0, 11) != "Working on:") continue;
        std::string name = frame.text(15, 19, 61);
        name.erase(name.find(' '));
        const std::string row = name + " " + (frame.text(21) == blankRow ? "-" : frame.text(21, 0, 19));
        if (rows.empty() || rows.back() != row) rows.push_back(row);
        EXPECT_EQ(frame.text(21, 19, 61), std::string(61, ' '));
        if (frame.text(17, 15, 21) == "Unable to delete file") {
            EXPECT_EQ(frame.text(21), blankRow);
        }
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"SRC\\A.TXT -", "SRC\\B.TXT -", "SRC\\C.TXT -",
                                              "SRC\\D.TXT File 4 of 6        ", "SRC\\D.TXT -", "SRC\\E.TXT -",
                                              "SRC\\F.TXT -"}));
}

TEST(ProgressLine, PrintShowsTheCountAndThePage) {
    TempDir dir;
    std::string text;
    for (int line = 1; line <= 200; ++line) text += "line " + std::to_string(line) + "\n";
    dir.write("SRC/A.TXT", text);
    setenv("TALLIX_PRINTER", (dir.path() / "printer.out").c_str(), 1);
    SimConsole console;
    // The align prompt begins the second again at page 1 (1200); pages 3
    // and 4 come at 2400 and 3000.
    console.setClock(steppingClock(600)).keys({keystroke::enter, '*', keystroke::enter, keystroke::enter});
    const int status = runTallix(console, {"SRC\\*.*", "/p"});
    unsetenv("TALLIX_PRINTER");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(progressRows(console), (std::vector<std::string>{blankRow, progressRowOf("File 1 of 1", "Page 3"),
                                              progressRowOf("File 1 of 1", "Page 4"), blankRow}));
}

}  // namespace
}  // namespace tallix
