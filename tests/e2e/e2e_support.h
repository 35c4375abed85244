// Shared by the end-to-end tests that try to break TALLIX: a sandbox whose
// whole tree can be fingerprinted before and after a run, the tracer that
// injects faults into the real binary's system calls, the user without
// privileges, and the checks that the terminal came back clean.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_harness.h"

namespace tallix::e2e::fixtures {

namespace fs = std::filesystem;

inline constexpr const char* enter = "\r";
inline constexpr const char* down = "\x1b[B";
inline constexpr const char* f3 = "\x1bOR";
inline const std::string titleHint = "Press F1 for CATALOG information.";
inline const std::string listHint = "Move w/CURSOR keys, Mark w/ALPHA keys, then RETURN";
inline const std::string bannerStart = "TALLIX";
inline constexpr uid_t nobody = 65534;

// The name a case of a parameterised table runs under: its words in one,
// each begun with a capital ("a move over a link" runs as AMoveOverALink).
// A table's cases are tests of their own, so that ctest runs them side by side.
inline std::string caseName(const std::string& words) {
    std::string name;
    bool wordStarts = true;
    for (const char c : words) {
        if (c == '\'') continue;  // "a move's copy" runs as AMovesCopy
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            wordStarts = true;
        } else {
            name += wordStarts ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            wordStarts = false;
        }
    }
    return name;
}

// A fresh directory that every user may enter, removed afterwards.
class Sandbox {
public:
    Sandbox() {
        std::string pattern = (fs::temp_directory_path() / "tallix-hard-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path_ = fs::canonical(pattern);
        fs::permissions(path_, fs::perms::all);
    }
    ~Sandbox() {
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
             it.increment(ignored))
            if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& relative) const { return path_ / relative; }

    // Writes `content` to `relative` (directories made, open to every user),
    // dated noon of 4 March 1987.
    fs::path write(const std::string& relative, const std::string& content) const {
        const fs::path file = path_ / relative;
        makeDirectories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
        std::tm local{};
        local.tm_year = 87;
        local.tm_mon = 2;
        local.tm_mday = 4;
        local.tm_hour = 12;
        local.tm_isdst = -1;
        const timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
        utimensat(AT_FDCWD, file.c_str(), times, 0);
        return file;
    }
    // A directory (and its parents) that every user may write.
    fs::path directory(const std::string& relative) const {
        makeDirectories(path_ / relative);
        return path_ / relative;
    }
    std::string read(const std::string& relative) const { return readFile(path_ / relative); }
    bool exists(const std::string& relative) const {
        std::error_code ignored;
        return fs::symlink_status(path_ / relative, ignored).type() != fs::file_type::not_found;
    }
    // The directory as TALLIX spells it: C:\tmp\tallix-hard-...
    std::string dos(const std::string& relative = "") const {
        std::string spelled = "C:" + (relative.empty() ? path_ : path_ / relative).string();
        for (char& c : spelled)
            if (c == '/') c = '\\';
        return spelled;
    }

    static std::string readFile(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

private:
    void makeDirectories(const fs::path& directory) const {
        fs::create_directories(directory);
        for (fs::path at = directory; at != path_ && at.string().size() > path_.string().size(); at = at.parent_path())
            fs::permissions(at, fs::perms::all);
    }

    fs::path path_;
};

// Every entry of a tree with its type and mode, and for all but directories
// its size, modification time and a checksum of its bytes, by path relative
// to the tree's root.
using TreeState = std::map<std::string, std::string>;

inline std::uint64_t checksum(const std::string& bytes) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

inline TreeState treeState(const fs::path& root) {
    TreeState state;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat status {};
        lstat(it->path().c_str(), &status);
        std::ostringstream line;
        line << std::oct << status.st_mode << std::dec;
        // A directory changes with its entries, which are compared themselves.
        if (!S_ISDIR(status.st_mode))
            line << " size " << status.st_size << " mtime " << status.st_mtim.tv_sec << "." << status.st_mtim.tv_nsec;
        if (S_ISREG(status.st_mode)) line << " sum " << std::hex << checksum(Sandbox::readFile(it->path()));
        state[fs::relative(it->path(), root).string()] = line.str();
    }
    return state;
}

// Every entry of `before` is in `after` unchanged, and `after` has nothing
// more, except the entries under the paths the run was meant to change.
inline void expectUnchangedExcept(const TreeState& before, const TreeState& after,
                                  const std::set<std::string>& meantToChange = {}) {
    const auto meant = [&](const std::string& path) {
        for (const std::string& prefix : meantToChange)
            if (path == prefix || path.starts_with(prefix + "/")) return true;
        return false;
    };
    for (const auto& [path, state] : before) {
        if (meant(path)) continue;
        const auto found = after.find(path);
        if (found == after.end()) {
            ADD_FAILURE() << path << " is gone";
        } else {
            EXPECT_EQ(found->second, state) << path << " changed";
        }
    }
    for (const auto& [path, state] : after)
        if (!meant(path) && !before.contains(path)) ADD_FAILURE() << path << " appeared";
}

// `size` bytes that a seed makes again.
inline std::string randomBytes(std::size_t size, unsigned seed = 1234) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

// The lines of `text`: of an exit transcript, which starts at the banner of
// row 0, line i is what row i said.
inline std::vector<std::string> transcriptLines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The first control character (C0 but line feed, DEL, C1) or byte that is
// not UTF-8 in `text`, described; empty when there is none.
inline std::string controlCharacterIn(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
        if (length == 0 || i + length > text.size()) return "a byte that is not UTF-8 at " + std::to_string(i);
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return "a byte that is not UTF-8 at " + std::to_string(i);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F)
            return "control byte " + std::to_string(byte) + " at " + std::to_string(i);
        if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            return "C1 control at " + std::to_string(i);
        i += length;
    }
    return {};
}

// The terminal as a shell finds it again: cooked, echoing, main screen,
// cursor shown.
inline void expectTerminalRestored(const PtySession& session) {
    const termios modes = session.terminalModes();
    EXPECT_TRUE(modes.c_lflag & ICANON);
    EXPECT_TRUE(modes.c_lflag & ECHO);
    EXPECT_TRUE(modes.c_lflag & ISIG);
    EXPECT_TRUE(modes.c_iflag & ICRNL);
    EXPECT_FALSE(session.alternateScreen());
    EXPECT_TRUE(session.cursor().visible);
}

// Waits for the title screen's last row, the last one drawn, and for the
// cursor to be parked.
inline bool waitForTitle(PtySession& session) {
    std::string bottom = "╚";
    for (int i = 0; i < 78; ++i) bottom += i == 37 ? "╩" : "═";
    bottom += "╝";
    return session.waitUntil([&] { return session.rowText(24).starts_with(bottom) && !session.cursor().visible; });
}

// The line standard error gives a partial target that a failed copy left at
// `target` (of a source of `sourceSize` bytes), or nothing where none is there.
inline std::string partialTargetLine(const fs::path& target, std::uintmax_t sourceSize) {
    std::error_code missing;
    const std::uintmax_t held = fs::file_size(target, missing);
    if (missing) return {};
    return "tallix: " + target.string() + " holds the first " + std::to_string(held) + " of " +
           std::to_string(sourceSize) + " bytes\n";
}

// The full path of `program` on the PATH, or none.
inline std::optional<std::string> findProgram(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream list(path ? path : "/usr/bin:/bin");
    for (std::string directory; std::getline(list, directory, ':');) {
        const fs::path candidate = fs::path(directory.empty() ? "." : directory) / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

// Runs `words` without a terminal and returns its exit status.
inline int runQuietly(const std::vector<std::string>& words) {
    std::string command;
    for (const std::string& word : words) command += "'" + word + "' ";
    return std::system((command + ">/dev/null 2>&1 </dev/null").c_str());
}

// strace, when it can trace and tamper with a program here; otherwise why not.
struct Tracer {
    std::string program;
    std::string problem;
};

inline Tracer faultTracer() {
    static const Tracer tracer = [] {
        const auto strace = findProgram("strace");
        if (!strace) return Tracer{{}, "strace is not installed, so no fault can be injected"};
        const fs::path probe = fs::temp_directory_path() / ("tallix-strace-probe-" + std::to_string(getpid()));
        std::ofstream(probe) << "probe";
        // head must fail when its read is made to fail, and read the file when not.
        const int plain = runQuietly({*strace, "-f", "-o", "/dev/null", "head", "-c1", probe.string()});
        const int injected = runQuietly({*strace, "-f", "-o", "/dev/null", "-P", probe.string(), "-e",
                                         "inject=read:error=EIO", "head", "-c1", probe.string()});
        fs::remove(probe);
        if (plain != 0) return Tracer{{}, "strace cannot trace here (is ptrace permitted?)"};
        if (injected == 0) return Tracer{{}, "strace's fault injection has no effect here"};
        return Tracer{*strace, {}};
    }();
    return tracer;
}

// The runner words that make every matching system call on `paths` fail as
// `injections` say (strace -e inject=... specs).
inline std::vector<std::string> tracedWith(const Tracer& tracer, const std::vector<std::string>& paths,
                                           const std::vector<std::string>& injections) {
    std::vector<std::string> words = {tracer.program, "-f", "-o", "/dev/null"};
    for (const std::string& path : paths) words.insert(words.end(), {"-P", path});
    for (const std::string& injection : injections) words.insert(words.end(), {"-e", "inject=" + injection});
    return words;
}

// What a traced run's environment changes: LeakSanitizer cannot work under
// ptrace, so a sanitizer build checks for leaks in the other runs only.
inline std::vector<std::pair<std::string, std::optional<std::string>>> tracedEnvironment() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return {{"ASAN_OPTIONS", std::string(options ? options : "") + ":detect_leaks=0"}};
}

// The process that `parent` started (TALLIX under a tracer), or none yet.
inline std::optional<pid_t> childOf(pid_t parent) {
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    pid_t child = 0;
    if (children >> child) return child;
    return std::nullopt;
}

// The files that process `pid` is writing in `directory` before they are put in
// place (no name there yet, or a hidden one), as their descriptors'
// entries under /proc.
inline std::vector<fs::path> targetsBeingWritten(pid_t pid, const fs::path& directory) {
    std::vector<fs::path> targets;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        std::error_code unreadable;
        const std::string link = fs::read_symlink(entry.path(), unreadable).string();
        if (unreadable || !link.starts_with(directory.string() + "/")) continue;
        const std::string name = link.substr(directory.string().size() + 1);
        if (!name.starts_with("#") && !name.starts_with(".tallix-")) continue;
        struct stat status {};
        if (::stat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode)) targets.push_back(entry.path());
    }
    return targets;
}

// The first of them, or none while there is no such file.
inline std::optional<fs::path> targetBeingWritten(pid_t pid, const fs::path& directory) {
    const auto targets = targetsBeingWritten(pid, directory);
    if (targets.empty()) return std::nullopt;
    return targets.front();
}

// The size of that file, or none while there is no such file.
inline std::optional<off_t> sizeOfTargetBeingWritten(pid_t pid, const fs::path& directory) {
    const auto target = targetBeingWritten(pid, directory);
    struct stat status {};
    if (!target || ::stat(target->c_str(), &status) != 0) return std::nullopt;
    return status.st_size;
}

// A tmpfs of `size` (mount's spelling) mounted on `directory` for the life
// of the object; mounting needs root.
class Tmpfs {
public:
    explicit Tmpfs(const fs::path& directory, const std::string& size = "64m") : directory_(directory) {
        if (geteuid() == 0)
            mounted_ = runQuietly({"/bin/mount", "-t", "tmpfs", "-o", "size=" + size + ",mode=0777", "tmpfs",
                                   directory.string()}) == 0;
    }
    ~Tmpfs() {
        if (mounted_) runQuietly({"/bin/umount", "-l", directory_.string()});
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path directory_;
    bool mounted_ = false;
};

// Whether the tests may switch to another user (they run as root).
inline std::optional<std::string> cannotChangeUser() {
    if (geteuid() != 0) return "the permission tests need root to run TALLIX as another user";
    if (!findProgram("setpriv")) return "setpriv (util-linux) is not installed";
    return std::nullopt;
}

// The binary where a user without privileges can reach it: the build may lie
// below a directory that only root may enter (a clone in /root), so a copy
// goes to a directory every user may enter, removed when the tests end.
inline const std::string& binaryForNobody() {
    struct Copy {
        std::filesystem::path directory;
        std::string binary;
        Copy() {
            std::string pattern = "/tmp/tallix-nobody-XXXXXX";
            if (!mkdtemp(pattern.data())) std::abort();
            directory = pattern;
            chmod(directory.c_str(), 0755);
            binary = (directory / "tallix").string();
            std::filesystem::copy_file(TALLIX_BINARY, binary);
            chmod(binary.c_str(), 0755);
        }
        ~Copy() {
            std::error_code ignored;
            std::filesystem::remove_all(directory, ignored);
        }
    };
    static const Copy copy;
    return copy.binary;
}

// A runner that starts the binary as nobody. The harness puts the binary's
// own path and its words behind the runner: the shell takes the path as $0
// and starts the reachable copy with the words.
inline std::vector<std::string> asNobody() {
    return {"/bin/sh", "-c",
            "exec " + *findProgram("setpriv") + " --reuid=65534 --regid=65534 --clear-groups " + binaryForNobody() +
                " \"$@\""};
}

// Goes past the title, marks every file of the list (sorted by name first,
// where `sortByName`) and runs the action; a yes answers the question of MOVE
// and DELETE.
inline void markAllAndRun(PtySession& session, bool answerYes, bool sortByName = false) {
    ASSERT_TRUE(session.waitForText(titleHint, std::chrono::seconds(20))) << session.screenText() << session.errors();
    session.send("x");
    ASSERT_TRUE(session.waitForText(listHint)) << session.screenText();
    if (sortByName) session.send(f3);
    session.send("*");
    session.send(enter);
    if (answerYes) {
        ASSERT_TRUE(session.waitForText("Are you SURE")) << session.screenText();
        session.send("y");
    }
}

inline void markAllSortedAndRun(PtySession& session, bool answerYes) { markAllAndRun(session, answerYes, true); }

// Starts PRINT of every file in SRC, up to the align prompt.
inline void reachAlignPrompt(PtySession& session) {
    markAllAndRun(session, false);
    ASSERT_TRUE(session.waitForText("Align your printer")) << session.screenText();
}

// Starts PRINT of every file in SRC and begins printing.
inline void startPrinting(PtySession& session) {
    reachAlignPrompt(session);
    session.send(enter);
}

}  // namespace tallix::e2e::fixtures
