// Feeds arbitrary key sequences into the whole program on the simulated
// console, over a small sandbox where every action can be reached. An input
// is a selector byte for the command line, then one key per byte (see
// InputKind::keys).
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return tallix::fuzz::fuzzOne(tallix::fuzz::InputKind::keys, data, size);
}
