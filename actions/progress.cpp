// The progress line: the file count of the run, and for a file being copied
// a bar, the bytes done, the rate and the time left; for PRINT the page.
#include "actions/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

#include "platform/cp437.h"
#include "screen/screen.h"

namespace tallix {

namespace {

constexpr int countWidth = 19;  // the count stands under "Working on:", the rest under the names
constexpr std::size_t restWidth = videoColumns - countWidth;
constexpr std::int64_t showAfter = 1000;      // ms a run goes on before the line shows
constexpr std::int64_t drawInterval = 200;    // at most five refreshes of its own a second
constexpr std::int64_t rateWindow = 3000;     // the rate is of the last few seconds
constexpr std::int64_t sampleInterval = 100;  // and measured from points this far apart
constexpr std::int64_t shortestMeasure = 500;  // less than this says nothing of a rate
constexpr int barCells = 16;

struct Sample {
    std::int64_t at;
    std::int64_t bytes;
};

struct Progress {
    std::size_t files = 0;
    std::size_t fileNumber = 0;
    std::int64_t start = 0;     // when the work that counts towards the second began
    bool restart = false;       // the next piece of work begins that second again
    std::optional<std::int64_t> lastDraw;
    bool shown = false;         // row 21 of mainScreen holds the line
    bool rowFree = true;        // the current file's names leave row 21 alone
    bool barShown = false;      // the current file's bar has been drawn
    // The current file's copy: its length once known, the bytes covered.
    std::int64_t size = -1;
    std::int64_t done = 0;
    std::int64_t verified = 0;  // counted twice over, as the verification reports it
    int page = 0;
    bool writingOut = false;    // the run waits for its devices
    // Bytes the run has copied, at moments of the last few seconds.
    std::int64_t copied = 0;
    std::deque<Sample> samples;
};

Progress progress;

std::string padded(std::string text, std::size_t cells) {
    const std::size_t count = characterCount(text);
    if (count < cells) text.append(cells - count, ' ');
    return text;
}

// `count` in the largest of `units` (each 1024 of the one before, the first
// 1024 of what is counted) that keeps it below a thousand. Three digits need
// no decimal, and leave room for the rest of the line.
std::string binaryUnitsText(double count, const char* const (&units)[3]) {
    double value = count / 1024.0;
    std::size_t unit = 0;
    while (unit + 1 < std::size(units) && value >= 999.5) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, value < 99.95 ? "%.1f%s" : "%.0f%s", value, units[unit]);
    return text;
}

// Bytes in K, M or G, each of 1024.
std::string sizeText(std::int64_t bytes) {
    static constexpr const char* units[] = {"K", "M", "G"};
    return binaryUnitsText(static_cast<double>(bytes), units);
}

std::string rateText(double bytesPerSecond) {
    static constexpr const char* units[] = {" KiB/s", " MiB/s", " GiB/s"};
    return binaryUnitsText(bytesPerSecond, units);
}

// m:ss, or h:mm:ss from an hour on; none beyond what the line can say.
std::optional<std::string> durationText(double seconds) {
    if (!(seconds < 100.0 * 3600 - 1)) return std::nullopt;
    const auto whole = static_cast<std::int64_t>(std::ceil(seconds));
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%d:%02d:%02d", static_cast<int>(whole / 3600),
                      static_cast<int>(whole / 60 % 60), static_cast<int>(whole % 60));
    } else {
        std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(whole / 60), static_cast<int>(whole % 60));
    }
    return text;
}

std::optional<double> currentRate(std::int64_t now) {
    if (progress.samples.empty()) return std::nullopt;
    const Sample& first = progress.samples.front();
    const std::int64_t span = now - first.at;
    if (span < shortestMeasure) return std::nullopt;
    return static_cast<double>(progress.copied - first.bytes) * 1000.0 / static_cast<double>(span);
}

void addSample(std::int64_t now) {
    auto& samples = progress.samples;
    if (samples.empty() || now - samples.back().at >= sampleInterval) samples.push_back({now, progress.copied});
    // The oldest kept is the last one from before the window.
    while (samples.size() >= 2 && samples[1].at <= now - rateWindow) samples.pop_front();
}

// The moment of a piece of work; the first after a question or a message
// starts the second again.
std::int64_t workingNow() {
    const std::int64_t now = elapsedMilliseconds();
    if (progress.restart) {
        progress.restart = false;
        progress.start = now;
        progress.samples.clear();
    }
    return now;
}

bool pastTheSecond(std::int64_t now) { return progress.rowFree && now - progress.start >= showAfter; }

void writeLine(const std::string& rest) {
    const std::string line = padded(fileCountText(progress.fileNumber, progress.files), countWidth) +
                             padded(rest, restWidth);
    putText(mainScreen, progressRow, 0, attrNormal, line);
    progress.shown = true;
}

// A refresh of the line's own, when the last is long enough ago; whether
// it was made.
bool drawLine(std::int64_t now, const std::string& rest) {
    if (!pastTheSecond(now)) return false;
    if (progress.lastDraw && now - *progress.lastDraw < drawInterval) return false;
    progress.lastDraw = now;
    writeLine(rest);
    flushScreen(mainScreen);
    return true;
}

void blankLine() {
    if (!progress.shown) return;
    putText(mainScreen, progressRow, 0, attrNormal, std::string(videoColumns, ' '));
    progress.shown = false;
}

// What the progress row says while a print command is waited for.
const char* const printerWaitText = "waiting for the print command to finish; press a key to stop it";

}  // namespace

std::string fileCountText(std::size_t number, std::size_t total) {
    return "File " + std::to_string(number) + " of " + std::to_string(total);
}

std::string copyProgressText(std::int64_t done, std::int64_t size, std::optional<double> bytesPerSecond) {
    size = std::max(size, done);
    const std::int64_t percent = size > 0 ? done * 100 / size : 100;
    const std::int64_t filled = size > 0 ? done * barCells / size : barCells;
    std::string text;
    for (int cell = 0; cell < barCells; ++cell) text += cellToUtf8(cell < filled ? 0xDB : 0xB0);
    char figure[16];
    std::snprintf(figure, sizeof figure, " %3d%%", static_cast<int>(percent));
    text += figure;
    text += "  " + sizeText(done) + " of " + sizeText(size);

    std::string rate;
    std::string left;
    if (bytesPerSecond && *bytesPerSecond > 0) {
        rate = "  " + rateText(*bytesPerSecond);
        if (const auto time = durationText(static_cast<double>(size - done) / *bytesPerSecond))
            left = "  " + *time + " left";
    }
    // What does not fit goes, the rate before the time left.
    const auto fits = [&](const std::string& more) { return characterCount(text + more) <= restWidth; };
    if (fits(rate + left)) return text + rate + left;
    if (fits(left)) return text + left;
    return text;
}

std::string verifyProgressText(std::int64_t done, std::int64_t size) {
    return copyProgressText(done, size, std::nullopt) + "  verifying";
}

std::string writeOutProgressText(std::int64_t left, std::optional<double> bytesPerSecond) {
    std::string text = "writing to the device  " + sizeText(std::max<std::int64_t>(left, 0)) + " left";
    if (bytesPerSecond && *bytesPerSecond > 0) {
        text += "  " + rateText(*bytesPerSecond);
        if (const auto time = durationText(static_cast<double>(left) / *bytesPerSecond)) text += "  " + *time;
    }
    return text;
}

std::string othersAheadText(std::int64_t waited) {
    std::string text = "waiting for the device: other writes are ahead";
    if (const auto time = durationText(static_cast<double>(waited) / 1000.0)) text += "  " + *time;
    return text;
}

std::string pageProgressText(int page) { return "Page " + std::to_string(page); }

void resetProgress() { progress = {}; }

void startProgress(std::size_t files) {
    progress.files = files;
    progress.start = elapsedMilliseconds();
}

void progressNextFile(int freeRow) {
    const std::int64_t now = workingNow();
    ++progress.fileNumber;
    progress.size = -1;
    progress.done = 0;
    progress.verified = 0;
    progress.page = 0;
    progress.barShown = false;
    addSample(now);
    // What stood there was of the file before.
    blankLine();
    progress.rowFree = freeRow <= progressRow;
    if (pastTheSecond(now)) writeLine({});
}

void progressCopied(FileHandle source, long count) {
    const std::int64_t now = workingNow();
    if (progress.size < 0) progress.size = fileLength(source);
    progress.done += count;
    progress.copied += count;
    addSample(now);
    // A file copied in one part never shows a bar; one that has shown its
    // bar shows it full.
    if (progress.done >= progress.size && !progress.barShown) return;
    if (drawLine(now, copyProgressText(progress.done, progress.size, currentRate(now)))) progress.barShown = true;
}

void progressVerified(long count) {
    const std::int64_t now = workingNow();
    progress.verified += count;
    // The rate is of copying: the time spent reading back is not in it.
    progress.samples.clear();
    drawLine(now, verifyProgressText(progress.verified / 2, std::max<std::int64_t>(progress.size, 0)));
}

void progressWritingOut(std::int64_t left, std::int64_t waitBegan) {
    const std::int64_t now = workingNow();
    const std::int64_t waited = waitBegan < 0 ? -1 : now - waitBegan;
    // The rate from here on is the device's alone, not the copy's.
    if (!progress.writingOut) progress.samples.clear();
    progress.writingOut = true;
    addSample(now);
    const auto rate = currentRate(now);
    std::string text = writeOutProgressText(left, rate);
    // While the device takes nothing, the time waited shows that the run waits.
    if (!(rate && *rate > 0) && waited >= showAfter)
        if (const auto time = durationText(static_cast<double>(waited) / 1000.0)) text += "  waited " + *time;
    drawLine(now, text);
}

void progressWrittenOut(std::int64_t count) {
    const std::int64_t now = workingNow();
    progress.copied += count;
    addSample(now);
}

void progressOthersAhead(std::int64_t waited) {
    const std::int64_t now = workingNow();
    drawLine(now, othersAheadText(waited));
}

void progressPrinterWait(std::int64_t waited) {
    if (waited < showAfter || !progress.rowFree) return;
    const std::int64_t now = elapsedMilliseconds();
    if (progress.lastDraw && now - *progress.lastDraw < drawInterval) return;
    progress.lastDraw = now;
    // Wider than what stands beside the file count: the whole row.
    putText(mainScreen, progressRow, 0, attrNormal, padded(printerWaitText, videoColumns));
    progress.shown = true;
    flushScreen(mainScreen);
}

void progressNextPage() {
    const std::int64_t now = workingNow();
    ++progress.page;
    drawLine(now, pageProgressText(progress.page));
}

void clearProgress() {
    blankLine();
    progress.restart = true;
}

}  // namespace tallix
