// Sorting the file table by name or by extension.
#include <cstddef>
#include <iterator>
#include <string_view>
#include <utility>

#include "filelist/filelist.h"
#include "platform/names.h"

namespace tallix {

namespace {

// Characters compare as signed 8-bit values, so 80h to FFh sort below the
// terminator and below every plain ASCII character. Host names keep their
// case; a lower-case letter compares as its capital, as the upper-case names
// of a DOS directory did.
int signedCharacter(std::string_view text, std::size_t index) {
    if (index >= text.size()) return 0;
    return static_cast<int>(static_cast<std::int8_t>(upperAscii(text[index])));
}

bool textAfter(std::string_view a, std::string_view b) {
    for (std::size_t index = 0;; ++index) {
        const int ca = signedCharacter(a, index);
        const int cb = signedCharacter(b, index);
        if (ca != cb) return ca > cb;
        if (ca == 0) return false;
    }
}

// From the first dot on; without a dot from the first blank on; else empty.
std::string_view extensionKey(std::string_view name) {
    std::size_t start = name.find('.');
    if (start == std::string_view::npos) start = name.find(' ');
    if (start == std::string_view::npos) return {};
    return name.substr(start);
}

const std::string& slotName(std::int16_t slot) { return fileSlots[static_cast<std::size_t>(slot)].entry->name; }

}  // namespace

const SortMethod sortMethods[] = {
    {swapSlots, compareByName},
    {swapSlots, compareByExtension},
};
static_assert(std::size(sortMethods) == 2);

void shellSort(std::int16_t n, SlotCompare compare, SlotSwap swap) {
    for (int gap = n / 2; gap > 0; gap /= 2) {
        for (int p = 0; p < n - gap; ++p) {
            for (int q = p; q >= 0; q -= gap) {
                const auto lower = static_cast<std::int16_t>(q);
                const auto upper = static_cast<std::int16_t>(q + gap);
                if (compare(lower, upper) <= 0) break;
                swap(lower, upper);
            }
        }
    }
}

int compareByName(std::int16_t a, std::int16_t b) { return textAfter(slotName(a), slotName(b)) ? 1 : 0; }

int compareByExtension(std::int16_t a, std::int16_t b) {
    return textAfter(extensionKey(slotName(a)), extensionKey(slotName(b))) ? 1 : 0;
}

void swapSlots(std::int16_t a, std::int16_t b) {
    std::swap(fileSlots[static_cast<std::size_t>(a)], fileSlots[static_cast<std::size_t>(b)]);
}

}  // namespace tallix
