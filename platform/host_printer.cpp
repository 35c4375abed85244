#include "platform/host_printer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_path.h"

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

// Starts `program` with `arguments`, standard input from `input` and
// standard output to `output` (-1: /dev/null); standard error is discarded.
std::optional<pid_t> startCommand(const std::string& program, const std::vector<std::string>& arguments, int input,
                                  int output, char** environment) {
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
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The program may ignore SIGPIPE while it writes; the command must not inherit that.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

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
    const auto child = startCommand(*lpstat, {"lpstat", "-d"}, nothing, pipeFds[1], environment.data());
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

// Starts the command that reads the pages on its standard input.
std::optional<PrinterConnection> startPrintCommand(const std::string& program,
                                                   const std::vector<std::string>& arguments) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    const auto child = startCommand(program, arguments, pipeFds[0], -1, environ);
    close(pipeFds[0]);
    if (!child) {
        close(pipeFds[1]);
        return std::nullopt;
    }
    return PrinterConnection{pipeFds[1], *child};
}

}  // namespace

std::optional<PrinterConnection> openPrinter() {
    const char* setting = std::getenv("TALLIX_PRINTER");
    if (setting && *setting == '|') {
        const std::string command(setting + 1);
        if (!isExecutableFile(shellPath) || !commandCanStart(command)) return std::nullopt;
        return startPrintCommand(shellPath, {"sh", "-c", command});
    }
    if (setting && *setting) {
        const int fd = open(setting, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) return std::nullopt;
        return PrinterConnection{fd, -1};
    }
    const auto lp = findOnPath("lp");
    if (!lp || !printDestinationKnown()) return std::nullopt;
    return startPrintCommand(*lp, {"lp", "-s"});
}

bool closePrinter(const PrinterConnection& printer) {
    const bool closed = close(printer.fd) == 0;
    if (printer.command > 0) waitFor(printer.command);
    return closed;
}

}  // namespace tallix
