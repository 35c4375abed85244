// Getting what a run writes onto its device: the write-behind that keeps a
// copy's progress close to what the device has taken, the sync before a file
// replaces another, and the run's list of placed files and changed
// directories that must reach their devices before the run ends. Private to
// the platform and its tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "failure.h"
#include "host_paths.h"

namespace tallix {

// How far one file's bytes have gone towards its device: the write-out of
// the first `started` bytes has been asked for, the first `written` are
// there. A part is started as soon as it is copied and waited for later, so
// the device always has work queued while the program goes on.
struct WriteBehind {
    std::int64_t started = 0;
    std::int64_t written = 0;
    // The file system cannot write out a range (FUSE, some network file
    // systems): the file's sync does it whole.
    bool whole = false;
};

// How far the copies of a run may be ahead of their devices at most.
constexpr std::int64_t writeOutWindow = 32 << 20;

// Asks for the write-out of the bytes of `fd` up to `end`; a failure shows
// when they are waited for.
void startWriteOut(WriteBehind& state, int fd, std::int64_t end);
// Waits until the bytes of `fd` up to `end` are on its device, starting
// what is not started yet. A failure is the device's (EIO, ENOSPC, EDQUOT).
Outcome waitWriteOut(WriteBehind& state, int fd, std::int64_t end);
// fdatasync, again after a signal.
Outcome syncData(int fd);

// A file the run is writing, from createFile until it is on its device or
// given up; the run's list holds it with a descriptor of its own.
struct RunTarget;

// Puts the new file `fd` (made for DOS name `name` on the file system
// `device`) on the run's list, written through `fd` until keepDescriptor.
std::shared_ptr<RunTarget> trackTarget(int fd, const std::string& name, dev_t device);
// The list takes `fd` (-1: none) as its own descriptor of `target`: the one
// it was written through goes, or has gone, with its closing.
void keepDescriptor(RunTarget& target, int fd);
// The worker's descriptor of `target` is closed now (its name is about to
// go, and FUSE would keep the file under a hidden name of its own while any
// descriptor of it is open); one is taken again from the list's own when needed.
void letGoOfDescriptor(RunTarget& target);
// How much the next copy step may add: the room left in the window (0 where
// it is full: awaitWriteBehind, then ask again).
std::int64_t writeBehindRoom();
// The most one copy step should add, of `largest`: about a quarter of a
// second of the device's work once its rate is measured.
std::int64_t writeBehindStep(std::int64_t largest);
// The window is full: the oldest parts ahead of their devices are waited for,
// a short while at most.
void awaitWriteBehind();
// A copy step has brought `target` up to `end`: that part's write-out
// starts, and the run waits for the oldest parts of its files until no more
// than the window is ahead of their devices. A failure is `target`'s own;
// one of an earlier file is kept for the end of the run.
Outcome writeBehind(RunTarget& target, std::int64_t end);
// One short step of getting `target` (up to its length now) onto its device,
// data and length (all of it, its times too, with `full`), before it is
// placed: the bytes the device took, copyWaits where it took none yet, 0 once
// all are there.
Result<long> waitNextPart(RunTarget& target, bool full);
// All of `target`'s data onto its device now, its length too with
// `dataSync` (fdatasync): it is about to replace another file, or a move's
// source goes once it is synced.
Outcome syncTargetNow(RunTarget& target, bool dataSync);
// `target` is under its name in `directory`. Unless `synced` (with its
// name), the end of the run waits for what of it is not on its device yet
// and for the directory; `shared`: its data are another file's (a reflink),
// only its own records need a sync. `length`: its length, where the copy
// knows it (-1: asked of the file).
void targetPlaced(RunTarget& target, const std::shared_ptr<HeldDirectory>& directory, bool synced, bool shared,
                  std::int64_t length);
// `target`, placed by a move (synced whole before), gets its name synced in `directory`
// (and its device flushed, where its file system needs that); writeOutPlacement
// says when it is done.
void syncPlacement(RunTarget& target, const std::shared_ptr<HeldDirectory>& directory);
// `target` will not be completed: off the list.
void forgetTarget(RunTarget& target);
// `directory` gained (`gained`) or lost the name of DOS name `name`: it is
// synced once before the run ends.
void directoryChanged(const std::shared_ptr<HeldDirectory>& directory, const std::string& name, bool gained);
// Power-on: the list is emptied without waiting.
void resetWriteOut();

}  // namespace tallix
