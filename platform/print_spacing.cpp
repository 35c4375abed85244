#include "print_spacing.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// In the child: writes the default destination's area to `out` as six
// numbers, or nothing when the print system cannot say.
[[noreturn]] void askPrintSystem(int out) {
    // None of the program's handlers (they give the terminal back, remove
    // a target being written) may run here; the parent blocked every signal
    // across the fork for that.
    for (int number = 1; number < NSIG; ++number) std::signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int nothing = open("/dev/null", O_RDWR);
    if (nothing >= 0) {
        for (int fd = 0; fd <= 2; ++fd) dup2(nothing, fd);
    }
    void* library = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library) _exit(1);
    const auto getNamedDest = reinterpret_cast<GetNamedDest>(dlsym(library, "cupsGetNamedDest"));
    const auto copyDestInfo = reinterpret_cast<CopyDestInfo>(dlsym(library, "cupsCopyDestInfo"));
    const auto getDefault = reinterpret_cast<GetDestMediaDefault>(dlsym(library, "cupsGetDestMediaDefault"));
    if (!getNamedDest || !copyDestInfo || !getDefault) _exit(1);
    // The destination lp takes when it is given none.
    void* destination = getNamedDest(nullptr, nullptr, nullptr);
    if (!destination) _exit(1);
    void* information = copyDestInfo(nullptr, destination);
    MediaSize size{};
    if (!information || !getDefault(nullptr, destination, information, 0, &size)) _exit(1);
    char text[128];
    const int length = std::snprintf(text, sizeof text, "%d %d %d %d %d %d\n", size.width, size.length, size.left,
                                     size.right, size.top, size.bottom);
    if (length > 0 && write(out, text, static_cast<std::size_t>(length)) != length) _exit(1);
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

AreaAnswer defaultPrintableArea() {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &before);
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        askPrintSystem(pipeFds[1]);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    close(pipeFds[1]);
    if (child < 0) {
        close(pipeFds[0]);
        return {};
    }
    AreaAnswer answer;
    std::string text;
    for (;;) {
        pollfd watched{pipeFds[0], POLLIN, 0};
        const int ready = poll(&watched, 1, watchInterval);
        if (ready > 0) {
            char buffer[256];
            const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (ready < 0 && errno != EINTR) break;
        if (keyReady()) {
            kill(child, SIGKILL);
            answer.stopped = true;
            break;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!answer.stopped && WIFEXITED(status) && WEXITSTATUS(status) == 0) answer.area = parseArea(text);
    return answer;
}

}  // namespace tallix
