#include "tests/fuzz/fuzz_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/host_internal.h"
#include "shell/shell.h"

namespace tallix::fuzz {
namespace fs = std::filesystem;

namespace {

fs::path sandbox;

void write(const fs::path& file, const std::string& content) { std::ofstream(file, std::ios::binary) << content; }

}  // namespace

void resetSandbox() {
    if (sandbox.empty()) {
        std::string pattern = (fs::temp_directory_path() / "tallix-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        sandbox = pattern;
        setDriveCRoot(sandbox.string());
        for (char letter = 'A'; letter <= 'Z'; ++letter) unsetenv((std::string("TALLIX_DRIVE_") + letter).c_str());
        setenv("TALLIX_PRINTER", (sandbox / "printer.out").c_str(), 1);
    }
    std::error_code ignored;
    fs::current_path(sandbox);
    fs::remove_all(sandbox / "WORK", ignored);
    fs::remove_all(sandbox / "OUT", ignored);
    fs::remove(sandbox / "printer.out", ignored);
    fs::create_directories(sandbox / "WORK" / "SUB");
    fs::create_directories(sandbox / "OUT");
    write(sandbox / "WORK" / "A.TXT", "alpha\r\nline two\n");
    write(sandbox / "WORK" / "b.doc", std::string(20000, 'b'));
    write(sandbox / "WORK" / "README", "");
    write(sandbox / "WORK" / "long name with spaces.text", "x");
    write(sandbox / "WORK" / "SUB" / "C.TXT", "sub");
    write(sandbox / "WORK" / "RO.TXT", "read only");
    fs::permissions(sandbox / "WORK" / "RO.TXT", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::current_path(sandbox / "WORK");
}

std::vector<std::string> wordsFor(std::uint8_t selector) {
    static const char* const actions[] = {nullptr, "/C", "/M", "/P", "/D", "/E", "/x"};
    static const char* const sources[] = {nullptr, "*.*", "SUB\\*.TXT", "c:\\work\\*.t*", "nothing.*"};
    static const char* const targets[] = {nullptr, "C:\\OUT", "sub/", "."};
    std::vector<std::string> words;
    if (const char* source = sources[selector % 5]) words.push_back(source);
    if (const char* target = targets[(selector / 5) % 4]; target && !words.empty()) words.push_back(target);
    if (const char* action = actions[(selector / 20) % 7]) words.push_back(action);
    return words;
}

void runAndCheck(SimConsole& console, const std::vector<std::string>& words) {
    console.keepFrames(false);
    const auto previous = fs::current_path();
    const int status = runTallix(console, words);
    fs::current_path(previous);
    if (status != 0 && status != 1 && status != 99 && status != keysExhausted) {
        std::fprintf(stderr, "unexpected exit status %d\n", status);
        std::abort();
    }
    if (!console.finished()) {
        std::fprintf(stderr, "the program ended without restoring its console\n");
        std::abort();
    }
}

}  // namespace tallix::fuzz
