/*
 * Starts a program on a new pseudo-terminal, with standard output and standard error on separate
 * pipes, and keeps a libvterm screen of what it draws. Bytes come in through pump, which empties
 * whichever descriptors are ready and feeds the terminal's share to libvterm; its callbacks then
 * update the shared event record. Nothing is read in the background: the screen, the events and
 * the captured output advance only while a wait or a blocked send is pumping. The open flags
 * record which sources have ended, and waitForExit relies on them to know when the output is
 * complete.
 */
#include "pty_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tallix::e2e {
namespace {

// `user` is the session's event record, registered in the constructor. Returning 1 tells libvterm
// the property was handled.
int onSetTermProp(VTermProp property, VTermValue* value, void* user) {
    auto* events = static_cast<TerminalEvents*>(user);
    if (property == VTERM_PROP_CURSORVISIBLE) events->cursorVisible = value->boolean;
    if (property == VTERM_PROP_ALTSCREEN) events->alternateScreen = value->boolean;
    if (property == VTERM_PROP_TITLE || property == VTERM_PROP_ICONNAME) ++events->titleChanges;
    return 1;
}

int onBell(void* user) {
    ++static_cast<TerminalEvents*>(user)->bells;
    return 1;
}

// Filled by position, so each handler must stay in the slot libvterm's struct gives it.
const VTermScreenCallbacks screenCallbacks = {
    nullptr, nullptr, nullptr, onSetTermProp, onBell, nullptr, nullptr, nullptr,
};

// Rebuilds the sequence as text: arguments 22, 0, 0 with command 't' give "CSI 22;0;0t".
int onUnknownCsi(const char* leader, const long arguments[], int count, const char* intermediates, char command,
                 void* user) {
    std::string spelled = "CSI ";
    if (leader) spelled += leader;
    for (int i = 0; i < count; ++i) {
        if (i > 0) spelled += ';';
        // A missing argument leaves its place empty between the semicolons, so it stays distinct
        // from an explicit 0. CSI_ARG strips the flag bit libvterm keeps in the same number.
        if (!CSI_ARG_IS_MISSING(arguments[i])) spelled += std::to_string(CSI_ARG(arguments[i]));
    }
    if (intermediates) spelled += intermediates;
    spelled += command;
    static_cast<TerminalEvents*>(user)->otherCommands.push_back(spelled);
    return 1;
}

int onUnknownOsc(const char* text, std::size_t length, void* user) {
    static_cast<TerminalEvents*>(user)->otherCommands.push_back("OSC " + std::string(text, length));
    return 1;
}

int onUnknownDcs(const char* text, std::size_t length, void* user) {
    static_cast<TerminalEvents*>(user)->otherCommands.push_back("DCS " + std::string(text, length));
    return 1;
}

// What libvterm does not handle itself: OSC 52 (the clipboard) among others.
const VTermParserCallbacks unknownSequences = {
    nullptr, nullptr, nullptr, onUnknownCsi, onUnknownOsc, onUnknownDcs, nullptr,
};

// The first byte carries the length mark and the top bits, each later byte six more bits. U+20AC
// takes three bytes: 0xE0 | 2 gives E2, then shifts of 6 and 0 give 82 and AC.
std::string utf8(std::uint32_t c) {
    char bytes[4];
    std::size_t length;
    if (c < 0x80) {
        bytes[0] = static_cast<char>(c);
        length = 1;
    } else if (c < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (c >> 6));
        length = 2;
    } else if (c < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (c >> 12));
        length = 3;
    } else {
        bytes[0] = static_cast<char>(0xF0 | (c >> 18));
        length = 4;
    }
    for (std::size_t i = 1; i < length; ++i) bytes[i] = static_cast<char>(0x80 | ((c >> (6 * (length - 1 - i))) & 0x3F));
    return std::string(bytes, length);
}

int colourIndex(const VTermColor& colour, bool foreground) {
    // Asked first, because the default mark is a flag beside the colour's type: a default colour
    // also counts as indexed or RGB.
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
    return -2;
}

// The environment of the child: ours, with the launch's changes.
std::vector<std::string> childEnvironment(const Launch& launch) {
    std::vector<std::pair<std::string, std::optional<std::string>>> changes = {
        {"TERM", launch.term}, {"NO_COLOR", std::nullopt}, {"ESCDELAY", std::nullopt},
        {"LINES", std::nullopt}, {"COLUMNS", std::nullopt},
    };
    // The launch's changes come last and so win: each change first erases what an earlier one set,
    // so a NO_COLOR given here survives the removal above.
    changes.insert(changes.end(), launch.environment.begin(), launch.environment.end());
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) variables.emplace_back(*entry);
    for (const auto& [name, value] : changes) {
        std::string assignment = name;
        assignment += '=';
        // The '=' is part of the match, so changing TERM leaves a variable such as TERMINFO alone.
        std::erase_if(variables, [&](const std::string& v) { return v.starts_with(assignment); });
        if (value) variables.push_back(assignment.append(*value));
    }
    return variables;
}

// Appends what `fd` holds now to `into`; false once it is at its end.
bool drain(int fd, std::string& into) {
    char bytes[4096];
    for (;;) {
        const ssize_t got = ::read(fd, bytes, sizeof bytes);
        if (got > 0) {
            into.append(bytes, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // Only EAGAIN means "empty for now". A read of 0 is the end of a pipe, and Linux reports
        // EIO on a terminal whose program side is closed; both give false. The descriptor must be
        // non-blocking, or the loop would hang in read instead of getting here.
        return got < 0 && errno == EAGAIN;
    }
}

}  // namespace

PtySession::PtySession(const Launch& launch) : rows_(launch.rows), columns_(launch.columns) {
    int outputPipe[2];
    int errorPipe[2];
    // Close-on-exec keeps these descriptors out of executed programs, where a stray write end
    // would hold back end of file. The copies dup2 makes in the child do not inherit the flag, so
    // its standard streams stay open.
    if (::pipe2(outputPipe, O_CLOEXEC) != 0 || ::pipe2(errorPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    // Everything the child needs is built before the fork.
    std::vector<std::string> arguments = launch.runner;
    // With a runner, its path is argv[0] and is what gets executed; the program is then merely its
    // next word.
    arguments.push_back(launch.program.empty() ? std::string(TALLIX_BINARY) : launch.program);
    arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings themselves, so `arguments` must not change from here
    // until execve; the same holds for `variables`.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = childEnvironment(launch);
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows_);
    size.ws_col = static_cast<unsigned short>(columns_);
    // The size is passed in here so that the child finds it set from its first moment. Standard
    // input stays on the terminal; only the two output streams are moved to the pipes.
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
        ::dup2(outputPipe[1], STDOUT_FILENO);
        ::dup2(errorPipe[1], STDERR_FILENO);
        // A status of 126 means the directory could not be entered, 127 that the program could not
        // be executed.
        if (!launch.workingDirectory.empty() && ::chdir(launch.workingDirectory.c_str()) != 0) ::_exit(126);
        // An ignored signal stays ignored across execve, which a handler would not.
        if (launch.ignoreHangUp) ::signal(SIGHUP, SIG_IGN);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outputPipe[1]);
    ::close(errorPipe[1]);
    // With the parent's write ends closed, a pipe reaches its end once the child, and whatever
    // inherited its streams, has closed them.
    outputPipe_ = outputPipe[0];
    errorPipe_ = errorPipe[0];
    // drain reads until EAGAIN and needs all three non-blocking.
    for (const int fd : {master_, outputPipe_, errorPipe_}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    vterm_ = vterm_new(rows_, columns_);
    vterm_set_utf8(vterm_, 1);
    screen_ = vterm_obtain_screen(vterm_);
    vterm_screen_enable_altscreen(screen_, 1);
    // libvterm keeps the address of events_, which holds because a session cannot be copied.
    vterm_screen_set_callbacks(screen_, &screenCallbacks, &events_);
    vterm_screen_set_unrecognised_fallbacks(screen_, &unknownSequences, &events_);
    vterm_screen_reset(screen_, 1);
}

PtySession::~PtySession() {
    // A stored status means the child was already reaped and its pid may belong to another
    // process, so it must not be signalled.
    if (!exitStatus_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {master_, outputPipe_, errorPipe_})
        if (fd >= 0) ::close(fd);
    if (vterm_) vterm_free(vterm_);
}

void PtySession::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(master_, bytes.data(), bytes.size());
        if (written < 0) {
            // The terminal's queue is full. Pumping lets a program that is itself stuck writing to
            // the screen go on and read its keys. Any other error drops the remaining bytes, as
            // after hangUp, when the descriptor is -1.
            if (errno == EINTR || errno == EAGAIN) {
                pump(milliseconds(10));
                continue;
            }
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void PtySession::pump(milliseconds timeout) {
    // poll skips negative descriptors, so an ended or paused source costs nothing; with all three
    // at -1 the call simply sleeps for the timeout.
    pollfd watched[3] = {{screenOpen_ && reading_ ? master_ : -1, POLLIN, 0},
                         {outputOpen_ ? outputPipe_ : -1, POLLIN, 0},
                         {errorsOpen_ ? errorPipe_ : -1, POLLIN, 0}};
    if (::poll(watched, 3, static_cast<int>(timeout.count())) <= 0) return;
    std::string screenBytes;
    // Any event counts, not just POLLIN: a hang-up is reported without being asked for, and
    // draining is what turns it into a cleared flag.
    if (watched[0].revents) screenOpen_ = drain(master_, screenBytes);
    if (watched[1].revents) outputOpen_ = drain(outputPipe_, output_);
    if (watched[2].revents) errorsOpen_ = drain(errorPipe_, errors_);
    if (!screenBytes.empty()) {
        terminalBytes_ += screenBytes;
        vterm_input_write(vterm_, screenBytes.data(), screenBytes.size());
        vterm_screen_flush_damage(screen_);
    }
}

bool PtySession::waitUntil(const std::function<bool()>& condition, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tested before the clock, so a condition that already holds needs no reading, and one met
        // by the last pump still counts.
        if (condition()) return true;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Slices of at most 50 ms, because some conditions, such as the child's exit, need not
        // make any descriptor ready.
        pump(std::min(left, milliseconds(50)));
    }
}

bool PtySession::waitForText(std::string_view text, milliseconds timeout) {
    // Rows are joined by line feeds, so text that wraps onto the next row is not found.
    return waitUntil([&] { return screenText().find(text) != std::string::npos; }, timeout);
}

std::string PtySession::rowText(int row) const {
    std::string text;
    // A wide character adds its text once for two columns, so an offset in the result is not a
    // column number.
    for (int column = 0; column < columns_; ++column) text += cell(row, column).text;
    return text;
}

std::string PtySession::screenText() const {
    std::string text;
    for (int row = 0; row < rows_; ++row) text += rowText(row) + "\n";
    return text;
}

ScreenCell PtySession::cell(int row, int column) const {
    VTermScreenCell raw{};
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &raw);
    ScreenCell cell;
    // The second cell of a wide character holds nothing of its own: the
    // row's text has the character once, in the cell before.
    const bool secondHalf = raw.chars[0] == static_cast<std::uint32_t>(-1);
    // One cell may hold a base character and its combining marks; the list ends at a zero or when
    // the array is full.
    for (int i = 0; !secondHalf && i < VTERM_MAX_CHARS_PER_CELL && raw.chars[i] != 0; ++i) cell.text += utf8(raw.chars[i]);
    if (cell.text.empty() && !secondHalf) cell.text.push_back(' ');
    cell.width = raw.width;
    cell.bold = raw.attrs.bold;
    cell.reverse = raw.attrs.reverse;
    cell.blink = raw.attrs.blink;
    cell.foreground = colourIndex(raw.fg, true);
    cell.background = colourIndex(raw.bg, false);
    return cell;
}

CursorState PtySession::cursor() const {
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
    // The position is asked of libvterm, but visibility is known only from the last property
    // callback.
    return {position.row, position.col, events_.cursorVisible};
}

void PtySession::resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    // The emulator takes the new size too, so that what the program redraws after the SIGWINCH
    // raised below lands on a matching grid.
    vterm_set_size(vterm_, rows, columns);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ::ioctl(master_, TIOCSWINSZ, &size);
}

void PtySession::hangUp() {
    ::close(master_);
    // Keeps the destructor from closing the number again, and makes send and terminalModes do
    // nothing with it.
    master_ = -1;
    screenOpen_ = false;
}

void PtySession::stopReading() {
    reading_ = false;
    // Filled from the program's side of the terminal, with bytes that show
    // nothing once it is read again.
    const char* name = ::ptsname(master_);
    // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal; O_NONBLOCK
    // makes a full queue fail the write instead of blocking it.
    const int terminal = name ? ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (terminal < 0) throw std::runtime_error("the terminal could not be opened to fill it");
    // The kernel moves what was written on to the reading side a moment
    // later, which makes room again: full means full after a pause.
    const char nothing[1024] = {};
    // Each round writes until refused, pauses 20 ms and tries one byte; if that is taken, room has
    // appeared and another round follows.
    for (bool took = true; took;) {
        while (::write(terminal, nothing, sizeof nothing) > 0) {
        }
        ::usleep(20000);
        took = ::write(terminal, nothing, 1) > 0;
    }
    ::close(terminal);
}

std::optional<int> PtySession::waitForExit(milliseconds timeout) {
    const bool ended = waitUntil(
        [&] {
            int status = 0;
            // The child can be reaped only once, so a stored status is never asked for again. An
            // end by SIGKILL (9) gives 128 + 9 = 137.
            if (!exitStatus_ && ::waitpid(pid_, &status, WNOHANG) == pid_)
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitStatus_.has_value();
        },
        timeout);
    if (!ended) return std::nullopt;
    // The child is gone: take the rest of what it wrote.
    waitUntil([&] { return (!screenOpen_ || !reading_) && !outputOpen_ && !errorsOpen_; }, milliseconds(2000));
    // Returned even if that wait ran out, as when a surviving descendant still holds a pipe open.
    return exitStatus_;
}

termios PtySession::terminalModes() const {
    termios modes{};
    // Linux answers on the master with the modes of the program's side. After hangUp the result is
    // all zeros.
    if (master_ >= 0) ::tcgetattr(master_, &modes);
    return modes;
}

}  // namespace tallix::e2e
