// COPY: one file byte for byte, carrying its date, and the same-path check.
#include "actions/action_common.h"
#include "actions/actions.h"
#include "actions/progress.h"
#include "filelist/filelist.h"
#include "platform/names.h"
#include "platform/platform.h"
#include "state/state.h"

namespace tallix {

namespace {

// The name spelled from its drive's root; both separators read as one.
std::string absoluteForm(const std::string& name) {
    std::string absolute;
    if (hasDrive(name) && startsAtRoot(name)) {
        absolute = name;
    } else if (hasDrive(name)) {
        const char letter = upperAscii(name[0]);
        const auto directory = getCurrentDirectory(letter - 'A' + 1);
        // A drive that does not exist has no absolute form; the name stands
        // for itself, and creating the target fails afterwards.
        if (!directory) return name;
        absolute = asDirectory(std::string(1, letter) + ":\\" + *directory) + name.substr(2);
    } else if (startsAtRoot(name)) {
        absolute = startDirectory.substr(0, 2) + name;
    } else {
        absolute = asDirectory(startDirectory) + name;
    }
    for (char& c : absolute)
        if (c == '/') c = '\\';
    return absolute;
}

// A copy that cannot go on: both files closed, the date set back, the
// failure named. Whether the name took what was written (nothing stood
// there) goes with a failed verification, since that file looks whole.
[[noreturn]] void failMidCopy(const FileCount& result, FileHandle source, FileHandle target,
                              const std::string& sourceName, const std::string& targetName, bool verifying) {
    const std::string& reason = result.outcome.reason;
    // What the target holds, for the partial file a failure leaves under its name.
    const std::int64_t held = fileLength(target);
    const std::int64_t size = fileLength(source);
    const bool leftUnderName = abandonFile(target);
    restoreSavedDate();
    closeFile(source);
    // A part of the file left under the name (nothing stood there) is no
    // copy: standard error says how much of it there is.
    const std::string partial =
        leftUnderName && held >= 0 ? partialTargetLine(targetName, held, size) : std::string();
    if (result == copyReadFailed)
        namedFailure("Error while reading from file ", sourceName, FailureOrder::beepLast, reason, ".", partial);
    if (verifying && leftUnderName) {
        recordFailure(fileFailureLine(targetName, reason));
        namedFailure("Error while writing to file ", targetName, FailureOrder::beepLast,
                    "the file left under this name is not a good copy");
    }
    namedFailure("Error while writing to file ", targetName, FailureOrder::beepLast, reason, "", partial);
}

// A key stops the copy between two parts, and its verification as well; the
// run ends as stopped. Under the target's name, a part of the file, or the
// whole of it not yet read back, looks like a good copy: standard error says
// which it is. A signal that asked the program to end leaves no part behind.
// `covered`: the source bytes copied so far.
void stopOnKey(FileHandle source, FileHandle target, const std::string& targetName, std::int64_t covered,
               bool verifying) {
    if (!keyReady()) return;
    readKey();
    restoreSavedDate();
    const std::int64_t size = fileLength(source);
    closeFile(source);
    const auto cause = stopCause();
    if (!abandonFile(target, !(cause && cause->bySignal))) stopRunByKey();
    stopRunByKey(verifying ? hostPathOf(targetName) + " was copied whole but not verified"
                           : partialTargetLine(targetName, covered, size));
}

// Reads the finished target back from its device and compares it with its
// source before it is put in place; a difference is a write failure.
void verifyCopy(FileHandle source, FileHandle target, const std::string& sourceName, const std::string& targetName,
                std::int64_t covered) {
    for (;;) {
        const FileCount count = verifyFileData(source, target);
        if (count == 0) return;
        if (count == verifyShared) {
            // A reflink has no bytes of its own to read back; said once a run.
            if (stillToDo(OnceARun::sharedCopyNote))
                reportAtExit("reflinked copies share their data with their sources and were not compared (the first: " +
                             hostPathOf(targetName) + ")");
            done(OnceARun::sharedCopyNote);
            return;
        }
        if (count < 0 && count != copyWaits) failMidCopy(count, source, target, sourceName, targetName, true);
        progressVerified(count == copyWaits ? 0 : count);
        stopOnKey(source, target, targetName, covered, true);
    }
}

// A wait for the device within a file: what the device took this time, and
// what is left of the run's own.
void showDeviceWait(long taken) {
    progressWrittenOut(taken);
    progressWritingOut(writeOutAhead());
}

}  // namespace

bool samePath(const std::string& nameA, const std::string& nameB) {
    if (nameA == nameB) return true;
    return absoluteForm(nameA) == absoluteForm(nameB);
}

void copyFile(const std::string& sourceName, const std::string& targetName, bool moving) {
    if (stillToDo(OnceARun::copyCheck)) {
        if (samePath(sourceName, targetName)) samePathFailure(sourceName);
        done(OnceARun::copyCheck);
    }

    const OpenedFile opened = openFile(sourceName, FileMode::binary);
    if (opened == noFile)
        namedFailure("Error while trying to open file ", sourceName, FailureOrder::beepFirst, opened.outcome.reason);
    const FileHandle source = opened;

    // Names that differ as text can still reach the source's own entry (a
    // linked directory, a mount, "." or "..", another case); a target there
    // would take the source's place. Another name of the file (a link) is
    // replaced like any other entry.
    if (isOwnEntry(source, targetName)) {
        closeFile(source);
        samePathFailure(sourceName);
    }

    // A second source differing only in case would replace the first's copy.
    if (writtenEarlier(targetName)) {
        closeFile(source);
        namedFailure("Error while trying to create file ", targetName, FailureOrder::beepFirst,
                     "another file of this run was copied to this name");
    }

    const OpenedFile created = createFile(targetName, FileMode::binary,
                                          {.modeOf = source, .durable = moving, .movedFrom = moving ? source : noFile});
    if (created == noFile) {
        closeFile(source);
        namedFailure("Error while trying to create file ", targetName, FailureOrder::beepFirst, created.outcome.reason);
    }
    const FileHandle target = created;

    // The target is stamped with the program's date when it is closed, so the
    // date is the source's until then.
    const FileEntry& entry = *fileSlots[currentSlot].entry;
    setDate(1900 + entry.year, entry.month, entry.day);

    std::int64_t covered = 0;
    const auto readFailure = [&](const std::string& reason, const std::string& partial = {}) {
        closeFile(source);
        namedFailure("Error while reading from file ", sourceName, FailureOrder::beepLast, reason, ".", partial);
    };
    for (;;) {
        FileCount count = copyFileData(source, target);
        // A move copies the source as it stands at the end; one that grew or
        // changed meanwhile would lose what the copy did not see.
        if (count == 0 && moving)
            if (FileOutcome unchanged = sourceUnchanged(source); !unchanged) count = {copyReadFailed, std::move(unchanged)};
        if (count == 0) break;
        if (count == copyReadFailed || count == copyWriteFailed)
            failMidCopy(count, source, target, sourceName, targetName, false);
        // The device is behind: the line goes on at the device's pace.
        if (count == copyWaits) count.value = 0;
        progressCopied(source, count);
        covered += count;
        stopOnKey(source, target, targetName, covered, false);
    }
    if (verifyingCopies()) verifyCopy(source, target, sourceName, targetName, covered);
    // A file that will replace another, or a move's, is on its device before
    // it is closed: the wait goes in parts, so that a key stops it soon.
    for (;;) {
        const FileCount count = writeOutFileData(target);
        if (count == 0) break;
        if (count < 0 && count != copyWaits) failMidCopy(count, source, target, sourceName, targetName, false);
        showDeviceWait(count == copyWaits ? 0 : count);
        stopOnKey(source, target, targetName, covered, false);
    }

    // What the target and its source hold, for a partial file left under its name.
    const std::int64_t held = fileLength(target);
    const std::int64_t size = fileLength(source);
    if (!moving) closeFile(source);
    const FileOutcome closed = closeFile(target);
    const bool complete = closed;
    const std::string& reason = closed.reason;
    const bool sourceFailed = !complete && closed.ofSource;
    const std::string partial =
        closed.leftUnderName && held >= 0 ? partialTargetLine(targetName, held, size) : std::string();
    restoreSavedDate();
    // The side that failed says which file the message names: a target that
    // could not be written is a write failure even where the source changed too.
    if (sourceFailed && moving) readFailure(reason, partial);
    // A target that could not be completed on disk, or lacks its date, is no
    // copy; a move must not go on to delete its source.
    if (!complete) {
        if (moving) closeFile(source);
        namedFailure("Error while writing to file ", targetName, FailureOrder::beepLast, reason, "", partial);
    }
    noteWrittenTarget(targetName);
    if (!moving) return;
    // The source goes only once its copy is on the device with its name; a
    // key meanwhile keeps it.
    for (;;) {
        const FileCount placed = writeOutPlacement();
        if (placed == 0) break;
        if (placed != copyWaits) {
            closeFile(source);
            namedFailure("Error while writing to file ", targetName, FailureOrder::beepLast, placed.outcome.reason);
        }
        showDeviceWait(0);
        if (keyReady()) {
            readKey();
            closeFile(source);
            stopRunByKey();
        }
    }
    // The copy is in place; the source goes only while its name still names
    // the very file copied, unchanged.
    if (const FileOutcome unchanged = sourceUnchanged(source); !unchanged) readFailure(unchanged.reason);
    if (const FileOutcome deleted = deleteOpenedFile(source); !deleted) reportUndeleted(sourceName, deleted.reason);
    closeFile(source);
}

void copyAction(const std::string& sourceName, const std::string& targetName) {
    copyFile(sourceName, targetName, false);
}

}  // namespace tallix
