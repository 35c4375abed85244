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
// reflink, rename, durable, sparse, list, bytes, title, small, scan, verify)
// picks figures;
// BENCH_WRAPPER (such as "strace -c -o FILE") goes before every TALLIX run,
// for profiling.
#include <fcntl.h>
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
    std::vector<double> ownWall, ownCpu, cpWall, cpCpu, ddWall;
    for (int run = 0; run < bigRuns; ++run) {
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
    const double wall = median(ownWall) / median(cpWall);
    printFigure("copy " + size + ": wall time", wall, "cp", seconds(median(ownWall)), "cp " + seconds(median(cpWall)),
                "<= 1.05 x", wall <= 1.05);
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
                "mv+sync " + seconds(median(peer)), "<= 1.2 x", ratio <= 1.2);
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
    const auto listOnce = [&] {
        const auto start = Clock::now();
        PtySession session(tallixLaunch(base, {"SRC\\" + pattern, "DST", "/c"}));
        throughTitle(session);
        const double took = secondsSince(start);
        endAtTheList(session);
        return took;
    };
    timeCommand(find);
    listOnce();
    std::vector<double> own, peer;
    for (int run = 0; run < runs; ++run) {
        peer.push_back(timeCommand(find));
        own.push_back(listOnce());
    }
    const double ratio = median(own) / median(peer);
    printFigure("full scan of " + std::to_string(count) + " names", ratio, "find -name",
                seconds(median(own)), "find " + seconds(median(peer)), "", false);
}

void listManyFiles() {
    const fs::path base = work / "LIST";
    const std::vector<std::string> find = {onPath("find"), (base / "SRC").string(), "-maxdepth", "1",
                                           "-printf", "%s %T@ %f\n"};
    const std::vector<std::string> arguments = {"SRC\\*.*", "DST", "/c"};
    const auto listOnce = [&] {
        const auto start = Clock::now();
        PtySession session(tallixLaunch(base, arguments));
        throughTitle(session);
        const double took = secondsSince(start);
        endAtTheList(session);
        return took;
    };
    // One of each first, so that both find the directory in the cache.
    timeCommand(find);
    listOnce();
    std::vector<double> own, peer;
    for (int run = 0; run < runs; ++run) {
        peer.push_back(timeCommand(find));
        own.push_back(listOnce());
    }
    const std::string count = std::to_string(std::distance(fs::directory_iterator(base / "SRC"), {}));
    const double ratio = median(own) / median(peer);
    printFigure("start-up to list of " + count + " files", ratio, "find", seconds(median(own)),
                "find " + seconds(median(peer)), "<= 1.0 x", ratio <= 1.0);
    listAfterAFullScan(base, std::stoul(count));

    const fs::path report = base / "memory.txt";
    {
        PtySession session(tallixLaunch(base, arguments, {onPath("time"), "-f", "%M", "-o", report.string()}));
        throughTitle(session);
        endAtTheList(session);
    }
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
    std::vector<double> own, peer;
    for (int run = 0; run < 2 * runs; ++run) {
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
    const double ratio = median(own) / median(peer);
    printFigure("copy 105 files of 4 KiB", ratio, "cp", seconds(median(own)), "cp " + seconds(median(peer)), "<= 1.5 x",
                ratio <= 1.5);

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

// ------------------------------------------------------- the scan's figures

// From TALLIX's start in `directory` to its drawn list of "*.*" there.
double startUpToList(const fs::path& directory, std::vector<std::string> before = {}) {
    const auto start = Clock::now();
    PtySession session(tallixLaunch(directory, {"*.*", "/d"}, std::move(before)));
    throughTitle(session);
    const double took = secondsSince(start);
    endAtTheList(session);
    return took;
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
                   {"scan", scanManyNames},     {"verify", copyVerified}};
    const std::string only = std::getenv("BENCH_ONLY") ? std::getenv("BENCH_ONLY") : "";
    for (const auto& figure : figures)
        if (only.empty() || ("," + only + ",").find(std::string(",") + figure.name + ",") != std::string::npos)
            figure.measure();
    return 0;
}
