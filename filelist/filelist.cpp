// The directory scan and the file list screen with its bar and marks.
#include "filelist/filelist.h"

#include <deque>
#include <new>

#include "platform/cp437.h"
#include "platform/names.h"
#include "platform/platform.h"
#include "screen/frame.h"
#include "screen/help.h"
#include "screen/keyboard.h"
#include "screen/screen.h"
#include "state/state.h"

namespace tallix {

std::vector<FileSlot> fileSlots;
std::uint16_t fileCount = 0;

namespace {

// Every entry the scans of this run made. A deque never moves what it holds,
// so the chain's links and the slots' references stay valid as it grows.
std::deque<FileEntry> fileEntries;

constexpr int listFirstRow = 2;
constexpr int listRows = 21;
constexpr int listColumnWidth = 16;
constexpr int barWidth = 15;
constexpr int markOffset = 13;
constexpr std::size_t shownNameCells = 12;
constexpr std::size_t shownHeadCells = 5;
constexpr int indicatorColumn = 72;
constexpr int wholeNameRow = 23;
constexpr std::size_t wholeNameHeadCells = 39;
constexpr int cutNoticeRow = 1;

const char* const listStatusText =
    "Move w/CURSOR keys, Mark w/ALPHA keys, then RETURN; F1=HELP F3,F4=SORT Esc=EXIT";

const std::string cutNotice = "More than " + std::to_string(maxFileSlots) +
                              " files match; this list holds the first " + std::to_string(maxFileSlots) + ".";

// The bar position: the slot index it lies on while the list is up.
int barSlot = 0;

// The last scan stopped with matches left behind its last entry.
bool matchesLeft = false;

void fillEntry(FileEntry& entry, const FindRecord& record) {
    entry.name = record.name;
    entry.size = record.size;
    const std::uint16_t d = record.date;
    const std::uint16_t t = record.time;
    entry.year = static_cast<std::int16_t>((d >> 9) + 80);
    entry.month = static_cast<std::int16_t>((d >> 5) & 0x0F);
    entry.day = static_cast<std::int16_t>(d & 0x1F);
    entry.hour = static_cast<std::int16_t>(t >> 11);
    entry.minute = static_cast<std::int16_t>((t >> 5) & 0x3F);
    entry.attribute = record.attribute;
    entry.next = nullptr;
}

int slotRow(int slot) { return listFirstRow + slot % listRows; }
int slotColumn(int slot) { return listColumnWidth * (slot / listRows); }

// A host name as the list shows it in its name field: one too wide keeps its
// start and, after the `~`, its end, since names that share a long start
// (report-2024-001.txt, report-2024-002.txt) mostly differ near the end,
// where the extension and the counter are.
std::string listedName(const std::string& name) { return croppedName(name, shownNameCells, shownHeadCells); }

// Row 23 shows the whole name of the file under the bar when its slot
// cannot: the names a slot shortens look alike (IMG_2~15.jpg), and the
// user needs to know which file a key marks. Blank for a name that fits.
void showWholeName(int slot) {
    putText(mainScreen, wholeNameRow, 0, attrNormal, std::string(videoColumns, ' '));
    const std::string& name = fileSlots[static_cast<std::size_t>(slot)].entry->name;
    if (listedName(name) != name)
        putName(mainScreen, wholeNameRow, 0, attrNormal, croppedName(name, videoColumns, wholeNameHeadCells));
}

void setBar(int slot, std::uint8_t attribute) {
    setAttributeRun(mainScreen, slotRow(slot), slotColumn(slot), attribute, attribute, barWidth);
}
void putBar(int slot) {
    setBar(slot, attrReverse);
    showWholeName(slot);
}
void removeBar(int slot) { setBar(slot, attrNormal); }

void writeMarkCell(int slot, const std::string& text) {
    putText(mainScreen, slotRow(slot), slotColumn(slot) + markOffset, attrNormal, text);
}

int slotBelow(int slot) { return slot + 1 < fileCount ? slot + 1 : 0; }

void moveBarTo(int slot) {
    removeBar(barSlot);
    barSlot = slot;
    putBar(barSlot);
}

// ------------------------------------------------------------ key actions

enum class ListStep { goOn, done };

ListStep endList() { return ListStep::done; }

ListStep quitList() { quitProgram(); }

ListStep showHelp() {
    showFileListHelp();
    return ListStep::goOn;
}

ListStep showSummary() {
    showMarkedSummary();
    return ListStep::goOn;
}

void sortList(const char* indicator, const SortMethod& method) {
    putText(mainScreen, 0, indicatorColumn, attrBlinking, indicator);
    flushScreen(mainScreen);
    shellSort(static_cast<std::int16_t>(fileCount), method.compare, method.swap);
    drawFileList(fileSlots, fileCount);
    putBar(barSlot);
    putText(mainScreen, 0, indicatorColumn, attrNormal, "       ");
    flushScreen(mainScreen);
}

ListStep sortByName() {
    sortList("Sorting", sortMethods[0]);
    return ListStep::goOn;
}

ListStep sortByExtension() {
    sortList("SORTING", sortMethods[1]);
    return ListStep::goOn;
}

ListStep barUp() {
    if (barSlot == 0) {
        beep();
    } else {
        moveBarTo(barSlot - 1);
    }
    return ListStep::goOn;
}

ListStep barDown() {
    moveBarTo(slotBelow(barSlot));
    return ListStep::goOn;
}

ListStep barLeft() {
    if (barSlot < listRows) {
        beep();
    } else {
        moveBarTo(barSlot - listRows);
    }
    return ListStep::goOn;
}

ListStep barRight() {
    if (barSlot + listRows >= fileCount) {
        beep();
    } else {
        moveBarTo(barSlot + listRows);
    }
    return ListStep::goOn;
}

ListStep barHome() {
    moveBarTo(0);
    return ListStep::goOn;
}

ListStep barEnd() {
    moveBarTo(fileCount - 1);
    return ListStep::goOn;
}

ListStep unmarkAndAdvance() {
    writeMarkCell(barSlot, " ");
    removeBar(barSlot);
    fileSlots[barSlot].marked = 0;
    barSlot = slotBelow(barSlot);
    putBar(barSlot);
    return ListStep::goOn;
}

ListStep markAndAdvance() {
    removeBar(barSlot);
    writeMarkCell(barSlot, markGlyph);
    fileSlots[barSlot].marked = 1;
    barSlot = slotBelow(barSlot);
    putBar(barSlot);
    return ListStep::goOn;
}

void markAll(std::uint8_t value) {
    for (auto& slot : fileSlots) slot.marked = value;
    drawFileList(fileSlots, fileCount);
    putBar(barSlot);
    flushScreen(mainScreen);
}

ListStep markEveryFile() {
    markAll(1);
    return ListStep::goOn;
}

ListStep unmarkEveryFile() {
    markAll(0);
    return ListStep::goOn;
}

struct ListKey {
    KeyCode key;
    ListStep (*action)();
};

// Whole KeyCodes are compared, so "=" (003Dh) is not F3 (3D00h).
constexpr ListKey listKeys[] = {
    {key::enter, endList},          {key::escape, quitList},        {key::f1, showHelp},
    {key::f2, showSummary},         {key::f3, sortByName},          {key::f4, sortByExtension},
    {key::up, barUp},               {key::down, barDown},           {key::left, barLeft},
    {key::right, barRight},         {key::home, barHome},           {key::end, barEnd},
    {key::space, unmarkAndAdvance}, {key::backspace, unmarkAndAdvance},
    {key::asterisk, markEveryFile}, {key::equals, unmarkEveryFile},
};
// Every other key marks the file under the bar.
constexpr ListStep (*otherKeyAction)() = markAndAdvance;

ListStep actOnKey(KeyCode pressed) {
    for (const auto& entry : listKeys)
        if (entry.key == pressed) return entry.action();
    return otherKeyAction();
}

// For a source that names a directory: the files in it, in the separator
// the user wrote.
std::string directoryNamedHint(std::string source) {
    const char written = source.find('/') == std::string::npos && source.find('\\') != std::string::npos ? '\\' : '/';
    while (source.size() > 1 && isSeparator(source.back()) && source[source.size() - 2] != ':') source.pop_back();
    std::string files = source;
    if (!isSeparator(files.back()) && files.back() != ':') files += written;
    return source + " is a directory; name the files in it: " + quotedForShell(files + "*.*", true);
}

// `source`: the specifier as the host was asked with it.
[[noreturn]] void reportNoMatch(const std::string& source) {
    // A typo in the directory or the drive looks on the screen as an empty
    // directory does; standard error tells them apart.
    if (const auto problem = searchDirectoryProblem(source)) reportAtExit(*problem);
    else if (searchNamesDirectory(source)) reportAtExit(directoryNamedHint(source));
    // A word that looks like an option (--bogus) is a specifier to TALLIX: say so.
    if (source.starts_with('-')) reportAtExit(source + " was read as a file specifier; see tallix --help");
    putText(mainScreen, 17, 0, attrBright, "No matching files were found!");
    flushScreen(mainScreen);
    setCursor(19, 0, 0);
    exitProgram(1);
}

}  // namespace

FileEntry* scanDirectory(const std::string& specifier, std::uint16_t attributeMask) {
    FindRecord record;
    setTransferArea(&record);
    FileEntry* head = nullptr;
    FileEntry* last = nullptr;
    matchesLeft = false;
    try {
        std::uint16_t count = 0;
        bool found = findFirst(specifier, attributeMask);
        for (; found && count < maxFileSlots; found = findNext(), ++count) {
            FileEntry& entry = fileEntries.emplace_back();
            fillEntry(entry, record);
            (last ? last->next : head) = &entry;
            last = &entry;
        }
        // One match more than the list holds says that there are more;
        // the rest of a huge directory is never read.
        matchesLeft = found;
    } catch (const std::bad_alloc&) {
        // The entries made so far are abandoned, as when memory runs out.
        head = nullptr;
    }
    // The record ends with this call; no later search may write into it.
    setTransferArea(nullptr);
    return head;
}

void drawFileList(const std::vector<FileSlot>& slots, std::uint16_t count) {
    fillScreen(mainScreen, ' ', attrNormal, attrNormal);
    putText(mainScreen, 0, 0, attrBright, bannerLine);
    clearStatusLine();
    putText(mainScreen, statusLine, 0, attrBright, listStatusText);
    // Whoever marks every file with * must see that not every file is here.
    if (matchesLeft) putText(mainScreen, cutNoticeRow, 0, attrNormal, cutNotice);
    for (int slot = 0; slot < count; ++slot) {
        putName(mainScreen, slotRow(slot), slotColumn(slot), attrNormal, listedName(slots[slot].entry->name));
        if (slots[slot].marked)
            putText(mainScreen, slotRow(slot), slotColumn(slot) + markOffset, attrNormal, markGlyph);
    }
    flushScreen(mainScreen);
}

void showFileList() {
    const std::string source = hostSourceSpec();
    FileEntry* const head = scanDirectory(source, 0);
    if (!head) reportNoMatch(source);
    if (matchesLeft)
        reportAtExit("more than " + std::to_string(maxFileSlots) + " files match " + hostPathOf(source) +
                     "; the list held the first " + std::to_string(maxFileSlots));

    fileCount = 0;
    for (FileEntry* entry = head; entry && fileCount < maxFileSlots; entry = entry->next) ++fileCount;
    fileSlots.assign(fileCount, FileSlot{nullptr, 0});
    FileEntry* entry = head;
    for (auto& slot : fileSlots) {
        slot.entry = entry;
        entry = entry->next;
    }

    drawFileList(fileSlots, fileCount);
    parkCursor();
    barSlot = 0;
    putBar(barSlot);
    flushScreen(mainScreen);

    for (;;) {
        const ListStep step = actOnKey(readKeyCode());
        flushScreen(mainScreen);
        if (step == ListStep::done) return;
    }
}

void resetFileList() {
    fileSlots.clear();
    fileCount = 0;
    fileEntries.clear();
    barSlot = 0;
    matchesLeft = false;
}

}  // namespace tallix
