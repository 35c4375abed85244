// DELETE: one question, then each marked file.
#include "actions/action_common.h"
#include "actions/actions.h"
#include "actions/progress.h"
#include "platform/platform.h"
#include "screen/keyboard.h"
#include "screen/screen.h"

namespace tallix {

void deleteAction(const std::string& sourceName, const std::string& /*targetName*/) {
    if (deleteFirstFile) {
        confirmOrQuit("Are you SURE you want to delete these files?  [N]");
        deleteFirstFile = false;
    }
    parkCursor();
    removeFile(sourceName);
}

void removeFile(const std::string& name) {
    if (deleteFile(name)) return;
    // The message shows with the run's next refresh.
    clearProgress();
    putText(mainScreen, 17, 15, attrBright, "Unable to delete file");
    putText(mainScreen, 17, 37, attrBright, name);
    beep();
}

}  // namespace tallix
