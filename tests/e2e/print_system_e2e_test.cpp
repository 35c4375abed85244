// The print system as the user has it: a cupsd of the test's own, whose
// queues keep each job's sheets as a PDF, read back sheet by sheet.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include "e2e_support.h"

namespace tallix::e2e::fixtures {
namespace {

// What a shell command left: its exit status, or -1 if it could not be started or did not exit
// normally, and its output with standard error mixed in.
struct CommandResult {
    int status;
    std::string output;
};

// The redirection is appended to the text, so it covers only the last command of a list or
// pipeline; callers pass a single command. The pipe is read to its end before pclose, so a command
// with much output cannot block on a full pipe while it is waited for.
CommandResult runShell(const std::string& command) {
    CommandResult result{-1, {}};
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, got);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

struct Sheet {
    const char* name;
    int width;   // points
    int length;  // points
};

// A queue on the file: device, whose PPD offers `sheet`, its default, and
// `also` where it names one.
struct Queue {
    const char* name;
    int width;   // points
    int length;  // points
    std::optional<Sheet> also{};
};

// Half an inch free at top and bottom, a quarter inch at either side: the
// sheet holds 64 lines (A4) or 60 (Letter) at 6 lines to the inch, and 77
// columns (A4) at 10 to the inch.
std::string ppdFor(const Queue& queue) {
    const std::string size = queue.name;
    std::vector<Sheet> sheets{{queue.name, queue.width, queue.length}};
    if (queue.also) sheets.push_back(*queue.also);
    std::string sizes;
    std::string regions;
    std::string areas;
    std::string dimensions;
    for (const Sheet& sheet : sheets) {
        const std::string name = sheet.name;
        const std::string extent = std::to_string(sheet.width) + " " + std::to_string(sheet.length);
        const std::string area =
            "18 36 " + std::to_string(sheet.width - 18) + " " + std::to_string(sheet.length - 36);
        sizes += "*PageSize " + name + "/" + name + ": \"<</PageSize[" + extent + "]>>setpagedevice\"\n";
        regions += "*PageRegion " + name + "/" + name + ": \"<</PageSize[" + extent + "]>>setpagedevice\"\n";
        areas += "*ImageableArea " + name + "/" + name + ": \"" + area + "\"\n";
        dimensions += "*PaperDimension " + name + "/" + name + ": \"" + extent + "\"\n";
    }
    return "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
           "*LanguageEncoding: ISOLatin1\n*PCFileName: \"SHEETS.PPD\"\n*Manufacturer: \"Test\"\n"
           "*Product: \"(Sheets)\"\n*ModelName: \"Sheets " + size + "\"\n*ShortNickName: \"Sheets " + size +
           "\"\n*NickName: \"Sheets " + size + "\"\n*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n"
           "*ColorDevice: False\n*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: \"1\"\n"
           "*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n"
           // The text filter's PDF goes to the file as it is.
           "*cupsFilter2: \"application/pdf application/vnd.cups-pdf 0 -\"\n"
           "*OpenUI *PageSize/Media Size: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n"
           "*DefaultPageSize: " + size + "\n" + sizes + "*CloseUI: *PageSize\n"
           "*OpenUI *PageRegion: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n"
           "*DefaultPageRegion: " + size + "\n" + regions + "*CloseUI: *PageRegion\n"
           "*DefaultImageableArea: " + size + "\n" + areas + "*DefaultPaperDimension: " + size + "\n" + dimensions;
}

// A cupsd with its configuration, spool and socket in a directory of its
// own, queues on the file: device, and no default destination.
class PrintServer {
public:
    // `policy`: what cupsd.conf says of who may do what; by default anyone
    // anything.
    explicit PrintServer(const fs::path& root,
                         const std::string& policy = "DefaultAuthType None\n<Location />\n  Order allow,deny\n"
                                                     "  Allow all\n</Location>\n")
        : root_(root) {
        for (const char* directory : {"conf", "spool", "cache", "state", "log", "tmp", "out"}) {
            fs::create_directories(root_ / directory);
            fs::permissions(root_ / directory, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                   fs::perms::others_read | fs::perms::others_exec);
        }
        std::ofstream(root_ / "conf/cups-files.conf")
            << "ServerRoot " << (root_ / "conf").string() << "\nRequestRoot " << (root_ / "spool").string()
            << "\nCacheDir " << (root_ / "cache").string() << "\nStateDir " << (root_ / "state").string()
            << "\nTempDir " << (root_ / "tmp").string() << "\nAccessLog " << (root_ / "log/access_log").string()
            << "\nErrorLog " << (root_ / "log/error_log").string() << "\nPageLog "
            << (root_ / "log/page_log").string() << "\nFileDevice Yes\nSystemGroup root\n";
        std::ofstream(root_ / "conf/cupsd.conf")
            << "LogLevel info\nListen " << socket().string()
            << "\nBrowsing Off\nWebInterface No\n" << policy;
    }
    ~PrintServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    PrintServer(const PrintServer&) = delete;
    PrintServer& operator=(const PrintServer&) = delete;

    fs::path socket() const { return root_ / "cups.sock"; }
    fs::path log(const char* which) const { return root_ / "log" / which; }
    std::string client() const { return "CUPS_SERVER='" + socket().string() + "' "; }
    fs::path output(const Queue& queue) const { return root_ / "out" / (std::string(queue.name) + ".pdf"); }

    // Empty when the server answers; else why it does not.
    std::string start() {
        // The -f option keeps cupsd in the foreground, so the pid from fork is the server itself
        // and can be signalled and waited for. If the exec fails, _exit ends the child without
        // running the test program's exit handlers or flushing its copied buffers.
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string conf = (root_ / "conf/cupsd.conf").string();
            const std::string files = (root_ / "conf/cups-files.conf").string();
            ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr);
            ::_exit(127);
        }
        // Up to 200 tries with 50 ms between them: at least ten seconds before giving up, plus the
        // time lpstat itself takes.
        for (int tries = 0; tries < 200; ++tries) {
            if (runShell(client() + "lpstat -r").output.find("scheduler is running") != std::string::npos) return {};
            int status = 0;
            // With WNOHANG the call returns 0 while the server runs and its pid once it has ended,
            // for instance with 127 after a failed exec.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // The process has been reaped, so the destructor must not signal a pid that the
                // system may have given to another process.
                pid_ = -1;
                const fs::path log = root_ / "log/error_log";
                return "cupsd ended at once: " + runShell("tail -5 '" + log.string() + "'").output;
            }
            std::this_thread::sleep_for(milliseconds(50));
        }
        return "cupsd did not answer on its socket";
    }

    // Returns an empty string on success, otherwise what lpadmin printed.
    std::string addQueue(const Queue& queue) const {
        const fs::path ppd = root_ / (std::string(queue.name) + ".ppd");
        std::ofstream(ppd) << ppdFor(queue);
        // The place of -E counts: after -p it enables the queue and makes it accept jobs, while
        // before it the option would ask for encryption.
        const CommandResult added = runShell(client() + "lpadmin -p " + queue.name + " -E -v 'file:" +
                                             output(queue).string() + "' -P '" + ppd.string() + "'");
        return added.status == 0 ? std::string() : added.output;
    }

    // From now on the server's printers want a user and password, and the
    // socket's peer is not taken for one; true once the server says so.
    bool askForPasswords() const {
        std::ofstream(root_ / "conf/cups-files.conf", std::ios::app) << "PeerCred off\n";
        std::ofstream(root_ / "conf/cupsd.conf", std::ios::app)
            << "<Location /printers>\n  AuthType Basic\n  Require valid-user\n  Order allow,deny\n  Allow all\n"
               "</Location>\n";
        const std::string reloads = "grep -c 'Full reload complete' '" + log("error_log").string() + "'";
        const std::string before = runShell(reloads).output;
        ::kill(pid_, SIGHUP);
        for (int tries = 0; tries < 200; ++tries) {
            if (runShell(reloads).output != before &&
                runShell(client() + "lpstat -r").output.find("scheduler is running") != std::string::npos)
                return true;
            std::this_thread::sleep_for(milliseconds(50));
        }
        return false;
    }

    // Waits until `queue` has no job left and its output is a whole PDF.
    bool waitForIdle(const Queue& queue) const {
        // Both conditions are needed: an empty job list alone would also pass before any output
        // exists, and pdfinfo fails on a missing or half-written file. As runShell() merges
        // standard error, a complaint from lpstat counts as not idle. The tries add up to at least
        // 20 seconds.
        for (int tries = 0; tries < 400; ++tries) {
            if (runShell(client() + "lpstat -o " + queue.name).output.empty() &&
                runShell("pdfinfo '" + output(queue).string() + "'").status == 0)
                return true;
            std::this_thread::sleep_for(milliseconds(50));
        }
        return false;
    }

private:
    fs::path root_;
    // Above zero only while there is a child to stop.
    pid_t pid_ = -1;
};

// The PDF's text, sheet by sheet, each the list of its lines that are not
// blank. The filter's embedded font may number the ASCII glyphs 29 below
// their codes; that is undone.
std::vector<std::vector<std::string>> sheetLines(const fs::path& pdf) {
    std::string text = runShell("pdftotext -layout '" + pdf.string() + "' -").output;
    // Every line the test prints contains "line", so its absence shows that the text came out as
    // glyph numbers. The letter l, code 108, then arrives as 79 and adding 29 restores it.
    // Newlines and form feeds come from pdftotext itself and stay as they are.
    if (text.find("line") == std::string::npos) {
        for (char& c : text)
            if (c != '\n' && c != '\f') c = static_cast<char>(c + 29);
    }
    std::vector<std::vector<std::string>> sheets;
    std::istringstream pages(text);
    for (std::string page; std::getline(pages, page, '\f');) {
        std::vector<std::string> lines;
        std::istringstream in(page);
        for (std::string line; std::getline(in, line);) {
            while (!line.empty() && line.back() == ' ') line.pop_back();
            // Dropping blank lines means the gap between the heading and the text does not show
            // here; sheetTops() measures it instead.
            if (!line.empty()) lines.push_back(line);
        }
        // A blank sheet between others is kept as an empty list, so a stray page feed in the
        // middle changes the count.
        sheets.push_back(lines);
    }
    // pdftotext ends every sheet with a form feed, the last one too.
    if (!sheets.empty() && sheets.back().empty()) sheets.pop_back();
    return sheets;
}

// Where the heading and the line under it begin on each sheet, in points
// from the sheet's top.
struct SheetTops {
    double heading = 0;
    // Stays 0 if the sheet has nothing below its heading.
    double firstLine = 0;
};

// Works on the -bbox output, which gives one page or word element per line, with yMin measured
// down from the top of the sheet. The first word of a sheet sets the heading, and the first word
// clearly below it sets the first line.
std::vector<SheetTops> sheetTops(const fs::path& pdf) {
    std::vector<SheetTops> sheets;
    std::istringstream in(runShell("pdftotext -bbox '" + pdf.string() + "' -").output);
    int seen = 0;  // distinct lines seen on this sheet
    for (std::string line; std::getline(in, line);) {
        if (line.find("<page ") != std::string::npos) {
            sheets.emplace_back();
            seen = 0;
        }
        const auto at = line.find("yMin=\"");
        // Skips whatever comes before the first page, the rest of a sheet whose two tops are
        // known, and lines that are not words.
        if (sheets.empty() || seen == 2 || line.find("<word ") == std::string::npos || at == std::string::npos)
            continue;
        // Six characters lead up to the number, yMin=" with its quote; stod stops at the closing
        // quote.
        const double top = std::stod(line.substr(at + 6));
        if (seen == 0) {
            sheets.back().heading = top;
            seen = 1;
        } else if (top > sheets.back().heading + 1) {
            // More than a point lower means a new line. Other words of the heading, such as the
            // date, share its top and are passed over.
            sheets.back().firstLine = top;
            seen = 2;
        }
    }
    return sheets;
}

// The title from the document's properties, or an empty string if there is none.
std::string pdfTitle(const fs::path& pdf) {
    const std::string info = runShell("pdfinfo '" + pdf.string() + "'").output;
    const auto at = info.find("Title:");
    if (at == std::string::npos) return {};
    const auto end = info.find('\n', at);
    // Takes the rest of the line after the six characters of "Title:". Without a newline the count
    // becomes huge and substr stops at the end of the text.
    std::string title = info.substr(at + 6, end - at - 6);
    // pdfinfo pads its values into a column. If only spaces follow, the search finds nothing and
    // everything is erased.
    title.erase(0, title.find_first_not_of(' '));
    return title;
}

// The local date in the form the page heading carries, such as 01/31/99.
std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char date[16];
    std::strftime(date, sizeof date, "%m/%d/%y", &local);
    return date;
}

// Why a cupsd of the test's own cannot print here; empty when it can.
std::string printSystemMissing() {
    if (::geteuid() != 0) return "cupsd runs its queues as root only";
    for (const char* tool : {"/usr/sbin/cupsd", "/usr/bin/lp", "/usr/sbin/lpadmin", "/usr/bin/pdfinfo",
                             "/usr/bin/pdftotext", "/usr/lib/cups/filter/texttopdf"})
        if (::access(tool, X_OK) != 0) return std::string(tool) + " is not installed";
    return {};
}

// The directory a cupsd of the test's own keeps everything in.
fs::path serverRootIn(const Sandbox& box) {
    const fs::path serverRoot = box / "cups";
    fs::create_directories(serverRoot);
    fs::permissions(serverRoot, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    return serverRoot;
}

TEST(PrintSystemE2e, EachPageLandsOnASheetOfItsOwnTitledWithItsFile) {
    if (const std::string why = printSystemMissing(); !why.empty()) GTEST_SKIP() << why;
    Sandbox box;
    PrintServer server(serverRootIn(box));
    if (const std::string why = server.start(); !why.empty()) GTEST_SKIP() << "cupsd cannot start here: " << why;

    const Queue queues[] = {{"A4", 595, 842}, {"Letter", 612, 792}};
    for (const Queue& queue : queues) ASSERT_EQ(server.addQueue(queue), "") << queue.name;

    const struct {
        const char* name;
        int lines;
        int sheets;
    } files[] = {{"THREE.TXT", 3 * 58, 3}, {"TEN.TXT", 10, 1}};
    for (const auto& file : files) {
        std::string text;
        for (int line = 1; line <= file.lines; ++line)
            text += std::string(file.name) + " line " + std::to_string(line) + "\r\n";
        box.write(std::string("SRC/") + file.name, text);
    }

    const std::string date = today();
    for (const Queue& queue : queues) {
        for (const auto& file : files) {
            SCOPED_TRACE(std::string(queue.name) + " " + file.name);
            fs::remove(server.output(queue));
            // Letter through PRINTER, A4 through LPDEST: the server has no default.
            const std::string variable = queue.name == std::string("A4") ? "LPDEST" : "PRINTER";
            PtySession session({.arguments = {std::string("SRC\\") + file.name, "/p"},
                                .workingDirectory = box.path().string(),
                                .environment = {{"TALLIX_PRINTER", std::nullopt},
                                                {"CUPS_SERVER", server.socket().string()},
                                                {variable, std::string(queue.name)}}});
            startPrinting(session);
            ASSERT_EQ(session.waitForExit(), 0) << session.screenText() << session.errors();
            ASSERT_TRUE(server.waitForIdle(queue));

            EXPECT_EQ(pdfTitle(server.output(queue)), file.name);
            const auto sheets = sheetLines(server.output(queue));
            ASSERT_EQ(sheets.size(), static_cast<std::size_t>(file.sheets));
            // Every heading in the same place: no page has slid up or down.
            // Three lines lie between the heading and the file's first line;
            // the sheet's printable height (all but an inch) holds 67 of them
            // and a part: a page and the line its form feed takes.
            const auto tops = sheetTops(server.output(queue));
            ASSERT_EQ(tops.size(), sheets.size());
            for (const SheetTops& top : tops) EXPECT_NEAR(top.heading, tops.front().heading, 0.5);
            const double linesHeld = (queue.length - 72) / ((tops.front().firstLine - tops.front().heading) / 3);
            EXPECT_GE(linesHeld, 67.0);
            EXPECT_LT(linesHeld, 68.5);
            const std::string heading = std::string("SRC\\") + file.name;
            for (int sheet = 0; sheet < file.sheets; ++sheet) {
                SCOPED_TRACE("sheet " + std::to_string(sheet + 1));
                std::vector<std::string> expected{heading + std::string(70 - heading.size(), ' ') + date};
                for (int line = sheet * 58 + 1; line <= std::min(file.lines, sheet * 58 + 58); ++line)
                    expected.push_back(std::string(file.name) + " line " + std::to_string(line));
                EXPECT_EQ(sheets[static_cast<std::size_t>(sheet)], expected);
            }
        }
    }
}

// A queue that offers a second size prints on its default one, as the
// server does: a page of full 80-column lines fits one sheet unwrapped.
TEST(PrintSystemE2e, APageFitsTheQueuesDefaultSheetWhateverElseItOffers) {
    if (const std::string why = printSystemMissing(); !why.empty()) GTEST_SKIP() << why;
    Sandbox box;
    PrintServer server(serverRootIn(box));
    if (const std::string why = server.start(); !why.empty()) GTEST_SKIP() << "cupsd cannot start here: " << why;
    const Queue queues[] = {{"A4", 595, 842, Sheet{"Letter", 612, 792}}, {"Letter", 612, 792, Sheet{"A4", 595, 842}}};
    for (const Queue& queue : queues) ASSERT_EQ(server.addQueue(queue), "") << queue.name;

    std::string text;
    std::vector<std::string> lines;
    for (int line = 1; line <= 58; ++line) {
        std::string full = "line " + std::to_string(line) + " ";
        while (full.size() < 80) full += static_cast<char>('a' + full.size() % 26);
        lines.push_back(full);
        text += full + "\r\n";
    }
    box.write("SRC/FULL.TXT", text);

    for (const Queue& queue : queues) {
        SCOPED_TRACE(queue.name);
        PtySession session({.arguments = {"SRC\\FULL.TXT", "/p"}, .workingDirectory = box.path().string(),
                            .environment = {{"TALLIX_PRINTER", std::nullopt},
                                            {"CUPS_SERVER", server.socket().string()},
                                            {"PRINTER", std::string(queue.name)}}});
        startPrinting(session);
        ASSERT_EQ(session.waitForExit(), 0) << session.screenText() << session.errors();
        ASSERT_TRUE(server.waitForIdle(queue));
        const std::string size = std::to_string(queue.width) + " x " + std::to_string(queue.length) + " pts";
        EXPECT_NE(runShell("pdfinfo '" + server.output(queue).string() + "'").output.find(size), std::string::npos);
        const auto sheets = sheetLines(server.output(queue));
        ASSERT_EQ(sheets.size(), 1u);
        ASSERT_FALSE(sheets[0].empty());
        const std::vector<std::string> printed(sheets[0].begin() + 1, sheets[0].end());
        EXPECT_EQ(printed, lines);
    }
}

// A server socket that takes connections and never reads them.
class SilentServer {
public:
    explicit SilentServer(const fs::path& path) : path_(path.string()) {
        listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (listening_ < 0 || path_.size() >= sizeof address.sun_path) return;
        path_.copy(address.sun_path, path_.size());
        if (::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listening_, 8) == 0)
            ready_ = true;
    }
    ~SilentServer() {
        if (listening_ >= 0) ::close(listening_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    bool ready() const { return ready_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int listening_ = -1;
    bool ready_ = false;
};

// What a print system that never answers leaves on standard error, from the
// binary with the short time limit.
const std::string noAnswer =
    "tallix: printer lp: the print system did not answer in " + std::to_string(TALLIX_SHORT_PRINT_WAIT) + " s\n";

// TALLIX printing to the default destination of a print server that never
// answers: through lpstat's default destination (`printer` none) or
// PRINTER's, whose paper is asked. A key stops the run within a second;
// without one the print system's time runs out (the short one of the binary
// built for these waits).
void printToSilentServer(const std::optional<std::string>& printer, bool key) {
    Sandbox box;
    box.write("SRC/A.TXT", "one line\r\n");
    const SilentServer silent(box / "silent.sock");
    ASSERT_TRUE(silent.ready());
    PtySession session({.program = key ? std::string() : std::string(TALLIX_SHORT_WAITS_BINARY),
                        .arguments = {"SRC\\A.TXT", "/p"}, .workingDirectory = box.path().string(),
                        .environment = {{"TALLIX_PRINTER", std::nullopt}, {"CUPS_SERVER", silent.path()},
                                        {"LPDEST", std::nullopt}, {"PRINTER", printer}}});
    startPrinting(session);
    EXPECT_FALSE(session.waitForExit(milliseconds(500)));
    if (key) {
        // What asks the server (lpstat, or the process that asks for the
        // paper) has no terminal, leads a session of its own and holds none
        // of TALLIX's descriptors: the terminal, the directory or the file.
        std::ifstream childList("/proc/" + std::to_string(session.pid()) + "/task/" +
                                std::to_string(session.pid()) + "/children");
        pid_t asking = 0;
        ASSERT_TRUE(childList >> asking) << "nothing asks the print server";
        std::ifstream statFile("/proc/" + std::to_string(asking) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string state;
        long parent = 0, group = 0, sessionId = 0, terminal = 0;
        fields >> state >> parent >> group >> sessionId >> terminal;
        EXPECT_EQ(sessionId, asking);
        EXPECT_EQ(terminal, 0);
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(asking) + "/fd")) {
            std::error_code unreadable;
            const std::string target = fs::read_symlink(entry.path(), unreadable).string();
            const int fd = std::stoi(entry.path().filename().string());
            EXPECT_TRUE(fd != 0 || target == "/dev/null") << target;
            EXPECT_TRUE(target == "/dev/null" || target.starts_with("pipe:") || target.starts_with("socket:"))
                << fd << " -> " << target;
        }
        session.send("x");
        EXPECT_EQ(session.waitForExit(milliseconds(1000)), 1) << session.screenText();
        EXPECT_EQ(session.output(), std::string(28, ' ') + "Thanks for using TALLIX!\n");
        EXPECT_EQ(session.errors(), "tallix: stopped by a key after 0 of 1 file\n");
    } else {
        EXPECT_EQ(session.waitForExit(std::chrono::seconds(30)), 1) << session.screenText();
        EXPECT_NE(session.output().find("Printer Error!"), std::string::npos) << session.output();
        EXPECT_EQ(session.errors(), noAnswer);
    }
}

bool printSystemClients() { return ::access("/usr/bin/lp", X_OK) == 0 && ::access("/usr/bin/lpstat", X_OK) == 0; }

TEST(PrintSystemE2e, APrintServerThatNeverAnswersIsStoppedByAKey) {
    if (!printSystemClients()) GTEST_SKIP() << "lp and lpstat are not installed";
    for (const auto& printer : {std::optional<std::string>(), std::optional<std::string>("office")}) {
        SCOPED_TRACE(printer ? "the paper asked" : "lpstat asked");
        printToSilentServer(printer, true);
    }
}

// Separate, so that their waits run side by side.
TEST(PrintSystemE2e, ALpstatThatGetsNoAnswerIsAPrinterErrorInTime) {
    if (!printSystemClients()) GTEST_SKIP() << "lp and lpstat are not installed";
    printToSilentServer(std::nullopt, false);
}

TEST(PrintSystemE2e, APaperQuestionThatGetsNoAnswerIsAPrinterErrorInTime) {
    if (!printSystemClients()) GTEST_SKIP() << "lp and lpstat are not installed";
    printToSilentServer("office", false);
}

// An lp that takes the pages and then never ends, or never takes them: the
// print system's time runs out, and lp goes with whatever it started.
TEST(PrintSystemE2e, AnLpThatNeverEndsIsAPrinterErrorInTime) {
    Sandbox box;
    box.write("SRC/A.TXT", "one line\r\n");
    const std::string pid = (box / "pid").string();
    box.write("bin/lp", "#!/bin/sh\ncat >/dev/null\nsleep 60 &\necho $! > '" + pid + "'\nwait\n");
    ::chmod((box / "bin/lp").c_str(), 0755);
    PtySession session({.program = TALLIX_SHORT_WAITS_BINARY,
                        .arguments = {"SRC\\A.TXT", "/p"}, .workingDirectory = box.path().string(),
                        .environment = {{"TALLIX_PRINTER", std::nullopt},
                                        {"PATH", (box / "bin").string() + ":/usr/bin:/bin"},
                                        // No server: the paper is not known, and lp is asked at once.
                                        {"CUPS_SERVER", (box / "none.sock").string()},
                                        {"PRINTER", std::string("office")}}});
    startPrinting(session);
    EXPECT_FALSE(session.waitForExit(std::chrono::seconds(TALLIX_SHORT_PRINT_WAIT - 1)));
    EXPECT_EQ(session.waitForExit(std::chrono::seconds(10)), 1) << session.screenText();
    EXPECT_NE(session.output().find("Printer Error!"), std::string::npos) << session.output();
    EXPECT_EQ(session.errors(), noAnswer);
    pid_t started = 0;
    std::ifstream(pid) >> started;
    ASSERT_GT(started, 0);
    EXPECT_TRUE(session.waitUntil([&] { return ::kill(started, 0) != 0; })) << "lp's sleep still runs";
}

// A server that wants a password for its printers: none is asked for on
// the terminal, so the keys typed go to TALLIX and never to the server.
TEST(PrintSystemE2e, APrintServerThatAsksForAPasswordGetsNoKeys) {
    if (const std::string why = printSystemMissing(); !why.empty()) GTEST_SKIP() << why;
    Sandbox box;
    const fs::path root = serverRootIn(box);
    PrintServer server(root);
    if (const std::string why = server.start(); !why.empty()) GTEST_SKIP() << "cupsd cannot start here: " << why;
    const Queue queue{"A4", 595, 842};
    ASSERT_EQ(server.addQueue(queue), "");
    ASSERT_TRUE(server.askForPasswords());
    box.write("SRC/A.TXT", "one line\r\n");

    for (const bool stopKey : {false, true}) {
        SCOPED_TRACE(stopKey ? "a key at once" : "keys typed as a password would be");
        PtySession session({.arguments = {"SRC\\A.TXT", "/p"}, .workingDirectory = box.path().string(),
                            .environment = {{"TALLIX_PRINTER", std::nullopt},
                                            {"CUPS_SERVER", server.socket().string()},
                                            {"PRINTER", std::string("A4")}}});
        startPrinting(session);
        // Typed at once, the key is TALLIX's first; typed a second later, it
        // is what a password prompt would read.
        if (!stopKey) session.waitForExit(milliseconds(1000));
        session.send(stopKey ? "x" : "hunter2\r");
        ASSERT_EQ(session.waitForExit(std::chrono::seconds(5)), 1) << session.screenText();
        const std::string errors = session.errors();
        EXPECT_TRUE(errors == "tallix: printer: lp: Unauthorized\n" ||
                    errors == "tallix: stopped by a key after 0 of 1 file\n")
            << errors;
        EXPECT_EQ(runShell("grep -c pam_authenticate '" + server.log("error_log").string() + "'").output, "0\n");
    }
}

}  // namespace
}  // namespace tallix::e2e::fixtures
