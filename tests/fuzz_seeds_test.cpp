// Replays every seed of the fuzzers' corpus through the fuzzers' own sandbox
// and checks that it reaches what its name says, so that the corpus keeps
// leading the fuzzers into every action, prompt, help screen and end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "tests/fuzz/fuzz_fixture.h"
#include "tests/test_support.h"

namespace tallix {
namespace {

namespace fs = std::filesystem;
using fuzz::InputKind;
using test::everShown;

// The seeds are read from the source tree, whatever directory the tests run in.
const fs::path corpus = fs::path(TALLIX_SOURCE_DIR) / "tests" / "fuzz" / "corpus";

std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The regular files directly in `directory` of the sandbox.
std::size_t filesIn(const std::string& directory) {
    std::size_t count = 0;
    // With the error code a missing directory gives an empty listing and a count of 0 instead of
    // an exception. Subdirectories are not entered, so C.TXT does not count towards WORK.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(fuzz::sandboxPath() / directory, ignored))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

// How many of WORK's files have a page heading in the printer's output (the
// empty README prints a blank page without one).
std::size_t filesPrinted() {
    const std::string printed = readWhole(fuzz::sandboxPath() / "printer.out");
    std::size_t count = 0;
    // The blank after the name makes the heading match the whole name, and each file counts once
    // however many pages it has.
    for (const char* name : {"A.TXT", "b.doc", "long name with spaces.text", "RO.TXT"})
        count += printed.find(std::string("C:\\WORK\\") + name + " ") != std::string::npos ? 1 : 0;
    return count;
}

std::size_t printedLength() {
    std::error_code ignored;
    const auto size = fs::file_size(fuzz::sandboxPath() / "printer.out", ignored);
    // No printer.out counts as length 0, so a check for more than 0 also proves that the file was
    // made.
    return ignored ? 0 : static_cast<std::size_t>(size);
}

// WORK holds five files; a copy or move of them all leaves five in OUT.
constexpr std::size_t workFiles = 5;
// The five files of WORK less the empty README.
constexpr std::size_t filesWithText = 4;

// What a seed must reach: the exit status, and a check made on the console and the sandbox before
// the next seed resets the sandbox.
struct SeedExpectation {
    int status;
    std::function<void(const SimConsole&)> check;
};

// For seeds whose exit status says enough.
const auto nothingMore = [](const SimConsole&) {};
// Counting is enough here, as runAndCheck has already aborted if a file in OUT is not a copy or a
// prefix of a fixture file.
const auto allCopied = [](const SimConsole&) { EXPECT_EQ(filesIn("OUT"), workFiles); };
// RO.TXT's delete is refused: the run goes on, and the end says so.
const auto allMoved = [](const SimConsole& console) {
    // RO.TXT is among the five: its copy is made before its delete is refused, so it ends up in
    // both directories.
    EXPECT_EQ(filesIn("OUT"), workFiles);
    EXPECT_EQ(filesIn("WORK"), 1u) << "RO.TXT stays: its delete is refused";
    EXPECT_NE(console.errors().find("RO.TXT: not deleted: read-only"), std::string::npos);
};
const auto editModeUsed = [](const SimConsole& console) {
    EXPECT_TRUE(everShown(console, "Field Edit Mode"));
    EXPECT_EQ(filesIn("OUT"), workFiles);
};
const auto listKeysUsed = [](const SimConsole& console) {
    EXPECT_TRUE(everShown(console, "Mark all of the files that you want to process"));
    EXPECT_TRUE(everShown(console, "Number of files marked:"));
    // Either spelling will do, as the check asks only that sorting was seen at some time in the
    // run.
    EXPECT_TRUE(everShown(console, "SORTING") || everShown(console, "Sorting"));
};
const auto menuHelpShown = [](const SimConsole& console) {
    EXPECT_TRUE(everShown(console, "TALLIX processes groups of files"));
    EXPECT_TRUE(everShown(console, "TALLIX can be invoked using these command line parameters:"));
};

// Keyed by the seed's file name in corpus/keys_fuzzer. In these tables 0 goes with runs that did
// what was asked or were declined, 1 with refused or cut-short ones and 99 with leaving by F10.
const std::map<std::string, SeedExpectation> keySeeds = {
    {"copy_marked", {0, [](const SimConsole&) { EXPECT_EQ(filesIn("OUT"), 2u); }}},
    {"copy_typed_target", {0, allCopied}},
    // A run that ends before every marked file was handled ends with 1.
    {"copy_stopped", {1, [](const SimConsole&) { EXPECT_LT(filesIn("OUT"), workFiles); }}},
    {"copy_same_path",
     {1,
      [](const SimConsole& console) {
          EXPECT_TRUE(everShown(console, "Source and target paths must be different"));
          EXPECT_EQ(filesIn("OUT"), 0u);
      }}},
    {"copy_create_fails",
     {1,
      [](const SimConsole& console) {
          EXPECT_TRUE(everShown(console, "Error while trying to create file \\NOWHERE\\"));
          EXPECT_EQ(filesIn("OUT"), 0u);
      }}},
    {"move_all", {1, allMoved}},
    {"move_refused", {0, [](const SimConsole&) { EXPECT_EQ(filesIn("WORK"), workFiles); }}},
    {"delete_sub", {0, [](const SimConsole&) { EXPECT_EQ(filesIn("WORK/SUB"), 0u); }}},
    {"delete_read_only",
     {1,
      [](const SimConsole& console) {
          EXPECT_TRUE(everShown(console, "Unable to delete file"));
          // Of the five files b.doc, README and RO.TXT remain.
          EXPECT_EQ(filesIn("WORK"), 3u) << "A.TXT and the long name go, RO.TXT stays";
      }}},
    {"print_all", {0, [](const SimConsole&) { EXPECT_EQ(filesPrinted(), filesWithText); }}},
    {"print_stopped",
     {1,
      [](const SimConsole&) {
          // Together the two checks say that printing began and did not finish: fewer than four
          // headings, but some output.
          EXPECT_LT(filesPrinted(), filesWithText);
          EXPECT_GT(printedLength(), 0u);
      }}},
    {"menu_copy", {0, allCopied}},
    {"menu_help",
     {0,
      [](const SimConsole& console) {
          EXPECT_TRUE(everShown(console, "You are being asked to enter either a source path"));
          EXPECT_TRUE(everShown(console, "TALLIX processes groups of files"));
          EXPECT_TRUE(everShown(console, "TALLIX can be invoked using these command line parameters:"));
      }}},
    {"menu_f10", {99, nothingMore}},
    {"catalogue", {0, [](const SimConsole& console) { EXPECT_TRUE(everShown(console, "CATALOG")); }}},
    {"edit_mode", {0, editModeUsed}},
    {"list_keys", {0, listKeysUsed}},
    {"no_match", {1, [](const SimConsole& console) { EXPECT_TRUE(everShown(console, "No matching files")); }}},
    {"exit_option", {0, nothingMore}},
    {"invalid_option",
     {1, [](const SimConsole& console) { EXPECT_TRUE(everShown(console, "X is an invalid option!")); }}},
};

// A separate table because names such as edit_mode and print_all occur in both corpora with
// different bytes behind them.
const std::map<std::string, SeedExpectation> terminalSeeds = {
    {"copy_sorted", {0, [](const SimConsole&) { EXPECT_EQ(filesIn("OUT"), 2u); }}},
    {"menu_move", {1, allMoved}},
    {"menu_help_keys", {0, menuHelpShown}},
    {"edit_mode", {0, editModeUsed}},
    {"delete_all", {0, [](const SimConsole&) { EXPECT_EQ(filesIn("WORK/SUB"), 0u); }}},
    {"print_all", {0, [](const SimConsole&) { EXPECT_EQ(filesPrinted(), filesWithText); }}},
    {"menu_f10", {99, nothingMore}},
    {"list_keys", {0, listKeysUsed}},
    {"other_terminals", {99, menuHelpShown}},
};

class FuzzSeeds : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so later tests in this process do not inherit the
    // sandbox's drive C:, printer or current directory.
    void TearDown() override { fuzz::releaseSandbox(); }

    // Checks corpus and table against each other in both directions: a file without an entry fails
    // in the loop, an entry without a file fails after it. A new seed therefore needs a line in
    // its table.
    static void replay(InputKind kind, const std::string& fuzzer, const std::map<std::string, SeedExpectation>& seeds) {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(corpus / fuzzer)) {
            const std::string name = entry.path().filename().string();
            SCOPED_TRACE(fuzzer + "/" + name);
            found.insert(name);
            const auto expected = seeds.find(name);
            if (expected == seeds.end()) {
                ADD_FAILURE() << "a seed without an expectation here";
                // Only this seed is skipped; the others are still replayed.
                continue;
            }
            const std::string bytes = readWhole(entry.path());
            auto input = fuzz::prepareInput(kind, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            // An empty seed file yields no console. The assertion leaves replay at once, so the
            // seeds after it are not run.
            ASSERT_TRUE(input.console);
            // Unlike fuzzOne, this leaves frame keeping alone, because the checks ask what was
            // ever shown. A status the program does not have, or a stray file, aborts the whole
            // test process here instead of failing one expectation.
            EXPECT_EQ(fuzz::runAndCheck(*input.console, input.words), expected->second.status);
            expected->second.check(*input.console);
        }
        // Catches a seed that was renamed or deleted, which the loop over the directory cannot
        // notice.
        for (const auto& [name, expectation] : seeds) EXPECT_TRUE(found.contains(name)) << name << " is missing";
    }
};

// The directory name picks the seeds and the kind says how to read their bytes, so the two must
// belong together.
TEST_F(FuzzSeeds, KeySeedsReachWhatTheirNamesSay) { replay(InputKind::keys, "keys_fuzzer", keySeeds); }

TEST_F(FuzzSeeds, TerminalByteSeedsReachWhatTheirNamesSay) {
    replay(InputKind::terminalBytes, "terminal_bytes_fuzzer", terminalSeeds);
}

}  // namespace
}  // namespace tallix
