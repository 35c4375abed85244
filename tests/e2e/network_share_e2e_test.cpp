// COPY and MOVE onto a network share (sshfs, served by an sshd on localhost):
// every file arrives whole on the server, by SHA-256, a MOVE's sources go,
// and nothing is left under a hidden name; a connection cut in the middle of
// a MOVE is said as such, every source stays unless its target is whole on
// the server, and no partial file stays under a target's name.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>

#include "e2e_support.h"
#include "share_support.h"

namespace tallix::e2e::fixtures {
namespace {

constexpr std::size_t mib = 1 << 20;

struct ShareCase {
    const char* what;
    const char* action;
    bool oldTargets;
};

void PrintTo(const ShareCase& c, std::ostream* out) { *out << c.what; }

class NetworkShareE2e : public testing::TestWithParam<ShareCase> {};

TEST_P(NetworkShareE2e, EveryFileArrivesWholeAndNothingIsLeft) {
    const ShareCase c = GetParam();
    Sandbox box;
    SshShare share(box);
    if (!share.problem().empty()) GTEST_SKIP() << share.problem();
    std::map<std::string, std::string> sums;
    for (int k = 1; k <= 9; ++k) {
        const std::string name = "F" + std::to_string(k) + ".DAT";
        sums[name] = sha256Of(box.write("SRC/" + name, randomBytes(k * 7000 + 3, k)));
    }
    sums["BIG.BIN"] = sha256Of(box.write("SRC/BIG.BIN", randomBytes(4 * mib + 17, 99)));
    fs::create_directories(share.served() / "DST");
    if (c.oldTargets)
        for (const auto& [name, sum] : sums) std::ofstream(share.served() / "DST" / name) << "the old " << name;
    const bool move = std::string(c.action) == "/m";
    PtySession session(
        {.arguments = {box.dos("SRC") + "\\*.*", box.dos(fs::relative(share / "DST", box.path()).string()), c.action},
         .workingDirectory = box.path().string()});
    markAllSortedAndRun(session, move);
    const auto status = session.waitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << session.screenText();
    EXPECT_EQ(*status, 0) << session.errors();
    for (const auto& [name, sum] : sums) {
        EXPECT_EQ(sha256Of(share.served() / "DST" / name), sum) << name << " is not whole on the server";
        EXPECT_EQ(box.exists("SRC/" + name), !move) << name << (move ? ": the source stays" : ": the source is gone");
    }
    EXPECT_EQ(namesLeftBehind(share.served()), std::vector<std::string>{});
}

const ShareCase shareCases[] = {
    {"a copy", "/c", false},
    {"a copy over old targets", "/c", true},
    {"a move", "/m", false},
    {"a move over old targets", "/m", true},
};

INSTANTIATE_TEST_SUITE_P(Share, NetworkShareE2e, testing::ValuesIn(shareCases),
                         [](const testing::TestParamInfo<ShareCase>& info) { return caseName(info.param.what); });

TEST(NetworkShareCutE2e, AConnectionCutInAMoveIsSaidAndLosesNothing) {
    Sandbox box;
    SshShare share(box);
    if (!share.problem().empty()) GTEST_SKIP() << share.problem();
    const std::map<std::string, std::size_t> sizes = {{"A.BIN", mib}, {"BIG.BIN", 256 * mib}, {"C.BIN", mib}};
    std::map<std::string, std::string> sums;
    for (const auto& [name, size] : sizes) sums[name] = sha256Of(box.write("SRC/" + name, randomBytes(size, name[0])));
    fs::create_directories(share.served() / "DST");
    PtySession session(
        {.arguments = {box.dos("SRC") + "\\*.*", box.dos(fs::relative(share / "DST", box.path()).string()), "/m"},
         .workingDirectory = box.path().string()});
    markAllSortedAndRun(session, true);
    // Cut once BIG.BIN is under way: some MiB of it on the server, under
    // whatever name.
    const auto bigUnderWay = [&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(share.served() / "DST", error))
            if (entry.is_regular_file(error) && entry.file_size(error) >= 16 * mib) return true;
        return false;
    };
    const bool underWay =
        session.waitUntil([&] { return bigUnderWay() || !session.output().empty(); }, std::chrono::seconds(60));
    const bool cut = underWay && session.output().empty();
    if (cut) share.cutConnection();
    const auto status = session.waitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "the run did not end after the connection was cut\n" << session.screenText();
    ASSERT_TRUE(cut) << "the run ended before BIG.BIN was under way, status " << *status << ": " << session.errors();
    EXPECT_EQ(*status, 1);
    // Said as what it is: the share is gone, not a name taken or a file
    // system that refuses.
    EXPECT_TRUE(
        std::regex_search(session.errors(), std::regex("Transport endpoint is not connected|Input/output error|"
                                                       "Software caused connection abort|Connection reset by peer")))
        << session.errors();
    EXPECT_EQ(session.errors().find("another file took its name"), std::string::npos) << session.errors();
    for (const auto& [name, sum] : sums) {
        const fs::path target = share.served() / "DST" / name;
        if (!box.exists("SRC/" + name)) {
            EXPECT_EQ(sha256Of(target), sum) << name << ": the source is gone but its target is not whole";
        } else if (fs::exists(target)) {
            EXPECT_EQ(sha256Of(target), sum) << name << ": a partial file under the target's name";
        }
    }
    EXPECT_FALSE(box.exists("SRC/A.BIN")) << "A.BIN, moved before the cut, was not moved";
    EXPECT_TRUE(box.exists("SRC/BIG.BIN"));
    EXPECT_TRUE(box.exists("SRC/C.BIN"));
    // Nothing can be removed from a server no longer reached: the one file
    // under way may stay under its hidden name there, holding only the
    // first part of its source.
    const std::vector<std::string> left = namesLeftBehind(share.served());
    EXPECT_LE(left.size(), 1u) << testing::PrintToString(left);
    for (const std::string& name : left) {
        const std::string held = Sandbox::readFile(share.served() / name);
        EXPECT_TRUE(box.read("SRC/BIG.BIN").starts_with(held)) << name << " holds what is not BIG.BIN's";
    }
}

}  // namespace
}  // namespace tallix::e2e::fixtures
