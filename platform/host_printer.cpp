#include "host_printer.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "dos_path.h"
#include "host_paths.h"
#include "host_services.h"
#include "print_spacing.h"
#include "platform/platform.h"

extern char** environ;

namespace tallix {
namespace {

constexpr const char* shellPath = "/bin/sh";

// Whether `path` is a program file this process may start.
bool isExecutableFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The print system's own programs (lp, lpstat) as the PATH finds them.
std::optional<std::string> findOnPath(std::string_view name) {
    const char* variable = std::getenv("PATH");
    const std::string_view list = variable ? variable : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string_view::npos) end = list.size();
        const std::string_view directory = list.substr(start, end - start);
        const std::string candidate = joinHostPath(directory.empty() ? "." : directory, name);
        if (isExecutableFile(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// Starts `program` with `arguments` in a session of its own, standard
// input from `input`, standard output to `output` and standard error to
// `errors` (-1: /dev/null). Without a controlling terminal it cannot read
// the keys meant for TALLIX, stop the program's terminal or ask for a
// password there; the print system's library then takes no password.
Result<pid_t> startCommand(const std::string& program, const std::vector<std::string>& arguments, int input,
                                  int output, int errors, char** environment) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (errors >= 0) {
        posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // Its three and nothing else: a descriptor that some library opened
    // without close-on-exec, or that the program was started with, stays here.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // The program ignores SIGPIPE while it writes and SIGXFSZ throughout; the
    // command must not inherit that.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Its own session and so its own group, so that it and whatever it
    // starts can be ended together.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    const int failure = posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failure != 0) return failureOf(failure);
    return child;
}

int waitFor(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// What is known of the print system's destination.
enum class Destination { known, unknown, stopped, noAnswer, failed };

// Whether the print system has somewhere to send pages: PRINTER or LPDEST,
// else the default destination that `lpstat -d` reports, asked with the
// keyboard watched and the time limited. `said`: where lpstat failed, its
// own words.
Destination printDestination(std::string& said) {
    for (const char* variable : {"PRINTER", "LPDEST"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return Destination::known;
    }
    const auto lpstat = findOnPath("lpstat");
    if (!lpstat) return Destination::unknown;

    // Its answer is read in the C locale, whatever language the user reads.
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "LC_ALL=", 7) != 0) variables.emplace_back(*entry);
    variables.emplace_back("LC_ALL=C");
    std::vector<char*> environment;
    for (std::string& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return Destination::unknown;
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return Destination::unknown;
    }
    // Its words on standard error come with its answer: they say why it failed.
    const auto child =
        startCommand(*lpstat, {"lpstat", "-d"}, nothing, pipeFds[1], pipeFds[1], environment.data());
    close(nothing);
    close(pipeFds[1]);
    if (!child) {
        close(pipeFds[0]);
        return Destination::unknown;
    }
    const PrintSystemAnswer answer = awaitPrintSystem(*child, pipeFds[0]);
    close(pipeFds[0]);
    if (answer.stopped) return Destination::stopped;
    if (answer.timedOut) return Destination::noAnswer;
    if (!answer.succeeded && answer.text.starts_with("lpstat: ")) {
        said = answer.text.substr(0, answer.text.find('\n'));
        return Destination::failed;
    }
    return answer.succeeded && answer.text.find("system default destination:") != std::string::npos
               ? Destination::known
               : Destination::unknown;
}

// What shows that the printer is waited for after the stop key.
void (*waitSign)(std::int64_t) = nullptr;

// The print command still running, for the program's end and the signal
// handlers: one file is printed at a time.
std::atomic<pid_t> runningCommand{0};

constexpr int watchInterval = 20;  // ms between two looks at the keyboard
constexpr int grace = 1000 / watchInterval;  // a second of looks

// The printer as standard error names it: the path TALLIX_PRINTER gives
// (made absolute), the command after its bar, or the print system's lp.
std::string printerName() {
    const char* setting = std::getenv("TALLIX_PRINTER");
    if (!setting || !*setting) return "lp";
    if (*setting == '|' || *setting == '/') return setting;
    std::error_code unknown;
    const std::filesystem::path working = std::filesystem::current_path(unknown);
    return unknown ? std::string(setting) : joinHostPath(working.string(), setting);
}

// Why the printer failed, one line that names it.
Failure printerFailure(const std::string& name, const std::string& why) { return {"printer " + name + ": " + why}; }

Failure refused(const std::string& why) { return printerFailure(printerName(), why); }

// Why a print system that kept silent is given up, with the time it had.
std::string noAnswer() {
    return "the print system did not answer in " + std::to_string(printSystemAnswerSeconds()) + " s";
}

// A printer given up before it was sent anything: a key stopped the run.
PrinterConnection givenUpPrinter() {
    PrinterConnection nothing;
    nothing.givenUp = true;
    return nothing;
}

// Starts the command that reads the pages on its standard input; what it
// writes to standard error is kept in an anonymous file.
Result<PrinterConnection> startPrintCommand(const std::string& program, const std::vector<std::string>& arguments) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return refused(std::strerror(errno));
    const int errors = memfd_create("tallix-printer-errors", MFD_CLOEXEC);
    const auto child = startCommand(program, arguments, pipeFds[0], -1, errors, environ);
    close(pipeFds[0]);
    if (!child) {
        close(pipeFds[1]);
        if (errors >= 0) close(errors);
        return refused(child.failure().reason);
    }
    runningCommand = *child;
    // Written without blocking, so that the keyboard is watched while the
    // command takes nothing.
    fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
    PrinterConnection printer;
    printer.fd = pipeFds[1];
    printer.command = *child;
    printer.errors = errors;
    printer.pipe = true;
    return printer;
}

// The names of `path` from its start, with the empty ones and "." left out.
std::vector<std::string> namesOf(std::string_view path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view name = path.substr(start, end - start);
        if (!name.empty() && name != ".") names.emplace_back(name);
        start = end + 1;
    }
    return names;
}

// What symbolic link `link` (a descriptor on the link itself) leads to.
std::optional<std::string> linkTarget(int link) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = readlinkat(link, "", target.data(), target.size());
        if (length < 0) return std::nullopt;
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// Opens `path` for appending pages, walking it a name at a time. In a
// sticky directory that every user may write, anyone can leave a link there
// that leads the pages into a file of the user's, or a file or FIFO that
// takes them for someone else: as the kernel's protected links, regular
// files and FIFOs have it, at every step of the path a link there is
// followed, and a file or FIFO there opened, only where it belongs to the
// user or to the directory's owner, who alone could have put it there (and
// none but they can replace it). -1 with errno, or with `why` where
// something was refused.
int openForPages(const std::string& path, std::string& why) {
    constexpr int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    std::vector<std::string> pending = namesOf(path);
    // The root or the working directory itself: nothing to walk.
    if (pending.empty()) return open(path.c_str(), flags, 0666);
    std::reverse(pending.begin(), pending.end());
    int directory = open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return -1;
    const auto fail = [&](int error) {
        close(directory);
        errno = error;
        return -1;
    };
    // Links followed and names looked at again because they changed under
    // the walk: as the kernel, no more than 40.
    int turns = 0;
    constexpr int mostTurns = 40;
    while (!pending.empty()) {
        const std::string name = pending.back();
        pending.pop_back();
        const bool last = pending.empty();
        const auto again = [&] {
            pending.push_back(name);
            return ++turns <= mostTurns;
        };
        struct stat holder {};
        if (fstat(directory, &holder) != 0) return fail(errno);
        const bool guarded = (holder.st_mode & S_ISVTX) && (holder.st_mode & S_IWOTH);
        const auto trusted = [&](uid_t owner) { return !guarded || owner == geteuid() || owner == holder.st_uid; };

        struct stat entry {};
        if (fstatat(directory, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !last) return fail(errno);
            // Made afresh; an entry that came meanwhile is looked at again.
            const int fd = openat(directory, name.c_str(), flags | O_EXCL | O_NOFOLLOW, 0666);
            if (fd >= 0 || errno != EEXIST) {
                const int error = errno;
                close(directory);
                errno = error;
                return fd;
            }
            if (!again()) return fail(ELOOP);
            continue;
        }
        if (S_ISLNK(entry.st_mode)) {
            // Judged and read through one descriptor on the link itself, so
            // that the link read is the link judged.
            const int link = openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (link < 0) return fail(errno);
            struct stat linkStatus {};
            const bool known = fstat(link, &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode);
            const auto target = known ? linkTarget(link) : std::nullopt;
            close(link);
            if (!known) {
                if (!again()) return fail(ELOOP);
                continue;
            }
            if (!trusted(linkStatus.st_uid)) {
                why = "another user's symbolic link in a sticky directory, not followed";
                return fail(EACCES);
            }
            if (!target || ++turns > mostTurns) return fail(target ? ELOOP : errno);
            std::vector<std::string> names = namesOf(*target);
            pending.insert(pending.end(), names.rbegin(), names.rend());
            if (!target->empty() && target->front() == '/') {
                const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (root < 0) return fail(errno);
                close(directory);
                directory = root;
            }
            continue;
        }
        if (!last) {
            const int next = openat(directory, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0 && errno == ELOOP) {
                if (!again()) return fail(ELOOP);
                continue;
            }
            if (next < 0) return fail(errno);
            close(directory);
            directory = next;
            continue;
        }
        // The printer path names an entry that is there: judged before it is
        // opened (a FIFO would wait for its reader), and again by what was
        // opened, so that one put in its place meanwhile is judged too.
        const auto refusedEntry = [&](const struct stat& found) {
            if (!(S_ISREG(found.st_mode) || S_ISFIFO(found.st_mode)) || trusted(found.st_uid)) return false;
            why = S_ISFIFO(found.st_mode) ? "another user's FIFO in a sticky directory, not opened"
                                          : "another user's file in a sticky directory, not opened";
            return true;
        };
        if (refusedEntry(entry)) return fail(EACCES);
        const int fd = openat(directory, name.c_str(), (flags & ~O_CREAT) | O_NOFOLLOW);
        if (fd < 0 && (errno == ELOOP || errno == ENOENT)) {
            if (!again()) return fail(ELOOP);
            continue;
        }
        if (fd < 0) return fail(errno);
        struct stat opened {};
        if (fstat(fd, &opened) != 0) {
            const int error = errno;
            close(fd);
            return fail(error);
        }
        if (refusedEntry(opened)) {
            close(fd);
            return fail(EACCES);
        }
        close(directory);
        return fd;
    }
    // The path ends at a directory (a link to one, or "..").
    return fail(EISDIR);
}

// Opens a device or file for the pages. A FIFO without a reader is tried
// again until one comes, or a key gives it up (a printer taking nothing).
Result<PrinterConnection> openPrinterPath(const std::string& path, const std::vector<FileIdentity>& printed) {
    for (;;) {
        std::string why;
        const int fd = openForPages(path, why);
        if (fd >= 0) {
            struct stat status;
            if (fstat(fd, &status) != 0) status = {};
            for (const FileIdentity& file : printed) {
                if (file.first == status.st_dev && file.second == status.st_ino) {
                    close(fd);
                    return refused("it is a file being printed");
                }
            }
            PrinterConnection printer;
            printer.fd = fd;
            printer.pipe = S_ISFIFO(status.st_mode);
            return printer;
        }
        if (!why.empty()) return refused(why);
        if (errno == EINTR) continue;
        if (errno != ENXIO) return refused(std::strerror(errno));
        if (keyReady()) return givenUpPrinter();
        poll(nullptr, 0, watchInterval);
    }
}

// Whether the command has ended, without reaping it.
bool hasEnded(pid_t command) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(command), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
    return info.si_pid == command;
}

// Ends the command and everything in its process group, and reaps it.
void endCommand(pid_t command) {
    kill(-command, SIGTERM);
    kill(-command, SIGCONT);
    for (int waited = 0; waited < 1000 && !hasEnded(command); waited += watchInterval) poll(nullptr, 0, watchInterval);
    // The leader, still unreaped, keeps the group's number from being reused;
    // the signal handlers forget the group before it is reaped.
    kill(-command, SIGKILL);
    runningCommand = 0;
    waitFor(command);
}

// Whether the print command has taken none of the pages it was handed: the
// pipe, seen through `gauge` (a reading end that reads nothing), still holds
// them all. Without a gauge it takes nothing more.
bool tookNothing(const PrinterConnection& printer, int gauge) {
    int waiting = 0;
    if (gauge < 0 || ioctl(gauge, FIONREAD, &waiting) != 0) return true;
    return static_cast<std::uint64_t>(waiting) >= printer.accepted;
}

// Shows that TALLIX waits for the print command after the key that stopped
// the pages, from the first such wait on.
void signWaiting(PrinterConnection& printer) {
    if (keysRead() == printer.keysAtOpen) return;
    const std::int64_t now = steadyMilliseconds();
    if (!printer.waitBegan) printer.waitBegan = now;
    if (waitSign) waitSign(now - *printer.waitBegan);
}

// Whether the print system has taken nothing more of the pages, nor ended,
// for the whole time it is given: `pending` is what its pipe holds now.
bool notAnswering(PrinterConnection& printer, std::uint64_t pending) {
    if (!printer.answerLimited) return false;
    const std::int64_t now = steadyMilliseconds();
    if (!printer.lastMove || pending != printer.pendingThen) {
        printer.lastMove = now;
        printer.pendingThen = pending;
        return false;
    }
    return now - *printer.lastMove >= printSystemAnswerSeconds() * 1000;
}

// What the pipe, seen through `gauge`, still holds.
std::uint64_t pendingIn(int gauge) {
    int waiting = 0;
    if (gauge < 0 || ioctl(gauge, FIONREAD, &waiting) != 0 || waiting < 0) return 0;
    return static_cast<std::uint64_t>(waiting);
}

// How the print command ended.
struct CommandEnd {
    enum Kind { ended, stoppedByKey, unknown, noAnswer } kind = unknown;
    int status = 0;            // its wait status, where it ended
    std::uint64_t unread = 0;  // of the pages it was handed, what it left in the pipe
};

// Waits for the print command with the keyboard watched, then reaps it. The
// first key is kept for the program (it stops the run) and gives the command
// the time it needs to finish the pages it was handed; a key after the one
// that stopped the pages ends it at once, and so does the first key where
// the command took nothing of them or the printer was given up. The print
// system is ended when it takes nothing more and does not end in its time.
CommandEnd awaitCommand(PrinterConnection& printer, int gauge) {
    const pid_t command = printer.command;
    printer.command = -1;
    CommandEnd end;
    while (!hasEnded(command)) {
        const bool stopped = keysRead() != printer.keysAtOpen;
        if (printer.givenUp || (newKeyWaiting() && (stopped || tookNothing(printer, gauge)))) {
            // Whatever it still held of the pages is lost with it.
            printer.givenUp = true;
            endCommand(command);
            end.kind = CommandEnd::stoppedByKey;
            return end;
        }
        if (gauge >= 0 && notAnswering(printer, pendingIn(gauge))) {
            endCommand(command);
            end.kind = CommandEnd::noAnswer;
            return end;
        }
        holdKey();
        signWaiting(printer);
        poll(nullptr, 0, watchInterval);
    }
    // What it left unread is counted before anything else can read it.
    end.unread = pendingIn(gauge);
    // Forgotten before the reaping frees the group's number.
    runningCommand = 0;
    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(command, &status, 0)) < 0 && errno == EINTR) {
    }
    if (reaped == command) {
        end.kind = CommandEnd::ended;
        end.status = status;
    }
    return end;
}

// What the print command wrote to standard error, its lines joined into one.
std::string commandText(const PrinterConnection& printer) {
    std::string text;
    if (printer.errors >= 0 && lseek(printer.errors, 0, SEEK_SET) == 0) {
        char buffer[4096];
        const ssize_t got = read(printer.errors, buffer, sizeof buffer);
        if (got > 0) text.assign(buffer, static_cast<std::size_t>(got));
    }
    std::string joined;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) joined += (joined.empty() ? "" : "; ") + text.substr(start, end - start);
        start = end + 1;
    }
    return joined;
}

// Why the print command failed: its own words, else how it ended, else
// `otherwise`.
Failure commandFailure(const PrinterConnection& printer, const CommandEnd& end, const std::string& otherwise) {
    const std::string said = commandText(printer);
    if (end.kind == CommandEnd::noAnswer) return printerFailure(printer.name, noAnswer());
    if (end.kind == CommandEnd::unknown)
        return printerFailure(printer.name, "how the print command ended cannot be learned");
    // A command that failed says best why, or its status does; one that
    // ended well is asked for the pages it left.
    const int status = end.status;
    if (!said.empty() && (WIFSIGNALED(status) || WEXITSTATUS(status) != 0)) return {"printer: " + said};
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return {"printer: the print command ended with status " + std::to_string(WEXITSTATUS(status))};
    if (WIFSIGNALED(status))
        return {"printer: the print command was ended by signal " + std::to_string(WTERMSIG(status))};
    if (end.unread > 0)
        return printerFailure(printer.name, "the print command ended without reading " + std::to_string(end.unread) +
                                                " bytes" + (said.empty() ? "" : " (" + said + ")"));
    if (!said.empty()) return {"printer: " + said};
    return printerFailure(printer.name, otherwise);
}

// lp's words for one file's pages: titled, and set so that each page fits a
// sheet of the destination's.
std::vector<std::string> printSystemArguments(const std::string& title, const PrintSpacing& spacing) {
    std::vector<std::string> arguments{"lp", "-s"};
    if (!title.empty()) arguments.insert(arguments.end(), {"-t", title});
    arguments.insert(arguments.end(), {"-o", "cpi=" + decimalText(spacing.charactersPerInch), "-o",
                                       "lpi=" + decimalText(spacing.linesPerInch)});
    return arguments;
}

void closeErrors(PrinterConnection& printer) {
    if (printer.errors >= 0) close(printer.errors);
    printer.errors = -1;
}

// A write the printer refused, kept as its refusal. A print command that
// stopped reading is waited for, so that its own words say why.
Failure writeRefused(PrinterConnection& printer, int error) {
    if (printer.command <= 0) {
        printer.refusal = printerFailure(printer.name, std::strerror(error));
    } else {
        close(printer.fd);
        printer.fd = -1;
        const CommandEnd end = awaitCommand(printer, -1);
        printer.refusal =
            commandFailure(printer, end, std::string(std::strerror(error)) + " (the print command stopped reading)");
        closeErrors(printer);
    }
    return *printer.refusal;
}

// The bytes the printer has taken: what the writes handed over, less what
// still waits in its pipe.
std::uint64_t takenBy(const PrinterConnection& printer) {
    int waiting = 0;
    if (!printer.pipe || ioctl(printer.fd, FIONREAD, &waiting) != 0 || waiting <= 0) return printer.accepted;
    return printer.accepted - std::min<std::uint64_t>(printer.accepted, static_cast<std::uint64_t>(waiting));
}

// Where a key waits while the printer takes nothing now.
struct KeyWhileFull {
    int looks = 0;            // looks since the printer last took something
    std::uint64_t taken = 0;  // what it had taken then
};

// Whether the key waiting gives the printer up: one after the key that
// stopped the pages, or one while the printer has taken nothing at all or
// nothing more for a second. A printer that still reads is waited for, so
// that the key stops the pages at a line's end and the page is fed.
bool givesUp(const PrinterConnection& printer, KeyWhileFull& seen) {
    if (keysRead() != printer.keysAtOpen) return true;
    const std::uint64_t taken = takenBy(printer);
    if (taken == 0) return true;
    if (seen.looks == 0 || taken != seen.taken) {
        seen = {1, taken};
        return false;
    }
    return ++seen.looks > grace;
}

// The printer TALLIX_PRINTER names, or the print system's.
Result<PrinterConnection> connectPrinter(const std::vector<FileIdentity>& printed, const std::string& title) {
    const char* setting = std::getenv("TALLIX_PRINTER");
    if (setting && *setting == '|') {
        // The shell finds the command: one it cannot run ends with status
        // 127 or 126 and its own words, which the first refused page or the
        // close report. Blanks alone would run nothing and print nothing.
        const std::string command(setting + 1);
        if (command.find_first_not_of(" \t\n") == std::string::npos) return refused("no command to run");
        return startPrintCommand(shellPath, {"sh", "-c", command});
    }
    if (setting && *setting) return openPrinterPath(printerName(), printed);
    const auto lp = findOnPath("lp");
    if (!lp) return refused("not found on the PATH");
    std::string said;
    switch (printDestination(said)) {
    case Destination::known:
        break;
    case Destination::unknown:
        return refused("no destination: set PRINTER or LPDEST, or a default destination");
    case Destination::stopped:
        return givenUpPrinter();
    case Destination::noAnswer:
        return refused(noAnswer());
    case Destination::failed:
        return refused(said);
    }
    const AreaAnswer destination = defaultPrintableArea();
    if (destination.stopped) return givenUpPrinter();
    if (destination.timedOut) return refused(noAnswer());
    auto printer = startPrintCommand(*lp, printSystemArguments(title, spacingFor(destination.area)));
    if (printer) {
        printer->formFeeds = true;
        printer->answerLimited = true;
    }
    return printer;
}

}  // namespace

Result<PrinterConnection> openPrinter(const std::vector<FileIdentity>& printed, const std::string& title) {
    Result<PrinterConnection> printer = connectPrinter(printed, title);
    if (printer) {
        printer->keysAtOpen = keysRead();
        printer->name = printerName();
    }
    return printer;
}

Outcome writePrinter(PrinterConnection& printer, const char* data, std::size_t size) {
    if (printer.refusal) return *printer.refusal;
    KeyWhileFull seen;
    while (size > 0 && !printer.givenUp) {
        const ssize_t sent = write(printer.fd, data, size);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
            printer.accepted += static_cast<std::uint64_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        // Nothing taken and no reason is a full device.
        if (sent == 0 || errno != EAGAIN) return writeRefused(printer, sent == 0 ? ENOSPC : errno);
        pollfd watched{printer.fd, POLLOUT, 0};
        if (poll(&watched, 1, watchInterval) > 0) continue;
        signWaiting(printer);
        if (printer.command > 0 && notAnswering(printer, printer.accepted - takenBy(printer))) {
            abandonPrinter(printer);
            printer.refusal = printerFailure(printer.name, noAnswer());
            return *printer.refusal;
        }
        if (!keyReady()) {
            seen = {};
        } else if (givesUp(printer, seen)) {
            printer.givenUp = true;
        }
    }
    return succeeded();
}

void endPrinterPage(PrinterConnection& printer) {
    // A refused form feed stays the printer's refusal: the next page or the
    // close reports it.
    if (printer.formFeeds) static_cast<void>(writePrinter(printer, "\f", 1));
}

Outcome closePrinter(PrinterConnection& printer) {
    // Refused pages fail the close too, whenever the command ended.
    if (printer.refusal) {
        if (printer.fd >= 0) close(printer.fd);
        printer.fd = -1;
        return *printer.refusal;
    }
    // A reading end of the command's pipe that reads nothing: it tells what
    // the pipe still holds once the pages have ended, without holding back
    // the end of them from the command.
    const int gauge = printer.command > 0 && printer.fd >= 0
                          ? open(("/proc/self/fd/" + std::to_string(printer.fd)).c_str(),
                                 O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                          : -1;
    const int closeError = printer.fd >= 0 && close(printer.fd) != 0 ? errno : 0;
    printer.fd = -1;
    if (printer.command <= 0) {
        if (closeError != 0) return printerFailure(printer.name, std::strerror(closeError));
        return succeeded();
    }
    const CommandEnd end = awaitCommand(printer, gauge);
    if (gauge >= 0) close(gauge);
    // Ended at a key: the pages were cut short on purpose. Anything else is
    // a success only where the command is known to have ended well, having
    // read every page it was handed.
    const bool completed = end.kind == CommandEnd::stoppedByKey ||
                           (end.kind == CommandEnd::ended && WIFEXITED(end.status) &&
                            WEXITSTATUS(end.status) == 0 && end.unread == 0);
    Outcome closed = succeeded();
    if (!completed) closed = commandFailure(printer, end, "failed");
    closeErrors(printer);
    return closed;
}

void abandonPrinter(PrinterConnection& printer) {
    if (printer.fd >= 0) close(printer.fd);
    printer.fd = -1;
    if (printer.command > 0) endCommand(printer.command);
    printer.command = -1;
    closeErrors(printer);
}

void setPrinterWaitSign(void (*sign)(std::int64_t waited)) { waitSign = sign; }

void endPrintCommandNow() {
    const pid_t command = runningCommand.exchange(0);
    if (command > 0) kill(-command, SIGKILL);
}

}  // namespace tallix
