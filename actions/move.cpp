// MOVE: a complete copy, then the deletion of the source.
#include <algorithm>

#include "actions/action_common.h"
#include "actions/actions.h"
#include "screen/keyboard.h"

namespace tallix {

std::vector<std::string> movedTargets;

namespace {

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

void moveAction(const std::string& sourceName, const std::string& targetName) {
    if (moveFirstFile) {
        // An impossible move is refused before the user is asked.
        if (samePath(sourceName, targetName)) samePathFailure();
        confirmOrQuit("Are you SURE you want to move these files?  [N]");
        moveFirstFile = false;
    }
    parkCursor();
    // Names are matched without regard to case, so two sources that differ
    // only in case (possible on this host) reach one target: the second copy
    // would overwrite the first, whose source is already gone.
    if (std::any_of(movedTargets.begin(), movedTargets.end(),
                    [&](const std::string& moved) { return sameIgnoringCase(moved, targetName); }))
        fileFailure("Error while trying to create file " + targetName, FailureOrder::beepFirst);
    // copyAction returns only once the copy is complete and closed; every
    // failure ends the program there, so a source is never deleted without
    // its copy.
    copyAction(sourceName, targetName);
    movedTargets.push_back(targetName);
    removeFile(sourceName);
}

}  // namespace tallix
