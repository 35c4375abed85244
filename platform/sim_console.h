// The simulated console: keys come from a script, every image the display
// shows is kept, beeps are counted. Tests and fuzzers run the whole program on
// it; the file, clock and printer services stay the real host ones.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tallix {

// The status a simulated run ends with when the program waits for a key and
// the script has none left.
constexpr int keysExhausted = -1000;

// One image of the display with the cursor.
struct Frame {
    std::array<std::uint8_t, videoBytes> video{};
    int cursorRow = 0;
    int cursorColumn = 0;

    std::uint8_t character(int row, int column) const { return video[(row * videoColumns + column) * 2]; }
    std::uint8_t attribute(int row, int column) const { return video[(row * videoColumns + column) * 2 + 1]; }
    // The row's cells as UTF-8 glyphs (cell 0 as a blank), trailing blanks kept.
    std::string text(int row) const;
    // `length` cells from `column` on, as text(row) shows them.
    std::string text(int row, int column, int length) const;
};

// A scripted keystroke. A key is taken by a waiting read; it is seen by
// keyReady only after `readyAfterPolls` polls have answered no (so 0 means
// typed ahead), and never while `readyAfterPolls` is none.
struct ScriptedKey {
    std::uint16_t word;
    std::optional<int> readyAfterPolls;
};

class SimConsole : public Console {
public:
    // Equipment word video bits 2 (80 by 25 colour) by default.
    explicit SimConsole(std::uint16_t equipment = 0x0020) : equipment_(equipment) {}

    // --- the script
    SimConsole& key(std::uint16_t word);                   // taken by a waiting read
    SimConsole& keys(std::initializer_list<std::uint16_t> words);
    SimConsole& text(const std::string& characters);       // one key per character
    SimConsole& keyAhead(std::uint16_t word, int polls = 0);  // also seen by keyReady
    SimConsole& setStartDate(DosDate date) { startDate_ = date; return *this; }
    // The clock the program reads (elapsedMilliseconds): `now` is asked at
    // every reading. Without one the clock stands at 0, so that no run on
    // this console lasts a moment.
    SimConsole& setClock(std::function<std::int64_t()> now) { clock_ = std::move(now); return *this; }
    // Keep only the last frame (for long runs).
    SimConsole& keepFrames(bool keep) { keepFrames_ = keep; return *this; }

    // --- what the run left
    const Frame& display() const { return current_; }
    const std::vector<Frame>& frames() const { return frames_; }
    int beeps() const { return beeps_; }
    // Frame count at each beep (to check what was shown before a beep).
    const std::vector<std::size_t>& beepFrames() const { return beepFrames_; }
    bool finished() const { return finished_; }
    int finishStatus() const { return finishStatus_; }
    const std::string& transcript() const { return transcript_; }
    // What the program wrote to standard error at its end.
    const std::string& errors() const { return errors_; }
    std::size_t keysLeft() const { return script_.size(); }
    int keyPolls() const { return polls_; }

    // --- Console
    std::uint16_t equipment() const override { return equipment_; }
    void show(const std::uint8_t* video, int cursorRow, int cursorColumn) override;
    std::uint16_t waitKey() override;
    bool keyWaiting() override;
    void bell() override;
    void finish(int status, const std::string& transcript) override;
    void reportErrors(const std::string& lines) override { errors_ += lines; }
    std::optional<DosDate> startDate() const override { return startDate_; }
    std::int64_t milliseconds() override { return clock_ ? clock_() : 0; }

private:
    std::uint16_t equipment_;
    std::deque<ScriptedKey> script_;
    int pollsOnFront_ = 0;
    std::optional<DosDate> startDate_;
    std::function<std::int64_t()> clock_;
    bool keepFrames_ = true;
    Frame current_;
    std::vector<Frame> frames_;
    int beeps_ = 0;
    std::vector<std::size_t> beepFrames_;
    bool finished_ = false;
    std::string errors_;
    int finishStatus_ = 0;
    std::string transcript_;
    int polls_ = 0;
};

// The keystroke word a PC keyboard gives for a plain character.
std::uint16_t keystrokeForCharacter(unsigned char character);

// Keystroke words of keys without a character (scan code << 8).
namespace keys {
constexpr std::uint16_t enter = 0x1C0D;
constexpr std::uint16_t escape = 0x011B;
constexpr std::uint16_t backspace = 0x0E08;
constexpr std::uint16_t tab = 0x0F09;
constexpr std::uint16_t space = 0x3920;
constexpr std::uint16_t f1 = 0x3B00, f2 = 0x3C00, f3 = 0x3D00, f4 = 0x3E00, f5 = 0x3F00;
constexpr std::uint16_t f6 = 0x4000, f7 = 0x4100, f8 = 0x4200, f9 = 0x4300, f10 = 0x4400;
constexpr std::uint16_t f11 = 0x8500, f12 = 0x8600;
constexpr std::uint16_t shiftF1 = 0x5400, ctrlF1 = 0x5E00, altF1 = 0x6800;
constexpr std::uint16_t home = 0x4700, up = 0x4800, pageUp = 0x4900, left = 0x4B00;
constexpr std::uint16_t right = 0x4D00, end = 0x4F00, down = 0x5000, pageDown = 0x5100;
constexpr std::uint16_t insert = 0x5200, del = 0x5300;
}  // namespace keys

// Runs `body` as a program on `console` from power-on, as the real entry
// does: returns the exit status, or `returnedNormally` when body returns.
constexpr int returnedNormally = -2000;
template <typename Body>
int runOnConsole(SimConsole& console, Body&& body) {
    startMachine(console);
    try {
        body();
    } catch (const ProgramEnd& end) {
        return end.status;
    }
    return returnedNormally;
}

}  // namespace tallix
