// Shared helpers of the scenario tests.
#pragma once

#include <concepts>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "key_decoder.h"
#include "keystrokes.h"
#include "platform/cp437.h"
#include "platform/sim_console.h"
#include "shell/shell.h"

namespace tallix::test {

// Runs part of the program on `console` from power-on with the shared state
// at its start values; returns the exit status or returnedNormally.
template <typename Body>
int runProgram(SimConsole& console, Body&& body) {
    return tallix::runProgram(console, [&] {
        resetProgram();
        body();
    });
}

// Every cell of `frame` is a blank in grey on black.
inline bool blank(const Frame& frame) {
    for (int row = 0; row < 25; ++row)
        for (int column = 0; column < 80; ++column)
            if (frame.character(row, column) != ' ' || frame.attribute(row, column) != 0x07) return false;
    return true;
}

// Whether beep `beep` (counted from 0) sounded over a frame, so that the
// frame on the display then, frames()[beepFrames()[beep] - 1], can be read;
// a test asserts this first and fails, rather than reads past either end.
inline ::testing::AssertionResult soundedOverAFrame(const SimConsole& console, std::size_t beep) {
    const std::vector<std::size_t>& beeps = console.beepFrames();
    if (beep >= beeps.size())
        return ::testing::AssertionFailure() << "beep " << beep << " never sounded (" << beeps.size() << " beeps)";
    if (beeps[beep] == 0 || beeps[beep] > console.frames().size())
        return ::testing::AssertionFailure() << "beep " << beep << " sounded after frame " << beeps[beep] << " of "
                                             << console.frames().size();
    return ::testing::AssertionSuccess();
}

// Whether any frame the display showed passes `test`.
template <typename Test>
    requires std::predicate<Test, const Frame&>
bool everShown(const SimConsole& console, Test&& test) {
    for (const Frame& frame : console.frames())
        if (test(frame)) return true;
    return false;
}
// ... had `text` somewhere.
inline bool everShown(const SimConsole& console, const std::string& text) {
    return everShown(console, [&](const Frame& frame) {
        for (int row = 0; row < 25; ++row)
            if (frame.text(row).find(text) != std::string::npos) return true;
        return false;
    });
}
inline bool everShown(const SimConsole& console, const char* text) { return everShown(console, std::string(text)); }
// ... had `text` at row, column.
inline bool everShown(const SimConsole& console, int row, int column, const std::string& text) {
    const int width = static_cast<int>(characterCount(text));
    return everShown(console, [&](const Frame& frame) { return frame.text(row, column, width) == text; });
}

// A fresh temporary directory that is the current directory for the life of
// the object; removed with everything in it afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes `content` to `relative` (directories made as needed); returns its path.
    std::filesystem::path write(const std::string& relative, const std::string& content = "") const;
    std::string read(const std::string& relative) const;
    // The directory as TALLIX spells it: C:\tmp\...
    std::string dosPath() const;

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

// Characters a user may type that the prompts do not take (they take the
// printable ASCII range), with the word the terminal's decoder gives each:
// code page 437's byte where it has one, else the word of no key.
struct ForeignTyped {
    const char* name;
    std::string bytes;
    std::uint16_t word;
};

inline const std::vector<ForeignTyped>& foreignTyped() {
    static const std::vector<ForeignTyped> characters = {
        {"Cyrillic", "\xD0\x9F", keystroke::foreignCharacter},             // П
        {"CJK, wide", "\xE6\x97\xA5", keystroke::foreignCharacter},        // 日
        {"accented, in code page 437", "\xC3\xA9", 0x0082},                // é
        {"accented, not in code page 437", "\xC5\x91", keystroke::foreignCharacter},  // ő
        {"wide emoji", "\xF0\x9F\x98\x80", keystroke::foreignCharacter},  // U+1F600
        {"combining acute accent", "\xCC\x81", keystroke::foreignCharacter},
        {"glyph of a control cell", "\xE2\x86\x90", keystroke::foreignCharacter},  // ←, cell 1Bh
        {"question mark look-alike", "\xEF\xBC\x9F", keystroke::foreignCharacter},  // U+FF1F
    };
    return characters;
}

// The locales a user may type in: what the decoder gives must not depend on it.
inline constexpr const char* typingLocales[] = {"C.UTF-8", "C"};

// Everything the terminal's decoder gives for `bytes` fed in one piece, then
// the delay that ends a lone Esc.
inline std::vector<std::uint16_t> decodeAll(const std::string& bytes) {
    KeyDecoder decoder;
    decoder.feed(bytes);
    decoder.flushPending();
    std::vector<std::uint16_t> words;
    while (decoder.keyAvailable()) words.push_back(decoder.takeKey());
    return words;
}

}  // namespace tallix::test
