// Feeds arbitrary key sequences into the whole program on the simulated
// console, over a small sandbox where every action can be reached.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_fixture.h"

namespace {

// The keys worth pressing somewhere in the program; an input byte picks one.
constexpr std::uint16_t keyTable[] = {
    0x1C0D, 0x011B, 0x3920, 0x0E08, 0x0F09, 0x4800, 0x5000, 0x4B00, 0x4D00, 0x4700, 0x4F00, 0x4900,
    0x5100, 0x5200, 0x5300, 0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00, 0x4400, 0x5400, 0x5E00, 0x6800,
    0x1559, 0x1579, 0x314E, 0x2E43, 0x2E63, 0x324D, 0x1950, 0x1970, 0x2044, 0x1245, 0x2D58, 0x092A,
    0x0D3D, 0x1E61, 0x0231, 0x2B5C, 0x352F, 0x342E, 0x273A, 0x2F76, 0x1E00, 0x0000,
};
constexpr std::size_t keyCount = sizeof keyTable / sizeof keyTable[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    tallix::fuzz::resetSandbox();
    tallix::SimConsole console(data[0] & 0x80 ? 0x0030 : 0x0020);
    for (std::size_t i = 1; i < size && i < 400; ++i) {
        const std::uint16_t word = keyTable[data[i] % keyCount];
        // The top bit of a byte types its key ahead, seen by the key tests of
        // a running action after a few polls.
        if (data[i] & 0x80) {
            console.keyAhead(word, (data[i] >> 5) & 3);
        } else {
            console.key(word);
        }
    }
    tallix::fuzz::runAndCheck(console, tallix::fuzz::wordsFor(data[0] & 0x7F));
    return 0;
}
