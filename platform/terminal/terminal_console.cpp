// The real console: the controlling terminal. Output goes through ncursesw,
// which works out the cells that changed; the console sends each refresh to
// the terminal in one write. Input is read as raw bytes from the terminal and
// decoded by KeyDecoder, so that every terminal's keys reach the program the
// same way.
#include "platform/terminal/terminal_console.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <linux/kd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <algorithm>

#include "host_services.h"
#include "key_decoder.h"
#include "keystrokes.h"
#include "platform/cp437.h"

namespace tallix {
namespace {

// ------------------------------------------------------------- way back out

// What it takes to give the terminal back from a signal handler, an atexit
// hook or std::terminate, where curses can no longer be trusted: the modes
// the terminal had and the strings that reset what curses switched on.
struct Restorer {
    int fd = -1;
    termios saved{};
    std::string reset;  // attributes off, cursor shown, the program's screen left
    volatile std::sig_atomic_t resetReady = 0;
    volatile std::sig_atomic_t active = 0;
    termios program{};  // the modes the program runs the terminal in
    int wakeWrite = -1;  // the self-pipe's write end, for what follows
    volatile std::sig_atomic_t resized = 0;  // a resize or a continue not yet taken on
    volatile std::sig_atomic_t continued = 0;  // stopped and continued: the screen is drawn anew
    volatile std::sig_atomic_t resumed = 0;  // stopped with the terminal given back, and continued
    // TERM, INT, HUP and QUIT are taken on by the main loop while the console
    // runs, so that the run ends as a key ends it and names what may be lost.
    volatile std::sig_atomic_t endsInTurn = 0;
    volatile std::sig_atomic_t endingSignal = 0;  // the one that asked, not yet ended by
    volatile std::sig_atomic_t reported = 0;  // the lines for standard error are being written
    // Should the main loop not come round in time, a timer's signal ends the
    // program from what was prepared for it.
    bool hasFallback = false;
    timer_t fallbackTimer{};
    int fallbackSignal = 0;
    std::string prepared[2];  // the lines for standard error, "tallix: " and all
    volatile std::sig_atomic_t preparedIndex = 0;  // the one complete
    int errorsFd = -1;  // standard error, where it is a terminal, on a descriptor that never blocks
};

Restorer restorer;

using Nanoseconds = std::int64_t;

// The monotonic clock. Async-signal-safe.
Nanoseconds monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return Nanoseconds{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// How long the program's end waits for a terminal that takes nothing: at an
// end asked for, for any progress; at a signal's, for all of it.
constexpr Nanoseconds endPatience = 1000000000;
constexpr Nanoseconds signalPatience = 150000000;
// How long after an ending signal the main loop has to end the program
// before the timer ends it.
constexpr Nanoseconds fallbackDelay = 650000000;

// Waits until `fd` takes bytes again or `deadline` passes. Async-signal-safe.
bool waitForRoom(int fd, Nanoseconds deadline) {
    for (;;) {
        const Nanoseconds left = deadline - monotonicNow();
        if (left <= 0) return false;
        pollfd watched{fd, POLLOUT, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>((left + 999999) / 1000000));
        if (ready > 0) return true;  // or an error, which the write then says
        if (ready == 0 || errno != EINTR) return false;
    }
}

// Writes `data` to `fd` unless it takes nothing for `patience` (`whole`: unless
// all of it is not taken within `patience`); true when all of it went. A
// descriptor that may block is written only as much as its room is sure to
// take. Async-signal-safe.
bool writeWithin(int fd, std::string_view data, Nanoseconds patience, bool whole) {
    const int flags = ::fcntl(fd, F_GETFL);
    const bool nonBlocking = flags >= 0 && (flags & O_NONBLOCK);
    Nanoseconds deadline = monotonicNow() + patience;
    while (!data.empty()) {
        if (!nonBlocking && !waitForRoom(fd, deadline)) {
            errno = EAGAIN;
            return false;
        }
        const std::size_t size = nonBlocking ? data.size() : std::min<std::size_t>(data.size(), PIPE_BUF);
        const ssize_t written = ::write(fd, data.data(), size);
        if (written > 0) {
            data.remove_prefix(static_cast<std::size_t>(written));
            if (!whole) deadline = monotonicNow() + patience;
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EAGAIN) {
            if (waitForRoom(fd, deadline)) continue;
            errno = EAGAIN;
        }
        return false;
    }
    return true;
}

// The bytes that reset the terminal, sent even to one that stopped reading:
// what it has not read yet of the program's screens is dropped to make room
// for them, as the terminal itself drops its output at an interrupt key.
// `first`: how long the terminal is waited for before that. Async-signal-safe.
void sendReset(std::string_view reset, Nanoseconds first, Nanoseconds patience, bool whole) {
    if (writeWithin(restorer.fd, reset, first, whole) || errno != EAGAIN) return;
    ::tcflush(restorer.fd, TCOFLUSH);
    writeWithin(restorer.fd, reset, patience, true);
}

// Async-signal-safe: only writes that give up and tcsetattr on data
// prepared beforehand. Modes are set at once: waiting for the output to
// drain would wait for a terminal that does not read.
void restoreTerminalNow(Nanoseconds patience = signalPatience) {
    if (!restorer.active) return;
    restorer.active = 0;
    if (restorer.resetReady) sendReset(restorer.reset, patience, patience, true);
    ::tcsetattr(restorer.fd, TCSANOW, &restorer.saved);
}

// Every way out that skips the program's own end: no print command left
// running, no temporary target left behind, the terminal given back.
// Async-signal-safe.
void leaveNow() {
    endPrintCommandNow();
    removeTemporaryTarget();
    restoreTerminalNow();
}

// Ends the process by signal `number` with its default action: at once, or
// in its own handler once that returns; a fault comes again from the same
// instruction. Async-signal-safe.
void endBy(int number) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(number, &fallback, nullptr);
    ::raise(number);
}

// The end a signal asked for, made here and now: the terminal given back
// and the lines prepared for standard error written, unless the main loop
// got that far. Async-signal-safe.
void endNowBy(int number) {
    leaveNow();
    if (!restorer.reported) {
        restorer.reported = 1;
        struct sigaction ignored {};
        ignored.sa_handler = SIG_IGN;
        sigemptyset(&ignored.sa_mask);
        ::sigaction(SIGPIPE, &ignored, nullptr);
        const std::string& lines = restorer.prepared[restorer.preparedIndex];
        writeWithin(restorer.errorsFd >= 0 ? restorer.errorsFd : STDERR_FILENO, lines, signalPatience, true);
    }
    endBy(number);
}

void onEndingSignal(int number) {
    const int savedErrno = errno;
    leaveNow();
    endBy(number);
    errno = savedErrno;
}

// Async-signal-safe: the main loop takes on what a handler noted.
void wakeMainLoop() {
    restorer.resized = 1;
    if (restorer.wakeWrite >= 0) {
        const char wake = 'w';
        [[maybe_unused]] const ssize_t ignored = ::write(restorer.wakeWrite, &wake, 1);
    }
}

// TERM, INT, HUP or QUIT: the main loop stops the run at its next look for a
// key, as a key stops it, and ends by the signal once it has said what may
// not be on its device; the timer ends the program should it not get there.
// Asked again meanwhile, or with no main loop to ask, the program ends now.
void onAskedToEnd(int number) {
    const int savedErrno = errno;
    if (!restorer.endsInTurn || restorer.endingSignal != 0) {
        endNowBy(number);
    } else {
        restorer.endingSignal = number;
        if (restorer.hasFallback) {
            itimerspec when{};
            when.it_value.tv_sec = fallbackDelay / 1000000000;
            when.it_value.tv_nsec = fallbackDelay % 1000000000;
            ::timer_settime(restorer.fallbackTimer, 0, &when, nullptr);
        }
        wakeMainLoop();
    }
    errno = savedErrno;
}

void onFallback(int) {
    const int savedErrno = errno;
    if (restorer.endingSignal != 0) endNowBy(restorer.endingSignal);
    errno = savedErrno;
}

void endAtExit() { leaveNow(); }

void onResize(int) {
    const int savedErrno = errno;
    wakeMainLoop();
    errno = savedErrno;
}

// A stop asked for (SIGTSTP): the terminal is given back, the process stops
// and, once continued, takes the terminal again; the main loop then has
// curses come back and draws the screen anew. curses is not asked to do it
// itself, since what it writes goes to the console, which cannot send it on
// from a signal handler.
void onStop(int) {
    const int savedErrno = errno;
    const bool running = restorer.active && restorer.resetReady;
    if (running) restoreTerminalNow();
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction own {};
    ::sigaction(SIGTSTP, &stop, &own);
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTSTP);
    ::raise(SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &stopping, nullptr);  // stopped here until continued
    ::sigaction(SIGTSTP, &own, nullptr);
    if (running) {
        ::tcsetattr(restorer.fd, TCSANOW, &restorer.program);
        restorer.active = 1;
        restorer.resumed = 1;
    }
    wakeMainLoop();
    errno = savedErrno;
}

// Continued after any stop: whatever the shell did to the terminal
// meanwhile, its modes are the program's again and the screen is drawn anew.
void onContinue(int) {
    const int savedErrno = errno;
    if (restorer.active && restorer.resetReady) ::tcsetattr(restorer.fd, TCSANOW, &restorer.program);
    restorer.continued = 1;
    wakeMainLoop();
    errno = savedErrno;
}

std::terminate_handler previousTerminate = nullptr;

void onTerminate() {
    leaveNow();
    if (previousTerminate) previousTerminate();
    std::abort();
}

// The hooks that hold for the whole process, installed once.
void installExitHooks() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(endAtExit);
    previousTerminate = std::set_terminate(onTerminate);
    // The crash signals' handler needs a stack of its own when the fault is
    // the program's stack overflowing.
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        static std::vector<char> signalStack(std::max<std::size_t>(64 * 1024, MINSIGSTKSZ * 4));
        stack_t own{};
        own.ss_sp = signalStack.data();
        own.ss_size = signalStack.size();
        ::sigaltstack(&own, nullptr);
    }
}

// The signals whose default ends the program, the crash signals among them,
// the resize, and stopping and continuing. SIGPIPE is ignored around the
// writes that may raise it on purpose (to a printer, the final transcript);
// anywhere else it ends the program like the rest.
constexpr int handledSignals[] = {SIGTERM, SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                  SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU, SIGSEGV, SIGBUS,  SIGFPE,
                                  SIGILL,  SIGABRT, SIGWINCH, SIGTSTP, SIGCONT};

struct SavedHandlers {
    std::array<struct sigaction, std::size(handledSignals)> actions{};
    struct sigaction fallback {};
};

// Installed before curses starts, so that curses leaves these signals to us
// (and, with SIGTSTP taken, does not switch it off and on around every refresh).
// A signal the user chose to ignore (nohup) stays ignored.
SavedHandlers installSignalHandlers() {
    SavedHandlers saved;
    for (std::size_t i = 0; i < std::size(handledSignals); ++i) {
        const int number = handledSignals[i];
        ::sigaction(number, nullptr, &saved.actions[i]);
        if (number != SIGWINCH && number != SIGCONT && saved.actions[i].sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        const bool askedToEnd = number == SIGTERM || number == SIGINT || number == SIGHUP || number == SIGQUIT;
        action.sa_handler = number == SIGWINCH ? onResize
                            : number == SIGTSTP ? onStop
                            : number == SIGCONT ? onContinue
                            : askedToEnd        ? onAskedToEnd
                                                : onEndingSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | SA_ONSTACK;
        ::sigaction(number, &action, nullptr);
    }
    // The timer that ends the program when the main loop does not, on a
    // signal of its own.
    restorer.fallbackSignal = SIGRTMIN;
    struct sigaction fallback {};
    fallback.sa_handler = onFallback;
    sigemptyset(&fallback.sa_mask);
    fallback.sa_flags = SA_RESTART | SA_ONSTACK;
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = restorer.fallbackSignal;
    restorer.hasFallback = ::sigaction(restorer.fallbackSignal, &fallback, &saved.fallback) == 0 &&
                           ::timer_create(CLOCK_MONOTONIC, &event, &restorer.fallbackTimer) == 0;
    return saved;
}

void restoreSignalHandlers(const SavedHandlers& saved) {
    restorer.endsInTurn = 0;
    if (restorer.hasFallback) ::timer_delete(restorer.fallbackTimer);
    restorer.hasFallback = false;
    if (restorer.fallbackSignal != 0) ::sigaction(restorer.fallbackSignal, &saved.fallback, nullptr);
    for (std::size_t i = 0; i < std::size(handledSignals); ++i) ::sigaction(handledSignals[i], &saved.actions[i], nullptr);
}

// ------------------------------------------------------------------ helpers

// curses draws the code page 437 glyphs as UTF-8, whatever the user's locale.
// True when the user's own locale is UTF-8: only then is the terminal taken
// to draw the characters of host names beyond code page 437.
bool useUtf8Characters() {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    if (codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0)) return true;
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "en_US.UTF-8");
    return false;
}

// The characters the Linux console's font has, sorted; none when `fd` is not
// a virtual console that tells (a pty under TERM=linux draws none of them).
std::vector<char32_t> consoleFontCharacters(int fd) {
    unimapdesc map{};
    std::vector<unipair> pairs;
    // The first call says how many pairs there are.
    if (::ioctl(fd, GIO_UNIMAP, &map) != 0 && errno != ENOMEM) return {};
    pairs.resize(map.entry_ct);
    map.entries = pairs.data();
    if (pairs.empty() || ::ioctl(fd, GIO_UNIMAP, &map) != 0) return {};
    std::vector<char32_t> characters;
    for (std::size_t i = 0; i < std::min<std::size_t>(map.entry_ct, pairs.size()); ++i)
        characters.push_back(pairs[i].unicode);
    std::sort(characters.begin(), characters.end());
    return characters;
}

// A capability string of the terminal, empty when it has none: as it is
// written, for reading keys by; what is sent goes through terminalBytes.
std::string capability(const char* name) {
    const char* value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
    return value;
}

// A terminal without a screen of its own for the program (the Linux
// console) is cleared at the end instead of leaving that screen, so that
// the last image gives way to its transcript there as everywhere else.
std::string clearingAtEnd() { return capability("rmcup").empty() ? terminalBytes("clear") : std::string(); }

// Whether the terminal is the Linux text console (TERM=linux or a variant).
bool onLinuxConsole() { return linuxConsoleType(std::getenv("TERM") ? std::getenv("TERM") : ""); }

// How long a lone ESC waits for the rest of a sequence, in milliseconds.
int escapeDelay() {
    if (const char* text = std::getenv("ESCDELAY")) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && value >= 0 && value <= 10000) return static_cast<int>(value);
    }
    return 25;
}

constexpr std::uint16_t colourEquipment = 0x0020;      // 80 by 25 colour
constexpr std::uint16_t monochromeEquipment = 0x0030;  // 80 by 25 monochrome

// The curses colour of each PC colour number (blue is bit 0, red bit 2).
constexpr short cursesColours[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// How the terminal shows PC attributes.
enum class Palette { monochrome, eightColours, sixteenColours };

// ------------------------------------------------------------------ console

// What the console holds of the terminal. Given back in one order whether the
// console ran or its start failed part way; curses has ended or never ran.
struct TerminalHandles {
    int fd = -1;
    FILE* input = nullptr;
    FILE* output = nullptr;
    SCREEN* screen = nullptr;
    bool outputCollected = false;  // curses writes to a memory file, not to fd (see collectOutput)
    bool userLocaleUtf8 = false;  // see useUtf8Characters
    int wakeRead = -1;
    int wakeWrite = -1;
    int outputFd = -1;  // standard output, where it is a terminal, on a descriptor that never blocks
    int errorsFd = -1;  // standard error likewise
    SavedHandlers handlers{};

    void release() {
        if (restorer.active) {
            restorer.active = 0;
            ::tcsetattr(fd, TCSANOW, &restorer.saved);
        }
        if (screen) delscreen(screen);
        if (input) std::fclose(input);
        if (output) std::fclose(output);
        restorer.wakeWrite = -1;
        restoreSignalHandlers(handlers);
        restorer.fd = -1;
        restorer.errorsFd = -1;
        for (const int own : {fd, wakeRead, wakeWrite, outputFd, errorsFd})
            if (own >= 0) ::close(own);
    }
};

// Standard output or error (`fd`) as a descriptor of its own that never
// blocks, where it is a terminal (the one the program runs on, as often as
// not): what is written there at the end must not wait for a terminal that
// stopped reading. -1 where it is none, or cannot be opened again (then it
// is written as it is).
int nonBlockingTerminal(int fd) {
    if (!::isatty(fd)) return -1;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    return ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

class TerminalConsole final : public Console {
public:
    explicit TerminalConsole(const TerminalHandles& held) : held_(held), clearAtEnd_(clearingAtEnd()) {
        for (const auto& key : terminfoKeys()) decoder_.addSequence(capability(key.capability.c_str()), key.word);
        // The kernel's default keymap gives Shift-F1 the string terminfo
        // calls F11's, and the program has no use for F11: the console's
        // only way to the command-line help.
        if (onLinuxConsole()) decoder_.addSequence("\x1b[23~", keystroke::shiftF1);
        escapeDelay_ = escapeDelay();
        skipCollected();  // curses's leaving and coming back at the start
        setUpPalette();
        setUpSideCharacters();
        updateSize();
    }

    ~TerminalConsole() override {
        if (!finished_) endCurses();
        held_.release();
    }

    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    std::uint16_t equipment() const override {
        return palette_ == Palette::monochrome ? monochromeEquipment : colourEquipment;
    }

    void show(const std::uint8_t* video, const SideCharacters& side, int cursorRow, int cursorColumn) override {
        std::memcpy(image_.data(), video, videoBytes);
        side_ = side;
        cursorRow_ = cursorRow;
        cursorColumn_ = cursorColumn;
        framePending_ = true;
        // A run shows a screen for every file it takes, and a run of small
        // files takes thousands a second: a terminal is sent a screen at most
        // once a frame, the one that stands when the frame is over. The last
        // screen of a stretch is never held back for long: it goes out at
        // the next key asked for, the next look for a key (before every
        // block a copy writes), before a step that may take a while, at the
        // next beep and at the end.
        if (Clock::now() - lastFrame_ >= frameInterval) sendFrame();
    }

    std::uint16_t waitKey() override {
        showNow();  // what the key is typed at is on the screen
        prepareReports();
        for (;;) {
            if (stopping()) return leave();
            if (decoder_.keyAvailable()) return decoder_.takeKey();
            // A screen the terminal did not take is sent again a moment
            // later; one it had no room for, as soon as it has.
            int timeout = pendingTimeout();
            if (framePending_) timeout = timeout < 0 ? resendDelay : std::min(timeout, resendDelay);
            readInput(timeout);
            expirePending();
            dropKeysUnderNotice();
            sendUnsent();
            showNow();
        }
    }

    bool keyWaiting() override {
        // A copy asks before every block it writes: the terminal is asked at
        // most once a millisecond, which no typist can tell from every time,
        // and a key once seen stays waiting.
        const auto now = Clock::now();
        if ((framePending_ || waiting()) && now - lastFrame_ >= frameInterval) sendFrame();
        if (!gone_ && !decoder_.keyAvailable() && now - lastPoll_ >= keyPollInterval) {
            lastPoll_ = now;
            readInput(0);
        }
        expirePending();
        dropKeysUnderNotice();
        prepareReports();
        // A run that looks for a key is stopped by the one that asked to
        // leave, by a terminal gone and by a signal, as by any key, and then
        // ends.
        if (stopping()) stopKeyOffered_ = true;
        return stopping() || decoder_.keyAvailable();
    }

    bool leaving() const override { return stopping(); }

    std::optional<StopCause> stopCause() const override {
        if (restorer.endingSignal != 0)
            return StopCause{std::string("stopped by SIG") + sigabbrev_np(restorer.endingSignal), true};
        if (gone_) return StopCause{"the terminal went away; the run was stopped"};
        return std::nullopt;
    }

    void showNow() override {
        if (framePending_ || waiting()) sendFrame();
    }

    void bell() override {
        showNow();
        beep();
        sendCollected();
    }

    void finish(int /*status*/, const std::string& transcript) override {
        if (!finished_) {
            // The screen before the last (a message on a row that the closing
            // screen replaces) stays on the terminal for a frame.
            if (framePending_) std::this_thread::sleep_until(lastFrame_ + frameInterval);
            showNow();
            endCurses();
        }
        finished_ = true;
        // A reader of standard output or error that has gone away must not
        // turn the program's own exit status into a signal.
        ::signal(SIGPIPE, SIG_IGN);
        // A signal's end leaves no transcript, as it always has; standard
        // error says what may be lost.
        if (restorer.endingSignal != 0) return;
        if (held_.outputFd >= 0) {
            std::fflush(stdout);
            writeWithin(held_.outputFd, transcript, endPatience, false);
            return;
        }
        std::fwrite(transcript.data(), 1, transcript.size(), stdout);
        std::fflush(stdout);
    }

    void reportErrors(const std::string& lines) override {
        // On a signal's end, the lines are written once, here or by the
        // timer's end should this take too long: what reads them may not be
        // reading.
        const bool bySignal = restorer.endingSignal != 0;
        if (bySignal) restorer.reported = 1;
        if (held_.errorsFd >= 0 || bySignal) {
            std::fflush(stderr);
            writeWithin(held_.errorsFd >= 0 ? held_.errorsFd : STDERR_FILENO, lines,
                        bySignal ? signalPatience : endPatience, bySignal);
            return;
        }
        std::fwrite(lines.data(), 1, lines.size(), stderr);
        std::fflush(stderr);
    }

    void ended() override {
        restorer.endsInTurn = 0;
        if (restorer.endingSignal != 0) endBy(restorer.endingSignal);
    }

private:
    // The screen as it stands now goes to the terminal. The pipe is read only
    // when a resize or a continue came: a frame is one write.
    void sendFrame() {
        if (restorer.resized && drainWakePipe()) lookAgain();
        draw();
    }

    // Whether the run stops at its next look for a key, with no key typed.
    bool stopping() const { return leaving_ || gone_ || restorer.endingSignal != 0; }

    // The terminal is given back even when a write or a change of its modes
    // fails once, and even when it stopped reading: what resets it is sent
    // again, the modes set again. At a signal's end the terminal gets less
    // time: the program must be gone within the second.
    void endCurses() {
        ending_ = true;
        endwin();
        // What endwin() wrote could not be read back: the terminal is still
        // given back, with the reset the signal handlers keep.
        if (!collect()) {
            skipCollected();
            unsent_ += restorer.reset;
        }
        const bool bySignal = restorer.endingSignal != 0;
        const Nanoseconds patience = bySignal ? signalPatience : endPatience;
        // A terminal that has taken nothing for that long already is not
        // waited for again.
        const auto refused = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - refusedSince_).count();
        const Nanoseconds first = waiting() && refusing_ && refused >= patience ? 0 : patience;
        // Tried even where the terminal counts as gone: one that only could
        // not be read may still take it, and one gone refuses it at once.
        const std::string_view rest = std::string_view(unsent_).substr(unsentFrom_);
        // Having waited that long, the reset is not waited for again.
        if (!writeWithin(held_.fd, rest, first, bySignal)) sendReset(restorer.reset, 0, patience, bySignal);
        if (!writeWithin(held_.fd, clearAtEnd_, patience, bySignal))
            writeWithin(held_.fd, clearAtEnd_, patience, bySignal);
        dropUnsent();
        restorer.active = 0;
        if (::tcsetattr(held_.fd, TCSANOW, &restorer.saved) != 0) ::tcsetattr(held_.fd, TCSANOW, &restorer.saved);
    }

    // The lines for standard error that the timer's end writes should the
    // main loop not end the program itself after a signal: what may not be
    // on its device, as it stands. Made again only when that changes, and
    // no more once a signal came (the timer's end may be reading them).
    void prepareReports() {
        if (restorer.endingSignal != 0 || !restorer.hasFallback) return;
        const auto now = Clock::now();
        if (now - lastPrepared_ < prepareInterval) return;
        lastPrepared_ = now;
        std::vector<std::string> names = notYetOnDevice();
        if (names == preparedNames_) return;
        // Each name's line is made once: it looks up the host's spelling.
        std::string lines;
        for (const std::string& name : names) {
            auto known = preparedLines_.find(name);
            if (known == preparedLines_.end())
                known = preparedLines_.emplace(name, "tallix: " + printable(notOnDeviceReport(name)) + "\n").first;
            lines += known->second;
        }
        preparedNames_ = std::move(names);
        const int next = 1 - restorer.preparedIndex;
        restorer.prepared[next] = std::move(lines);
        restorer.preparedIndex = next;
    }

    void setUpPalette() {
        palette_ = Palette::monochrome;
        const char* noColour = std::getenv("NO_COLOR");
        if ((noColour && *noColour) || !has_colors() || start_color() != OK) return;
        // Pairs for every foreground on every background, except a colour on
        // itself, which shows as a blank (see cellOf).
        if (COLORS >= 16 && COLOR_PAIRS > 16 * 8 - 8) palette_ = Palette::sixteenColours;
        else if (COLORS >= 8 && COLOR_PAIRS > 8 * 8 - 8) palette_ = Palette::eightColours;
        else return;
        const int foregrounds = palette_ == Palette::sixteenColours ? 16 : 8;
        short next = 1;
        for (int foreground = 0; foreground < foregrounds; ++foreground) {
            for (int background = 0; background < 8; ++background) {
                if (foreground == background) continue;
                const short colour = static_cast<short>(cursesColours[foreground & 7] + (foreground & 8));
                init_pair(next, colour, cursesColours[background]);
                pairs_[foreground][background] = next++;
            }
        }
    }

    // Which characters of host names the terminal draws: none in a locale
    // that is not UTF-8 (the terminal would show bytes of another charset),
    // on the Linux console those its font has, elsewhere every one.
    void setUpSideCharacters() {
        drawsSide_ = held_.userLocaleUtf8;
        if (drawsSide_ && onLinuxConsole()) {
            consoleFont_ = consoleFontCharacters(held_.fd);
            drawsSide_ = !consoleFont_.empty();
        }
    }

    // Whether side character `c` is drawn in `cells` cells as itself: the
    // terminal can, and curses lays it out in as many cells as the image
    // gives it (else the row would shift).
    bool drawsSide(char32_t c, int cells) const {
        if (!drawsSide_ || ::wcwidth(static_cast<wchar_t>(c)) != cells) return false;
        // The Linux console draws no character wider than a cell.
        return consoleFont_.empty() || (cells == 1 && std::binary_search(consoleFont_.begin(), consoleFont_.end(), c));
    }

    // Text in the colour of its background cannot be seen: such a cell shows
    // a blank, one cell wide.
    bool hidesText(std::uint8_t attribute) const {
        return palette_ != Palette::monochrome && (attribute & 0x07) == ((attribute >> 4) & 0x07) &&
               !((attribute & 0x08) && palette_ == Palette::sixteenColours);
    }

    // One display cell as curses draws it: the code page 437 glyph of
    // `character`, or `drawn` instead where that is a character.
    cchar_t cellOf(std::uint8_t character, std::uint8_t attribute, char32_t drawn = noSideCharacter) const {
        char32_t glyph = drawn != noSideCharacter ? drawn : cp437ToUnicode(character);
        attr_t attributes = (attribute & 0x80) ? A_BLINK : A_NORMAL;
        short pair = 0;
        const bool intense = attribute & 0x08;
        if (palette_ == Palette::monochrome) {
            if (attribute & 0x70) attributes |= A_REVERSE;
            if (intense) attributes |= A_BOLD;
        } else {
            int foreground = attribute & 0x07;
            const int background = (attribute >> 4) & 0x07;
            if (intense && palette_ == Palette::sixteenColours) foreground += 8;
            else if (intense) attributes |= A_BOLD;
            if (foreground == background) {
                // Text in the colour of its background cannot be seen.
                glyph = U' ';
                foreground = background == 0 ? 7 : 0;
            }
            // Grey on black is curses's own pair 0, which it puts the terminal
            // back to after every update: cells turning normal again, as the
            // bar leaves them, then need no colours sent.
            pair = (foreground == 7 && background == 0) ? 0 : pairs_[foreground][background];
        }
        const wchar_t text[2] = {static_cast<wchar_t>(glyph), L'\0'};
        cchar_t cell{};
        setcchar(&cell, text, attributes, pair, nullptr);
        return cell;
    }

    // `text` from `row` on, broken at blanks into lines as wide as the
    // terminal, as many as fit; returns the row below it.
    int drawWrapped(int row, const std::string& text) {
        const auto width = static_cast<std::size_t>(std::max(COLS, 1));
        std::size_t start = 0;
        for (; row < LINES && start < text.size(); ++row) {
            std::size_t end = text.size();
            if (end - start > width) {
                end = text.rfind(' ', start + width);
                if (end == std::string::npos || end <= start) end = start + width;
            }
            mvwaddnstr(stdscr, row, 0, text.c_str() + start, static_cast<int>(end - start));
            start = end;
            while (start < text.size() && text[start] == ' ') ++start;
        }
        return row;
    }

    bool tooSmall() const { return LINES < videoRows || COLS < videoColumns; }

    void draw() {
        // The newest screen waits while the terminal has not taken the last
        // one whole; it goes once the terminal has.
        if (gone_ || !terminalTakes()) {
            framePending_ = !gone_;
            return;
        }
        framePending_ = false;
        if (tooSmall()) {
            const std::string notice[] = {"TALLIX needs a terminal of 80 x 25; this one is " + std::to_string(COLS) +
                                              " x " + std::to_string(LINES) + ".",
                                          "Make the window at least 80 x 25, or press Esc to leave."};
            werase(stdscr);
            int row = 0;
            for (const std::string& sentence : notice) row = drawWrapped(row, sentence);
            curs_set(0);
            leaveok(stdscr, TRUE);
            wnoutrefresh(stdscr);
            doupdate();
            sendCollected();
            showingNotice_ = true;
            drawnValid_ = false;
            return;
        }
        if (showingNotice_) {
            werase(stdscr);
            showingNotice_ = false;
            drawnValid_ = false;
        }
        // Only the rows that differ from the image curses holds are handed to
        // it again: a flush after one key changes a row or two of 25.
        bool changed = !drawnValid_;
        std::array<cchar_t, videoColumns> line{};
        for (int row = 0; row < videoRows; ++row) {
            const std::size_t start = static_cast<std::size_t>(row * videoColumns) * 2;
            const auto sideStart = side_.begin() + row * videoColumns;
            if (drawnValid_ && std::memcmp(image_.data() + start, drawn_.data() + start, videoColumns * 2) == 0 &&
                std::equal(sideStart, sideStart + videoColumns, drawnSide_.begin() + row * videoColumns))
                continue;
            changed = true;
            // One element per character: a wide one fills two cells.
            std::size_t count = 0;
            for (const DrawnCell& piece : drawnRow(side_, row)) {
                const std::size_t at = start + static_cast<std::size_t>(piece.column) * 2;
                if (piece.drawn != noSideCharacter && drawsSide(piece.drawn, piece.cells) && !hidesText(image_[at + 1])) {
                    line[count++] = cellOf(image_[at], image_[at + 1], piece.drawn);
                    continue;
                }
                for (int cell = 0; cell < piece.cells; ++cell)
                    line[count++] = cellOf(image_[at + 2 * static_cast<std::size_t>(cell)],
                                           image_[at + 2 * static_cast<std::size_t>(cell) + 1]);
            }
            mvwadd_wchnstr(stdscr, row, 0, line.data(), static_cast<int>(count));
        }
        const bool cursorShown = cursorRow_ >= 0 && cursorRow_ < videoRows && cursorColumn_ >= 0 &&
                                 cursorColumn_ < videoColumns;
        // Nothing to send: the same image and the cursor where it stood.
        if (!changed && cursorRow_ == drawnCursorRow_ && cursorColumn_ == drawnCursorColumn_) return;
        lastFrame_ = Clock::now();
        drawn_ = image_;
        drawnSide_ = side_;
        drawnValid_ = true;
        drawnCursorRow_ = cursorRow_;
        drawnCursorColumn_ = cursorColumn_;
        leaveok(stdscr, cursorShown ? FALSE : TRUE);
        // After a lost screen the cursor may show or hide where curses
        // believes otherwise: it is told once more either way.
        if (cursorUnknown_) curs_set(cursorShown ? 0 : 1);
        if (cursorShown) wmove(stdscr, cursorRow_, cursorColumn_);
        wnoutrefresh(stdscr);
        // Hidden before the cells change, shown once it stands where it belongs.
        if (!cursorShown) curs_set(0);
        doupdate();
        if (cursorShown) curs_set(1);
        sendCollected();
    }

    // What curses wrote since the last call goes to the terminal, behind
    // what the terminal has not taken yet; false when it refused it.
    bool sendCollected() {
        if (!collect()) return pictureLost(errno, {});
        return sendUnsent();
    }

    // What curses wrote since the last call, put behind what waits for the
    // terminal; false when it could not be read.
    bool collect() {
        if (!held_.outputCollected) return true;
        // Stopped and continued in the middle: the screen is built anew
        // before anything more is sent.
        if (restorer.resumed) {
            skipCollected();
            return true;
        }
        const int memory = ::fileno(held_.output);
        std::size_t size = 0;
        for (;;) {
            if (collected_.size() - size < 4096) collected_.resize(collected_.size() + 16384);
            const std::size_t room = collected_.size() - size;
            const ssize_t got = ::pread(memory, collected_.data() + size, room, collectedUpTo_ + static_cast<off_t>(size));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return false;
            if (got == 0) break;
            size += static_cast<std::size_t>(got);
            if (static_cast<std::size_t>(got) < room) break;  // all there is
        }
        if (size == 0) return true;
        // The screen lost was the one that entered the program's own
        // screen: it is entered again before the whole screen is drawn.
        if (reenter_) unsent_ += terminalBytes("smcup");
        reenter_ = false;
        unsent_.append(collected_.data(), size);
        collectedUpTo_ += static_cast<off_t>(size);
        // Now and then the file starts again from nothing; curses appends.
        if (collectedUpTo_ >= collectedLimit && ::ftruncate(memory, 0) == 0) collectedUpTo_ = 0;
        return true;
    }

    // Whether bytes wait for the terminal, which had no room for them.
    bool waiting() const { return unsentFrom_ < unsent_.size(); }

    void dropUnsent() {
        unsent_.clear();
        unsentFrom_ = 0;
    }

    // Sends what waits for the terminal, as much as it takes now without
    // waiting: a terminal that stopped reading holds nothing up, and what
    // it has no room for is sent at the next look (a frame, a look for a
    // key, a key awaited). False when the terminal refused it: the picture
    // the terminal shows is then unknown (see pictureLost).
    bool sendUnsent() {
        if (gone_) dropUnsent();
        // Stopped and continued: nothing goes out before the screen is built anew.
        if (restorer.resumed) return true;
        bool sentAny = false;
        while (waiting()) {
            const ssize_t written = ::write(held_.fd, unsent_.data() + unsentFrom_, unsent_.size() - unsentFrom_);
            if (written > 0) {
                unsentFrom_ += static_cast<std::size_t>(written);
                sentAny = true;
                continue;
            }
            if (written < 0 && errno == EINTR) continue;
            if (written == 0 || errno == EAGAIN) {
                // Since when the terminal takes nothing.
                if (sentAny || !refusing_) refusedSince_ = Clock::now();
                refusing_ = true;
                return true;
            }
            const int error = errno;
            const std::string lost = unsent_.substr(unsentFrom_);
            dropUnsent();
            return pictureLost(error, lost);
        }
        dropUnsent();
        refusing_ = false;
        if (sentAny) {
            failedSends_ = 0;
            cursorUnknown_ = false;
        }
        return true;
    }

    // Whether nothing waits for the terminal, after one more try at most
    // once a millisecond: a run asks before every block it copies.
    bool terminalTakes() {
        if (!waiting()) return true;
        const auto now = Clock::now();
        if (now - lastTry_ < keyPollInterval) return false;
        lastTry_ = now;
        sendUnsent();
        return !waiting();
    }

    // A screen that did not reach the terminal, for `error`, `lost` what it
    // held where known: what is left of it goes nowhere, and the next refresh
    // clears and draws the whole screen. A terminal that takes no screen at
    // all is lost, and the run stops as a key stops it.
    bool pictureLost(int error, std::string_view lost) {
        skipCollected();
        if (ending_ || gone_) return false;
        clearok(curscr, TRUE);
        drawnValid_ = false;
        framePending_ = true;
        cursorUnknown_ = true;
        // Entered only where the terminal missed it: entering twice would
        // save the cursor of the run for the terminal to go back to at the end.
        const std::string enter = terminalBytes("smcup");
        if (!enter.empty() && lost.find(enter) != std::string_view::npos) reenter_ = true;
        if (++failedSends_ >= sendsBeforeLost) lose(std::string("the terminal could not be written: ") + std::strerror(error));
        return false;
    }

    // The terminal is gone for `reason`: no screen is sent any more, and the
    // program stops at its next look for a key.
    void lose(const std::string& reason) {
        if (gone_) return;
        gone_ = true;
        goneReason_ = reason;
        framePending_ = false;
        dropUnsent();
    }

    // What curses wrote since the last call goes nowhere.
    void skipCollected() {
        struct stat status {};
        if (held_.outputCollected && ::fstat(::fileno(held_.output), &status) == 0) collectedUpTo_ = status.st_size;
    }

    // Takes on what the signal handlers noted: a resize, a continue after a
    // stop, the terminal given back and taken again.
    void lookAgain() {
        if (restorer.resumed) {
            restorer.resumed = 0;
            // What the terminal had not taken of the screen before the stop
            // would land on the shell's: the screen is drawn anew instead.
            dropUnsent();
            // curses leaves (the terminal has been left already, so what it
            // writes is not sent) and comes back: the program's screen
            // entered again, its attributes and colours reset, a clear.
            endwin();
            skipCollected();
            doupdate();
        }
        if (restorer.continued) {
            restorer.continued = 0;
            clearok(curscr, TRUE);
        }
        updateSize();
    }

    // Takes on the terminal's current size; the screen is drawn again.
    void updateSize() {
        winsize size{};
        if (::ioctl(held_.fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0 &&
            (size.ws_row != LINES || size.ws_col != COLS))
            resizeterm(size.ws_row, size.ws_col);
        drawnValid_ = false;
        draw();
    }

    // Whether a resize was signalled since the last call.
    bool drainWakePipe() {
        restorer.resized = 0;
        bool woken = false;
        char bytes[64];
        while (::read(held_.wakeRead, bytes, sizeof bytes) > 0) woken = true;
        return woken;
    }

    // Milliseconds until an incomplete key counts as complete; -1 for none.
    int pendingTimeout() const {
        if (!decoder_.hasPending()) return -1;
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastInput_).count();
        return waited >= escapeDelay_ ? 0 : static_cast<int>(escapeDelay_ - waited);
    }

    void expirePending() {
        if (pendingTimeout() == 0) decoder_.flushPending();
    }

    // Keys typed while the size notice shows were typed blind, at a screen
    // the user could not see: they are read and go no further. Esc and F10
    // are the way out the notice offers, for a terminal that cannot be made
    // larger.
    void dropKeysUnderNotice() {
        while (showingNotice_ && decoder_.keyAvailable()) {
            const std::uint16_t key = decoder_.takeKey();
            if (leaving_ || (key != keystroke::escape && key != keystroke::f10)) continue;
            leaving_ = true;
            reportAtExit("the terminal is " + std::to_string(COLS) + " x " + std::to_string(LINES) + "; TALLIX needs " +
                         std::to_string(videoColumns) + " x " + std::to_string(videoRows));
        }
    }

    // Asked for a key once the user asked to leave, the terminal went away or
    // a signal asked the program to end: the key that stops a run once, to
    // the run that was told one waits, and the end otherwise, naming what
    // may not be on its device yet.
    std::uint16_t leave() {
        if (stopKeyOffered_ && !stopKeyTaken_) {
            stopKeyTaken_ = true;
            return keystroke::escape;
        }
        if (gone_ && restorer.endingSignal == 0) reportAtExit(goneReason_);
        for (const std::string& line : notOnDeviceReports()) reportAtExit(line);
        stopWriteOut();
        exitProgram(1);
    }

    // Waits up to `timeout` ms (-1: for ever) for input, a resize, a signal
    // or, while bytes wait for the terminal, room for them, and hands what
    // the terminal sent to the decoder.
    void readInput(int timeout) {
        if (gone_) timeout = 0;
        const short events = static_cast<short>(gone_ ? 0 : POLLIN | (waiting() ? POLLOUT : 0));
        pollfd watched[2] = {{held_.fd, events, 0}, {held_.wakeRead, POLLIN, 0}};
        if (::poll(watched, 2, timeout) <= 0) return;
        // Keys first: those typed before a resize are judged by the screen
        // they were typed at.
        if (!gone_ && (watched[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            char bytes[4096];
            const ssize_t got = ::read(held_.fd, bytes, sizeof bytes);
            if (got > 0) {
                decoder_.feed(std::string_view(bytes, static_cast<std::size_t>(got)));
                lastInput_ = Clock::now();
                dropKeysUnderNotice();
            } else if (got == 0) {
                // The terminal is gone and no key can come any more.
                lose("the terminal went away");
            } else if (errno != EINTR && errno != EAGAIN) {
                // Nor from a terminal that cannot be read: the run ends as
                // it does when the terminal is gone, and says why.
                lose(std::string("the terminal could not be read: ") + std::strerror(errno));
            }
        }
        if ((watched[1].revents & POLLIN) && drainWakePipe()) lookAgain();
    }

    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds keyPollInterval{1};
    // About a frame of a display: screens that come faster than this cannot
    // be read one by one.
    static constexpr std::chrono::milliseconds frameInterval{10};
    static constexpr off_t collectedLimit = 1 << 20;
    // A screen the terminal refused is tried again after this many
    // milliseconds while a key is awaited; after this many refusals in a
    // row the terminal counts as lost.
    static constexpr int resendDelay = 100;
    static constexpr int sendsBeforeLost = 10;

    TerminalHandles held_;
    std::string clearAtEnd_;
    std::vector<char> collected_;
    off_t collectedUpTo_ = 0;  // what of the memory file went to the terminal
    KeyDecoder decoder_;
    int escapeDelay_ = 25;
    Clock::time_point lastInput_ = Clock::now();
    Clock::time_point lastPoll_{};
    Clock::time_point lastFrame_{};  // when a screen last went to the terminal
    bool framePending_ = false;  // shown, and not yet sent
    Palette palette_ = Palette::monochrome;
    short pairs_[16][8] = {};
    std::array<std::uint8_t, videoBytes> image_{};
    SideCharacters side_{};
    bool drawsSide_ = false;
    std::vector<char32_t> consoleFont_;  // the Linux console's, sorted; empty elsewhere
    int cursorRow_ = 0;
    int cursorColumn_ = 0;
    // The image and cursor last handed to curses; not valid before the first
    // draw and after anything else was drawn over them.
    std::array<std::uint8_t, videoBytes> drawn_{};
    SideCharacters drawnSide_{};
    bool drawnValid_ = false;
    int drawnCursorRow_ = 0;
    int drawnCursorColumn_ = 0;
    bool showingNotice_ = false;
    bool leaving_ = false;         // Esc or F10 typed at the size notice
    bool stopKeyOffered_ = false;  // and keyWaiting said a key waits
    bool stopKeyTaken_ = false;
    bool finished_ = false;
    bool ending_ = false;  // the terminal is being given back: no screen is sent again
    int failedSends_ = 0;  // screens in a row that did not reach the terminal
    bool cursorUnknown_ = false;  // a screen was lost: whether the cursor shows is told again
    bool reenter_ = false;  // the screen lost entered the program's own: it is entered again
    std::string unsent_;  // what the terminal had no room for yet, from unsentFrom_ on
    std::size_t unsentFrom_ = 0;
    Clock::time_point lastTry_{};  // when the terminal was last tried with it
    bool refusing_ = false;  // the last try found no room
    Clock::time_point refusedSince_{};  // when the terminal last took bytes before that
    bool gone_ = false;  // the terminal went away, or cannot be read or written
    std::string goneReason_;  // what standard error says of that outside a run
    // The prepared lines of what may not be on its device (see prepareReports).
    static constexpr std::chrono::milliseconds prepareInterval{10};
    Clock::time_point lastPrepared_{};
    std::vector<std::string> preparedNames_;
    std::map<std::string, std::string> preparedLines_;
};

// Raw bytes in: no echo, no signals from keys, no translation, eight bits.
void setRawInput(int fd) {
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);
    typeahead(-1);  // never cut a screen update short because keys wait
    scrollok(stdscr, FALSE);
    termios modes{};
    if (::tcgetattr(fd, &modes) == 0) {
        modes.c_iflag &= static_cast<tcflag_t>(~(ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | BRKINT | PARMRK));
        modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
        modes.c_cflag = (modes.c_cflag & static_cast<tcflag_t>(~CSIZE)) | CS8;
        modes.c_cc[VMIN] = 1;
        modes.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSADRAIN, &modes);
        def_prog_mode();
    }
}

// curses writes its output where the console collects it, and the console
// sends each refresh to the terminal in one write(2) of its own: curses
// flushes whenever its buffer of (lines + 2) x (columns + 6) bytes fills and
// whenever the cursor is shown or hidden, so one refresh would reach the
// terminal in pieces. Its output descriptor becomes a memory file that curses
// appends to; unlike a pipe, it can never fill and stop curses for good.
// Whether curses writes there now; if not, it writes to the terminal itself.
bool collectOutput(FILE* output) {
    const int memory = ::memfd_create("tallix-screen", MFD_CLOEXEC);
    if (memory < 0) return false;
    const int outputFd = ::fileno(output);
    const bool collected =
        ::fcntl(memory, F_SETFL, O_APPEND) == 0 && ::dup3(memory, outputFd, O_CLOEXEC) == outputFd;
    ::close(memory);
    if (!collected) return false;
    // Until its screen has once come back from endwin(), curses also flushes
    // at every cursor movement: so it leaves and comes back once now, before
    // anything is drawn, and the console never sends what that writes. The
    // terminal keeps the modes set already (curses's own mode changes fail
    // on the memory file, harmlessly), the first draw clears the screen as a
    // first draw does, and any size curses takes up meanwhile is put right by
    // the console's first look at the terminal's size.
    endwin();
    doupdate();
    clearok(curscr, TRUE);
    return true;
}

}  // namespace

std::unique_ptr<Console> openTerminalConsole(std::string& error) {
    // The screen's size is the terminal's own, asked of it (ioctl) when curses
    // starts: LINES and COLUMNS left in the environment must not size what
    // curses allocates, and a terminfo entry without a size (the Linux
    // console's) must not make its start fail.
    use_env(FALSE);
    use_tioctl(TRUE);
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("no controlling terminal to run on (/dev/tty: ") + std::strerror(errno) + ")";
        return nullptr;
    }
    const char* type = std::getenv("TERM");
    termios saved{};
    int wake[2];
    error.clear();
    if (type == nullptr || *type == '\0') error = "TERM is not set, so the terminal type is unknown";
    else error = terminalTypeProblem(type, fd);
    if (error.empty() && ::tcgetattr(fd, &saved) != 0)
        error = std::string("/dev/tty is not a terminal: ") + std::strerror(errno);
    if (error.empty() && ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
    if (!error.empty()) {
        ::close(fd);
        return nullptr;
    }

    const bool userLocaleUtf8 = useUtf8Characters();
    installExitHooks();
    restorer.fd = fd;
    restorer.saved = saved;
    restorer.resetReady = 0;
    restorer.wakeWrite = wake[1];
    TerminalHandles held;
    held.fd = fd;
    held.userLocaleUtf8 = userLocaleUtf8;
    held.wakeRead = wake[0];
    held.wakeWrite = wake[1];
    held.handlers = installSignalHandlers();

    // Close-on-exec like the descriptor they copy: no print command may read
    // the user's keys or write over the screen.
    held.output = ::fdopen(::fcntl(fd, F_DUPFD_CLOEXEC, 0), "w");
    held.input = ::fdopen(::fcntl(fd, F_DUPFD_CLOEXEC, 0), "r");
    restorer.active = 1;
    held.screen = held.output && held.input ? newterm(type, held.output, held.input) : nullptr;
    if (!held.screen) {
        error = std::string("the terminal type \"") + printable(type) + "\" is not one that curses can drive";
        held.release();
        return nullptr;
    }
    set_term(held.screen);
    setRawInput(fd);
    ::tcgetattr(fd, &restorer.program);
    held.outputCollected = collectOutput(held.output);
    restorer.reset = terminalBytes("sgr0") + terminalBytes("cnorm") + terminalBytes("rmcup") + clearingAtEnd();
    restorer.resetReady = 1;
    // The console's own writes to the terminal never wait (curses writes to
    // the memory file); without that file, curses writes to the terminal
    // itself and the terminal stays as it is.
    if (held.outputCollected) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    held.outputFd = nonBlockingTerminal(STDOUT_FILENO);
    held.errorsFd = nonBlockingTerminal(STDERR_FILENO);
    restorer.errorsFd = held.errorsFd;
    restorer.reported = 0;
    restorer.endingSignal = 0;
    restorer.prepared[0].clear();
    restorer.prepared[1].clear();
    restorer.endsInTurn = 1;
    return std::make_unique<TerminalConsole>(held);
}

}  // namespace tallix
