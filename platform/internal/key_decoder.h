// Terminal input bytes to keystroke words of the PC keyboard (scan code high,
// character low). Pure: the caller reads the bytes and keeps the time.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tallix {

// A key capability of terminfo (kf1, khome ...) with the keystroke word of
// the PC key it stands for.
struct TerminfoKey {
    std::string capability;
    std::uint16_t word;
};

// Every key capability worth asking the terminal's terminfo entry for.
const std::vector<TerminfoKey>& terminfoKeys();

// Decodes what xterm, tmux, screen and the Linux console send for the keys of
// a PC keyboard; anything else is consumed without giving a key.
class KeyDecoder {
public:
    // Teaches the decoder one of the terminal's own key strings; it wins over
    // the built-in forms. Only strings that begin with ESC are taken.
    void addSequence(std::string_view sequence, std::uint16_t word);

    // Takes bytes as they arrive from the terminal.
    void feed(std::string_view bytes);

    // Tells the decoder that the input delay passed without more bytes: what
    // waits is taken as complete (a lone ESC is Esc) or dropped.
    void flushPending();

    // Whether bytes wait for more input (or for flushPending) to become a key.
    bool hasPending() const { return !pending_.empty() || skipping_; }
    bool keyAvailable() const { return !keys_.empty(); }
    // Removes and returns the oldest decoded word; only when keyAvailable.
    std::uint16_t takeKey();

private:
    void decode(bool complete);

    std::map<std::string, std::uint16_t, std::less<>> sequences_;
    std::string pending_;
    bool skipping_ = false;  // inside an over-long control sequence
    std::deque<std::uint16_t> keys_;
};

}  // namespace tallix
