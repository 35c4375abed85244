// MOVE: a complete copy, then the deletion of the source.
#include "actions/action_common.h"
#include "actions/actions.h"
#include "screen/keyboard.h"

namespace tallix {

void moveAction(const std::string& sourceName, const std::string& targetName) {
    if (moveFirstFile) {
        // An impossible move is refused before the user is asked.
        if (samePath(sourceName, targetName)) samePathFailure();
        confirmOrQuit("Are you SURE you want to move these files?  [N]");
        moveFirstFile = false;
    }
    parkCursor();
    // copyAction returns only once the copy is complete and closed; every
    // failure ends the program there, so a source is never deleted without
    // its copy.
    copyAction(sourceName, targetName);
    removeFile(sourceName);
}

}  // namespace tallix
