// The PC half of the machine: display memory, cursor, keyboard and speaker,
// handed to whichever console is attached, and the program's end.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_services.h"
#include "platform/cp437.h"
#include "platform/platform.h"
#include "unicode_properties.h"
#include "utf8.h"

namespace tallix {
namespace {

struct Machine {
    Console* console = nullptr;
    std::array<std::uint8_t, videoBytes> monochromeMemory{};
    std::array<std::uint8_t, videoBytes> colorMemory{};
    SideCharacters monochromeSide{};
    SideCharacters colorSide{};
    int cursorRow = 0;
    int cursorColumn = 0;
    std::vector<std::string> reports;  // for standard error at the end
    std::uint64_t keysRead = 0;
    std::optional<std::uint16_t> heldKey;  // read, and waiting again for the program
};

Machine machine;

Console& console() { return *machine.console; }

bool monochromeAdapter() { return ((equipmentWord() >> 4) & 3) == 3; }

// The memory the adapter scans.
std::uint8_t* displayedMemory() {
    return monochromeAdapter() ? machine.monochromeMemory.data() : machine.colorMemory.data();
}

SideCharacters& displayedSide() { return monochromeAdapter() ? machine.monochromeSide : machine.colorSide; }

void showDisplay() { console().show(displayedMemory(), displayedSide(), machine.cursorRow, machine.cursorColumn); }

bool cursorOnScreen() {
    return machine.cursorRow >= 0 && machine.cursorRow < videoRows && machine.cursorColumn >= 0 &&
           machine.cursorColumn < videoColumns;
}

// The final screen's text: rows 0 up to the row above the cursor, blank rows
// at the start and the end left out, trailing blanks cut, one UTF-8 line each.
std::string screenTranscript(const std::uint8_t* video, const SideCharacters& side, int cursorRow) {
    const int rows = std::clamp(cursorRow, 0, videoRows);
    std::vector<std::string> lines;
    for (int row = 0; row < rows; ++row) {
        std::string line;
        std::size_t kept = 0;
        for (const DrawnCell& piece : drawnRow(side, row)) {
            const std::uint8_t cell = video[(row * videoColumns + piece.column) * 2];
            if (piece.drawn != noSideCharacter) {
                line += codePointToUtf8(piece.drawn);
            } else {
                line += cellToUtf8(cell);
                if (cell == ' ' || cell == 0 || cell == 0xFF) continue;
            }
            kept = line.size();
        }
        line.resize(kept);
        lines.push_back(line);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::size_t start = 0;
    while (start < lines.size() && lines[start].empty()) ++start;
    std::string transcript;
    for (std::size_t i = start; i < lines.size(); ++i) transcript += lines[i] + "\n";
    return transcript;
}

}  // namespace

Console::~Console() {
    if (machine.console == this) machine.console = nullptr;
}

void startMachine(Console& attached) {
    machine.console = &attached;
    machine.monochromeMemory.fill(0);
    machine.colorMemory.fill(0);
    machine.monochromeSide.fill(noSideCharacter);
    machine.colorSide.fill(noSideCharacter);
    machine.cursorRow = 0;
    machine.cursorColumn = 0;
    machine.reports.clear();
    machine.keysRead = 0;
    machine.heldKey.reset();
    resetHostServices(attached.startDate());
}


std::int64_t Console::milliseconds() {
    using Clock = std::chrono::steady_clock;
    static const Clock::time_point origin = Clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - origin).count();
}

std::int64_t elapsedMilliseconds() { return console().milliseconds(); }

void exitProgram(int status) {
    // Left from the size notice: the last screen was never seen, so its
    // text is no record of what the user met; standard error says why.
    const bool leaving = console().leaving();
    if (leaving) status = 1;
    closeAllFiles();
    console().finish(status,
                     leaving ? std::string() : screenTranscript(displayedMemory(), displayedSide(), machine.cursorRow));
    if (!machine.reports.empty()) {
        std::string lines;
        for (const std::string& line : machine.reports) lines += "tallix: " + printable(line) + "\n";
        machine.reports.clear();
        console().reportErrors(lines);
    }
    console().ended();
    throw ProgramEnd{status};
}

void reportAtExit(const std::string& line) { machine.reports.push_back(line); }

std::string printable(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Character c = decodeUtf8(text);
        // A byte of no character is escaped too: a terminal may read it as
        // a control of its own (0x9B is CSI to some) or as part of the next.
        // So are the characters that reorder a line or hide in it unseen
        // (the direction marks, the joiners, tags spelling a text of their
        // own), so that a name on the error stream reads as it is.
        const bool safe = c.status == Utf8Status::complete && !steersTerminal(c.codePoint) &&
                          !bidiControl(c.codePoint) && !joinControl(c.codePoint) && !tagCharacter(c.codePoint);
        if (safe) {
            out += text.substr(0, c.length);
        } else {
            for (const char byte : text.substr(0, c.length)) {
                const auto value = static_cast<unsigned char>(byte);
                out += "\\x";
                out += digits[value >> 4];
                out += digits[value & 15];
            }
        }
        text.remove_prefix(c.length);
    }
    return out;
}

std::string quotedForShell(const std::string& word, bool always) {
    constexpr std::string_view plain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%+,-./:=@_";
    if (!always && !word.empty() && word.find_first_not_of(plain) == std::string::npos) return word;
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::uint16_t readKey() {
    if (const auto held = std::exchange(machine.heldKey, std::nullopt)) return *held;
    ++machine.keysRead;
    return console().waitKey();
}

std::uint64_t keysRead() { return machine.keysRead; }

bool newKeyWaiting() { return machine.console != nullptr && console().keyWaiting(); }

void screenUpToDate() {
    if (machine.console != nullptr) console().showNow();
}

void holdKey() {
    if (machine.heldKey || !newKeyWaiting()) return;
    machine.heldKey = readKey();
}

// Without a console (the file services tested alone) no key can wait.
bool keyReady() { return machine.heldKey || newKeyWaiting(); }

std::optional<StopCause> stopCause() {
    return machine.console != nullptr ? console().stopCause() : std::nullopt;
}

void setCursor(int row, int column, int /*page*/) {
    machine.cursorRow = row;
    machine.cursorColumn = column;
    showDisplay();
}

CursorState getCursor(int /*page*/) { return {machine.cursorRow, machine.cursorColumn, 6, 7}; }

CellValue readCellAtCursor(int /*page*/) {
    if (!cursorOnScreen()) return {0, 0};
    const std::uint8_t* cell = displayedMemory() + (machine.cursorRow * videoColumns + machine.cursorColumn) * 2;
    return {cell[0], cell[1]};
}

void writeCharAtCursor(std::uint8_t character, int /*page*/, int count) {
    if (!cursorOnScreen()) return;
    const int first = machine.cursorRow * videoColumns + machine.cursorColumn;
    const int last = std::min(first + count, videoRows * videoColumns);
    std::uint8_t* memory = displayedMemory();
    SideCharacters& side = displayedSide();
    for (int cell = first; cell < last; ++cell) {
        memory[cell * 2] = character;
        side[static_cast<std::size_t>(cell)] = noSideCharacter;
    }
    showDisplay();
}

std::uint16_t equipmentWord() { return console().equipment(); }

std::uint8_t* videoMemory(std::uint16_t segment) {
    return segment == monochromeSegment ? machine.monochromeMemory.data() : machine.colorMemory.data();
}

SideCharacters& videoSideCharacters(std::uint16_t segment) {
    return segment == monochromeSegment ? machine.monochromeSide : machine.colorSide;
}

void videoEnable(std::uint8_t value) {
    // Bit 3 is the video signal: the display shows the memory once it is on.
    if (value & 0x08) showDisplay();
}

void soundSpeaker() { console().bell(); }

}  // namespace tallix
