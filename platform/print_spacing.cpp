#include "print_spacing.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace tallix {
namespace {

constexpr int hundredthsOfMmPerInch = 2540;
// In tenths: half a line and half a column over what must fit, so that the
// filter's rounding of the margins never loses the last of them.
constexpr long linesToFit = 675;
constexpr long columnsToFit = 805;
constexpr int watchInterval = 20;  // ms between two looks at the keyboard

// Constant-initialised, so that a setting made before the program's start
// holds.
int answerSeconds = 15;

// The smallest spacing (in hundredths per inch) that puts `tenths` / 10
// lines or columns into `extent` hundredths of a millimetre.
int spacingToFit(long tenths, int extent) {
    const long needed = tenths * hundredthsOfMmPerInch * 10;
    return static_cast<int>((needed + extent - 1) / extent);
}

bool plausible(const PrintableArea& area) {
    // At least an inch of paper to print on either way, margins included.
    return area.left >= 0 && area.right >= 0 && area.top >= 0 && area.bottom >= 0 &&
           area.width - area.left - area.right >= hundredthsOfMmPerInch &&
           area.length - area.top - area.bottom >= hundredthsOfMmPerInch;
}

// The print system's library, reached by name so that TALLIX runs where
// there is none: these calls and the size record are its stable interface.
struct MediaSize {
    char media[128];
    int width, length, bottom, left, right, top;
};
using GetNamedDest = void* (*)(void* http, const char* name, const char* instance);
using CopyDestInfo = void* (*)(void* http, void* destination);
using GetDestMediaDefault = int (*)(void* http, void* destination, void* information, unsigned flags,
                                    MediaSize* size);
using GetDestMediaByName = int (*)(void* http, void* destination, void* information, const char* media,
                                   unsigned flags, MediaSize* size);
using FindDestDefault = void* (*)(void* http, void* destination, void* information, const char* option);
using GetOption = const char* (*)(const char* name, int count, void* options);
using GetString = const char* (*)(void* attribute, int element, const char** language);
// The destination record's first fields, as the library lays them out.
struct Destination {
    char* name;
    char* instance;
    int isDefault;
    int optionCount;
    void* options;
};
using PasswordCallback = const char* (*)(const char* prompt, void* http, const char* method, const char* resource,
                                         void* data);
using SetPasswordCallback = void (*)(PasswordCallback callback, void* data);

// The child has no one to ask: a server that wants a password is refused.
const char* noPassword(const char*, void*, const char*, const char*, void*) { return nullptr; }

// In the child: writes the default destination's area to `out` as six
// numbers, or nothing when the print system cannot say.
[[noreturn]] void askPrintSystem(int out, pid_t parent) {
    // None of the program's handlers (they give the terminal back, remove
    // a target being written) may run here; the parent blocked every signal
    // across the fork for that.
    for (int number = 1; number < NSIG; ++number) std::signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ends with TALLIX; a parent already gone before the request was made
    // would not send the signal.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    // No terminal to read or stop on: a session of its own, nothing on its
    // standard input, and of TALLIX's descriptors (the terminal, the held
    // directories, the file being printed) only the pipe of its answer.
    setsid();
    const int nothing = open("/dev/null", O_RDWR);
    if (nothing < 0) _exit(1);
    for (int fd = 0; fd <= 2; ++fd) dup2(nothing, fd);
    constexpr int answerFd = 3;
    if (out != answerFd && dup2(out, answerFd) != answerFd) _exit(1);
    closefrom(answerFd + 1);
    void* library = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library) _exit(1);
    const auto getNamedDest = reinterpret_cast<GetNamedDest>(dlsym(library, "cupsGetNamedDest"));
    const auto copyDestInfo = reinterpret_cast<CopyDestInfo>(dlsym(library, "cupsCopyDestInfo"));
    const auto getDefault = reinterpret_cast<GetDestMediaDefault>(dlsym(library, "cupsGetDestMediaDefault"));
    const auto getByName = reinterpret_cast<GetDestMediaByName>(dlsym(library, "cupsGetDestMediaByName"));
    const auto findDefault = reinterpret_cast<FindDestDefault>(dlsym(library, "cupsFindDestDefault"));
    const auto getOption = reinterpret_cast<GetOption>(dlsym(library, "cupsGetOption"));
    const auto getString = reinterpret_cast<GetString>(dlsym(library, "ippGetString"));
    const auto setPassword = reinterpret_cast<SetPasswordCallback>(dlsym(library, "cupsSetPasswordCB2"));
    if (!getNamedDest || !copyDestInfo || !getDefault || !getByName || !findDefault || !getOption || !getString ||
        !setPassword)
        _exit(1);
    setPassword(noPassword, nullptr);
    // The destination lp takes when it is given none.
    auto* destination = static_cast<Destination*>(getNamedDest(nullptr, nullptr, nullptr));
    if (!destination) _exit(1);
    void* information = copyDestInfo(nullptr, destination);
    if (!information) _exit(1);
    // The paper the server will print on: the size the user's options for
    // the destination name (lp sends them with the job), else the
    // destination's own default. The library's media default answers from
    // the locale's paper instead, and its "ready" media from the server's
    // paper, neither of which a queue's default follows.
    const char* media = getOption("media", destination->optionCount, destination->options);
    if (!media) {
        void* byDefault = findDefault(nullptr, destination, information, "media");
        media = byDefault ? getString(byDefault, 0, nullptr) : nullptr;
    }
    MediaSize size{};
    if (!(media && getByName(nullptr, destination, information, media, 0, &size)) &&
        !getDefault(nullptr, destination, information, 0, &size))
        _exit(1);
    char text[128];
    const int length = std::snprintf(text, sizeof text, "%d %d %d %d %d %d\n", size.width, size.length, size.left,
                                     size.right, size.top, size.bottom);
    if (length > 0 && write(answerFd, text, static_cast<std::size_t>(length)) != length) _exit(1);
    _exit(0);
}

std::optional<PrintableArea> parseArea(const std::string& text) {
    PrintableArea area;
    if (std::sscanf(text.c_str(), "%d %d %d %d %d %d", &area.width, &area.length, &area.left, &area.right, &area.top,
                    &area.bottom) != 6)
        return std::nullopt;
    return area;
}

}  // namespace

PrintSpacing spacingFor(const std::optional<PrintableArea>& area) {
    // A4's width and Letter's length.
    constexpr PrintableArea smallCommonSheet{21000, 27940, 1270, 1270, 1270, 1270};
    const PrintableArea sheet = area && plausible(*area) ? *area : smallCommonSheet;
    const PrintSpacing usual;
    return {std::max(usual.charactersPerInch, spacingToFit(columnsToFit, sheet.width - sheet.left - sheet.right)),
            std::max(usual.linesPerInch, spacingToFit(linesToFit, sheet.length - sheet.top - sheet.bottom))};
}

std::string decimalText(int hundredths) {
    const std::string fraction = std::to_string(hundredths % 100);
    return std::to_string(hundredths / 100) + "." + (fraction.size() < 2 ? "0" : "") + fraction;
}

int printSystemAnswerSeconds() { return answerSeconds; }

void setPrintSystemAnswerSeconds(int seconds) { answerSeconds = seconds; }

std::int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

PrintSystemAnswer awaitPrintSystem(pid_t child, int answer) {
    PrintSystemAnswer got;
    const std::int64_t begun = steadyMilliseconds();
    bool ended = false;
    for (;;) {
        pollfd watched{answer, POLLIN, 0};
        const int ready = poll(&watched, 1, watchInterval);
        if (ready > 0) {
            char buffer[512];
            const ssize_t count = read(answer, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            got.text.append(buffer, static_cast<std::size_t>(count));
            continue;
        }
        if (ready < 0 && errno != EINTR) break;
        if (keyReady()) {
            got.stopped = true;
            break;
        }
        if (steadyMilliseconds() - begun >= answerSeconds * 1000) {
            got.timedOut = true;
            break;
        }
    }
    // Its answer has ended; it is given the rest of the time to end too.
    while (!got.stopped && !got.timedOut) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (info.si_pid == child) {
            ended = true;
            break;
        }
        if (keyReady()) {
            got.stopped = true;
        } else if (steadyMilliseconds() - begun >= answerSeconds * 1000) {
            got.timedOut = true;
        } else {
            poll(nullptr, 0, watchInterval);
        }
    }
    // It and whatever it started go, in its session's group.
    if (!ended) {
        kill(-child, SIGKILL);
        kill(child, SIGKILL);
    }
    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    got.succeeded = !got.stopped && !got.timedOut && reaped == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return got;
}

AreaAnswer defaultPrintableArea() {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    const pid_t parent = getpid();
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &before);
    const pid_t child = fork();
    if (child == 0) askPrintSystem(pipeFds[1], parent);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    close(pipeFds[1]);
    if (child < 0) {
        close(pipeFds[0]);
        return {};
    }
    const PrintSystemAnswer got = awaitPrintSystem(child, pipeFds[0]);
    close(pipeFds[0]);
    AreaAnswer answer;
    answer.stopped = got.stopped;
    answer.timedOut = got.timedOut;
    if (got.succeeded) answer.area = parseArea(got.text);
    return answer;
}

}  // namespace tallix
