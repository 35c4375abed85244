// The ends and questions the four actions share.
#include "actions/action_common.h"

#include <algorithm>
#include <bitset>
#include <string_view>

#include "actions/actions.h"
#include "actions/progress.h"
#include "platform/cp437.h"
#include "platform/names.h"
#include "platform/platform.h"
#include "screen/keyboard.h"
#include "screen/screen.h"
#include "state/state.h"

namespace tallix {

// Holds the state the four actions keep between files and the ways they end a run early. A failure
// line is recorded first, then the message is drawn, then the program ends, so nothing here
// returns to a caller after a file error. The 62 blanks checked here reach column 61, where the
// printer prompt leaves its cursor.
static_assert(std::string_view(eraser).size() == 62);

namespace {

// One flag per step of OnceARun: set once the step is done.
std::bitset<static_cast<std::size_t>(OnceARun::sharedCopyNote) + 1> doneThisRun;
std::vector<std::string> writtenTargets;

}  // namespace

bool stillToDo(OnceARun step) { return !doneThisRun.test(static_cast<std::size_t>(step)); }

void done(OnceARun step) { doneThisRun.set(static_cast<std::size_t>(step)); }

void noteWrittenTarget(const std::string& target) { writtenTargets.push_back(target); }

bool writtenEarlier(const std::string& target) {
    return std::any_of(writtenTargets.begin(), writtenTargets.end(),
                       [&](const std::string& written) { return sameNameIgnoringCase(written, target); });
}

void resetRunNotes() {
    doneThisRun.reset();
    writtenTargets.clear();
}

void samePathFailure(const std::string& sourceName) {
    recordRefusal(sourceName, "source and target are the same file");
    clearProgress();
    putText(mainScreen, 11, 0, attrBlinking, samePathMessage);
    clearStatusLine();
    std::string prompt = "Press any key to continue...";
    showStatusMessage(prompt);
    beep();
    readKey();
    waitForTheDevices();
    quitProgram();
}

std::string fittedName(const std::string& name, std::size_t cells) {
    if (cells == 0 || nameCells(name) <= cells) return croppedName(name, cells, 0);
    const auto characters = nameCharacters(name);
    const auto widthOf = [&](std::size_t index) { return static_cast<std::size_t>(characters[index].cells); };
    const auto separatorAt = [&](std::size_t index) {
        return characters[index].text.size() == 1 && isSeparator(characters[index].text.front());
    };
    // The drive with the separator after it, and the last separator with the file name.
    std::size_t head = characters.size() >= 2 && characters[1].text == ":" ? 2 : 0;
    if (head < characters.size() && separatorAt(head)) ++head;
    std::size_t leafStart = characters.size();
    while (leafStart > head && !separatorAt(leafStart - 1)) --leafStart;
    const std::size_t tail = leafStart > head ? leafStart - 1 : head;
    std::size_t headCells = 0;
    for (std::size_t index = 0; index < head; ++index) headCells += widthOf(index);
    std::size_t tailCells = 0;
    for (std::size_t index = tail; index < characters.size(); ++index) tailCells += widthOf(index);

    const std::size_t room = cells - 1;  // less the `~`
    if (headCells + tailCells > room) {
        // The file name itself is too wide: the drive, and the name's end.
        while (headCells > room) headCells -= widthOf(--head);
    } else {
        // Half of what is left goes to the directories after the drive, and
        // the rest to those before the file name.
        const std::size_t headRoom = headCells + (room - headCells - tailCells) / 2;
        while (head < tail && headCells + widthOf(head) <= headRoom) headCells += widthOf(head++);
    }
    return croppedName(name, cells, headCells);
}

std::string fileFailureLine(const std::string& name, const std::string& reason) {
    // The screens spell names the program's way; a line the user may paste
    // into a shell spells the host's.
    return hostPathOf(name) + ": " + reason;
}

void fileFailure(const std::string& message, FailureOrder order, const std::string& line,
                 const std::string& nextLine) {
    recordFailure(line);
    if (!nextLine.empty()) recordFailure(nextLine);
    clearProgress();
    putName(mainScreen, 18, 0, attrBright, message);
    if (order == FailureOrder::beepFirst) beep();
    flushScreen(mainScreen);
    setCursor(20, 0);
    if (order == FailureOrder::beepLast) beep();
    // The files this run completed before the failure are good copies only
    // once they are on their devices.
    waitForTheDevices(false);
    exitProgram(1);
}

void namedFailure(const char* text, const std::string& name, FailureOrder order, const std::string& reason,
                  const char* end, const std::string& nextLine) {
    // The message is one row: the name gives way.
    const std::size_t room = videoColumns - std::min<std::size_t>(videoColumns, characterCount(text) + characterCount(end));
    fileFailure(text + fittedName(shownName(name), room) + end, order, fileFailureLine(name, reason), nextLine);
}

void reportNotOnDevice() {
    for (const std::string& line : notOnDeviceReports()) recordFailure(line);
    stopWriteOut();
}

void waitForTheDevices(bool endOnFailure) {
    // The first file that could not be written out is the run's failure, as
    // a write error: the others are named on standard error.
    std::optional<std::string> firstFailure;
    const std::int64_t waitBegan = elapsedMilliseconds();
    std::int64_t othersSince = -1;  // since when the line says others' writes are ahead
    for (;;) {
        if (keyReady()) {
            readKey();
            recordStopCause();
            reportNotOnDevice();
            if (firstFailure) break;
            return;
        }
        // The line says what is left before each wait.
        if (const std::int64_t left = writeOutLeft(); left > 0 && othersSince < 0)
            progressWritingOut(left, waitBegan);
        const WriteOutStep step = writeOutNext();
        if (step.failedName) {
            const char* what = step.nameOnly ? "its directory entry could not be written to its device: "
                                             : "not a good copy, it could not be written to its device: ";
            recordFailure(fileFailureLine(*step.failedName, what + step.reason));
            if (!firstFailure) firstFailure = *step.failedName;
        }
        if (step.done) break;
        if (step.bytes > 0) progressWrittenOut(step.bytes);
        // The line says what is waited for: the run's own data, or the
        // device's work on others' queued before them.
        if (step.othersAhead) {
            const std::int64_t now = elapsedMilliseconds();
            if (othersSince < 0) othersSince = now;
            // After a file error's message the row stays as it is.
            if (now - waitBegan >= 1000 && endOnFailure) progressOthersAhead(now - waitBegan);
        } else {
            othersSince = -1;
        }
    }
    if (!firstFailure || !endOnFailure) return;
    // Shown as a write error is: the message on row 18, and the run ends.
    clearProgress();
    static constexpr const char* text = "Error while writing to file ";
    putName(mainScreen, 18, 0, attrBright,
            text + fittedName(shownName(*firstFailure), videoColumns - characterCount(text)));
    flushScreen(mainScreen);
    setCursor(20, 0);
    beep();
    exitProgram(1);
}

void restoreSavedDate() {
    // Two-digit years pivot at 80: 24 gives 2024, 80 gives 1980; a count from 1900 such as 124
    // also gives 2024.
    const int year = savedDate.year < 80 ? 2000 + savedDate.year : 1900 + savedDate.year;
    setDate(year, savedDate.month, savedDate.day);
}

void confirmOrQuit(const char* question) {
    clearProgress();
    putText(mainScreen, 13, 0, attrBright, question);
    flushScreen(mainScreen);
    setCursor(13, 51);
    beep();
    // Any key but Y or y ends the program, so callers clear their first-file flag only after this
    // returns.
    if (upperAscii(readKeyCode()) != 'Y') quitProgram();
    putText(mainScreen, 13, 0, attrBright, eraser);
    flushScreen(mainScreen);
}

}  // namespace tallix
