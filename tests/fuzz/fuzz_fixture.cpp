/*
 * Turns one fuzzer input into a run of the program and judges what the run left on disk.
 * prepareInput reads the first byte as command-line words and console mode and the rest as keys;
 * runAndCheck then rebuilds the sandbox, runs the program and compares the tree with the same
 * fixture table it was built from, aborting on a difference it cannot explain. The sandbox path,
 * the current directory and the environment belong to the process, so runs must follow one
 * another, and releaseSandbox hands that state back.
 */
#include "tests/fuzz/fuzz_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "host_services.h"
#include "key_decoder.h"
#include "keystrokes.h"
#include "shell/shell.h"

namespace tallix::fuzz {
namespace fs = std::filesystem;

namespace {

// Empty before the first resetSandbox and again after releaseSandbox; being empty is what makes
// resetSandbox create and map a new directory.
fs::path sandbox;

// The fixture's files by path below the sandbox, with their bytes.
struct FixtureFile {
    const char* path;
    std::string content;
};

const std::vector<FixtureFile>& fixtureFiles() {
    static const std::vector<FixtureFile> files = {
        {"WORK/A.TXT", "alpha\r\nline two\n"},
        {"WORK/b.doc", std::string(20000, 'b')},  // two blocks of a copy
        {"WORK/README", ""},
        {"WORK/long name with spaces.text", "x"},
        {"WORK/SUB/C.TXT", "sub"},
        {"WORK/RO.TXT", "read only"},
    };
    return files;
}

// checkSandbox accepts no other directory, and write makes none, so a new directory in a fixture
// path has to be added here too.
const char* const fixtureDirectories[] = {"WORK", "WORK/SUB", "OUT"};

// Keys without a printable character, by the control byte that stands for
// each in a key fuzzer input.
constexpr std::uint16_t specialKeys[32] = {
    0x0000,        // 00 a keystroke word of 0
    keystroke::f1,      // 01
    keystroke::f2,      // 02
    keystroke::f3,      // 03
    keystroke::f4,      // 04
    keystroke::f10,     // 05
    keystroke::shiftF1, // 06
    keystroke::ctrlF1,  // 07
    keystroke::backspace,  // 08
    keystroke::tab,     // 09
    keystroke::altF1,   // 0A
    keystroke::up,      // 0B
    keystroke::down,    // 0C
    keystroke::enter,   // 0D
    keystroke::left,    // 0E
    keystroke::right,   // 0F
    keystroke::home,    // 10
    keystroke::end,     // 11
    keystroke::pageUp,  // 12
    keystroke::pageDown,  // 13
    keystroke::insert,  // 14
    keystroke::del,     // 15
    keystroke::f5,      // 16
    keystroke::f9,      // 17
    keystroke::f11,     // 18
    0x1E00,        // 19 Alt-A
    0x2E03,        // 1A Ctrl-C
    keystroke::escape,  // 1B
    0x2D00,        // 1C Alt-X
    0x1C0A,        // 1D Ctrl-Enter
    0xE00D,        // 1E keypad Enter
    0x0F00,        // 1F Shift-Tab
};

// The table covers exactly 00h to 1Fh; callers mask the byte to seven bits, so 8Dh arrives as 0Dh
// and gives Enter.
std::uint16_t keyOfByte(std::uint8_t byte) {
    return byte < 0x20 ? specialKeys[byte] : keystrokeForByte(byte);
}

// The temporary stream is closed at the end of the statement, so the bytes are on file before
// resetSandbox takes away write permission.
void write(const fs::path& file, const std::string& content) { std::ofstream(file, std::ios::binary) << content; }

// An empty file makes the insertion set the stream's fail bit, yet str() still returns the empty
// string wanted here.
std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

// What a run may leave: every fixture file as it was or gone (moved or
// deleted), every new file a copy or a stopped copy (a prefix) of a fixture
// file, the printer's output, and no new directory.
void checkSandbox() {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(sandbox, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string path = fs::relative(it->path(), sandbox).generic_string();
        if (it->is_directory()) {
            bool known = false;
            for (const char* directory : fixtureDirectories) known = known || path == directory;
            if (!known) fail("a directory appeared: " + path);
            continue;
        }
        if (path == "printer.out") continue;
        if (!it->is_regular_file()) fail("something that is no file appeared: " + path);
        const std::string content = readWhole(it->path());
        bool explained = false;
        for (const FixtureFile& file : fixtureFiles()) {
            if (path == file.path) {
                // A fixture path must hold its whole content: WORK/A.TXT cut down to "alpha"
                // aborts, while OUT/A.TXT with the same bytes passes as a stopped copy.
                if (content != file.content) fail("a fixture file changed: " + path);
                explained = true;
                break;
            }
            // The search goes on after a prefix matches, because a later entry may be this very
            // path and demand equality. An empty file is a prefix of anything, so a copy stopped
            // before its first byte is explained.
            explained = explained || std::string_view(file.content).starts_with(content);
        }
        if (!explained) fail("a file that is no copy appeared: " + path);
    }
}

}  // namespace

void resetSandbox() {
    if (sandbox.empty()) {
        std::string pattern = (fs::temp_directory_path() / "tallix-fuzz-XXXXXX").string();
        // mkdtemp replaces the X's in the string itself, so afterwards the pattern holds the real
        // directory name.
        if (!mkdtemp(pattern.data())) std::abort();
        sandbox = pattern;
        setDriveCRoot(sandbox.string());
        // Drive mappings inherited from the environment would lead a run out of the sandbox.
        for (char letter = 'A'; letter <= 'Z'; ++letter) unsetenv((std::string("TALLIX_DRIVE_") + letter).c_str());
        setenv("TALLIX_PRINTER", (sandbox / "printer.out").c_str(), 1);
    }
    std::error_code ignored;
    // The last run left the process inside WORK, which is about to be removed.
    fs::current_path(sandbox);
    fs::remove_all(sandbox / "WORK", ignored);
    fs::remove_all(sandbox / "OUT", ignored);
    fs::remove(sandbox / "printer.out", ignored);
    for (const char* directory : fixtureDirectories) fs::create_directories(sandbox / directory);
    for (const FixtureFile& file : fixtureFiles()) write(sandbox / file.path, file.content);
    // Comes after the content is written, since opening the file for writing needs the permission
    // removed here. The next reset deletes WORK first and so does not write over the read-only
    // file.
    fs::permissions(sandbox / "WORK" / "RO.TXT",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::current_path(sandbox / "WORK");
}

const fs::path& sandboxPath() { return sandbox; }

void releaseSandbox() {
    if (sandbox.empty()) return;
    std::error_code ignored;
    // Leaves the directory before removing it; clearing the path afterwards lets a second call
    // return at once and a later reset start anew.
    fs::current_path(sandbox.parent_path(), ignored);
    fs::remove_all(sandbox, ignored);
    sandbox.clear();
    setDriveCRoot("/");
    unsetenv("TALLIX_PRINTER");
}

// Reads the selector as mixed digits: source = s % 5, target = s / 5 % 4, action = s / 20 % 7. For
// 27 these are 2, 1 and 1, giving SUB\*.TXT, C:\OUT and /C. The 140 combinations exceed the 128
// selectors, so the last action gets only 120 to 127.
std::vector<std::string> wordsFor(std::uint8_t selector) {
    static const char* const actions[] = {nullptr, "/C", "/M", "/P", "/D", "/E", "/x"};
    static const char* const sources[] = {nullptr, "*.*", "SUB\\*.TXT", "c:\\work\\*.t*", "nothing.*"};
    static const char* const targets[] = {nullptr, "C:\\OUT", "sub/", "."};
    std::vector<std::string> words;
    if (const char* source = sources[selector % 5]) words.push_back(source);
    // A target without a source is dropped, as it would become the first word; selector 5
    // therefore gives no words at all.
    if (const char* target = targets[(selector / 5) % 4]; target && !words.empty()) words.push_back(target);
    if (const char* action = actions[(selector / 20) % 7]) words.push_back(action);
    return words;
}

PreparedInput prepareInput(InputKind kind, const std::uint8_t* data, std::size_t size) {
    PreparedInput input;
    // No bytes means no console, which fuzzOne tests for before running anything.
    if (size == 0) return input;
    input.words = wordsFor(data[0] & 0x7F);
    input.console = std::make_unique<SimConsole>(data[0] & 0x80 ? 0x0030 : 0x0020);
    SimConsole& console = *input.console;
    if (kind == InputKind::keys) {
        // Stays in force for later typed-ahead keys until another 7Fh pair: 7F 0A 8D sets 10 % 8 =
        // 2 and then types Enter ahead after two polls.
        int polls = 0;
        for (std::size_t i = 1; i < size && i < 400; ++i) {
            if (data[i] == 0x7F) {
                // Takes the count byte as well, so it is not read as a key; a 7Fh at the very end
                // changes nothing.
                if (++i < size) polls = data[i] % 8;
                continue;
            }
            const std::uint16_t word = keyOfByte(data[i] & 0x7F);
            if (data[i] & 0x80) {
                console.keyAhead(word, polls);
            } else {
                console.key(word);
            }
        }
        return input;
    }
    KeyDecoder decoder;
    const auto take = [&] {
        while (decoder.keyAvailable()) console.key(decoder.takeKey());
    };
    std::size_t start = 1;
    // Runs one step past the last byte so that the final piece is fed too; testing i == size first
    // keeps data[size] from being read. For selector, 1B, FE, 5B the pieces are 1B and 5B, with a
    // flush after each.
    for (std::size_t i = 1; i <= size && i <= 2000; ++i) {
        if (i == size || i == 2000 || data[i] == 0xFE) {
            decoder.feed(std::string_view(reinterpret_cast<const char*>(data + start), i - start));
            // Keys complete without the delay are taken first, then whatever flushPending settles,
            // so they reach the script in typing order.
            take();
            decoder.flushPending();
            take();
            start = i + 1;
        }
    }
    return input;
}

int runAndCheck(SimConsole& console, const std::vector<std::string>& words) {
    resetSandbox();
    // Taken after the reset, so it is WORK; the program may change directory during the run, and
    // the caller gets WORK back.
    const auto previous = fs::current_path();
    const int status = runTallix(console, words);
    fs::current_path(previous);
    if (status != 0 && status != 1 && status != 99 && status != keysExhausted)
        fail("unexpected exit status " + std::to_string(status));
    if (!console.finished()) fail("the program ended without restoring its console");
    checkSandbox();
    return status;
}

int fuzzOne(InputKind kind, const std::uint8_t* data, std::size_t size) {
    PreparedInput input = prepareInput(kind, data, size);
    if (!input.console) return 0;
    input.console->keepFrames(false);
    runAndCheck(*input.console, input.words);
    // Failures show as an abort inside runAndCheck, not through this value.
    return 0;
}

}  // namespace tallix::fuzz
