// The write-out worker: its calls are made in a process of its own that has
// nothing of the program's, and it ends once the program lets it go.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host_worker.h"
#include "tests/test_support.h"

namespace tallix {
namespace {

// The outcome of `ticket`, waited for in steps (a timeout catches a hang).
std::optional<int> outcomeOf(WorkerTicket ticket) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        if (auto outcome = workerTake(ticket)) return outcome;
        workerCollect(100);
    }
    return std::nullopt;
}

// A field of /proc/PID/stat after the command's name (3: the state).
std::string statField(int pid, int field) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto closing = text.rfind(')');
    if (closing == std::string::npos) return {};
    std::istringstream rest(text.substr(closing + 2));
    std::string value;
    for (int at = 3; at <= field && rest >> value; ++at) {
    }
    return value;
}

TEST(WriteOutWorker, MakesItsCallsInAProcessOfItsOwnAndEndsWhenLetGo) {
    test::TempDir dir;
    dir.write("DATA.BIN", std::string(1 << 20, 'd'));
    const int fd = ::open((dir.path() / "DATA.BIN").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const int handle = workerAdopt(fd);
    ASSERT_GE(handle, 0);
    ::close(fd);  // the worker has a descriptor of its own

    const struct {
        WorkerCall call;
        int expected;
    } calls[] = {{WorkerCall::startRange, 0}, {WorkerCall::waitRange, 0},      {WorkerCall::dataSync, 0},
                 {WorkerCall::fullSync, 0},   {WorkerCall::fileSystemSync, 0}};
    for (const auto& c : calls) {
        SCOPED_TRACE(static_cast<int>(c.call));
        EXPECT_EQ(outcomeOf(workerAsk(c.call, handle, 0, 1 << 20)), c.expected);
    }
    workerRelease(handle);
    EXPECT_EQ(outcomeOf(workerAsk(WorkerCall::dataSync, handle)), EBADF);

    const int pid = workerProcess();
    ASSERT_GT(pid, 0);
    // A session of its own, no terminal, its standard streams on /dev/null,
    // and no descriptor but its socket.
    EXPECT_NE(::getsid(pid), ::getsid(0));
    EXPECT_EQ(statField(pid, 7), "0");
    std::vector<std::string> descriptors;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        descriptors.push_back(entry.path().filename().string() + " " + std::filesystem::read_symlink(entry).string());
    std::sort(descriptors.begin(), descriptors.end());
    ASSERT_EQ(descriptors.size(), 4u) << testing::PrintToString(descriptors);
    EXPECT_EQ(descriptors[0], "0 /dev/null");
    EXPECT_EQ(descriptors[1], "1 /dev/null");
    EXPECT_EQ(descriptors[2], "2 /dev/null");
    EXPECT_TRUE(descriptors[3].starts_with("3 socket:")) << descriptors[3];

    workerAbandon();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && ::kill(pid, 0) == 0 && statField(pid, 3) != "Z")
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(::kill(pid, 0) != 0 || statField(pid, 3) == "Z") << "the worker did not end";
}

}  // namespace
}  // namespace tallix
