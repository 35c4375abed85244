// A finished copy read back and compared with its source, step by step,
// against real temporary files; and the progress line's text while it goes on.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "actions/progress.h"
#include "host_services.h"
#include "platform/cp437.h"
#include "platform/platform.h"
#include "tests/actions_fixture.h"

namespace tallix {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t mib = 1 << 20;

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

// Changes the byte at `offset` in place, as another program writing the file would.
void overwriteByte(const fs::path& file, std::int64_t offset) {
    const int fd = open(file.c_str(), O_RDWR);
    char byte = 0;
    EXPECT_EQ(pread(fd, &byte, 1, offset), 1);
    byte = static_cast<char>(~byte);
    EXPECT_EQ(pwrite(fd, &byte, 1, offset), 1);
    close(fd);
}

// What happens to the source between its copy and the verification.
struct SourceChange {
    const char* what;
    std::int64_t length;
    void (*change)(const fs::path& source);
    std::optional<std::int64_t> differsAt;  // none: the copy is proven
    bool oldTarget;                          // a file stood at the target's name
};

const SourceChange sourceChanges[] = {
    {"unchanged", 3 * mib + 12345, [](const fs::path&) {}, std::nullopt, true},
    {"empty and unchanged", 0, [](const fs::path&) {}, std::nullopt, false},
    {"a byte changed in place", 3 * mib + 12345, [](const fs::path& s) { overwriteByte(s, mib + 7); }, mib + 7, true},
    {"the last byte changed", 3 * mib + 12345, [](const fs::path& s) { overwriteByte(s, 3 * mib + 12344); },
     3 * mib + 12344, false},
    {"grown by a byte", 3 * mib + 12345, [](const fs::path& s) { std::ofstream(s, std::ios::app) << 'x'; },
     3 * mib + 12345, false},
    {"cut short", 3 * mib + 12345, [](const fs::path& s) { fs::resize_file(s, 2 * mib); }, 2 * mib, true},
};

TEST(VerifyFileData, ProvesTheCopyInBoundedStepsOrNamesTheFirstDifferingByte) {
    for (const auto& c : sourceChanges) {
        SCOPED_TRACE(c.what);
        resetHostServices(std::nullopt);
        setCopyChunk(mib);  // steps of a MiB: several to write out, several to compare
        test::TempDir dir;
        const std::string content = randomBytes(static_cast<std::size_t>(c.length), 22);
        dir.write("SRC.BIN", content);
        if (c.oldTarget) dir.write("DST.BIN", "the old target");

        const FileHandle source = openFile("SRC.BIN");
        const FileHandle target = createFile("DST.BIN", FileMode::binary, {.modeOf = source});
        ASSERT_NE(source, noFile);
        ASSERT_NE(target, noFile);
        while (const long count = copyFileData(source, target)) ASSERT_GT(count, 0);
        c.change(dir.path() / "SRC.BIN");

        std::int64_t covered = 0;
        int steps = 0;
        long result;
        // A step where the device took nothing yet is asked again.
        while ((result = verifyFileData(source, target)) > 0 || result == copyWaits) {
            if (result == copyWaits) continue;
            EXPECT_LE(result, mib);
            covered += result;
            ++steps;
        }
        if (!c.differsAt) {
            EXPECT_EQ(verifyFileData(source, target), 0) << "a verification done stays done";
        }
        closeFile(source);
        if (!c.differsAt) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(covered, 2 * c.length);
            EXPECT_GE(steps, c.length > 0 ? 8 : 0);
            EXPECT_TRUE(closeFile(target));
            EXPECT_TRUE(dir.read("DST.BIN") == content);
        } else {
            EXPECT_EQ(result, verifyDiffers);
            EXPECT_EQ(lastFileError(), "verification failed at byte " + std::to_string(*c.differsAt));
            // The failed copy takes the name only where nothing stood there.
            EXPECT_EQ(abandonFile(target), !c.oldTarget);
            EXPECT_TRUE(dir.read("DST.BIN") == (c.oldTarget ? "the old target" : content));
        }
        EXPECT_EQ(test::entriesOf(dir.path()).size(), 2u) << "no temporary name is left";
    }
    resetHostServices(std::nullopt);
}

TEST(VerifyProgressText, ShowsVerifyingWhereTheRateStandsWithinTheLine) {
    const auto bar = [](int filled) {
        std::string cells;
        for (int cell = 0; cell < 16; ++cell) cells += cellToUtf8(cell < filled ? 0xDB : 0xB0);
        return cells;
    };
    const struct {
        std::int64_t done;
        std::int64_t size;
        std::string text;
    } cases[] = {
        {512 * mib, 1024 * mib, bar(8) + "  50%  512M of 1.0G  verifying"},
        // Sizes at their widest: after "File N of M" in its 19 columns the
        // line must end by column 79.
        {99 * 1024 + 900, 99 * 1024 + 900, bar(16) + " 100%  99.9K of 99.9K  verifying"},
        {0, 0, bar(16) + " 100%  0.0K of 0.0K  verifying"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verifyProgressText(c.done, c.size), c.text);
        EXPECT_LE(19 + characterCount(c.text), 80u);
    }
}

}  // namespace
}  // namespace tallix
