// The file services where the host can hold or kill the program: a FIFO in
// a listed file's place, and a write past the process's file-size limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <future>

#include "platform/platform.h"
#include "platform/sim_console.h"
#include "tests/test_support.h"

namespace tallix {
namespace {

TEST(HostFileLimits, OpeningAnythingButARegularFileFailsAtOnce) {
    test::TempDir dir;
    SimConsole console;
    startMachine(console);
    ASSERT_EQ(mkfifo((dir.path() / "PIPE").c_str(), 0644), 0);
    std::filesystem::create_directory(dir.path() / "SUB");
    // A FIFO without a writer would block the open; run it where a hang
    // shows as a failure, then give it a writer so that it ends.
    auto opened = std::async(std::launch::async, [] { return openFile("PIPE"); });
    const bool waited = opened.wait_for(std::chrono::seconds(10)) == std::future_status::timeout;
    if (waited) ::close(::open((dir.path() / "PIPE").c_str(), O_WRONLY | O_NONBLOCK));
    EXPECT_FALSE(waited) << "openFile waits on a FIFO";
    EXPECT_EQ(opened.get(), noFile);
    EXPECT_EQ(openFile("PIPE", FileMode::text), noFile);
    EXPECT_EQ(openFile("SUB"), noFile);

    // A regular file still reads as it did, in blocking mode.
    dir.write("PLAIN.TXT", "plain");
    const FileHandle plain = openFile("PLAIN.TXT");
    ASSERT_NE(plain, noFile);
    char bytes[8];
    EXPECT_EQ(readFile(plain, bytes, sizeof bytes), 5);
    closeFile(plain);
}

TEST(HostFileLimits, AFileSizeLimitIsAFullDiskNotAnEnd) {
    test::TempDir dir;
    SimConsole console;
    startMachine(console);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

    const std::string block(1500, 'x');
    const FileHandle binary = createFile("BIN.OUT");
    const FileHandle text = createFile("TEXT.OUT", FileMode::text);
    ASSERT_NE(binary, noFile);
    ASSERT_NE(text, noFile);
    // Without the signal ignored, this write would end the process.
    const long binaryWritten = writeFile(binary, block.data(), block.size());
    const long textWritten = writeFile(text, block.data(), block.size());
    const long afterFull = writeFile(binary, block.data(), 1);
    closeFile(binary);
    closeFile(text);
    setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_EQ(binaryWritten, 1000);
    EXPECT_EQ(textWritten, 1000);
    EXPECT_EQ(afterFull, 0);
    EXPECT_EQ(dir.read("BIN.OUT"), std::string(1000, 'x'));
}

}  // namespace
}  // namespace tallix
