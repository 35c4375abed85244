// The real TALLIX binary in a pseudo-terminal, its screen read through
// libvterm: keys in as bytes, the screen, the cursor and what the program left
// on standard output out.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace tallix::e2e {

using std::chrono::milliseconds;

// Long enough for a sanitizer build on a busy machine.
constexpr milliseconds defaultTimeout{10000};

// How the program is started.
struct Launch {
    // The program's full path; empty: the TALLIX binary of this build.
    std::string program{};
    std::vector<std::string> arguments{};
    std::string workingDirectory{};  // empty: the test's own
    int rows = 25;
    int columns = 80;
    std::string term = "xterm-256color";
    // Variables to set, or (no value) to remove, after TERM; NO_COLOR,
    // ESCDELAY, LINES and COLUMNS are removed unless set here.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment{};
    bool ignoreHangUp = false;  // started as nohup starts a program
    // A program that runs the binary (a tracer, a change of user): its full
    // path and its words, which the binary and `arguments` follow.
    std::vector<std::string> runner{};
};

// One cell of the emulated screen. Colours are palette indexes, -1 for the
// terminal's default, -2 for a direct RGB colour.
struct ScreenCell {
    std::string text;  // the character as UTF-8, " " for an empty cell, "" for a wide character's second cell
    int width = 1;     // 2 for a wide character's first cell
    bool bold = false;
    bool reverse = false;
    bool blink = false;
    int foreground = -1;
    int background = -1;
};

struct CursorState {
    int row = 0;
    int column = 0;
    bool visible = true;
};

// What the terminal was told besides cells: kept by libvterm's callbacks.
struct TerminalEvents {
    bool cursorVisible = true;
    bool alternateScreen = false;
    int bells = 0;
    int titleChanges = 0;  // window or icon title set (OSC 0, 1, 2)
    // Every other command libvterm does not act on itself, spelled as
    // "CSI 22;0;0t", "OSC 52;c;..." or "DCS ...".
    std::vector<std::string> otherCommands;
};

class PtySession {
public:
    explicit PtySession(const Launch& launch = {});
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Types `bytes` on the terminal's keyboard.
    void send(std::string_view bytes);

    // Reads the terminal until `condition` holds; false after `timeout`.
    bool waitUntil(const std::function<bool()>& condition, milliseconds timeout = defaultTimeout);
    // Waits until `text` is on some row of the screen.
    bool waitForText(std::string_view text, milliseconds timeout = defaultTimeout);

    std::string rowText(int row) const;
    // Every row, each ended by a line feed (for failure messages).
    std::string screenText() const;
    ScreenCell cell(int row, int column) const;
    CursorState cursor() const;
    bool alternateScreen() const { return events_.alternateScreen; }
    int bells() const { return events_.bells; }
    const TerminalEvents& events() const { return events_; }

    // Changes the terminal's size, as a user dragging its window does.
    void resize(int rows, int columns);
    // Closes the terminal, as a user closing its window does.
    void hangUp();
    // The terminal stops reading, as one whose connection stalled does: its
    // queue is filled, so that nothing more the program writes finds room,
    // and nothing is read until readAgain.
    void stopReading();
    void readAgain() { reading_ = true; }

    // The exit status once the program has ended (128 + the signal when one
    // ended it); none after `timeout`. Everything it wrote is read by then.
    std::optional<int> waitForExit(milliseconds timeout = defaultTimeout);

    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }  // standard output
    const std::string& errors() const { return errors_; }  // standard error
    // Every byte the program wrote to the terminal so far.
    std::size_t bytesWritten() const { return terminalBytes_.size(); }
    const std::string& terminalBytes() const { return terminalBytes_; }
    // The terminal's modes as the program left them.
    termios terminalModes() const;

private:
    // Reads what is there, waiting up to `timeout` for the first bytes.
    void pump(milliseconds timeout);

    pid_t pid_ = -1;
    int master_ = -1;
    int outputPipe_ = -1;
    int errorPipe_ = -1;
    VTerm* vterm_ = nullptr;
    VTermScreen* screen_ = nullptr;
    int rows_;
    int columns_;
    TerminalEvents events_;
    bool screenOpen_ = true;
    bool reading_ = true;
    bool outputOpen_ = true;
    bool errorsOpen_ = true;
    std::string terminalBytes_;
    std::string output_;
    std::string errors_;
    std::optional<int> exitStatus_;
};

}  // namespace tallix::e2e
