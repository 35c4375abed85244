/*
 * Plays a scripted queue of keystrokes to the program and records what it shows. The script
 * methods append to the queue; waitKey takes its front entry, while keyWaiting only counts polls
 * against it. show refreshes current_ first, then copies it into frames_.
 */
#include "platform/sim_console.h"

#include <cstring>

#include "keystrokes.h"
#include "platform/cp437.h"

namespace tallix {

std::string Frame::text(int row) const { return text(row, 0, videoColumns); }

std::string Frame::text(int row, int column, int length) const {
    std::string line;
    for (int c = column; c < column + length && c < videoColumns; ++c) line += cellToUtf8(character(row, c));
    return line;
}

std::string Frame::shown(int row) const {
    std::string line;
    // A wide character is one piece spanning two cells, so the line can hold fewer characters than
    // the row has columns.
    for (const DrawnCell& piece : drawnRow(side, row))
        line += piece.drawn != noSideCharacter ? codePointToUtf8(piece.drawn) : cellToUtf8(character(row, piece.column));
    return line;
}

SimConsole& SimConsole::key(std::uint16_t word) {
    // Without a poll count this key stays invisible to keyWaiting, and hides any typed-ahead keys
    // queued behind it.
    script_.push_back({word, std::nullopt});
    return *this;
}

SimConsole& SimConsole::keys(std::initializer_list<std::uint16_t> words) {
    for (auto word : words) key(word);
    return *this;
}

SimConsole& SimConsole::text(const std::string& characters) {
    for (unsigned char c : characters) key(keystrokeForByte(c));
    return *this;
}

SimConsole& SimConsole::keyAhead(std::uint16_t word, int polls) {
    script_.push_back({word, polls});
    return *this;
}

void SimConsole::show(const std::uint8_t* video, const SideCharacters& side, int cursorRow, int cursorColumn) {
    std::memcpy(current_.video.data(), video, videoBytes);
    current_.side = side;
    current_.cursorRow = cursorRow;
    current_.cursorColumn = cursorColumn;
    if (keepFrames_) {
        frames_.push_back(current_);
    } else {
        frames_.assign(1, current_);
    }
}

std::uint16_t SimConsole::waitKey() {
    if (script_.empty()) exitProgram(keysExhausted);
    const std::uint16_t word = script_.front().word;
    script_.pop_front();
    // The count belongs to the front key, so the next one starts afresh.
    pollsOnFront_ = 0;
    return word;
}

bool SimConsole::keyWaiting() {
    ++polls_;
    if (script_.empty() || !script_.front().readyAfterPolls) return false;
    // With readyAfterPolls 2, two polls answer no and the third yes, repeatedly until waitKey
    // takes the key.
    if (pollsOnFront_ >= *script_.front().readyAfterPolls) return true;
    ++pollsOnFront_;
    return false;
}

void SimConsole::bell() {
    ++beeps_;
    // With keepFrames off this never exceeds 1.
    beepFrames_.push_back(frames_.size());
}

void SimConsole::finish(int status, const std::string& transcript) {
    finished_ = true;
    finishStatus_ = status;
    transcript_ = transcript;
}

}  // namespace tallix
