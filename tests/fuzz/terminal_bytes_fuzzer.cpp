// Feeds arbitrary terminal input bytes through the key decoder into the whole
// program on the simulated console, over the same sandbox as the key fuzzer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/key_decoder.h"
#include "tests/fuzz/fuzz_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 2000) return 0;
    tallix::KeyDecoder decoder;
    tallix::SimConsole console(data[0] & 0x80 ? 0x0030 : 0x0020);
    const auto take = [&] {
        while (decoder.keyAvailable()) console.key(decoder.takeKey());
    };
    // 0xFE stands for the input delay passing between two reads.
    std::size_t start = 1;
    for (std::size_t i = 1; i <= size; ++i) {
        if (i == size || data[i] == 0xFE) {
            decoder.feed(std::string_view(reinterpret_cast<const char*>(data + start), i - start));
            take();
            decoder.flushPending();
            take();
            start = i + 1;
        }
    }
    tallix::fuzz::resetSandbox();
    tallix::fuzz::runAndCheck(console, tallix::fuzz::wordsFor(data[0] & 0x7F));
    return 0;
}
