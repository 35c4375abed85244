// The source and target prompt.
#include "platform/cp437.h"
#include "platform/names.h"
#include "platform/platform.h"
#include "prompts/prompts.h"
#include "screen/frame.h"
#include "screen/help.h"
#include "screen/screen.h"
#include "state/state.h"

namespace tallix {
namespace {

constexpr std::int16_t fieldWidth = 63;
constexpr int sourceRow = 10;
constexpr int targetRow = 14;

constexpr std::int8_t sourceStep = 1;
constexpr std::int8_t targetStep = 2;
constexpr std::int8_t finishedStep = 3;

std::string defaultSource() {
    const char last = startDirectory.empty() ? '\0' : startDirectory.back();
    return startDirectory + ((last == ':' || isSeparator(last)) ? "*.*" : "\\*.*");
}

void removeTrailingBlanks(std::string& text) {
    const auto last = text.find_last_not_of(' ');
    text.erase(last == std::string::npos ? 0 : last + 1);
}


bool unusable(const std::string& text) { return text.empty() || text.front() == ' '; }

// A field shows a path of the host as the file list shows names, so that
// the directory the run will use is the one on the screen.
void drawField(int row, const std::string& text) {
    putName(mainScreen, row, 0, attrNormal, text);
    setAttributeRun(mainScreen, row, 0, attrReverse, attrReverse, fieldWidth);
}

void showFieldHints() {
    clearStatusLine();
    putText(mainScreen, statusLine, 0, attrBright, "(Press ESC to exit...)");
    putText(mainScreen, statusLine, 40, attrBright, "Press F2 to EDIT, F1 for HELP");
}

// Lets the user edit the field at `row`, which shows `value`, and returns its
// entry without trailing blanks. A field left as it was gives `value` back
// whole, so that a text longer than the field survives a plain Enter.
std::string enterField(int row, const std::string& value, KeyCode& endKey) {
    setCursor(row, 0, 0);
    const std::string shown = fieldText(value, fieldWidth);
    std::int16_t escaped = 0;
    std::string entry = editField(fieldWidth, shown, 1, showFieldHelp, escaped, endKey);
    if (escaped) quitProgram();
    if (entry == shown) entry = value;
    removeTrailingBlanks(entry);
    return entry;
}

}  // namespace

void askPaths(bool needsTarget, const char* title, const char* targetQuestion) {
    fillScreen(mainScreen, ' ', attrNormal, attrNormal);
    putText(mainScreen, 0, 0, attrBright, bannerLine);
    putText(mainScreen, 3, 0, attrNormal, title);
    clearStatusLine();
    putText(mainScreen, statusLine, 0, attrBright, "(Press ESC to exit...)");

    // The source field shows the default until the user accepts or replaces
    // it; sourceSpec stays none until then.
    // An empty command-line target would become the drive's root ("\"), a
    // place nobody names by leaving the word out: ask for it, as the field
    // refuses such an entry.
    if (needsTarget && targetPath && unusable(*targetPath)) {
        targetPath.reset();
        typedTargetPath.reset();
    }

    const std::string sourceDefault = defaultSource();
    std::int8_t fieldStep = sourceSpec ? targetStep : sourceStep;

    // The words as typed, which the host is asked with; the fields show the
    // command line's words upper-cased, and a field left as it was keeps
    // the word as typed.
    std::optional<std::string> typedSource = sourceSpec ? std::optional(hostSourceSpec()) : std::nullopt;
    std::optional<std::string> typedTarget = targetPath ? std::optional(hostTargetPath()) : std::nullopt;

    if (!sourceSpec || (needsTarget && !targetPath)) {
        putText(mainScreen, 8, 0, attrNormal, "Please enter your source pathname and file specifier:");
        drawField(sourceRow, fieldText(sourceSpec ? *sourceSpec : sourceDefault, fieldWidth));
        if (needsTarget) {
            putText(mainScreen, 12, 0, attrNormal, targetQuestion ? targetQuestion : "");
            drawField(targetRow, fieldText(targetPath ? *targetPath : std::string(), fieldWidth));
        }
        flushScreen(mainScreen);

        while (fieldStep == sourceStep || fieldStep == targetStep) {
            showFieldHints();
            KeyCode endKey = 0;
            if (fieldStep == sourceStep) {
                const std::string shown = sourceSpec ? *sourceSpec : sourceDefault;
                const std::string entry = enterField(sourceRow, shown, endKey);
                if (entry != shown || !typedSource) typedSource = entry;
                sourceSpec = entry;
                if (endKey == key::enter || endKey == key::right) {
                    fieldStep = needsTarget ? targetStep : finishedStep;
                } else {
                    beep();
                }
                if (unusable(*sourceSpec)) {
                    beep();
                    fieldStep = sourceStep;
                }
            } else {
                const std::string shown = targetPath ? *targetPath : std::string();
                const std::string entry = enterField(targetRow, shown, endKey);
                if (entry != shown || !typedTarget) typedTarget = entry;
                targetPath = entry;
                fieldStep = endKey == key::left ? sourceStep : finishedStep;
                if (unusable(*targetPath)) {
                    beep();
                    fieldStep = targetStep;
                }
            }
        }
    }

    if (needsTarget && targetPath) {
        std::string target = typedTarget.value_or(*targetPath);
        removeTrailingBlanks(target);
        const char last = target.empty() ? '\0' : target.back();
        // '/' separates directories on this host as well as '\'.
        if (last != ':' && !isSeparator(last)) target += '\\';
        typedTargetPath = target;
        targetPath = foldCase(target);
    }
    if (sourceSpec) {
        typedSourceSpec = typedSource.value_or(*sourceSpec);
        sourceSpec = foldCase(*typedSourceSpec);
    }
}

}  // namespace tallix
