// The simulated console: keys come from a script (keystroke words, as
// keystrokes.h names them), every image the display shows is kept, beeps are
// counted. Tests and fuzzers run the whole program on it; the file, clock and
// printer services stay the real host ones.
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
    SideCharacters side{};
    int cursorRow = 0;
    int cursorColumn = 0;

    std::uint8_t character(int row, int column) const { return video[(row * videoColumns + column) * 2]; }
    std::uint8_t attribute(int row, int column) const { return video[(row * videoColumns + column) * 2 + 1]; }
    // The character drawn instead of the cell's byte, or noSideCharacter.
    char32_t drawn(int row, int column) const { return side[static_cast<std::size_t>(row * videoColumns + column)]; }
    // The row's cells as UTF-8 glyphs of their bytes (cell 0 as a blank), trailing blanks kept.
    std::string text(int row) const;
    // `length` cells from `column` on, as text(row) shows them.
    std::string text(int row, int column, int length) const;
    // The row as a terminal that draws every character shows it: the side
    // characters in place of their cells' bytes.
    std::string shown(int row) const;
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
    void show(const std::uint8_t* video, const SideCharacters& side, int cursorRow, int cursorColumn) override;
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

}  // namespace tallix
