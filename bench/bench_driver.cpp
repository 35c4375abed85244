// Measures TALLIX as its users meet it: the real binary on a pseudo-terminal,
// driven by keys through the end-to-end harness, against a peer measured in
// the same run on the same data. Prints one line per figure.
//
//   bench_driver TALLIX WORK
//
// WORK is prepared by bench/run.sh: BIG/SRC/BIG.BIN (the large file),
// LIST/SRC (the directory of many files), SMALL/SRC (105 small files),
// SPARSE/SRC/SPARSE.BIN (a large file mostly of holes), MOVE (for moves
// within the file system of BIG), each with an empty DST beside it; where
// root could mount them, XFS (a file system with reflinks holding a copy of
// the large file in SRC) and TMPFS (a memory file system to move from);
// SCAN/N1000 to SCAN/N1000000 hold the scan's directories of names.
// BENCH_RUNS (default 5) and BENCH_BIG_RUNS (default 3) set how many runs of
// each side give the medians; BENCH_ONLY (a comma-separated choice of big,
// reflink, rename, durable, sparse, list, bytes, title, small, scan, verify,
// device, stall) picks figures; SLOW/ is the slow device's (see onASlowDevice);
// BENCH_WRAPPER (such as "strace -c -o FILE") goes before every TALLIX run,
// for profiling.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/pty_harness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tallix::e2e::Launch;
using tallix::e2e::PtySession;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* down = "\x1b[B";
constexpr const char* enter = "\r";
constexpr const char* escape = "\x1b";
const std::string listHint = "Move w/CURSOR keys";
const std::string closingLine = "Thanks for using TALLIX!";
// Generous: a step that takes this long has failed, whatever the machine.
constexpr milliseconds patience{120000};
// No byte for this long after an update: the update is complete.
constexpr milliseconds quietAfterUpdate{40};

std::string tallixBinary;
fs::path work;
int runs = 5;
int bigRuns = 3;

[[noreturn]] void fail(const std::string& what, const PtySession* session = nullptr) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    if (session)
        std::fprintf(stderr, "screen:\n%s\nstderr:\n%s\n", session->screenText().c_str(), session->errors().c_str());
    std::exit(1);
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The program `name` as found on the PATH.
std::string onPath(const std::string& name) {
    std::stringstream directories(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        const fs::path candidate = fs::path(directory) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    fail(name + " is not on the PATH");
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Runs `argv` with standard output to /dev/null and waits for it; its exit
// status, -1 when it did not start or did not exit.
int runCommand(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int started = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (started != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The wall time of `argv` in seconds, from its start to its end.
double timeCommand(const std::vector<std::string>& argv) {
    const auto start = Clock::now();
    const int status = runCommand(argv);
    const double took = secondsSince(start);
    if (status != 0) fail(argv[0] + " failed");
    return took;
}

// /usr/bin/time around `argv`, its report in `report`.
std::vector<std::string> timed(const fs::path& report, const char* format, std::vector<std::string> argv) {
    std::vector<std::string> wrapped = {onPath("time"), "-f", format, "-o", report.string()};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

// User plus system seconds from a report in the format "%U %S".
double cpuSeconds(const fs::path& report) {
    std::istringstream in(readText(report));
    double user = 0;
    double system = 0;
    if (!(in >> user >> system)) fail("no CPU times in " + report.string());
    return user + system;
}

// Peak resident memory in MiB from a report in the format "%M" (KiB).
double peakMiB(const fs::path& report) {
    std::istringstream in(readText(report));
    double kib = 0;
    if (!(in >> kib)) fail("no peak memory in " + report.string());
    return kib / 1024;
}

void emptyDirectory(const fs::path& directory) {
    fs::remove_all(directory);
    fs::create_directories(directory);
    ::sync();
}

bool sameContent(const fs::path& a, const fs::path& b) {
    return runCommand({onPath("cmp"), "-s", a.string(), b.string()}) == 0;
}

// ------------------------------------------------------------ the terminal

// `command` started in `directory` on the next PtySession.
Launch launchIn(const fs::path& directory, std::vector<std::string> command) {
    Launch launch;
    launch.program = command.front().find('/') == std::string::npos ? onPath(command.front()) : command.front();
    launch.arguments.assign(command.begin() + 1, command.end());
    launch.workingDirectory = directory.string();
    return launch;
}

// TALLIX with `arguments`, after `before` (such as /usr/bin/time) and after
// the words of BENCH_WRAPPER (for profiling: "strace -c -o FILE").
Launch tallixLaunch(const fs::path& directory, const std::vector<std::string>& arguments,
                    std::vector<std::string> before = {}) {
    std::istringstream wrapper(std::getenv("BENCH_WRAPPER") ? std::getenv("BENCH_WRAPPER") : "");
    for (std::string word; wrapper >> word;) before.push_back(word);
    before.push_back(tallixBinary);
    before.insert(before.end(), arguments.begin(), arguments.end());
    return launchIn(directory, std::move(before));
}

// The title screen is complete: its bottom border drawn, the cursor parked.
bool titleShown(const PtySession& session) {
    return session.rowText(24).starts_with("╚═") && !session.cursor().visible;
}

// The hi-lite bar (reverse video, or black on grey) lies on `slot`.
bool barOn(const PtySession& session, int slot) {
    const auto cell = session.cell(2 + slot % 21, 16 * (slot / 21));
    return cell.reverse || cell.background == 7;
}

bool markOn(const PtySession& session, int slot) {
    return session.cell(2 + slot % 21, 16 * (slot / 21) + 13).text == "«";
}

bool listShown(const PtySession& session) { return session.rowText(24).starts_with(listHint) && barOn(session, 0); }

// Whether the started program has ended; it is left for waitForExit to reap.
bool hasEnded(const PtySession& session) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(session.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == session.pid();
}

void await(PtySession& session, const std::function<bool()>& condition, const std::string& what) {
    if (!session.waitUntil(condition, patience)) fail("TALLIX never showed " + what, &session);
}

// Reads the terminal until it has been silent for `quiet`.
void settle(PtySession& session, milliseconds quiet = quietAfterUpdate) {
    for (;;) {
        const std::size_t before = session.bytesWritten();
        if (!session.waitUntil([&] { return session.bytesWritten() != before; }, quiet)) return;
    }
}

// From the title screen on to the drawn file list.
void throughTitle(PtySession& session) {
    await(session, [&] { return titleShown(session); }, "its title screen");
    session.send(enter);
    await(session, [&] { return listShown(session); }, "the file list");
}

// Sends `key` and waits for the closing screen; the seconds it took, and
// the run must end with that screen.
double untilTheClosingScreen(PtySession& session, const char* key) {
    const auto start = Clock::now();
    session.send(key);
    await(session,
          [&] {
              return session.output().find(closingLine) != std::string::npos ||
                     session.screenText().find(closingLine) != std::string::npos || hasEnded(session);
          },
          "the closing screen");
    const double took = secondsSince(start);
    const auto status = session.waitForExit(patience);
    if (status != 0 || session.output().find(closingLine) == std::string::npos)
        fail("TALLIX did not end with its closing screen", &session);
    return took;
}

// Enter on the list; the seconds until the closing screen's line arrives.
double runTheAction(PtySession& session) {
    settle(session);
    return untilTheClosingScreen(session, enter);
}

// Enter on the list, then the yes to MOVE's question; the seconds from the
// yes until the closing screen's line arrives.
double runTheMove(PtySession& session) {
    settle(session);
    session.send(enter);
    await(session, [&] { return session.screenText().find("Are you SURE") != std::string::npos; }, "its question");
    settle(session);
    return untilTheClosingScreen(session, "y");
}

void endAtTheList(PtySession& session) {
    session.send(escape);
    if (session.waitForExit(patience) != 0) fail("TALLIX did not end on Esc", &session);
}

// ------------------------------------------------------------------- output

void printHeading() {
    std::printf("%-34s %-24s %-18s %-20s %-14s %s\n", "figure", "ratio", "TALLIX", "peer", "goal", "");
}

// One line of figures; a line without a goal is there for scale.
void printFigure(const std::string& figure, double ratio, const std::string& peer, const std::string& own,
                 const std::string& peerValue, const std::string& goal, bool met) {
    char ratioText[64];
    std::snprintf(ratioText, sizeof ratioText, "%.3f x %s", ratio, peer.c_str());
    std::printf("%-34s %-24s %-18s %-20s %-14s %s\n", figure.c_str(), ratioText, own.c_str(), peerValue.c_str(),
                goal.empty() ? "-" : goal.c_str(), goal.empty() ? "" : met ? "met" : "MISSED");
    std::fflush(stdout);
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, value < 0.1 ? "%.2f ms" : "%.3f s", value < 0.1 ? value * 1000 : value);
    return text;
}

std::string withUnit(double value, const char* format) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// ------------------------------------------------------------------ figures

// Both sides of a figure start from a source in the page cache.
void readIntoCache(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    }
}

void copyLargeFile() {
    const fs::path base = work / "BIG";
    const fs::path source = base / "SRC" / "BIG.BIN";
    readIntoCache(source);
    const fs::path report = base / "time.txt";
    std::vector<double> ownWall, ownCpu, cpWall, cpCpu, ddWall, cpSyncWall;
    for (int run = 0; run < bigRuns; ++run) {
        // The peer that, like TALLIX, ends with the file on its device.
        emptyDirectory(base / "CP");
        cpSyncWall.push_back(timeCommand({onPath("sh"), "-c", "cp \"$1\" \"$2\" && sync -f \"$2\"", "sh",
                                          source.string(), (base / "CP").string()}));
        // For scale: the copy through user space in TALLIX's block size.
        emptyDirectory(base / "CP");
        ddWall.push_back(timeCommand({onPath("dd"), "if=" + source.string(), "of=" + (base / "CP" / "BIG.BIN").string(),
                                      "bs=16384", "status=none"}));
        emptyDirectory(base / "CP");
        cpWall.push_back(timeCommand(timed(report, "%U %S", {onPath("cp"), source.string(), (base / "CP").string()})));
        cpCpu.push_back(cpuSeconds(report));
        if (!sameContent(source, base / "CP" / "BIG.BIN")) fail("cp made a different file");
        emptyDirectory(base / "CP");

        emptyDirectory(base / "DST");
        PtySession session(
            tallixLaunch(base, {"SRC\\BIG.BIN", "DST", "/c"}, {onPath("time"), "-f", "%U %S", "-o", report.string()}));
        throughTitle(session);
        session.send("x");
        await(session, [&] { return markOn(session, 0); }, "the mark");
        ownWall.push_back(runTheAction(session));
        ownCpu.push_back(cpuSeconds(report));
        if (!sameContent(source, base / "DST" / "BIG.BIN")) fail("TALLIX made a different file");
        emptyDirectory(base / "DST");
    }
    const auto mib = fs::file_size(source) >> 20;
    const std::string size = mib == 1024 ? "1 GiB" : std::to_string(mib) + " MiB";
    const double wall = median(ownWall) / median(cpSyncWall);
    printFigure("copy " + size + ": wall time", wall, "cp && sync -f", seconds(median(ownWall)),
                "cp+sync " + seconds(median(cpSyncWall)), "<= 1.05 x", wall <= 1.05);
    printFigure("copy " + size + ": wall time, for scale", median(ownWall) / median(cpWall), "cp",
                seconds(median(ownWall)), "cp " + seconds(median(cpWall)), "", false);
    printFigure("copy " + size + ": wall time, for scale", median(ownWall) / median(ddWall), "dd bs=16384",
                seconds(median(ownWall)), "dd " + seconds(median(ddWall)), "", false);
    const double cpu = median(ownCpu) / median(cpCpu);
    printFigure("copy " + size + ": CPU time (user+sys)", cpu, "cp", seconds(median(ownCpu)),
                "cp " + seconds(median(cpCpu)), "<= 1.2 x", cpu <= 1.2);
}

std::string sizeName(const fs::path& file) {
    const auto mib = fs::file_size(file) >> 20;
    return mib % 1024 == 0 ? std::to_string(mib / 1024) + " GiB" : std::to_string(mib) + " MiB";
}

// TALLIX copies `file` of `base`/SRC into `base`/DST, marked alone, with
// `environment` set; the seconds from the Enter to the closing screen.
double tallixCopy(const fs::path& base, const std::string& file,
                  const std::vector<std::pair<std::string, std::optional<std::string>>>& environment = {}) {
    Launch launch = tallixLaunch(base, {"SRC\\" + file, "DST", "/c"});
    launch.environment = environment;
    PtySession session(launch);
    throughTitle(session);
    session.send("x");
    await(session, [&] { return markOn(session, 0); }, "the mark");
    return runTheAction(session);
}

// TALLIX moves `file` of `base`/SRC into `target` (as TALLIX spells it).
double tallixMove(const fs::path& base, const std::string& file, const std::string& target) {
    PtySession session(tallixLaunch(base, {"SRC\\" + file, target, "/m"}));
    throughTitle(session);
    session.send("x");
    await(session, [&] { return markOn(session, 0); }, "the mark");
    return runTheMove(session);
}

void copyOnReflinks() {
    const fs::path base = work / "XFS";
    const fs::path source = base / "SRC" / "BIG.BIN";
    if (!fs::exists(source)) {
        std::printf("%-34s skipped: no XFS with reflinks could be loop-mounted (needs root and xfsprogs)\n",
                    "copy on a reflink file system");
        return;
    }
    std::vector<double> own, peer;
    for (int run = 0; run < runs; ++run) {
        emptyDirectory(base / "CP");
        peer.push_back(timeCommand({onPath("cp"), source.string(), (base / "CP").string()}));
        emptyDirectory(base / "DST");
        own.push_back(tallixCopy(base, "BIG.BIN"));
        if (!sameContent(source, base / "DST" / "BIG.BIN")) fail("TALLIX made a different file");
    }
    emptyDirectory(base / "CP");
    emptyDirectory(base / "DST");
    const double ratio = median(own) / median(peer);
    printFigure("copy " + sizeName(source) + " on XFS reflink", ratio, "cp", seconds(median(own)),
                "cp " + seconds(median(peer)), "both < 20 ms", median(own) < 0.02 && median(peer) < 0.02);
}

// A verified copy against the same steps by hand: copy, sync, drop the
// copy's cached pages, compare; and against TALLIX's unverified copy.
void copyVerified() {
    const fs::path base = work / "BIG";
    const fs::path source = base / "SRC" / "BIG.BIN";
    readIntoCache(source);
    const std::string target = (base / "CP" / "BIG.BIN").string();
    const std::vector<std::string> byHand = {
        onPath("sh"), "-c",
        "cp \"$1\" \"$2\" && sync \"$2\" && dd if=\"$2\" iflag=nocache count=0 status=none && cmp \"$1\" \"$2\"", "sh",
        source.string(), target};
    std::vector<double> verified, plain, peer;
    for (int run = 0; run < bigRuns; ++run) {
        emptyDirectory(base / "CP");
        peer.push_back(timeCommand(byHand));
        emptyDirectory(base / "CP");
        emptyDirectory(base / "DST");
        verified.push_back(tallixCopy(base, "BIG.BIN", {{"TALLIX_VERIFY", "1"}}));
        if (!sameContent(source, base / "DST" / "BIG.BIN")) fail("TALLIX made a different file");
        emptyDirectory(base / "DST");
        plain.push_back(tallixCopy(base, "BIG.BIN"));
        emptyDirectory(base / "DST");
    }
    const std::string size = sizeName(source);
    const double ratio = median(verified) / median(peer);
    printFigure("verified copy " + size, ratio, "cp+sync+dd+cmp", seconds(median(verified)),
                "by hand " + seconds(median(peer)), "<= 1.1 x", ratio <= 1.1);
    printFigure("verified copy " + size + ", for scale", median(verified) / median(plain), "unverified",
                seconds(median(verified)), "TALLIX " + seconds(median(plain)), "", false);
}

void moveWithinAFileSystem() {
    const fs::path base = work / "MOVE";
    const fs::path big = work / "BIG" / "SRC" / "BIG.BIN";
    // A second name of the large file: moving it moves the file.
    const auto place = [&](const fs::path& directory) {
        emptyDirectory(base / "SRC");
        emptyDirectory(directory);
        fs::create_hard_link(big, base / "SRC" / "BIG.BIN");
    };
    std::vector<double> own, peer;
    for (int run = 0; run < runs; ++run) {
        place(base / "MV");
        peer.push_back(timeCommand({onPath("mv"), (base / "SRC" / "BIG.BIN").string(), (base / "MV").string()}));
        place(base / "DST");
        own.push_back(tallixMove(base, "BIG.BIN", "DST"));
        if (fs::exists(base / "SRC" / "BIG.BIN") || fs::file_size(base / "DST" / "BIG.BIN") != fs::file_size(big))
            fail("TALLIX did not move the file");
    }
    emptyDirectory(base / "SRC");
    emptyDirectory(base / "MV");
    emptyDirectory(base / "DST");
    const double ratio = median(own) / median(peer);
    printFigure("move " + sizeName(big) + " within a file system", ratio, "mv", seconds(median(own)),
                "mv " + seconds(median(peer)), "<= 2 x, < 20 ms", ratio <= 2 && median(own) < 0.02 && median(peer) < 0.02);
}

void moveDurably() {
    const fs::path memory = work / "TMPFS";
    const fs::path base = work / "DURABLE";
    const fs::path big = work / "BIG" / "SRC" / "BIG.BIN";
    if (!fs::exists(memory / "SRC")) {
        std::printf("%-34s skipped: no tmpfs could be mounted (needs root)\n", "move from tmpfs to disk");
        return;
    }
    const auto place = [&] {
        fs::remove_all(memory / "SRC");
        fs::create_directories(memory / "SRC");
        fs::copy_file(big, memory / "SRC" / "BIG.BIN");
        emptyDirectory(base / "DST");
    };
    std::vector<double> own, peer;
    for (int run = 0; run < bigRuns; ++run) {
        place();
        const std::string target = (base / "DST" / "BIG.BIN").string();
        peer.push_back(timeCommand({onPath("sh"), "-c", "mv \"$1\" \"$2\" && sync \"$2\"", "sh",
                                    (memory / "SRC" / "BIG.BIN").string(), target}));
        place();
        std::string spelled = "C:" + (base / "DST").string();
        std::replace(spelled.begin(), spelled.end(), '/', '\\');
        own.push_back(tallixMove(memory, "BIG.BIN", spelled));
        if (!sameContent(big, target) || fs::exists(memory / "SRC" / "BIG.BIN")) fail("TALLIX did not move the file");
    }
    fs::remove_all(memory / "SRC");
    fs::create_directories(memory / "SRC");
    emptyDirectory(base / "DST");
    const double ratio = median(own) / median(peer);
    printFigure("move " + sizeName(big) + " tmpfs to disk, durable", ratio, "mv && sync", seconds(median(own)),
                "mv+sync " + seconds(median(peer)), "<= 1.05 x", ratio <= 1.05);
}

void copySparseFile() {
    const fs::path base = work / "SPARSE";
    const fs::path source = base / "SRC" / "SPARSE.BIN";
    std::vector<double> own, peer;
    for (int run = 0; run < bigRuns; ++run) {
        emptyDirectory(base / "CP");
        peer.push_back(timeCommand({onPath("cp"), source.string(), (base / "CP").string()}));
        emptyDirectory(base / "DST");
        own.push_back(tallixCopy(base, "SPARSE.BIN"));
        struct stat copied {};
        struct stat original {};
        ::stat((base / "DST" / "SPARSE.BIN").c_str(), &copied);
        ::stat(source.c_str(), &original);
        if (copied.st_size != original.st_size || copied.st_blocks > original.st_blocks + 2048)
            fail("TALLIX did not keep the holes");
    }
    emptyDirectory(base / "CP");
    emptyDirectory(base / "DST");
    const double ratio = median(own) / median(peer);
    printFigure("copy " + sizeName(source) + " sparse file", ratio, "cp", seconds(median(own)),
                "cp " + seconds(median(peer)), "<= 1.5 x", ratio <= 1.5);
}

// From TALLIX's start in `directory` with `words` to its drawn list.
double startUpToListOf(const fs::path& directory, const std::vector<std::string>& words,
                       std::vector<std::string> before = {}) {
    const auto start = Clock::now();
    PtySession session(tallixLaunch(directory, words, std::move(before)));
    throughTitle(session);
    const double took = secondsSince(start);
    endAtTheList(session);
    return took;
}

// Medians of TALLIX's start-up to its list with `words` and of `find`, the
// two taken in turn after one of each, so that both find the directory in
// the cache.
struct ListAgainstFind {
    double own;
    double peer;
};
ListAgainstFind listAgainstFind(const fs::path& base, const std::vector<std::string>& words,
                                const std::vector<std::string>& find) {
    timeCommand(find);
    startUpToListOf(base, words);
    std::vector<double> own, peer;
    for (int run = 0; run < runs; ++run) {
        peer.push_back(timeCommand(find));
        own.push_back(startUpToListOf(base, words));
    }
    return {median(own), median(peer)};
}

// The list above stops reading the directory after 106 matches. A pattern
// that matches only the last few names makes it read every name, as find
// does: the figure for a whole scan of the same directory.
void listAfterAFullScan(const fs::path& base, std::size_t count) {
    // F099990.DAT to F099999.DAT of 100,000 names: the ten before the last.
    char last[32];
    std::snprintf(last, sizeof last, "F%06zu", count > 1 ? count - 1 : count);
    std::string pattern = last;
    pattern.back() = '?';
    pattern += ".DAT";
    const std::vector<std::string> find = {onPath("find"), (base / "SRC").string(), "-maxdepth", "1", "-name",
                                           pattern, "-printf", "%s %T@ %f\n"};
    const auto [own, peer] = listAgainstFind(base, {"SRC\\" + pattern, "DST", "/c"}, find);
    printFigure("full scan of " + std::to_string(count) + " names", own / peer, "find -name", seconds(own),
                "find " + seconds(peer), "", false);
}

void listManyFiles() {
    const fs::path base = work / "LIST";
    const std::vector<std::string> find = {onPath("find"), (base / "SRC").string(), "-maxdepth", "1",
                                           "-printf", "%s %T@ %f\n"};
    const std::vector<std::string> arguments = {"SRC\\*.*", "DST", "/c"};
    const auto [own, peer] = listAgainstFind(base, arguments, find);
    const std::string count = std::to_string(std::distance(fs::directory_iterator(base / "SRC"), {}));
    const double ratio = own / peer;
    printFigure("start-up to list of " + count + " files", ratio, "find", seconds(own), "find " + seconds(peer),
                "<= 1.0 x", ratio <= 1.0);
    listAfterAFullScan(base, std::stoul(count));

    const fs::path report = base / "memory.txt";
    startUpToListOf(base, arguments, {onPath("time"), "-f", "%M", "-o", report.string()});
    const double ownPeak = peakMiB(report);
    timeCommand(timed(report, "%M", find));
    const double findPeak = peakMiB(report);
    printFigure("peak memory, list of " + count, ownPeak / findPeak, "find", withUnit(ownPeak, "%.1f MiB"),
                "find " + withUnit(findPeak, "%.1f MiB"), "<= 40 MiB", ownPeak <= 40);
}

void bytesPerChange() {
    const fs::path base = work / "SMALL";
    PtySession session(tallixLaunch(base, {"SRC\\*.*", "DST", "/c"}));
    await(session, [&] { return titleShown(session); }, "its title screen");
    settle(session);
    // The full redraw: the title screen replaced by the file list, which
    // changes every row of the image.
    const std::size_t beforeList = session.bytesWritten();
    session.send(enter);
    await(session, [&] { return listShown(session); }, "the file list");
    settle(session);
    const double fullRedraw = static_cast<double>(session.bytesWritten() - beforeList);

    constexpr int steps = 10;
    std::vector<double> moves, marks;
    for (int slot = 0; slot < steps; ++slot) {
        const std::size_t before = session.bytesWritten();
        session.send(down);
        await(session, [&] { return barOn(session, slot + 1) && !barOn(session, slot); }, "the bar moved");
        settle(session);
        moves.push_back(static_cast<double>(session.bytesWritten() - before));
    }
    for (int slot = steps; slot < 2 * steps; ++slot) {
        const std::size_t before = session.bytesWritten();
        session.send("x");
        await(session, [&] { return markOn(session, slot) && barOn(session, slot + 1); }, "the mark");
        settle(session);
        marks.push_back(static_cast<double>(session.bytesWritten() - before));
    }
    endAtTheList(session);

    const std::string full = "full redraw " + withUnit(fullRedraw, "%.0f B");
    printFigure("bytes for one bar movement", median(moves) / fullRedraw, "full redraw",
                withUnit(median(moves), "%.0f B"), full, "<= 64 B", median(moves) <= 64);
    printFigure("bytes for one mark", median(marks) / fullRedraw, "full redraw", withUnit(median(marks), "%.0f B"),
                full, "<= 64 B", median(marks) <= 64);
}

void startUpToTitle() {
    const fs::path base = work / "SMALL";
    const std::string tput = onPath("tput");
    // What tput writes for a clear on this terminal type: it is done once
    // that many bytes arrived. The harness takes a program's standard output
    // apart from the terminal, and tput writes there.
    std::size_t clearBytes = 0;
    {
        PtySession session(launchIn(base, {tput, "clear"}));
        if (session.waitForExit(patience) != 0 || session.output().empty()) fail("tput clear failed", &session);
        clearBytes = session.output().size();
    }
    // Short runs: twice as many of them steady the medians.
    std::vector<double> own, peer;
    for (int run = 0; run < 2 * runs; ++run) {
        {
            const auto start = Clock::now();
            PtySession session(launchIn(base, {tput, "clear"}));
            if (!session.waitUntil([&] { return session.output().size() >= clearBytes; }, patience))
                fail("tput wrote nothing", &session);
            peer.push_back(secondsSince(start));
            session.waitForExit(patience);
        }
        {
            const auto start = Clock::now();
            PtySession session(tallixLaunch(base, {"SRC\\*.*", "DST", "/c"}));
            await(session, [&] { return titleShown(session); }, "its title screen");
            own.push_back(secondsSince(start));
            session.send(escape);
            if (session.waitForExit(patience) != 0) fail("TALLIX did not end on Esc", &session);
        }
    }
    const double ratio = median(own) / median(peer);
    printFigure("start-up to the title screen", ratio, "tput clear", seconds(median(own)),
                "tput " + seconds(median(peer)), "<= 3 x", ratio <= 3);
}

void copySmallFiles() {
    const fs::path base = work / "SMALL";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(base / "SRC")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> cp = {onPath("cp")};
    for (const auto& name : names) cp.push_back((base / "SRC" / name).string());
    cp.push_back((base / "CP").string() + "/");

    const auto check = [&](const fs::path& target, const char* who) {
        for (const auto& name : names)
            if (readText(base / "SRC" / name) != readText(target / name))
                fail(std::string(who) + " did not copy " + name);
    };
    // Short runs: twice as many of them steady the medians.
    std::vector<std::string> cpSync = {onPath("sh"), "-c", "cp \"$@\" && sync -f \"$1\"", "sh"};
    cpSync.insert(cpSync.end(), cp.begin() + 1, cp.end());
    std::vector<double> own, peer, peerSynced;
    for (int run = 0; run < 2 * runs; ++run) {
        emptyDirectory(base / "CP");
        peerSynced.push_back(timeCommand(cpSync));
        emptyDirectory(base / "CP");
        peer.push_back(timeCommand(cp));
        check(base / "CP", "cp");

        emptyDirectory(base / "DST");
        PtySession session(tallixLaunch(base, {"SRC\\*.*", "DST", "/c"}));
        throughTitle(session);
        session.send("*");
        await(session, [&] { return markOn(session, static_cast<int>(names.size()) - 1); }, "every file marked");
        own.push_back(runTheAction(session));
        check(base / "DST", "TALLIX");
    }
    emptyDirectory(base / "CP");
    emptyDirectory(base / "DST");
    const double ratio = median(own) / median(peerSynced);
    printFigure("copy 105 files of 4 KiB", ratio, "cp && sync -f", seconds(median(own)),
                "cp+sync " + seconds(median(peerSynced)), "<= 1.5 x", ratio <= 1.5);
    printFigure("copy 105 files of 4 KiB, for scale", median(own) / median(peer), "cp", seconds(median(own)),
                "cp " + seconds(median(peer)), "", false);

    // The system calls a small file costs: a run over every file less a run
    // over one, under strace -c, per file.
    const fs::path report = base / "calls.txt";
    const auto callsOfRun = [&](const char* marks, int marked) {
        emptyDirectory(base / "DST");
        PtySession session(tallixLaunch(base, {"SRC\\*.*", "DST", "/c"},
                                        {onPath("strace"), "-f", "-c", "-o", report.string()}));
        throughTitle(session);
        session.send(marks);
        await(session, [&] { return markOn(session, marked - 1); }, "the files marked");
        runTheAction(session);
        std::istringstream lines(readText(report));
        long calls = -1;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::vector<std::string> word{std::istream_iterator<std::string>(words), {}};
            if (word.size() >= 5 && word.back() == "total") calls = std::stol(word[3]);
        }
        if (calls < 0) fail("no total in " + report.string());
        return calls;
    };
    const long every = callsOfRun("*", static_cast<int>(names.size()));
    const long one = callsOfRun("x", 1);
    emptyDirectory(base / "DST");
    const double perFile = static_cast<double>(every - one) / static_cast<double>(names.size() - 1);
    printFigure("system calls per small file copied", perFile / 15, "cp's ~15", withUnit(perFile, "%.1f calls"),
                "cp ~15 calls", "<= 18", perFile <= 18);
}

// ------------------------------------------------------ on a slow device

// SLOW/DEV is an ext4 on a loop device (BENCH_SLOW_DEVICE, such as loop3)
// whose writes the kernel throttles to a slow stick's speed; SLOW/SRC holds
// the sources on the local disk. A run that ends must have left nothing of
// its files for a sync to write.

std::string slowDevice;

// Bytes written to the slow device so far (its sectors-written counter).
std::int64_t deviceBytes() {
    std::istringstream fields(readText("/sys/block/" + slowDevice + "/stat"));
    std::vector<std::int64_t> field{std::istream_iterator<std::int64_t>(fields), {}};
    if (field.size() < 7) fail("no sector count for " + slowDevice);
    return field[6] * 512;
}

// The bytes a `sync -f` of `directory` writes to the device.
std::int64_t leftForSync(const fs::path& directory) {
    const std::int64_t before = deviceBytes();
    if (runCommand({onPath("sync"), "-f", directory.string()}) != 0) fail("sync -f failed");
    return deviceBytes() - before;
}

std::string dosSpelling(const fs::path& path) {
    std::string spelled = "C:" + path.string();
    std::replace(spelled.begin(), spelled.end(), '/', '\\');
    return spelled;
}

std::string kibText(std::int64_t bytes) { return withUnit(static_cast<double>(bytes) / 1024, "%.0f KiB"); }

// The bytes done that row 21 shows ("48.0M of 100M"), or -1.
std::int64_t shownBytes(const std::string& row) {
    // Past the file count ("File 1 of 1"), which has an "of" of its own.
    const auto of = row.find(" of ", 19);
    if (of == std::string::npos) return -1;
    const auto start = row.rfind(' ', of - 1);
    const std::string figure = row.substr(start + 1, of - start - 1);
    if (figure.size() < 2) return -1;
    const char unit = figure.back();
    const double scale = unit == 'K' ? 1024.0 : unit == 'M' ? 1048576.0 : unit == 'G' ? 1073741824.0 : 0;
    if (scale == 0) return -1;
    return static_cast<std::int64_t>(std::atof(figure.c_str()) * scale);
}

struct DeviceRun {
    double seconds = 0;     // from the last key of the start to the end
    int status = -1;
    std::int64_t ahead = 0;  // the most the progress line was ahead of the device
    int sampled = 0;         // readings of the line that showed bytes
    double stopped = -1;     // seconds from the stop key to the end; -1: ended before it
};

// TALLIX in `directory` with `words`: through the title, `marks`, Enter and
// where `yes` the answer; with `stopAfter`, a key that many seconds later.
DeviceRun tallixOnDevice(const fs::path& directory, const std::vector<std::string>& words, const char* marks,
                         int lastMarked, bool yes, std::optional<double> stopAfter = std::nullopt,
                         bool stopInTheWait = false) {
    PtySession session(tallixLaunch(directory, words));
    throughTitle(session);
    session.send(marks);
    await(session, [&] { return markOn(session, lastMarked); }, "the marks");
    settle(session);
    if (yes) {
        session.send(enter);
        await(session, [&] { return session.screenText().find("Are you SURE") != std::string::npos; }, "its question");
        settle(session);
    }
    DeviceRun run;
    const std::int64_t deviceAtStart = deviceBytes();
    const auto start = Clock::now();
    session.send(yes ? "y" : enter);
    std::optional<Clock::time_point> keyAt;
    while (!hasEnded(session)) {
        session.waitUntil([&] { return hasEnded(session); }, milliseconds(50));
        const std::int64_t shown = shownBytes(session.rowText(21));
        if (shown >= 0) {
            run.ahead = std::max(run.ahead, shown - (deviceBytes() - deviceAtStart));
            ++run.sampled;
        }
        const std::string row = session.rowText(21);
        const bool waiting = row.find("writing to the device") != std::string::npos ||
                             row.find("waiting for the device") != std::string::npos;
        // In the wait: once the line says so, or a second and a half later
        // where it never does.
        if (stopAfter && !keyAt && secondsSince(start) >= *stopAfter &&
            (!stopInTheWait || waiting || secondsSince(start) >= *stopAfter + 1.5)) {
            session.send("x");
            keyAt = Clock::now();
        }
        if (secondsSince(start) > 600) fail("TALLIX did not end", &session);
    }
    run.seconds = secondsSince(start);
    if (keyAt) run.stopped = std::chrono::duration<double>(Clock::now() - *keyAt).count();
    run.status = session.waitForExit(patience).value_or(-1);
    return run;
}

void onABusyDevice();

void onASlowDevice() {
    const char* device = std::getenv("BENCH_SLOW_DEVICE");
    if (!device || !*device) {
        const char* why = std::getenv("BENCH_SLOW_PROBLEM");
        std::printf("%-34s skipped: %s\n", "copies to a slow device", why && *why ? why : "no throttled device made");
        return;
    }
    slowDevice = device;
    const fs::path base = work / "SLOW";
    const fs::path dev = base / "DEV";
    const fs::path big = base / "SRC" / "BIG.BIN";
    const fs::path small = base / "SRC" / "SMALL";
    readIntoCache(big);
    const auto size = sizeName(big);

    // One large file: cp && sync against TALLIX, the sync after it, and how
    // far the line ran ahead of the device.
    std::vector<double> own, peer;
    std::int64_t left = 0;
    std::int64_t ahead = 0;
    int sampled = 0;
    for (int run = 0; run < bigRuns; ++run) {
        emptyDirectory(dev / "CP");
        peer.push_back(timeCommand({onPath("sh"), "-c", "cp \"$1\" \"$2\" && sync -f \"$2\"", "sh", big.string(),
                                    (dev / "CP").string()}));
        emptyDirectory(dev / "CP");
        emptyDirectory(dev / "DST");
        const DeviceRun copied = tallixOnDevice(base, {"SRC\\BIG.BIN", dosSpelling(dev / "DST"), "/c"}, "x", 0, false);
        if (copied.status != 0) fail("TALLIX's copy to the slow device failed");
        own.push_back(copied.seconds);
        left = std::max(left, leftForSync(dev));
        ahead = std::max(ahead, copied.ahead);
        sampled += copied.sampled;
        if (!sameContent(big, dev / "DST" / "BIG.BIN")) fail("TALLIX made a different file");
        emptyDirectory(dev / "DST");
    }
    const double ratio = median(own) / median(peer);
    printFigure("copy " + size + " to 20 MiB/s device", ratio, "cp && sync", seconds(median(own)),
                "cp+sync " + seconds(median(peer)), "<= 1.05 x", ratio <= 1.05);
    printFigure("copy " + size + ": left for sync", static_cast<double>(left) / (1 << 20), "MiB", kibText(left),
                "-", "<= 64 KiB", left <= 64 * 1024);
    if (sampled == 0) {
        std::printf("%-34s the line never showed: the run ended within its first second\n",
                    ("copy " + size + ": line ahead of dev").c_str());
    } else {
        printFigure("copy " + size + ": line ahead of dev", static_cast<double>(ahead) / (1 << 20), "MiB",
                    kibText(ahead), "-", "<= 32 MiB", ahead <= 32 << 20);
    }

    // 105 files of 64 KiB.
    std::vector<double> ownSmall, peerSmall;
    std::int64_t leftSmall = 0;
    for (int run = 0; run < runs; ++run) {
        emptyDirectory(dev / "CP");
        peerSmall.push_back(timeCommand({onPath("sh"), "-c", "cp \"$1\"/* \"$2\" && sync -f \"$2\"", "sh",
                                         small.string(), (dev / "CP").string()}));
        emptyDirectory(dev / "CP");
        emptyDirectory(dev / "DST");
        const DeviceRun copied =
            tallixOnDevice(base, {"SRC\\SMALL\\*.*", dosSpelling(dev / "DST"), "/c"}, "*", 104, false);
        if (copied.status != 0) fail("TALLIX's copy of small files to the slow device failed");
        ownSmall.push_back(copied.seconds);
        leftSmall = std::max(leftSmall, leftForSync(dev));
        emptyDirectory(dev / "DST");
    }
    const double smallRatio = median(ownSmall) / median(peerSmall);
    printFigure("copy 105 x 64 KiB to the device", smallRatio, "cp && sync", seconds(median(ownSmall)),
                "cp+sync " + seconds(median(peerSmall)), "<= 1.1 x", smallRatio <= 1.1);
    printFigure("copy 105 x 64 KiB: left for sync", static_cast<double>(leftSmall) / (1 << 20), "MiB",
                kibText(leftSmall), "-", "<= 64 KiB", leftSmall <= 64 * 1024);

    // A DELETE of 20 files, and a MOVE within the device.
    std::int64_t leftDelete = 0;
    std::int64_t leftMove = 0;
    for (int run = 0; run < runs; ++run) {
        emptyDirectory(dev / "DEL");
        emptyDirectory(dev / "MOVED");
        for (int file = 101; file <= 120; ++file) {
            const std::string number = std::to_string(file);
            std::ofstream(dev / "DEL" / (std::string("F") + number + ".DAT")) << std::string(4096, 'd');
            std::ofstream(dev / "MOVED" / (std::string("M") + number + ".DAT")) << std::string(4096, 'm');
        }
        fs::create_directories(dev / "MOVED" / "TO");
        ::sync();
        const DeviceRun deleted = tallixOnDevice(dev, {"DEL\\*.*", "/d"}, "*", 19, true);
        if (deleted.status != 0 || !fs::is_empty(dev / "DEL")) fail("TALLIX's delete on the slow device failed");
        leftDelete = std::max(leftDelete, leftForSync(dev));
        const DeviceRun moved = tallixOnDevice(dev, {"MOVED\\*.DAT", dosSpelling(dev / "MOVED" / "TO"), "/m"}, "*", 19,
                                               true);
        if (moved.status != 0) fail("TALLIX's move on the slow device failed");
        leftMove = std::max(leftMove, leftForSync(dev));
    }
    emptyDirectory(dev / "DEL");
    emptyDirectory(dev / "MOVED");
    printFigure("delete 20 files: left for sync", static_cast<double>(leftDelete) / 1024, "KiB", kibText(leftDelete),
                "-", "<= 64 KiB", leftDelete <= 64 * 1024);
    printFigure("move 20 within device: left", static_cast<double>(leftMove) / 1024, "KiB", kibText(leftMove), "-",
                "<= 64 KiB", leftMove <= 64 * 1024);

    // The stop key, 2 s into a copy of twice the large file.
    const fs::path huge = base / "SRC" / "HUGE.BIN";
    readIntoCache(huge);
    std::vector<double> stops;
    bool endedBefore = false;
    for (int run = 0; run < bigRuns; ++run) {
        emptyDirectory(dev / "DST");
        const DeviceRun stopped =
            tallixOnDevice(base, {"SRC\\HUGE.BIN", dosSpelling(dev / "DST"), "/c"}, "x", 0, false, 2.0);
        if (stopped.stopped < 0) endedBefore = true;
        stops.push_back(stopped.stopped < 0 ? 0 : stopped.stopped);
        emptyDirectory(dev / "DST");
    }
    if (endedBefore) {
        std::printf("%-34s the run had ended before the key (the copy was in memory only)\n",
                    ("stop key 2 s into " + sizeName(huge)).c_str());
    } else {
        printFigure("stop key 2 s into " + sizeName(huge), median(stops), "s", seconds(median(stops)), "-", "<= 1 s",
                    median(stops) <= 1.0);
    }
    onABusyDevice();
}

// The slow device's write throttle (cgroup v1's blkio), in bytes a second;
// false where it cannot be set so.
bool throttleDevice(std::int64_t bytesPerSecond) {
    const std::string numbers = readText("/sys/block/" + slowDevice + "/dev");
    std::ofstream throttle("/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device");
    if (!throttle) return false;
    throttle << numbers.substr(0, numbers.find('\n')) << " " << bytesPerSecond << "\n";
    throttle.flush();
    return static_cast<bool>(throttle);
}

// Another program's `mib` MiB written to the slow device, on their way to
// it (written by a `dd`, and asked out by a `sync -f` behind it: both go on
// in the background). Forgotten with forgetOthers.
void othersAhead(const fs::path& dev, int mib, bool syncThem) {
    const std::string file = (dev / "OTHER.BIN").string();
    // The dd's data in memory first; the sync that asks them out goes on in
    // the background.
    std::string script = "dd if=/dev/zero of=\"$1\" bs=1M count=" + std::to_string(mib) + " status=none";
    if (syncThem) script += " && { sync -f \"$1\" >/dev/null 2>&1 & }";
    if (runCommand({onPath("sh"), "-c", script, "sh", file}) != 0)
        fail("the other program's data were not written");
    if (syncThem) std::this_thread::sleep_for(milliseconds(500));
}

void forgetOthers(const fs::path& dev) {
    // What is being written goes on; the rest is dropped with the file.
    runCommand({onPath("sh"), "-c", "rm -f \"$1\"; sync -f \"$2\"", "sh", (dev / "OTHER.BIN").string(), dev.string()});
}

// How fast a key ends a run while the device is slow or busy with another
// program's writes, and a few small files behind another program's data.
void onABusyDevice() {
    const fs::path base = work / "SLOW";
    const fs::path dev = base / "DEV";
    fs::create_directories(base / "SRC" / "TEN");
    for (int file = 0; file < 10; ++file)
        std::ofstream(base / "SRC" / "TEN" / ("T" + std::to_string(file) + ".DAT")) << std::string(4096, 't');
    ::sync();

    // Ten files of 4 KiB behind 150 MiB of another program's: against cp and
    // each file's fdatasync and the directory's fsync, in the same setting.
    std::vector<double> own, peer;
    for (int run = 0; run < std::min(runs, 2); ++run) {
        emptyDirectory(dev / "CP");
        othersAhead(dev, 150, true);
        peer.push_back(timeCommand({onPath("sh"), "-c", "cp \"$1\"/* \"$2\" && sync -d \"$2\"/* && sync \"$2\"", "sh",
                                    (base / "SRC" / "TEN").string(), (dev / "CP").string()}));
        forgetOthers(dev);
        emptyDirectory(dev / "DST");
        othersAhead(dev, 150, true);
        const DeviceRun copied = tallixOnDevice(base, {"SRC\\TEN\\*.*", dosSpelling(dev / "DST"), "/c"}, "*", 9, false);
        if (copied.status != 0) fail("TALLIX's copy of ten small files failed");
        own.push_back(copied.seconds);
        forgetOthers(dev);
    }
    const double ratio = median(own) / median(peer);
    printFigure("10 x 4 KiB behind 150 MiB of others", ratio, "cp+fdatasync", seconds(median(own)),
                "peer " + seconds(median(peer)), "<= 1.5 x", ratio <= 1.5);

    // A key in the final wait with 1 GB of another program's data dirty.
    emptyDirectory(dev / "DST");
    othersAhead(dev, 1000, false);
    const DeviceRun busy =
        tallixOnDevice(base, {"SRC\\TEN\\*.*", dosSpelling(dev / "DST"), "/c"}, "*", 9, false, 1.0, true);
    forgetOthers(dev);
    if (busy.stopped < 0) {
        // Its own files' syncs do not wait for the other program's data.
        printFigure("key in the wait, 1 GB of others", 0, "s", "ended in " + seconds(busy.seconds), "-",
                    "<= 1 s", true);
    } else {
        printFigure("key in the wait, 1 GB of others", busy.stopped, "s", seconds(busy.stopped), "-", "<= 1 s",
                    busy.stopped <= 1.0);
    }
    // And in the copy of the large file, two seconds in.
    emptyDirectory(dev / "DST");
    othersAhead(dev, 1000, false);
    const DeviceRun busyCopy =
        tallixOnDevice(base, {"SRC\\HUGE.BIN", dosSpelling(dev / "DST"), "/c"}, "x", 0, false, 2.0);
    forgetOthers(dev);
    emptyDirectory(dev / "DST");
    printFigure("key in the copy, 1 GB of others", std::max(busyCopy.stopped, 0.0), "s",
                seconds(std::max(busyCopy.stopped, 0.0)), "-", "<= 1 s",
                busyCopy.stopped >= 0 && busyCopy.stopped <= 1.0);

    // A card of 200 KB/s: a key during the copy, and during the final wait.
    if (!throttleDevice(200 * 1000)) {
        std::printf("%-34s skipped: the throttle cannot be changed here\n", "keys on a 200 KB/s device");
        return;
    }
    // What each run left queued for the card is written at the stick's speed
    // before the next, so that no other program waits minutes for it.
    const auto drained = [&] {
        throttleDevice(20 << 20);
        emptyDirectory(dev / "DST");
        runCommand({onPath("sync"), "-f", dev.string()});
    };
    emptyDirectory(dev / "DST");
    runCommand({onPath("sync"), "-f", dev.string()});
    throttleDevice(200 * 1000);
    const DeviceRun copying =
        tallixOnDevice(base, {"SRC\\HUGE.BIN", dosSpelling(dev / "DST"), "/c"}, "x", 0, false, 3.0);
    drained();
    throttleDevice(200 * 1000);
    const DeviceRun waiting =
        tallixOnDevice(base, {"SRC\\SMALL\\*.*", dosSpelling(dev / "DST"), "/c"}, "*", 104, false, 1.0, true);
    drained();
    printFigure("key in the copy, 200 KB/s device", std::max(copying.stopped, 0.0), "s",
                seconds(std::max(copying.stopped, 0.0)), "-", "<= 1 s", copying.stopped >= 0 && copying.stopped <= 1.0);
    printFigure("key in the wait, 200 KB/s device", std::max(waiting.stopped, 0.0), "s",
                seconds(std::max(waiting.stopped, 0.0)), "-", "<= 1 s", waiting.stopped >= 0 && waiting.stopped <= 1.0);
}

// ------------------------------------------------------- the scan's figures

// From TALLIX's start in `directory` to its drawn list of "*.*" there.
double startUpToList(const fs::path& directory, std::vector<std::string> before = {}) {
    return startUpToListOf(directory, {"*.*", "/d"}, std::move(before));
}

// SCAN/N1000 ... SCAN/N1000000 hold that many empty files. The list shows
// 105 of them, so the start-up should not grow with the rest.
void scanManyNames() {
    const fs::path base = work / "SCAN";
    const auto medianToList = [&](const fs::path& directory) {
        startUpToList(directory);  // the directory in the cache first
        std::vector<double> took;
        for (int run = 0; run < runs; ++run) took.push_back(startUpToList(directory));
        return median(took);
    };
    const double small = medianToList(base / "N1000");
    const double huge = medianToList(base / "N1000000");
    printFigure("start-up to list, 1000000 names", huge / small, "1000 names", seconds(huge),
                "1000 names " + seconds(small), "<= 1.5 x", huge / small <= 1.5);

    const std::vector<std::string> find = {onPath("find"), (base / "N100000").string(), "-maxdepth", "1",
                                           "-printf", "%s %T@ %f\n"};
    timeCommand(find);
    std::vector<double> peer;
    for (int run = 0; run < runs; ++run) peer.push_back(timeCommand(find));
    const double hundredThousand = medianToList(base / "N100000");
    const double ratio = hundredThousand / median(peer);
    printFigure("start-up to list, 100000 names", ratio, "find -printf", seconds(hundredThousand),
                "find " + seconds(median(peer)), "<= 0.1 x", ratio <= 0.1);

    // The scan's cost where it once read and stat'ed every name.
    const fs::path directory = base / "N300000";
    const double wall = medianToList(directory);
    printFigure("start-up to list, 300000 names", wall / small, "1000 names", seconds(wall),
                "1000 names " + seconds(small), "", false);
    const fs::path report = base / "time.txt";
    startUpToList(directory, {onPath("time"), "-f", "%M", "-o", report.string()});
    const double peak = peakMiB(report);
    startUpToList(base / "N1000", {onPath("time"), "-f", "%M", "-o", report.string()});
    const double smallPeak = peakMiB(report);
    printFigure("peak memory, 300000 names", peak / smallPeak, "1000 names", withUnit(peak, "%.1f MiB"),
                "1000 names " + withUnit(smallPeak, "%.1f MiB"), "", false);
}

// SIGTERM in the middle of a copy whose terminal stopped reading (its queue
// full, as behind a stalled connection): the seconds from the signal to the
// process's end. Each part of the copy is slowed by the tracer, so that the
// run is still going when the signal comes; a TALLIX that has not ended
// within the limit is read again (or killed) and counts as the limit.
void endOnAStalledTerminal() {
    const fs::path base = work / "STALL";
    fs::create_directories(base / "SRC");
    {
        std::ofstream big(base / "SRC/BIG.BIN", std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 80; ++i) big << block;
    }
    constexpr double limit = 5.0;
    std::vector<double> ends;
    int ended = 0;
    for (int run = 0; run < runs; ++run) {
        fs::remove_all(base / "DST");
        fs::create_directories(base / "DST");
        PtySession session(tallixLaunch(base, {"SRC\\*.*", "DST", "/c"},
                                        {onPath("strace"), "-f", "-o", "/dev/null", "-e",
                                         "inject=copy_file_range:delay_exit=100ms"}));
        throughTitle(session);
        session.send("*");
        settle(session);
        session.send(enter);
        await(session, [&] { return session.screenText().find("File 1 of 1") != std::string::npos; }, "the copy");
        settle(session);
        session.stopReading();
        // The run goes on meanwhile, and its screens find no room.
        std::this_thread::sleep_for(milliseconds(300));
        pid_t tallix = 0;
        {
            std::ifstream children("/proc/" + std::to_string(session.pid()) + "/task/" +
                                   std::to_string(session.pid()) + "/children");
            children >> tallix;
        }
        if (tallix <= 0) fail("the traced TALLIX was not found", &session);
        const auto start = Clock::now();
        ::kill(tallix, SIGTERM);
        while (!hasEnded(session) && secondsSince(start) < limit) std::this_thread::sleep_for(milliseconds(1));
        const double took = secondsSince(start);
        if (hasEnded(session)) ++ended;
        ends.push_back(std::min(took, limit));
        session.readAgain();
        if (!session.waitForExit(milliseconds(5000))) ::kill(tallix, SIGKILL);
    }
    const double end = median(ends);
    printFigure("SIGTERM, terminal not reading", end, "s", ended == runs ? seconds(end) : "> " + seconds(limit),
                std::to_string(ended) + " of " + std::to_string(runs) + " ended", "<= 1 s",
                ended == runs && end <= 1.0);
    fs::remove_all(base);
}

int positive(const char* variable, int fallback) {
    const char* text = std::getenv(variable);
    return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TALLIX WORK\n", argv[0]);
        return 2;
    }
    tallixBinary = fs::absolute(argv[1]).string();
    work = fs::absolute(argv[2]);
    runs = positive("BENCH_RUNS", 5);
    bigRuns = positive("BENCH_BIG_RUNS", 3);
    std::printf("medians of %d runs (%d for the large copy, %d for the title and the small copy), "
                "TERM=xterm-256color, 80x25\n",
                runs, bigRuns, 2 * runs);
    printHeading();
    const struct {
        const char* name;
        void (*measure)();
    } figures[] = {{"big", copyLargeFile},      {"reflink", copyOnReflinks}, {"rename", moveWithinAFileSystem},
                   {"durable", moveDurably},    {"sparse", copySparseFile},  {"list", listManyFiles},
                   {"bytes", bytesPerChange},   {"title", startUpToTitle},   {"small", copySmallFiles},
                   {"scan", scanManyNames},     {"verify", copyVerified},    {"device", onASlowDevice},
                   {"stall", endOnAStalledTerminal}};
    const std::string only = std::getenv("BENCH_ONLY") ? std::getenv("BENCH_ONLY") : "";
    for (const auto& figure : figures)
        if (only.empty() || ("," + only + ",").find(std::string(",") + figure.name + ",") != std::string::npos)
            figure.measure();
    return 0;
}
