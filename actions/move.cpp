// MOVE: a rename within one file system, else a complete copy and then the deletion of the source.
#include "actions/action_common.h"
#include "actions/actions.h"
#include "platform/platform.h"
#include "screen/keyboard.h"

namespace tallix {

void moveAction(const std::string& sourceName, const std::string& targetName) {
    if (stillToDo(OnceARun::moveQuestion)) {
        // An impossible move is refused before the user is asked, also where
        // the target spells the source directory another way.
        if (samePath(sourceName, targetName) || sameHostDirectory(targetName, sourceName)) samePathFailure(sourceName);
        confirmOrQuit("Are you SURE you want to move these files?  [N]");
        done(OnceARun::moveQuestion);
        done(OnceARun::copyCheck);  // the check above is the copy's too
    }
    parkCursor();
    // Within one file system a rename does what the copy and the delete would
    // do, at once; it is tried only where both would succeed, and a case twin
    // of an earlier target is left to the copy to refuse.
    if (!writtenEarlier(targetName) && renameFile(sourceName, targetName)) {
        noteWrittenTarget(targetName);
        return;
    }
    // copyFile deletes the source only once the copy is complete, closed, on
    // disk and in place, and only while the source is the file it copied;
    // every failure ends the program there.
    copyFile(sourceName, targetName, true);
}

}  // namespace tallix
