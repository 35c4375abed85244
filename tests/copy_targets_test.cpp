// How a copy's target comes to be, on the simulated console against real
// directories: entries at the target names are replaced and never written
// through, a failed copy never harms what stood at its name, the target takes
// its source's permission bits, and holes stay holes.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "actions/actions.h"
#include "host_services.h"
#include "tests/actions_fixture.h"

namespace tallix {
namespace {

namespace fs = std::filesystem;
using test::ActionScene;
using test::entriesOf;
using test::present;
using test::runProgram;

// Runs the copy and move actions on real directories and compares what lies on the disk afterwards
// with what should. Helpers turn the disk into text that can be compared: a whole tree into a map
// of entry states, a sparse file into a list of its data ranges. Each case builds its own scene,
// and within runProgram the scene is installed before the action runs. The umask and the small
// mounted disk reach beyond one scene, so objects set them up and undo them at the end of their
// scope.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file by its link count, its size and a checksum of all its bytes.
std::string fileState(const std::string& content, nlink_t links = 1) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    // Reading the bytes as unsigned matters: a negative char would be sign-extended to 64 bits and
    // change the upper part of the hash too.
    for (const unsigned char c : content) hash = (hash ^ c) * 1099511628211ull;
    // The link count is part of the state, so two names for one file read "file x2" and become
    // "file x1" once they are separated, even when the bytes are equal.
    return "file x" + std::to_string(links) + " " + std::to_string(content.size()) + " bytes, sum " +
           std::to_string(hash);
}

// Every entry under `root` by relative path: a link by what it names, a
// file by fileState.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    // The iterator does not descend into directories reached through symbolic links, so only
    // entries that really lie under the root are listed.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat status {};
        // lstat describes the link itself. With stat, a link would look like the file it names,
        // and a replaced link could not be told from one left standing.
        lstat(entry.path().c_str(), &status);
        std::string state = "directory";
        if (S_ISLNK(status.st_mode)) state = "link to " + fs::read_symlink(entry.path()).string();
        if (S_ISREG(status.st_mode)) state = fileState(readAll(entry.path()), status.st_nlink);
        // Keys are relative to the root, such as "dst/A.TXT", so expectations don't depend on
        // where the scene's directory lies.
        tree[entry.path().lexically_relative(root).string()] = state;
    }
    return tree;
}

// The umask a test needs, and the one before it back afterwards.
class Umask {
public:
    // umask sets the new mask and returns the old one in a single call, which is how the earlier
    // value is obtained for the destructor.
    explicit Umask(mode_t mask) : before_(umask(mask)) {}
    ~Umask() { umask(before_); }
    // A copy would put the old mask back a second time, perhaps in the middle of another test, so
    // copying is ruled out.
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t before_;
};

// A tmpfs of `bytes` mounted on `directory` for the life of the object.
class SmallDisk {
public:
    // The directory is created first because a mount needs an existing place to go. Without root
    // no mount is tried, and mounted() then stays false.
    SmallDisk(const fs::path& directory, std::size_t bytes) : directory_(directory) {
        fs::create_directories(directory);
        if (geteuid() != 0) return;
        mounted_ = mount("tmpfs", directory.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
    }
    ~SmallDisk() {
        // A lazy unmount: the disk leaves the directory tree at once, even if something still
        // holds a file on it open.
        if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
    }
    // Ask this before relying on the size limit. When it is false, the directory is an ordinary
    // one on the surrounding file system and will not fill up at `bytes`.
    bool mounted() const { return mounted_; }

private:
    fs::path directory_;
    bool mounted_ = false;
};

// One row of the table that lets the same test body run for both actions.
struct Action {
    const char* name;
    FileAction run;
    bool asks;  // MOVE asks its question first
};
const Action copyAndMove[] = {{"COPY", copyAction, false}, {"MOVE", moveAction, true}};

// Takes the state of the whole tree before the run, changes only the entries the action should
// change, and compares it with the tree afterwards. A stray write, a leftover file or a harmed
// link destination therefore fails the test wherever it happens.
TEST(CopyTargets, LinksAtTargetNamesAreReplacedAndNoFileLosesAByte) {
    const struct {
        const char* label;
        std::function<void(const fs::path&)> plant;  // given the scene's directory
    } cases[] = {
        {"dst/B.TXT a hard link to dst/A.TXT",
         [](const fs::path& at) { fs::create_hard_link(at / "dst/A.TXT", at / "dst/B.TXT"); }},
        {"dst/B.TXT a symbolic link to dst/A.TXT",
         [](const fs::path& at) { fs::create_symlink(at / "dst/A.TXT", at / "dst/B.TXT"); }},
        {"dst/A.TXT a symbolic link out of the target directory",
         [](const fs::path& at) {
             // The scene has already put a file at this name, and creating a link fails when the
             // name exists, so the old entry goes first.
             fs::remove(at / "dst/A.TXT");
             fs::create_symlink(at / "outside/KEEP.TXT", at / "dst/A.TXT");
         }},
        {"dst/A.TXT a symbolic link to the source B.TXT",
         [](const fs::path& at) {
             fs::remove(at / "dst/A.TXT");
             fs::create_symlink(at / "src/B.TXT", at / "dst/A.TXT");
         }},
        {"dst/B.TXT a symbolic link to the source A.TXT",
         [](const fs::path& at) { fs::create_symlink(at / "src/A.TXT", at / "dst/B.TXT"); }},
        {"dst/B.TXT a hard link to the source A.TXT",
         [](const fs::path& at) { fs::create_hard_link(at / "src/A.TXT", at / "dst/B.TXT"); }},
        {"dst/A.TXT a symbolic link to its own source",
         [](const fs::path& at) {
             fs::remove(at / "dst/A.TXT");
             fs::create_symlink(at / "src/A.TXT", at / "dst/A.TXT");
         }},
        // A move within the file system renames, and a rename does nothing
        // for two names of one file: the source name must still go.
        {"dst/A.TXT a hard link of its own source",
         [](const fs::path& at) {
             fs::remove(at / "dst/A.TXT");
             fs::create_hard_link(at / "src/A.TXT", at / "dst/A.TXT");
         }},
    };
    for (const auto& action : copyAndMove) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << action.name << ", " << c.label);
            ActionScene scene({{"A.TXT", "alpha's own bytes"}, {"B.TXT", "beta's own bytes"}});
            scene.dir.write("dst/A.TXT", "the old target");
            scene.dir.write("outside/KEEP.TXT", "a file of someone else's");
            c.plant(scene.dir.path());
            // Taken after the links are planted and before the action runs, so it includes them.
            auto expected = treeOf(scene.dir.path());
            SimConsole console;
            // The answer has to be queued before the program starts, since the simulated console
            // reads its keys from that queue.
            if (action.asks) console.key('y');
            const int status = runProgram(console, [&] {
                scene.install();
                scene.runEach(action.run, scene.sourceDos(), scene.targetDos());
            });
            EXPECT_EQ(status, returnedNormally);
            // Each target holds its own source's bytes; everything else but
            // the moved sources is as it was, a link's destination included.
            expected["dst/A.TXT"] = fileState("alpha's own bytes");
            expected["dst/B.TXT"] = fileState("beta's own bytes");
            // MOVE is the action that asks, so the flag also tells whether the sources must be
            // gone. For COPY both stay, and src/A.TXT is back to one link even where dst/B.TXT was
            // a second name for it.
            if (action.asks) {
                expected.erase("src/A.TXT");
                expected.erase("src/B.TXT");
            } else {
                // The hard link to the source A.TXT is gone from dst.
                expected["src/A.TXT"] = fileState("alpha's own bytes");
            }
            EXPECT_EQ(treeOf(scene.dir.path()), expected);
        }
    }
}

// A file of 200,000 bytes cannot fit on a disk of 64 KiB, or 65,536 bytes, so writing fails
// partway. An old target must survive that whole; a new name keeps the part that was written.
TEST(CopyTargets, AFullDiskKeepsTheOldTargetOrLeavesThePartialUnderANewName) {
    for (const auto& action : copyAndMove) {
        for (const bool stood : {true, false}) {
            SCOPED_TRACE(testing::Message() << action.name << (stood ? ", a file stood at the name" : ", a new name"));
            const std::string big(200000, 'b');
            ActionScene scene({{"BIG.BIN", big}});
            // Declared after the scene, so it is destroyed before it: the disk is unmounted while
            // the scene that holds its directory still exists.
            SmallDisk disk(scene.dir.path() / "small", 64 * 1024);
            if (!disk.mounted()) GTEST_SKIP() << "a small tmpfs needs root (mount -t tmpfs)";
            if (stood) scene.dir.write("small/BIG.BIN", "the old target");
            const std::string targetDirectory = scene.dir.dosPath() + "\\small\\";
            SimConsole console;
            if (action.asks) console.key('y');
            const int status = runProgram(console, [&] {
                scene.install();
                scene.runEach(action.run, scene.sourceDos(), targetDirectory);
            });
            EXPECT_EQ(status, 1);
            const std::string message = "Error while writing to file " + targetDirectory + "BIG.BIN";
            EXPECT_EQ(console.display().text(18, 0, static_cast<int>(message.size())), message);
            // The source is compared for both actions, because a failed MOVE must not remove it
            // either.
            EXPECT_EQ(scene.dir.read("src/BIG.BIN"), big);
            // Exactly one entry may remain, so a temporary file left beside the target would fail
            // here.
            EXPECT_EQ(entriesOf(scene.dir.path() / "small"), std::vector<std::string>{"BIG.BIN"});
            const std::string left = scene.dir.read("small/BIG.BIN");
            if (stood) {
                EXPECT_EQ(left, "the old target");
            } else {
                EXPECT_GT(left.size(), 0u);
                EXPECT_LT(left.size(), big.size());
                // The partial file must be an unbroken beginning of the source. The size checks
                // before this line rule out an empty file and a complete one.
                EXPECT_EQ(left, big.substr(0, left.size()));
            }
        }
    }
}

// The expected mode is the source's without the set-id bits and without the bits in the umask:
// 0777 under 027 gives 0750, and 04755 under 022 gives 0755. An old file's own mode does not
// count, so 0600 copied over 0644 gives 0600.
TEST(CopyTargets, ATargetTakesItsSourcesPermissionsLessTheUmaskAndTheSetIdBits) {
    const struct {
        mode_t source;
        mode_t mask;
        bool stood;  // a file of mode 0644 stood at the name
        mode_t target;
    } cases[] = {
        {0600, 022, false, 0600}, {0640, 022, false, 0640}, {0755, 022, false, 0755}, {0600, 022, true, 0600},
        {04755, 022, false, 0755}, {02750, 022, false, 0750}, {0777, 027, false, 0750}, {0444, 022, false, 0444},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.source << " under umask " << c.mask
                                        << (c.stood ? " over a file" : ""));
        Umask mask(c.mask);
        ActionScene scene({{"A.TXT", "private"}});
        // chmod ignores the umask, so the source gets exactly the mode in the table, including
        // set-id bits.
        chmod(scene.source("A.TXT").c_str(), c.source);
        if (c.stood) {
            scene.dir.write("dst/A.TXT", "old");
            chmod(scene.target("A.TXT").c_str(), 0644);
        }
        SimConsole console;
        const int status = runProgram(console, [&] {
            scene.install();
            scene.runEach(copyAction, scene.sourceDos(), scene.targetDos());
        });
        EXPECT_EQ(status, returnedNormally);
        struct stat target {};
        ASSERT_EQ(stat(scene.target("A.TXT").c_str(), &target), 0);
        // The mask 07777 keeps the set-id and sticky bits in the comparison; 0777 would hide a
        // set-user-id bit that had been copied along.
        EXPECT_EQ(target.st_mode & 07777, c.target);
        EXPECT_EQ(scene.dir.read("dst/A.TXT"), "private");
    }
}

// The two names count as the same target, so the second copy stops the run with status 1. That dst
// holds only upper.txt also shows that z.txt was not reached.
TEST(CopyTargets, ASecondSourceDifferingOnlyInCaseIsRefusedAndTheFirstCopyStays) {
    ActionScene scene({{"upper.txt", "the first"}, {"UPPER.TXT", "the second"}, {"z.txt", "never reached"}});
    SimConsole console;
    const int status = runProgram(console, [&] {
        scene.install();
        scene.runEach(copyAction, scene.sourceDos(), scene.targetDos());
    });
    EXPECT_EQ(status, 1);
    const std::string message = "Error while trying to create file " + scene.targetDos() + "UPPER.TXT";
    EXPECT_EQ(console.display().text(18, 0, static_cast<int>(message.size())), message);
    EXPECT_EQ(entriesOf(scene.dir.path() / "dst"), std::vector<std::string>{"upper.txt"});
    EXPECT_EQ(scene.dir.read("dst/upper.txt"), "the first");
    EXPECT_EQ(scene.dir.read("src/UPPER.TXT"), "the second");
}

// Where the data of a file lies: [start, end) ranges by SEEK_DATA and
// SEEK_HOLE, each with a checksum of its bytes, then the file's size.
std::vector<std::string> dataMap(const fs::path& file) {
    std::vector<std::string> map;
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {"cannot open"};
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0;;) {
        // Fails once no data follows `at`, which is the normal way out of the loop. A file made of
        // holes only leaves it on the first pass.
        const off_t start = lseek(fd, at, SEEK_DATA);
        if (start < 0) break;
        // The end of a file counts as a hole, so data that runs up to the end still gets a proper
        // range end.
        const off_t end = lseek(fd, start, SEEK_HOLE);
        std::uint64_t hash = 14695981039346656037ull;
        for (off_t read = start; read < end;) {
            // Reads at most 1 MiB at a time and never past the range. pread takes its own offset,
            // so it does not depend on where lseek left the file position.
            const ssize_t got = pread(fd, buffer.data(), std::min<off_t>(end - read, buffer.size()), read);
            // An error or an early end of file stops this range; otherwise `read` would stand
            // still and the loop would not finish.
            if (got <= 0) break;
            for (ssize_t i = 0; i < got; ++i) hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
            read += got;
        }
        map.push_back(std::to_string(start) + "-" + std::to_string(end) + " sum " + std::to_string(hash));
        at = end;
    }
    struct stat status {};
    fstat(fd, &status);
    // A hole at the end adds no range, so the size is the only entry that shows it: 1 MiB of data
    // in a 5 GiB file ends with "size 5368709120".
    map.push_back("size " + std::to_string(status.st_size));
    close(fd);
    return map;
}

// Writes chosen parts of a file of about 5 GiB, copies it, and requires the same data ranges,
// checksums and size. The size lies beyond 32 bits, so offsets cut to that width would show up as
// well.
TEST(CopyTargets, ASparseFileOfSeveralGiBStaysSparseAndEqual) {
    constexpr off_t mib = off_t{1} << 20;
    constexpr off_t size = 5 * 1024 * mib;
    const struct {
        const char* label;
        std::vector<std::pair<off_t, off_t>> data;  // offset and length of each part written
        off_t size;
    } cases[] = {
        {"holes only", {}, size},
        {"data, then a hole to the end", {{0, mib}}, size},
        {"a hole, then data to the end", {{size - mib, mib}}, size},
        {"data across parts among holes", {{0, 64 * 1024}, {100 * mib, 20 * mib}, {3 * 1024 * mib, 4096}}, size + 123},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ActionScene scene({{"SPARSE.BIN", ""}});
        {
            const int fd = open(scene.source("SPARSE.BIN").c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            std::string part;
            for (const auto& [offset, length] : c.data) {
                part.resize(static_cast<std::size_t>(length));
                // The offset gives each part its own bytes, and i / 4096 sets neighbouring blocks
                // apart. Without that term all blocks of 4,096 bytes would be alike, since 4096 *
                // 7 is a multiple of 256, and a swapped block would go unnoticed.
                for (std::size_t i = 0; i < part.size(); ++i) part[i] = static_cast<char>((offset + i) * 7 + i / 4096);
                // Writing at an offset past the current end leaves the gap before it unwritten,
                // which is how the holes between parts arise.
                ASSERT_EQ(pwrite(fd, part.data(), part.size(), offset), length);
            }
            // Sets the final size, and so makes the hole at the end. With no parts at all, this
            // call alone gives the file its length.
            ASSERT_EQ(ftruncate(fd, c.size), 0);
            close(fd);
        }
        const auto sourceMap = dataMap(scene.source("SPARSE.BIN"));
        SimConsole console;
        const int status = runProgram(console, [&] {
            scene.install();
            scene.runEach(copyAction, scene.sourceDos(), scene.targetDos());
        });
        EXPECT_EQ(status, returnedNormally);
        EXPECT_EQ(dataMap(scene.target("SPARSE.BIN")), sourceMap);
        struct stat source {};
        struct stat target {};
        ASSERT_EQ(stat(scene.source("SPARSE.BIN").c_str(), &source), 0);
        ASSERT_EQ(stat(scene.target("SPARSE.BIN").c_str(), &target), 0);
        // st_blocks counts units of 512 bytes, so 2,048 of them are 1 MiB. A copy that wrote out
        // the holes would need over ten million units and fail clearly.
        EXPECT_LE(target.st_blocks, source.st_blocks + 2048);  // 1 MiB of slack for the file system's own blocks
    }
}

}  // namespace
}  // namespace tallix
