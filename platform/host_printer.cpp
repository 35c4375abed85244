#include "host_printer.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dos_path.h"
#include "host_services.h"
#include "print_spacing.h"
#include "platform/platform.h"

extern char** environ;

namespace tallix {
namespace {

constexpr const char* shellPath = "/bin/sh";

// Words /bin/sh runs without looking on the PATH: its builtins and the
// reserved words that can open a command.
constexpr std::array<std::string_view, 45> shellWords = {
    ":",      ".",     "[",        "alias",  "bg",      "break",    "cd",     "command", "continue",
    "echo",   "eval",  "exec",     "exit",   "export",  "false",    "fg",     "getopts", "hash",
    "jobs",   "kill",  "local",    "printf", "pwd",     "read",     "readonly", "return", "set",
    "shift",  "test",  "times",    "trap",   "true",    "type",     "ulimit", "umask",   "unalias",
    "unset",  "wait",  "!",        "{",      "case",    "for",      "if",     "until",   "while",
};

bool isExecutableFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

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

bool isAssignment(std::string_view word) {
    const std::size_t equals = word.find('=');
    if (equals == 0 || equals == std::string_view::npos) return false;
    for (std::size_t i = 0; i < equals; ++i) {
        const char c = word[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

// Whether the first command word of `command` is something /bin/sh can run:
// a builtin, an executable path, or a name on the PATH. What only the shell
// can work out (quotes, expansions, redirections first, subshells) passes.
bool commandCanStart(std::string_view command) {
    std::size_t at = 0;
    while (true) {
        while (at < command.size() && (command[at] == ' ' || command[at] == '\t' || command[at] == '\n')) ++at;
        if (at == command.size()) return false;
        std::size_t end = at;
        while (end < command.size() && std::strchr(" \t\n;&|<>()", command[end]) == nullptr) ++end;
        const std::string_view word = command.substr(at, end - at);
        if (word.empty()) return true;
        if (word.find_first_of("'\"\\$`*?[~") != std::string_view::npos && word != "[") return true;
        if (isAssignment(word)) {
            at = end;
            continue;
        }
        for (const std::string_view builtin : shellWords)
            if (word == builtin) return true;
        if (word.find('/') != std::string_view::npos) return isExecutableFile(std::string(word));
        return findOnPath(word).has_value();
    }
}

// Starts `program` with `arguments` in a process group of its own, standard
// input from `input`, standard output to `output` and standard error to
// `errors` (-1: /dev/null).
std::optional<pid_t> startCommand(const std::string& program, const std::vector<std::string>& arguments, int input,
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
    // The program ignores SIGPIPE while it writes and SIGXFSZ throughout; the
    // command must not inherit that.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Its own group, so that it and whatever it starts can be ended together.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    const int failure = posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failure != 0) return std::nullopt;
    return child;
}

int waitFor(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// Whether the print system has somewhere to send pages: PRINTER or LPDEST,
// else the default destination that `lpstat -d` reports.
bool printDestinationKnown() {
    for (const char* variable : {"PRINTER", "LPDEST"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return true;
    }
    const auto lpstat = findOnPath("lpstat");
    if (!lpstat) return false;

    // Its answer is read in the C locale, whatever language the user reads.
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "LC_ALL=", 7) != 0) variables.emplace_back(*entry);
    variables.emplace_back("LC_ALL=C");
    std::vector<char*> environment;
    for (std::string& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const auto child = startCommand(*lpstat, {"lpstat", "-d"}, nothing, pipeFds[1], -1, environment.data());
    if (nothing >= 0) close(nothing);
    close(pipeFds[1]);
    std::string answer;
    if (child) {
        char buffer[512];
        while (true) {
            const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(pipeFds[0]);
    if (!child) return false;
    const int status = waitFor(*child);
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           answer.find("system default destination:") != std::string::npos;
}

// The print command still running, for the program's end and the signal
// handlers: one file is printed at a time.
std::atomic<pid_t> runningCommand{0};

constexpr int watchInterval = 20;  // ms between two looks at the keyboard

// Starts the command that reads the pages on its standard input; what it
// writes to standard error is kept in an anonymous file.
std::optional<PrinterConnection> startPrintCommand(const std::string& program,
                                                   const std::vector<std::string>& arguments) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    const int errors = memfd_create("tallix-printer-errors", MFD_CLOEXEC);
    const auto child = startCommand(program, arguments, pipeFds[0], -1, errors, environ);
    close(pipeFds[0]);
    if (!child) {
        close(pipeFds[1]);
        if (errors >= 0) close(errors);
        return std::nullopt;
    }
    runningCommand = *child;
    // Written without blocking, so that the keyboard is watched while the
    // command takes nothing.
    fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
    return PrinterConnection{pipeFds[1], *child, errors};
}

// Opens a device or file for the pages. A FIFO without a reader is tried
// again until one comes, or a key gives it up (a printer taking nothing).
std::optional<PrinterConnection> openPrinterPath(const char* path, const std::vector<FileIdentity>& printed) {
    for (;;) {
        const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
        if (fd >= 0) {
            struct stat status;
            if (fstat(fd, &status) == 0) {
                for (const FileIdentity& file : printed) {
                    if (file.first == status.st_dev && file.second == status.st_ino) {
                        close(fd);
                        return std::nullopt;
                    }
                }
            }
            return PrinterConnection{fd, -1, -1};
        }
        if (errno == EINTR) continue;
        if (errno != ENXIO) return std::nullopt;
        if (keyReady()) return PrinterConnection{-1, -1, -1, true};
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
    // The leader, still unreaped, keeps the group's number from being reused.
    kill(-command, SIGKILL);
    waitFor(command);
    runningCommand = 0;
}

// Keeps the command's error text, one line for standard error each; a
// command that said nothing is named by how it ended.
void reportFailure(const PrinterConnection& printer, int status) {
    std::string text;
    if (printer.errors >= 0 && lseek(printer.errors, 0, SEEK_SET) == 0) {
        char buffer[4096];
        const ssize_t got = read(printer.errors, buffer, sizeof buffer);
        if (got > 0) text.assign(buffer, static_cast<std::size_t>(got));
    }
    bool said = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) {
            reportAtExit("printer: " + text.substr(start, end - start));
            said = true;
        }
        start = end + 1;
    }
    if (said) return;
    if (WIFEXITED(status)) {
        reportAtExit("printer: the print command ended with status " + std::to_string(WEXITSTATUS(status)));
    } else if (WIFSIGNALED(status)) {
        reportAtExit("printer: the print command was ended by signal " + std::to_string(WTERMSIG(status)));
    }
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

}  // namespace

std::optional<PrinterConnection> openPrinter(const std::vector<FileIdentity>& printed, const std::string& title) {
    const char* setting = std::getenv("TALLIX_PRINTER");
    if (setting && *setting == '|') {
        const std::string command(setting + 1);
        if (!isExecutableFile(shellPath) || !commandCanStart(command)) return std::nullopt;
        return startPrintCommand(shellPath, {"sh", "-c", command});
    }
    if (setting && *setting) return openPrinterPath(setting, printed);
    const auto lp = findOnPath("lp");
    if (!lp || !printDestinationKnown()) return std::nullopt;
    const AreaAnswer destination = defaultPrintableArea();
    if (destination.stopped) return PrinterConnection{-1, -1, -1, true};
    auto printer = startPrintCommand(*lp, printSystemArguments(title, spacingFor(destination.area)));
    if (printer) printer->formFeeds = true;
    return printer;
}

void writePrinter(PrinterConnection& printer, const char* data, std::size_t size) {
    while (size > 0 && !printer.givenUp) {
        const ssize_t sent = write(printer.fd, data, size);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN) return;  // a reader gone, a device error: not checked
        pollfd watched{printer.fd, POLLOUT, 0};
        if (poll(&watched, 1, watchInterval) > 0) continue;
        if (keyReady()) printer.givenUp = true;
    }
}

void endPrinterPage(PrinterConnection& printer) {
    if (printer.formFeeds) writePrinter(printer, "\f", 1);
}

bool closePrinter(PrinterConnection& printer) {
    const bool closed = printer.fd < 0 || close(printer.fd) == 0;
    printer.fd = -1;
    if (printer.command <= 0) return closed;
    const pid_t command = printer.command;
    printer.command = -1;
    // A key while the command still works on pages it has whole gives it a
    // second to finish them; one that took nothing is ended at once.
    constexpr int grace = 1000 / watchInterval;
    int waitsLeft = printer.givenUp ? 0 : -1;
    int status = 0;
    for (;;) {
        const pid_t got = waitpid(command, &status, WNOHANG);
        if (got == command) break;
        if (got < 0 && errno != EINTR) {
            runningCommand = 0;
            closeErrors(printer);
            return closed;
        }
        if (waitsLeft < 0 && keyReady()) waitsLeft = grace;
        if (waitsLeft == 0) {
            // Stopped by the user: the pages were cut short on purpose.
            endCommand(command);
            closeErrors(printer);
            return closed;
        }
        if (waitsLeft > 0) --waitsLeft;
        poll(nullptr, 0, watchInterval);
    }
    runningCommand = 0;
    const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!succeeded) reportFailure(printer, status);
    closeErrors(printer);
    return closed && succeeded;
}

void abandonPrinter(PrinterConnection& printer) {
    if (printer.fd >= 0) close(printer.fd);
    printer.fd = -1;
    if (printer.command > 0) endCommand(printer.command);
    printer.command = -1;
    closeErrors(printer);
}

void endPrintCommandNow() {
    const pid_t command = runningCommand.exchange(0);
    if (command > 0) kill(-command, SIGKILL);
}

}  // namespace tallix
