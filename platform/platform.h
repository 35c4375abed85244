// The machine TALLIX runs on: the DOS services for files, directories, the
// clock, the printer and the program's end, and the PC services for the text
// display, keyboard and speaker. Everything above this header sees only these
// operations; no other part of the program calls curses or POSIX.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallix {

// ---------------------------------------------------------------- program end

// Thrown by exitProgram after the console has been restored; it unwinds to the
// entry point (the real main, a test or a fuzzer), which returns `status`.
struct ProgramEnd {
    int status;
};

// Ends the program with `status`: closes every open file (writing out what is
// buffered), restores the console and leaves the final screen's text behind,
// then the lines reported below.
[[noreturn]] void exitProgram(int status);

// Keeps `line` for standard error, where it is written as "tallix: line"
// once the console has been given back at the program's end: what the user
// met that the last screen cannot say (a failure and the host's reason).
void reportAtExit(const std::string& line);

// `text` with every byte a terminal could act on written as \xNN, one escape
// per byte: bytes of no valid UTF-8 character, the C0 and C1 controls (raw
// or encoded), DEL, and the bidirectional controls U+202A-U+202E and
// U+2066-U+2069. Outside text then cannot steer the terminal it reaches.
std::string printable(std::string_view text);

// `word` as a POSIX shell reads it back: as it is where it holds only
// characters the shell leaves alone, else (or `always`) in single quotes.
std::string quotedForShell(const std::string& word, bool always);

// -------------------------------------------------------------------- console

// A date of the machine's clock, full year.
struct DosDate {
    int year;
    int month;
    int day;
};

constexpr int videoRows = 25;
constexpr int videoColumns = 80;
constexpr std::size_t videoBytes = 4000;
constexpr std::size_t videoCells = videoBytes / 2;

// Beside each display memory the machine keeps, per cell, the character the
// console draws instead of the cell's code page 437 byte: the characters of
// host names that code page 437 lacks (the cell itself holds '?', so whatever
// reads the memory reads code page 437). Any write of a cell's byte clears it.
constexpr char32_t noSideCharacter = 0;
// The second cell of a wide character, which the cell before it draws.
constexpr char32_t wideCharacterTail = 0x110000;
using SideCharacters = std::array<char32_t, videoCells>;

// The display, keyboard and speaker as a device. Two implementations exist:
// the real terminal and the simulated console of the tests.
// What stops a run besides a typed key: `words` as standard error says them
// before where the run stopped ("the terminal went away; the run was
// stopped", "stopped by SIGTERM"); `bySignal` where a signal asked the
// program to end, whose end leaves no part of a file behind.
struct StopCause {
    std::string words;
    bool bySignal = false;
};

class Console {
public:
    // A console that goes away is no longer the machine's.
    virtual ~Console();

    // The equipment word (INT 11h); bits 4-5 give the initial video mode.
    virtual std::uint16_t equipment() const = 0;
    // Shows the display memory the adapter scans with its side characters,
    // and the cursor (row 25 hides it).
    virtual void show(const std::uint8_t* video, const SideCharacters& side, int cursorRow, int cursorColumn) = 0;
    // Waits for a keystroke word: scan code high, character low.
    virtual std::uint16_t waitKey() = 0;
    // Whether a keystroke is waiting; it stays waiting.
    virtual bool keyWaiting() = 0;
    // One beep.
    virtual void bell() = 0;
    // Work that may take a while follows: a screen shown and not yet on the
    // display goes there now. A console that shows every screen at once has
    // nothing to do.
    virtual void showNow() {}
    // The program ends: give the terminal back and leave `transcript` (plain
    // UTF-8 lines, possibly empty) where the user can read it.
    virtual void finish(int status, const std::string& transcript) = 0;
    // After finish: `lines` (each ending in a line feed, already printable)
    // for standard error.
    virtual void reportErrors(const std::string& lines) = 0;
    // Whether the user asked to leave at a screen they could not see (the
    // terminal too small for it): the program ends with status 1, whatever
    // status it was ending with.
    virtual bool leaving() const { return false; }
    // What stops a run besides a typed key, as standard error says it before
    // where the run stopped: the terminal gone, or a signal that asked the
    // program to end. None for a key.
    virtual std::optional<StopCause> stopCause() const { return std::nullopt; }
    // After finish and the lines for standard error: nothing more is written.
    // A console that was asked by a signal to end ends by that signal here.
    virtual void ended() {}
    // The date the machine's clock starts with; none means the host's date.
    virtual std::optional<DosDate> startDate() const { return std::nullopt; }
    // Milliseconds from a clock that never goes back and does not follow the
    // date; by default the host's monotonic clock, counted from the first
    // reading in this process.
    virtual std::int64_t milliseconds();
};

// Puts `console` in charge of display and keyboard and brings the whole machine
// to its power-on state: video memory zero, cursor at 0,0, no open files, the
// program's clock at the console's start date or the host's local date.
void startMachine(Console& console);

// Starts the machine on `console` and runs `body` as its program, as every
// entry does (the real main, the tests, the fuzzers): the status the program
// ended with, or `returnedNormally` when body returns without ending it.
constexpr int returnedNormally = -2000;
template <typename Body>
int runProgram(Console& console, Body&& body) {
    startMachine(console);
    try {
        body();
    } catch (const ProgramEnd& end) {
        return end.status;
    }
    return returnedNormally;
}

// ------------------------------------------------------------- PC BIOS / ports

std::uint16_t readKey();   // INT 16h 00h: waits, returns scan << 8 | character
bool keyReady();           // INT 16h 01h: a keystroke waits (not removed)
// Why the key the run sees waiting stops it, where no key was typed: the
// console's stopCause; none for a typed key or without a console.
std::optional<StopCause> stopCause();

void setCursor(int row, int column, int page = 0);  // INT 10h 02h

struct CursorState {
    int row;
    int column;
    int startLine;
    int endLine;
};
CursorState getCursor(int page = 0);  // INT 10h 03h

struct CellValue {
    std::uint8_t character;
    std::uint8_t attribute;
};
CellValue readCellAtCursor(int page = 0);  // INT 10h 08h
// INT 10h 0Ah: writes `character` `count` times from the cursor on; the cells
// keep their attributes and the cursor does not move.
void writeCharAtCursor(std::uint8_t character, int page = 0, int count = 1);

std::uint16_t equipmentWord();  // INT 11h

// INT 1Ah 00h, finer: milliseconds from the console's clock, which only goes
// forward; for how long work has gone on, never for dates.
std::int64_t elapsedMilliseconds();

constexpr std::uint16_t monochromeSegment = 0xB000;
constexpr std::uint16_t colorSegment = 0xB800;
// The 4000-byte text display memory at `segment` (B000h or B800h).
std::uint8_t* videoMemory(std::uint16_t segment);
// The side characters beside the display memory at `segment`.
SideCharacters& videoSideCharacters(std::uint16_t segment);
// CGA mode-control port 3D8h: 0x21 before a full-screen copy, 0x29 after it.
// Writing 0x29 (video signal on) is when the display shows the memory.
void videoEnable(std::uint8_t value);
// The speaker: one beep of the bell.
void soundSpeaker();

// ----------------------------------------------------------------- DOS files

enum class FileMode { binary, text };
using FileHandle = int;
constexpr FileHandle noFile = -1;

// What a file service that only works or fails hands back: whether it
// worked and, where it did not, why, in the words lastFileError would use,
// and whether it was the source's side that failed (as lastFailureOfSource
// would say). The reason travels with the result, so the caller need not
// copy it before its next call; lastFileError stays a view of the last
// failure.
struct FileOutcome {
    bool worked = true;
    std::string reason;     // empty where it worked
    bool ofSource = false;  // the file read failed, not the one written
    // closeFile of a file from createFile that failed: what was written
    // stays under the name, where none stood (as abandonFile says).
    bool leftUnderName = false;
    // Tests and conditions read it as the bool the service used to return.
    operator bool() const { return worked; }
};

// What a file service that hands back a handle or a count hands back: that
// value, as the service always returned it, and the outcome beside it, which
// says why wherever the service failed (also on a short count that is a full
// disk). It reads as the value itself, so a caller that only needs the value
// goes on as before.
template <typename T>
struct FileResult {
    T value;
    FileOutcome outcome;
    operator T() const { return value; }
};
using OpenedFile = FileResult<FileHandle>;
using FileCount = FileResult<long>;

// 3Dh: opens a regular file for reading; anything else (a directory, a FIFO,
// a device) and a missing file fail (noFile).
OpenedFile openFile(const std::string& name, FileMode mode = FileMode::binary);
// How a copy's target is made.
struct CreateOptions {
    // An open file whose permission bits (less the umask and the set-id
    // bits) the new file takes; noFile: read and write for all, less the umask.
    FileHandle modeOf = noFile;
    // The file and its directory entry are on disk when closeFile returns.
    bool durable = false;
    // The open source of a move: closeFile puts the new file in place only
    // while sourceUnchanged holds for it.
    FileHandle movedFrom = noFile;
};

// 3Ch: makes a new regular file in the directory of `name` (held open from
// then on for the run) that closeFile puts in place under the name,
// replacing whatever entry stood there (a file, a hard or a symbolic link)
// without opening it. Until then it has no name where the file system allows
// (nothing is left behind even if the program is killed), else a hidden one.
// A directory, a read-only file, a special file, a missing directory and an
// entry the user may not replace fail; so does a name that the target file
// system folds onto a file put in place this run under another spelling
// (another case, another form of an accent), a name that file system does
// not accept, and onto FAT a file as large as `modeOf` when that is 4 GiB or
// more, each with its reason. "prn:" (any case) opens the printer.
OpenedFile createFile(const std::string& name, FileMode mode = FileMode::binary, CreateOptions options = {});
// The files a PRINT run is to print, named as openFile is given them: a
// printer that is one of them (the same file, however its path is spelled
// or linked) is refused as it is opened, before any page reaches it.
void notePrintedFiles(const std::vector<std::string>& names);
// The printer from createFile("prn:") has been sent a whole page. Where the
// host lays pages onto sheets itself, the next page starts a sheet of its own
// (a form feed); a device or a command is sent nothing.
void endPrintedPage(FileHandle printer);
// Whether the printer closed last was given up at a key before it took every
// page it was handed (a FIFO or a print command that read nothing more): that
// file was not printed whole.
bool printerGivenUp();
// While the printer waits for its print command to take or finish the pages
// after the key that stopped them, `sign` is called about fifty times a
// second with the milliseconds waited so far; none calls nothing.
void setPrinterWaitSign(void (*sign)(std::int64_t waited));
// 42h 02h: the length of an open file in bytes (one opened for reading, as it
// was opened), -1 when it cannot be told.
std::int64_t fileLength(FileHandle handle);
// 3Fh/40h: the count transferred, fewer at end of file or on a full disk;
// -1 on an I/O error. Text mode turns CR LF into LF and stops at 0x1A on
// reading, and sends LF as CR LF on writing.
FileCount readFile(FileHandle handle, void* buffer, std::size_t count);
FileCount writeFile(FileHandle handle, const void* buffer, std::size_t count);
// 3Eh: the file is complete on disk. A file written through createFile is
// stamped with the program's date and the current time of day and put in
// place under its name, only while its directory's path still names the
// directory it was made in and the name ends up naming it; a stamp that
// cannot be set fails, as abandonFile (where the directory was moved, no
// partial file is left in it). A file that replaces another is on its device
// (data and length) before it takes the name, and a write-out that fails
// fails the close; any other is written out with the run's others (see
// writeOutNext).
FileOutcome closeFile(FileHandle handle);
// Closes a file from createFile whose writing did not complete: where a file
// stood at its name, that file stays as it was; where none stood, what was
// written stays under the name unless not `keepPartial`. True when it did: a
// partial file is left.
bool abandonFile(FileHandle handle, bool keepPartial = true);

// What copyFileData returns besides a count.
constexpr long copyReadFailed = -1;
constexpr long copyWriteFailed = -2;
// Nothing was done this time: the device has not yet taken enough of what
// is waiting for it. The caller reads its keys, draws, and asks again.
constexpr long copyWaits = -5;
// Copies the next part of binary file `source` onto `target` (a file from
// createFile that nothing else writes): the count of source bytes it covers
// (holes stay holes), 0 once the whole file is copied, copyWaits while the
// write-out window is full, or a failure. Each call does a bounded amount of
// work, so the caller can watch the keyboard.
FileCount copyFileData(FileHandle source, FileHandle target);
// Waits for the next part of the write-out of `target`, a file from
// createFile that copyFileData has completed, where closing it waits for its
// data to be on its device (it replaces a file, or it is durable), and of
// the files placed before it: the count of bytes that part covers, 0 once
// nothing is left to wait for or the closing does not wait, copyWaits where
// the device took nothing this time, or copyWriteFailed (the outcome says
// why). Each call waits about a tenth of a second at most, so the caller can
// watch the keyboard.
FileCount writeOutFileData(FileHandle target);
// After closeFile of a move's target: waits a tenth of a second at most for
// it to be on its device with its name (the source may go once it is): 0 once
// it is, copyWaits while it is not yet, copyWriteFailed (the outcome says
// why) where it cannot be.
FileCount writeOutPlacement();
// Whether each copy is read back from its device and compared with its
// source before it is put in place: TALLIX_VERIFY set and not empty.
bool verifyingCopies();
// What verifyFileData returns besides a count, copyReadFailed (the source
// cannot be read) and copyWriteFailed (the target cannot be written out to
// its device or read back from it).
constexpr long verifyDiffers = -3;  // the outcome says at which byte
constexpr long verifyShared = -4;   // the target shares the source's extents: nothing of its own to compare
// Proves `target`, which copyFileData has completed from `source`, equal to
// the source as it reads now: writes it out to its device, drops it from the
// cache, reads it back and compares. Each call does a bounded amount of work
// and returns the count it covers (a whole verification covers the target's
// length twice: written out, then compared), 0 once done, copyWaits while
// the device has taken nothing more, or a result above.
FileCount verifyFileData(FileHandle source, FileHandle target);
// Moves file `source` to the name `target` by renaming it, where the host can
// do that within one file system and both createFile at `target` and
// deleteFile of `source` would succeed; the file keeps its inode, mode, owner
// and modification time. A target that is another name of the source loses
// nothing: the source name goes. A failure: nothing changed, and the
// outcome says why.
FileOutcome renameFile(const std::string& source, const std::string& target);
// 41h: fails for a read-only file, a directory, a missing file and a
// directory the user may not write.
FileOutcome deleteFile(const std::string& name);
// 41h on the name that the file `handle` was opened by, through its
// directory's handle, only while that name still names the open file; fails
// also as deleteFile does.
FileOutcome deleteOpenedFile(FileHandle handle);
// True while the file `handle` was opened for reading is as it was then
// (size, modification and change time) and the name it was opened by still
// names it; otherwise the outcome says it changed.
FileOutcome sourceUnchanged(FileHandle handle);
// Why the file service that failed last (opening, creating, reading, writing,
// copying, closing, deleting a file, reading the current directory) failed,
// in the host's words ("No space left on device") or as the attribute that
// refused it ("read-only"). Meaningful right after the failure.
std::string lastFileError();
// Whether that failure was the source's (a file read, or the source of a
// move that changed) rather than the target's: closeFile of a move's target
// fails either way.
bool lastFailureOfSource();
// The host's own absolute path of DOS name `name`, each entry spelled as the
// host spells it (as `name` does where no one entry matches), so that a
// message names a file the user can find; `name` itself on a drive that does
// not exist. lastFileError stays as it was.
std::string hostPathOf(const std::string& name);
// True when the directories that hold names `nameA` and `nameB` are one host
// directory (same device and inode), however each is spelled. Where that
// takes a probe name (FUSE), it is made in `nameA`'s directory, which is to
// be the one the run writes to, and in `nameB`'s only where that fails.
bool sameHostDirectory(const std::string& nameA, const std::string& nameB);
// True when `name` is the very directory entry that the file `handle` was
// opened by (the same directory by device and inode, the same name), however
// it is spelled. Another name of the file (a link) is not.
bool isOwnEntry(FileHandle handle, const std::string& name);

// ---------------------------------------------------------- the run's write-out

// A file closed is in the host's memory; its device takes it later. Copies
// write behind as they go, so that little is left at the end of a run, and
// these services wait for that rest in steps the caller can show and stop.

// What one step of the wait did: `bytes` more of the run's files are on
// their devices; `failedName` (a DOS name as createFile, renameFile or
// deleteFile was given it) names a file whose data or name could not be
// written out, and `reason` says why; `done` once nothing is left.
struct WriteOutStep {
    bool done = false;
    std::int64_t bytes = 0;
    std::optional<std::string> failedName;
    bool nameOnly = false;  // what failed is the directory's record of the name
    std::string reason;
    // The devices are busy with writes queued before the run's own
    // (another program's): the run's data are on them, or the devices have
    // written others' for a second while none of the run's reached them.
    bool othersAhead = false;
};
// Bytes of the files placed under their names since the machine started that
// may not be on their devices yet.
std::int64_t writeOutLeft();
// Those, and the bytes copied into files not yet placed that are not known to
// be on their devices.
std::int64_t writeOutAhead();
// Waits a tenth of a second at most for the next part: a piece of a file, a
// file's data and length, or a changed directory's names.
WriteOutStep writeOutNext();
// The DOS names of the placed files, and of those that were given new names,
// not yet known to be on their devices with them.
std::vector<std::string> notYetOnDevice();
// Stops waiting: what is left reaches the devices in the host's own time.
void stopWriteOut();
// The lines a run that stops before its data are on their devices leaves
// for standard error: one for each name notYetOnDevice gives, its host path
// and that it may not be on its device yet.
std::vector<std::string> notOnDeviceReports();
// That line for the one DOS name `name`.
std::string notOnDeviceReport(const std::string& name);

// ------------------------------------------------------------ DOS directories

// The found-file record of a directory search (the transfer area).
struct FindRecord {
    std::uint8_t attribute = 0;
    std::uint16_t time = 0;   // packed: hour << 11 | minute << 5 | seconds / 2
    std::uint16_t date = 0;   // packed: (year - 1980) << 9 | month << 5 | day
    std::int64_t size = 0;
    std::string name;         // as the host spells it, whole
    std::shared_ptr<void> search;  // the search in progress (DOS's reserved bytes)
};

constexpr std::uint8_t attrReadOnly = 0x01;
constexpr std::uint8_t attrHidden = 0x02;
constexpr std::uint8_t attrSystem = 0x04;
constexpr std::uint8_t attrVolume = 0x08;
constexpr std::uint8_t attrDirectory = 0x10;
constexpr std::uint8_t attrArchive = 0x20;

void setTransferArea(FindRecord* record);  // 1Ah
// 4Eh/4Fh: fill the transfer area with the next match; false when nothing
// (more) matches or the path is bad.
bool findFirst(const std::string& specifier, std::uint16_t attributeMask);
bool findNext();
// Why a search for `specifier` cannot look into the directory it names, as a
// line for the user naming the drive, or the directory by its host absolute
// path (a missing drive, a missing, ambiguous or unreadable directory), or
// why the one name it asks for (no wildcards) matches nothing: several names
// differ from it only in case. None when the directory is there to read, so
// that a search that found nothing found nothing in it.
std::optional<std::string> searchDirectoryProblem(const std::string& specifier);
// Whether `specifier` names a directory rather than files in it: its last
// piece, without wildcards, is a directory, or it ends in a separator.
bool searchNamesDirectory(const std::string& specifier);

// ------------------------------------------------------------ DOS clock/drives

DosDate getDate();                          // 2Ah
bool setDate(int year, int month, int day);  // 2Bh: false for an invalid date
int getCurrentDrive();                      // 19h: 0 = A
// 47h: drive 0 = current, 1 = A. The directory without drive, colon or
// leading backslash, backslash-separated; empty at the root; none when the
// drive does not exist or its directory cannot be read (gone, longer than the
// host's path limit) or spelled (a name holding a backslash); lastFileError
// says which.
std::optional<std::string> getCurrentDirectory(int drive);

}  // namespace tallix
