// The ends and questions the four actions share.
#include "actions/action_common.h"

#include <algorithm>
#include <string_view>

#include "actions/actions.h"
#include "actions/progress.h"
#include "platform/names.h"
#include "platform/platform.h"
#include "screen/keyboard.h"
#include "screen/screen.h"
#include "state/state.h"

namespace tallix {

static_assert(std::string_view(eraser).size() == 62);

bool copyFirstFile = true;
bool moveFirstFile = true;
bool deleteFirstFile = true;
bool printFirstFile = true;
bool sharedCopyNoted = false;
std::vector<std::string> writtenTargets;

bool writtenEarlier(const std::string& target) {
    return std::any_of(writtenTargets.begin(), writtenTargets.end(),
                       [&](const std::string& written) { return sameNameIgnoringCase(written, target); });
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
    quitProgram();
}

std::string fileFailureLine(const std::string& name, const std::string& reason) {
    // The screens spell names the program's way; a line the user may paste
    // into a shell spells the host's.
    return hostPathOf(name) + ": " + reason;
}

void fileFailure(const std::string& message, FailureOrder order, const std::string& line) {
    recordFailure(line);
    clearProgress();
    putName(mainScreen, 18, 0, attrBright, message);
    if (order == FailureOrder::beepFirst) beep();
    flushScreen(mainScreen);
    setCursor(20, 0);
    if (order == FailureOrder::beepLast) beep();
    exitProgram(1);
}

void namedFailure(const char* text, const std::string& name, FailureOrder order, const std::string& reason,
                  const char* end) {
    fileFailure(text + shownName(name) + end, order, fileFailureLine(name, reason));
}

void restoreSavedDate() {
    const int year = savedDate.year < 80 ? 2000 + savedDate.year : 1900 + savedDate.year;
    setDate(year, savedDate.month, savedDate.day);
}

void confirmOrQuit(const char* question) {
    clearProgress();
    putText(mainScreen, 13, 0, attrBright, question);
    flushScreen(mainScreen);
    setCursor(13, 51);
    beep();
    if (upperAscii(readKeyCode()) != 'Y') quitProgram();
    putText(mainScreen, 13, 0, attrBright, eraser);
    flushScreen(mainScreen);
}

}  // namespace tallix
