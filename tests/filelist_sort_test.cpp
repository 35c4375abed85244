#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "filelist/filelist.h"

namespace tallix {
namespace {

// A file table made straight from names, as the scan would leave it.
class SlotTable {
public:
    explicit SlotTable(const std::vector<std::string>& names, const std::vector<std::string>& marked = {}) {
        resetFileList();
        for (const auto& name : names) {
            entries_.push_back(FileEntry{.name = name});
            bool isMarked = false;
            for (const auto& m : marked) isMarked = isMarked || m == name;
            fileSlots.push_back({&entries_.back(), isMarked});
        }
        fileCount = static_cast<std::uint16_t>(names.size());
    }
    ~SlotTable() { resetFileList(); }

    static std::vector<std::string> names() {
        std::vector<std::string> result;
        for (const auto& slot : fileSlots) result.push_back(slot.entry->name);
        return result;
    }
    static std::vector<std::string> markedNames() {
        std::vector<std::string> result;
        for (const auto& slot : fileSlots)
            if (slot.marked) result.push_back(slot.entry->name);
        return result;
    }

private:
    std::deque<FileEntry> entries_;
};

struct SortCase {
    int method;  // row of sortMethods
    std::vector<std::string> before;
    std::vector<std::string> after;
};

TEST(Sorting, OrdersOfTheSortTable) {
    const SortCase cases[] = {
        // P.B and Q.B share their key and change places.
        {1, {"P.B", "Q.B", "R.A", "S.B"}, {"R.A", "Q.B", "P.B", "S.B"}},
        {1, {"README", "A.TXT", "MAKEFILE", "B.H"}, {"README", "MAKEFILE", "B.H", "A.TXT"}},
        {0, {"ZETA.TXT", "ALPHA.DOC", "MID.TXT", "BETA"}, {"ALPHA.DOC", "BETA", "MID.TXT", "ZETA.TXT"}},
        {0, {"AB.TXT", "A.TXT", "A", "A-B.TXT"}, {"A", "A-B.TXT", "A.TXT", "AB.TXT"}},
        // Bytes from 80h on sort below the terminator and below plain ASCII.
        {0, {"Zeta", "AB", "AB\xC3\xA9", "\xC3\x84rger"}, {"\xC3\x84rger", "AB\xC3\xA9", "AB", "Zeta"}},
        // Keys from the first dot, else the first blank, else empty; whole host names.
        {1, {"X.A", "NOTE BOOK", "b.txt", "PLAIN", "archive.zip.a"},
         {"PLAIN", "NOTE BOOK", "X.A", "b.txt", "archive.zip.a"}},
        // Host names keep their case; a small letter sorts as its capital, so
        // "_" (5Fh) still comes after "Z", as in upper-case names.
        {0, {"b.txt", "A.TXT", "a.doc", "C"}, {"a.doc", "A.TXT", "b.txt", "C"}},
        {0, {"a_c", "A_B", "azb"}, {"azb", "A_B", "a_c"}},
        {1, {"x.TXT", "y.doc", "z.Bat"}, {"z.Bat", "y.doc", "x.TXT"}},
    };
    for (const auto& c : cases) {
        SlotTable table(c.before);
        const SortMethod& method = sortMethods[c.method];
        shellSort(static_cast<std::int16_t>(fileCount), method.compare, method.swap);
        EXPECT_EQ(SlotTable::names(), c.after) << "method " << c.method << ", first " << c.before.front();
    }
}

TEST(Sorting, MarksTravelWithTheirFiles) {
    SlotTable table({"D.C", "C.B", "B.D", "A.A"}, {"C.B", "A.A"});
    shellSort(4, sortMethods[0].compare, sortMethods[0].swap);
    EXPECT_EQ(SlotTable::names(), (std::vector<std::string>{"A.A", "B.D", "C.B", "D.C"}));
    EXPECT_EQ(SlotTable::markedNames(), (std::vector<std::string>{"A.A", "C.B"}));
    shellSort(4, sortMethods[1].compare, sortMethods[1].swap);
    EXPECT_EQ(SlotTable::names(), (std::vector<std::string>{"A.A", "C.B", "D.C", "B.D"}));
    EXPECT_EQ(SlotTable::markedNames(), (std::vector<std::string>{"A.A", "C.B"}));
}

std::vector<std::pair<int, int>> compareCalls;
int compareResult = 0;
int swapCalls = 0;

int recordingCompare(std::int16_t a, std::int16_t b) {
    compareCalls.emplace_back(a, b);
    return compareResult;
}
void countingSwap(std::int16_t, std::int16_t) { ++swapCalls; }

TEST(Sorting, GapsHalveAndTheLowerIndexComesFirst) {
    const std::pair<int, std::vector<int>> cases[] = {
        {105, {52, 26, 13, 6, 3, 1}}, {22, {11, 5, 2, 1}}, {7, {3, 1}}, {3, {1}}, {2, {1}}, {1, {}}, {0, {}},
    };
    for (const auto& [n, gaps] : cases) {
        compareCalls.clear();
        compareResult = 0;
        swapCalls = 0;
        shellSort(static_cast<std::int16_t>(n), recordingCompare, countingSwap);
        // With nothing out of order each pass compares p with p + gap once, p ascending.
        std::vector<std::pair<int, int>> expected;
        for (int gap : gaps)
            for (int p = 0; p < n - gap; ++p) expected.emplace_back(p, p + gap);
        EXPECT_EQ(compareCalls, expected) << n << " slots";
        EXPECT_EQ(swapCalls, 0);
    }
}

TEST(Sorting, OnlyAPositiveCompareSwaps) {
    compareCalls.clear();
    compareResult = -1;
    swapCalls = 0;
    shellSort(7, recordingCompare, countingSwap);
    EXPECT_EQ(compareCalls.size(), 4u + 6u);
    EXPECT_EQ(swapCalls, 0);
}

}  // namespace
}  // namespace tallix
