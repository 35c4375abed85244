// DELETE: one question, then each marked file.
#include "actions/action_common.h"
#include "actions/actions.h"
#include "actions/progress.h"
#include "platform/platform.h"
#include "screen/keyboard.h"
#include "screen/screen.h"
#include "state/state.h"

namespace tallix {

void deleteAction(const std::string& sourceName, const std::string& /*targetName*/) {
    if (stillToDo(OnceARun::deleteQuestion)) {
        confirmOrQuit("Are you SURE you want to delete these files?  [N]");
        done(OnceARun::deleteQuestion);
    }
    parkCursor();
    removeFile(sourceName);
}

void removeFile(const std::string& name) {
    if (const FileOutcome deleted = deleteFile(name); !deleted) reportUndeleted(name, deleted.reason);
}

void reportUndeleted(const std::string& name, const std::string& reason) {
    constexpr int nameColumn = 37;
    const std::string shown = fittedName(shownName(name), videoColumns - nameColumn);
    // Row 17 is gone with the next failure or the closing screen; standard
    // error keeps every one, and the end's status tells a script.
    recordFailure(fileFailureLine(name, "not deleted: " + reason));
    // The message shows at once, with its beep: a closing screen that
    // follows at once must not replace it before it reached the terminal.
    clearProgress();
    putText(mainScreen, 17, 15, attrBright, "Unable to delete file");
    putName(mainScreen, 17, nameColumn, attrBright, shown);
    flushScreen(mainScreen);
    beep();
}

}  // namespace tallix
