// PRINT: one file as text in pages of 66 lines, each under a heading.
#include <array>
#include <cstdio>
#include <string_view>

#include "actions/action_common.h"
#include "actions/actions.h"
#include "actions/progress.h"
#include "filelist/filelist.h"
#include "platform/cp437.h"
#include "platform/platform.h"
#include "screen/keyboard.h"
#include "screen/screen.h"
#include "state/state.h"

namespace tallix {

namespace {

constexpr int pageLength = 66;
// At most this many characters of the file make one printed line.
constexpr std::size_t lineLimit = 131;
constexpr std::size_t dateColumn = 70;

// Lines of a file opened as text, each up to and including its line end and
// at most lineLimit characters long. A file that cannot be read to its end
// is a file error, as in a copy: its pages would end early without a word.
class LineReader {
public:
    LineReader(FileHandle handle, const std::string& name) : handle_(handle), name_(name) {}

    // The next line into `line`; false when nothing more can be read.
    bool next(std::string& line) {
        line.clear();
        while (line.size() < lineLimit) {
            if (position_ == filled_ && !refill()) break;
            const char c = chunk_[position_++];
            line += c;
            if (c == '\n') break;
        }
        return !line.empty();
    }

private:
    bool refill() {
        const FileCount count = readFile(handle_, chunk_.data(), chunk_.size());
        if (count < 0)
            namedFailure("Error while reading from file ", name_, FailureOrder::beepLast, count.outcome.reason, ".");
        position_ = 0;
        filled_ = count > 0 ? static_cast<std::size_t>(count.value) : 0;
        return filled_ > 0;
    }

    FileHandle handle_;
    const std::string& name_;
    std::array<char, 4096> chunk_{};
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
};

// The file's full name from column 0 and the start-up date as MM/DD/YY from
// column 70; a longer name is cut there by the date.
std::string pageHeading(const std::string& sourceName) {
    std::string heading;
    std::size_t columns = 0;
    for (const auto character : splitCharacters(sourceName)) {
        if (columns == dateColumn) break;
        heading += character;
        ++columns;
    }
    heading.append(dateColumn - columns, ' ');
    char date[16];
    std::snprintf(date, sizeof date, "%02d/%02d/%02d", savedDate.month % 100, savedDate.day % 100,
                  savedDate.year % 100);
    return heading + date;
}

// The printer refused a page, or its job failed: the platform's reason names
// the printer.
[[noreturn]] void printerFailure(const std::string& reason) {
    fileFailure("Printer Error!", FailureOrder::beepLast, reason);
}

void send(FileHandle printer, std::string_view text) {
    const FileCount sent = writeFile(printer, text.data(), text.size());
    if (sent != static_cast<long>(text.size())) printerFailure(sent.outcome.reason);
}

// Fills the page with line ends to its full length, in one write; the page
// is done.
void feedPage(FileHandle printer, int& lineCount) {
    if (lineCount < pageLength) {
        send(printer, std::string(static_cast<std::size_t>(pageLength - lineCount), '\n'));
        lineCount = pageLength;
    }
    endPrintedPage(printer);
}

void closePrinter(FileHandle printer) {
    if (const FileOutcome closed = closeFile(printer); !closed) printerFailure(closed.reason);
}

}  // namespace

namespace {

// Every file this run is to print, spelled as `sourceName` (the one printed
// now) is: the printer may be none of them.
std::vector<std::string> markedNames(const std::string& sourceName) {
    const std::string& current = fileSlots[currentSlot].entry->name;
    const std::string directory = sourceName.substr(0, sourceName.size() - std::min(sourceName.size(), current.size()));
    std::vector<std::string> names;
    for (std::uint16_t i = 0; i < fileCount; ++i)
        if (fileSlots[i].marked) names.push_back(directory + fileSlots[i].entry->name);
    return names;
}

}  // namespace

void printAction(const std::string& sourceName, const std::string& /*targetName*/) {
    if (stillToDo(OnceARun::printPrompt)) {
        notePrintedFiles(markedNames(sourceName));
        clearProgress();
        putText(mainScreen, 13, 0, attrBlinking, "Align your printer, then press any key to begin printing...");
        flushScreen(mainScreen);
        setCursor(13, 61);
        beep();
        if (readKeyCode() == key::escape) quitProgram();
        putText(mainScreen, 13, 0, attrNormal, eraser);
        flushScreen(mainScreen);
        done(OnceARun::printPrompt);
    }
    parkCursor();
    int lineCount = 0;

    const OpenedFile source = openFile(sourceName, FileMode::text);
    if (source == noFile)
        namedFailure("Error while opening file ", sourceName, FailureOrder::beepLast, source.outcome.reason);
    // The source stays open on this failure; the program's end closes it.
    const OpenedFile printer = createFile("prn:", FileMode::text);
    if (printer == noFile) printerFailure(printer.outcome.reason);

    // Named as the screens name it, not as the host is asked.
    const std::string heading = pageHeading(shownName(sourceName));
    LineReader reader(source, sourceName);
    std::string line;
    while (reader.next(line)) {
        if (keyReady()) {
            readKey();
            // The print command may take a while to finish what it holds.
            setPrinterWaitSign(progressPrinterWait);
            feedPage(printer, lineCount);
            closeFile(source);
            closePrinter(printer);
            stopRunByKey();
        }
        if (lineCount == pageLength - 3) feedPage(printer, lineCount);
        if (lineCount == 0 || lineCount == pageLength) {
            send(printer, "\n\n" + heading + "\n\n\n");
            lineCount = 5;
            progressNextPage();
        }
        send(printer, line);
        ++lineCount;
    }
    feedPage(printer, lineCount);
    closeFile(source);
    closePrinter(printer);
    // A key that ended a printer still holding this file's pages stopped the
    // run before the file was printed, though every page was handed over.
    if (printerGivenUp()) {
        if (keyReady()) readKey();
        stopRunByKey();
    }
}

}  // namespace tallix
