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
    std::int32_t size = 0;
    std::int16_t year = 0;  // counted from 1900
    std::int16_t month = 0;
    std::int16_t day = 0;
    std::int16_t hour = 0;
    std::int16_t minute = 0;
    FileEntry* next = nullptr;
};

// The chain of every file matching `spec` in directory order; null when
// nothing matches, the search fails or memory runs out.
FileEntry* scanDirectory(const std::string& spec, std::uint16_t attributeMask);

struct FileSlot {
    FileEntry* entry;
    std::uint8_t marked;
};

constexpr std::uint16_t maxFileSlots = 105;

extern std::vector<FileSlot> fileSlots;  // the file table, fileCount slots
extern std::uint16_t fileCount;         // 1 to 105 once the list is up

// Scans sourceSpec, lets the user mark files, returns on Enter.
void showFileList();
// Composes the list screen in mainScreen (without the bar) and shows it.
void drawFileList(const std::vector<FileSlot>& slots, std::uint16_t count);

using SlotSwap = void (*)(std::int16_t a, std::int16_t b);
using SlotCompare = int (*)(std::int16_t a, std::int16_t b);

struct SortMethod {
    SlotSwap swap;
    SlotCompare compare;
};

extern const SortMethod sortMethods[2];  // 0: by name (F3), 1: by extension (F4)

void shellSort(std::int16_t n, SlotCompare compare, SlotSwap swap);
int compareByName(std::int16_t a, std::int16_t b);
int compareByExtension(std::int16_t a, std::int16_t b);
void swapSlots(std::int16_t a, std::int16_t b);

// Number and total size of the marked files, until a key.
void showMarkedSummary();

// Forgets the scan and the table (program start).
void resetFileList();

}  // namespace tallix
