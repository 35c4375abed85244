// The directory scan, the file list screen with its marks, sorting and the
// marked-file summary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tallix {

// One directory-search result. `name` is the host's name, whole.
struct FileEntry {
    std::string name;
    std::uint8_t attribute = 0;
    std::int64_t size = 0;  // the host's size in bytes
    std::int16_t year = 0;  // counted from 1900
    std::int16_t month = 0;
    std::int16_t day = 0;
    std::int16_t hour = 0;
    std::int16_t minute = 0;
    FileEntry* next = nullptr;
};

constexpr std::uint16_t maxFileSlots = 105;

// The chain of the files matching `specifier` in directory order, up to the
// first maxFileSlots of them: the list can show no more, so the search stops
// there, after asking for one match more to know whether others are left.
// Null when nothing matches, the search fails or memory runs out. The
// entries live until resetFileList.
FileEntry* scanDirectory(const std::string& specifier, std::uint16_t attributeMask);

// One row of the file table: the file shown in the slot and whether it is marked.
struct FileSlot {
    FileEntry* entry;
    bool marked;
};

extern std::vector<FileSlot> fileSlots;  // the file table, fileCount slots
extern std::uint16_t fileCount;         // 1 to 105 once the list is up

// Scans sourceSpec, lets the user mark files, returns on Enter; ends the
// program on Esc and when nothing matches.
void showFileList();
// Composes the list screen in mainScreen (without the bar) and shows it.
void drawFileList(const std::vector<FileSlot>& slots, std::uint16_t count);

// Exchanges two slots of the table.
using SlotSwap = void (*)(std::int16_t a, std::int16_t b);
// 1 when slot a must come after slot b, else 0.
using SlotCompare = int (*)(std::int16_t a, std::int16_t b);

// One row of the sort table: the routines one sort key hands to shellSort.
struct SortMethod {
    SlotSwap swap;
    SlotCompare compare;
};

extern const SortMethod sortMethods[];  // 0: by name (F3), 1: by extension (F4)

// Sorts slots 0 to n - 1 ascending by `compare`, with halving gaps; not stable.
void shellSort(std::int16_t n, SlotCompare compare, SlotSwap swap);
// By the whole names, ASCII letters alike in either case, characters compared
// as signed 8-bit values.
int compareByName(std::int16_t a, std::int16_t b);
// By the names from their first dot (else first blank, else nothing) on.
int compareByExtension(std::int16_t a, std::int16_t b);
// Exchanges two whole slots, marks included.
void swapSlots(std::int16_t a, std::int16_t b);

// Number and total size of the marked files, until a key.
void showMarkedSummary();

// Forgets every scanned entry and the table (program start).
void resetFileList();

}  // namespace tallix
