// The action table and the run over the marked files.
#include "actions/actions.h"

#include <algorithm>
#include <iterator>

#include "actions/action_common.h"
#include "actions/progress.h"
#include "filelist/filelist.h"
#include "platform/cp437.h"
#include "platform/names.h"
#include "platform/platform.h"
#include "prompts/prompts.h"
#include "screen/frame.h"
#include "screen/keyboard.h"
#include "screen/screen.h"
#include "state/state.h"

namespace tallix {

std::uint16_t currentSlot = 0;

namespace {

// The directory the run's source names start with, as the screen shows it;
// ends with a colon or a separator.
std::string sourceDirectory;

constexpr int nameRow = 15;
constexpr int targetRow = 16;
constexpr int nameColumn = 19;
constexpr std::size_t nameRowCells = videoColumns - nameColumn;
// The least the run erases before a name: what a name of the prompt's 63
// characters takes.
constexpr std::size_t blankRun = 63;

// What the run keeps from one file to the next; resetActions starts it afresh.
struct RunState {
    // Cells the names of the previous file took, so that a shorter name
    // leaves no trace of a longer one.
    std::size_t shownSourceCells = 0;
    std::size_t shownTargetCells = 0;
    // How far the run has come: its marked files and those handled.
    std::size_t markedFiles = 0;
    std::size_t handledFiles = 0;
    // The run's two directories as the host is asked with them (the words as
    // typed) beside the forms the screen shows.
    std::string hostSourceDirectory;
    std::string hostTargetDirectory;
    std::string shownTargetDirectory;
};
RunState run;

std::string runPosition() {
    return "after " + std::to_string(run.handledFiles) + " of " + std::to_string(run.markedFiles) +
           (run.markedFiles == 1 ? " file" : " files");
}

// The row below a name of `cells` cells written at `row`, column 19.
int rowBelow(int row, std::size_t cells) {
    return row + static_cast<int>((nameColumn + cells + videoColumns - 1) / videoColumns);
}

void eraseCells(int row, std::size_t cells) {
    putText(mainScreen, row, nameColumn, attrBright, std::string(std::max(cells, blankRun), ' '));
}

[[noreturn]] void runFromDefinition(const ActionDefinition& definition) {
    runAction(definition.needsTarget, definition.title, definition.targetQuestion, definition.action);
}

void composeWorkingScreen(const char* title) {
    parkCursor();
    fillScreen(mainScreen, ' ', attrNormal, attrNormal);
    putText(mainScreen, 0, 0, attrBright, bannerLine);
    putText(mainScreen, 3, 0, attrNormal, title);
    clearStatusLine();
    putText(mainScreen, statusLine, 0, attrBright, "You may stop action at any time by pressing any key!");
    putText(mainScreen, nameRow, 0, attrNormal, "Working on:");
}

void computeSourceDirectory() {
    const auto part = sourceSpec ? directoryPart(*sourceSpec) : std::nullopt;
    sourceDirectory = asDirectory(part ? *part : startDirectory);
    const auto hostPart = sourceSpec ? directoryPart(hostSourceSpec()) : std::nullopt;
    run.hostSourceDirectory = asDirectory(hostPart ? *hostPart : startDirectory);
    run.shownTargetDirectory = targetPath.value_or(std::string());
    run.hostTargetDirectory = hostTargetPath();
}

}  // namespace

void copyFiles() { runFromDefinition(*actionFor('C')); }
void moveFiles() { runFromDefinition(*actionFor('M')); }
void deleteFiles() { runFromDefinition(*actionFor('D')); }
void printFiles() { runFromDefinition(*actionFor('P')); }

void runAction(bool needsTarget, const char* title, const char* targetQuestion, FileAction action) {
    askPaths(needsTarget, title, targetQuestion);
    showFileList();
    composeWorkingScreen(title);
    computeSourceDirectory();
    run.markedFiles = static_cast<std::size_t>(std::count_if(
        fileSlots.begin(), fileSlots.begin() + fileCount, [](const FileSlot& slot) { return slot.marked; }));
    run.handledFiles = 0;
    startProgress(run.markedFiles);

    for (std::uint16_t i = 0; i < fileCount; ++i) {
        if (keyReady()) {
            readKey();
            stopRunByKey();
        }
        if (!fileSlots[i].marked) continue;
        currentSlot = i;

        // Each name fits its row, shortened in the middle where it is longer.
        const std::string& name = fileSlots[i].entry->name;
        const std::string sourceName = fittedName(sourceDirectory + name, nameRowCells);
        std::string targetName;
        if (needsTarget) targetName = fittedName(run.shownTargetDirectory + name, nameRowCells);

        // Both old names go before either new one is written.
        eraseCells(nameRow, run.shownSourceCells);
        if (needsTarget) eraseCells(targetRow, run.shownTargetCells);
        progressNextFile(std::max(rowBelow(nameRow, nameCells(sourceName)),
                                  needsTarget ? rowBelow(targetRow, nameCells(targetName)) : 0));
        run.shownSourceCells = putName(mainScreen, nameRow, nameColumn, attrBright, sourceName);
        if (needsTarget) run.shownTargetCells = putName(mainScreen, targetRow, nameColumn, attrBright, targetName);
        flushScreen(mainScreen);

        action(run.hostSourceDirectory + name, needsTarget ? run.hostTargetDirectory + name : std::string());
        ++run.handledFiles;
    }
    // Done means on the device: the closing screen waits for it.
    waitForTheDevices();
    quitProgram();
}

void stopRunByKey(const std::string& partialTarget) {
    // A key after the last marked file stops nothing that was asked for; a
    // lost terminal or a signal is said wherever it stops the run.
    const auto cause = stopCause();
    if (run.handledFiles < run.markedFiles || cause) {
        recordFailure((cause ? cause->words : std::string("stopped by a key")) + " " + runPosition());
        if (!partialTarget.empty()) recordFailure(partialTarget);
    }
    reportNotOnDevice();
    quitProgram();
}

void recordStopCause() {
    if (const auto cause = stopCause()) recordFailure(cause->words + " " + runPosition());
}

void recordRefusal(const std::string& sourceName, const std::string& reason) {
    recordFailure("stopped at " + hostPathOf(sourceName) + " " + runPosition() + ": " + reason);
}

std::string partialTargetLine(const std::string& targetName, std::int64_t held, std::int64_t size) {
    // A source whose length cannot be told still has its part named.
    return hostPathOf(targetName) + " holds the first " + std::to_string(held) +
           (size >= 0 ? " of " + std::to_string(size) : std::string()) + " bytes";
}

std::string shownName(const std::string& name) {
    // The longer directory first: a target inside the source directory
    // begins with both.
    const std::pair<const std::string*, const std::string*> pairs[] = {
        {&run.hostSourceDirectory, &sourceDirectory}, {&run.hostTargetDirectory, &run.shownTargetDirectory}};
    const bool targetFirst = run.hostTargetDirectory.size() > run.hostSourceDirectory.size();
    for (int k = 0; k < 2; ++k) {
        const auto& [host, shown] = pairs[targetFirst ? 1 - k : k];
        if (!host->empty() && name.starts_with(*host)) return *shown + name.substr(host->size());
    }
    return name;
}

void resetActions() {
    resetRunNotes();
    currentSlot = 0;
    sourceDirectory.clear();
    run = {};
    resetProgress();
}

}  // namespace tallix
