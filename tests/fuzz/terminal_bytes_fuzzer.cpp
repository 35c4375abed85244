// Feeds arbitrary terminal input bytes through the key decoder into the whole
// program on the simulated console, over the same sandbox as the key fuzzer.
// An input is a selector byte for the command line, then the bytes.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return tallix::fuzz::fuzzOne(tallix::fuzz::InputKind::terminalBytes, data, size);
}
