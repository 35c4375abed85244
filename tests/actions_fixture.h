// A source directory of real files handed to the actions as the file list
// hands them to the run, and what the tests read back.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "filelist/filelist.h"
#include "platform/cp437.h"
#include "platform/sim_console.h"
#include "screen/screen.h"
#include "state/state.h"
#include "tests/test_support.h"

namespace tallix::test {

// A file of the list: its name, content and the date its entry carries.
struct ListedFile {
    std::string name;
    std::string content;
    int year = 1987;
    int month = 3;
    int day = 4;
    bool marked = true;
};

// A calendar date in local time.
struct Day {
    int year, month, day;
    bool operator==(const Day&) const = default;
};

inline Day modificationDay(const std::filesystem::path& file) {
    struct stat status {};
    if (stat(file.c_str(), &status) != 0) return {0, 0, 0};
    std::tm local{};
    localtime_r(&status.st_mtime, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// Gives `file` the date `day` at noon, local time, as the list shows it.
inline void setModificationDay(const std::filesystem::path& file, Day day) {
    std::tm local{};
    local.tm_year = day.year - 1900;
    local.tm_mon = day.month - 1;
    local.tm_mday = day.day;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    const timespec stamp{mktime(&local), 0};
    const timespec times[2] = {stamp, stamp};
    utimensat(AT_FDCWD, file.c_str(), times, 0);
}

// The names in `directory`, hidden ones included, sorted.
inline std::vector<std::string> entriesOf(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline bool present(const std::filesystem::path& file) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(file, ignored));
}

// Files in `src` under a temporary directory; `dst` exists beside it.
class ActionScene {
public:
    explicit ActionScene(std::initializer_list<ListedFile> files) : files_(files) {
        std::filesystem::create_directories(dir.path() / "src");
        std::filesystem::create_directories(dir.path() / "dst");
        for (const auto& file : files_) {
            dir.write("src/" + file.name, file.content);
            setModificationDay(source(file.name), {file.year, file.month, file.day});
        }
    }

    TempDir dir;

    std::filesystem::path source(const std::string& name) const { return dir.path() / "src" / name; }
    std::filesystem::path target(const std::string& name) const { return dir.path() / "dst" / name; }
    std::string sourceDos() const { return dir.dosPath() + "\\src\\"; }
    std::string targetDos() const { return dir.dosPath() + "\\dst\\"; }

    // Inside a run: the start-up state and the file table as the list leaves
    // them, with the working screen's names shown as the run shows them.
    void install() {
        const DosDate today = getDate();
        savedDate = {static_cast<std::int16_t>(today.year > 1999 ? today.year - 2000 : today.year - 1900),
                     static_cast<std::int16_t>(today.month), static_cast<std::int16_t>(today.day)};
        startDirectory = dir.dosPath();
        entries_.clear();
        entries_.reserve(files_.size());
        for (const auto& file : files_) {
            FileEntry entry;
            entry.name = file.name;
            entry.size = static_cast<std::int32_t>(file.content.size());
            entry.year = static_cast<std::int16_t>(file.year - 1900);
            entry.month = static_cast<std::int16_t>(file.month);
            entry.day = static_cast<std::int16_t>(file.day);
            entries_.push_back(entry);
        }
        fileSlots.clear();
        for (auto& entry : entries_) fileSlots.push_back({&entry, false});
        for (std::size_t i = 0; i < files_.size(); ++i) fileSlots[i].marked = files_[i].marked;
        fileCount = static_cast<std::uint16_t>(files_.size());
        fillScreen(mainScreen, ' ', 0x07, 0x07);
    }

    // Calls `action` for every marked file in list order as the run does,
    // with `targetDirectory` (empty: no target) before each name; `before` is
    // called ahead of each file.
    template <typename Before>
    void runEach(FileAction action, const std::string& sourceDirectory, const std::string& targetDirectory,
                 Before before) {
        for (std::uint16_t i = 0; i < fileCount; ++i) {
            if (!fileSlots[i].marked) continue;
            currentSlot = i;
            before(i);
            flushScreen(mainScreen);
            const std::string& name = fileSlots[i].entry->name;
            action(sourceDirectory + name, targetDirectory.empty() ? std::string() : targetDirectory + name);
        }
    }
    void runEach(FileAction action, const std::string& sourceDirectory, const std::string& targetDirectory) {
        runEach(action, sourceDirectory, targetDirectory, [](std::uint16_t) {});
    }

private:
    std::vector<ListedFile> files_;
    std::vector<FileEntry> entries_;
};

}  // namespace tallix::test
