// The directory search: the host directory is read once, in its own order,
// and each candidate is stat'ed once through the directory's descriptor, so
// that a search over a huge directory stays linear.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "dos_path.h"
#include "dos_time.h"
#include "host_paths.h"
#include "host_services.h"
#include "platform/names.h"
#include "platform/platform.h"

namespace tallix {
namespace {

// Attributes that keep an entry out of a search unless the mask names them.
constexpr std::uint8_t attrSelective = attrHidden | attrSystem | attrDirectory;

// A search in progress, kept in the found-file record.
struct Search {
    DIR* directory = nullptr;
    std::string path;  // the host directory, for a failure's message
    std::string pattern;
    bool matched = false;  // a match was handed out
    std::uint16_t mask = 0;
    // Names the pattern admits that hold a backslash: no path TALLIX spells
    // can reach them, so they are left out of the list, and said once.
    std::size_t backslashNames = 0;

    Search() = default;
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;
    ~Search() {
        if (directory) closedir(directory);
        try {
            reportBackslashNames();
        } catch (...) {
            // Out of memory for the note: the list stands without it.
        }
    }

    void reportBackslashNames() {
        const std::size_t count = std::exchange(backslashNames, 0);
        if (count == 0) return;
        reportAtExit(path + ": " +
                     (count == 1 ? std::string("1 name holds a backslash, which TALLIX reads as a separator; it is not listed")
                                 : std::to_string(count) +
                                       " names hold a backslash, which TALLIX reads as a separator; they are not listed"));
    }
};

FindRecord* transferArea = nullptr;

// Why the last search could not open or read its directory: a listing that
// ends on a failure looks on the screen like one that ends, so the reason
// goes to standard error.
std::string searchFailure;

bool maskAdmits(std::uint8_t attribute, std::uint16_t mask) { return (attribute & attrSelective & ~mask) == 0; }

// Whether the entry's type, known without a stat, already keeps it out.
bool typeExcludes(unsigned char type, std::uint16_t mask) {
    switch (type) {
        case DT_DIR: return !(mask & attrDirectory);
        case DT_FIFO:
        case DT_CHR:
        case DT_BLK:
        case DT_SOCK: return !(mask & attrSystem);
        default: return false;
    }
}

// The status of entry `name`, following a link; a broken link's own status.
bool entryStatus(int directoryFd, const char* name, struct stat& status) {
    if (fstatat(directoryFd, name, &status, 0) == 0) return true;
    return fstatat(directoryFd, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

void fillRecord(FindRecord& record, const std::string& name, std::uint8_t attribute, const struct stat& status) {
    record.attribute = attribute;
    record.size = status.st_size;
    std::tm local{};
    const time_t modified = status.st_mtime;
    PackedStamp stamp{static_cast<std::uint16_t>(1 << 5 | 1), 0};
    if (localtime_r(&modified, &local))
        stamp = packStamp(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec);
    record.date = stamp.date;
    record.time = stamp.time;
    record.name = name;
}

// Fills the transfer area with the next entry of the open directory that
// the pattern and the mask admit.
bool nextMatch(FindRecord& record, Search& search) {
    const int directoryFd = dirfd(search.directory);
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(search.directory);
        if (!entry) {
            if (errno != 0) {
                searchFailure = std::strerror(errno);
                // The list holds what was read; a run on it must not pass
                // for one on the whole directory.
                if (search.matched)
                    reportAtExit(search.path + ": " + searchFailure + " (the list held the files read before it)");
            }
            search.reportBackslashNames();
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!matchesPattern(search.pattern, name)) continue;
        if (name[0] == '.' && !(search.mask & attrHidden)) continue;
        // A backslash would split the name when the program spells a path with it.
        if (name.find('\\') != std::string_view::npos) {
            ++search.backslashNames;
            continue;
        }
        if (typeExcludes(entry->d_type, search.mask)) continue;
        struct stat status;
        if (!entryStatus(directoryFd, entry->d_name, status)) continue;
        const std::uint8_t attribute = attributeOf(name, status);
        if (!maskAdmits(attribute, search.mask)) continue;
        fillRecord(record, entry->d_name, attribute, status);
        search.matched = true;
        return true;
    }
    record.search.reset();
    return false;
}

// A pattern without wildcards names one entry, found as every other name is.
bool findOne(FindRecord& record, const std::string& directory, const std::string& name, std::uint16_t mask) {
    struct stat status;
    const std::string path = joinHostPath(directory, name);
    if (stat(path.c_str(), &status) != 0 && lstat(path.c_str(), &status) != 0) return false;
    const std::uint8_t attribute = attributeOf(name, status);
    if (!maskAdmits(attribute, mask)) return false;
    fillRecord(record, name, attribute, status);
    return true;
}

}  // namespace

void setTransferArea(FindRecord* record) { transferArea = record; }

bool findFirst(const std::string& specifier, std::uint16_t attributeMask) {
    if (!transferArea) return false;
    FindRecord& record = *transferArea;
    record.search.reset();
    searchFailure.clear();
    const auto found = resolveDirectory(specifier);
    if (!found || found->leaf.empty()) return false;
    if (!hasWildcards(found->leaf)) {
        const auto entry = findEntry(found->directory, found->leaf);
        return entry && findOne(record, found->directory, *entry, attributeMask);
    }
    // A directory of many names, or a slow one, takes a while to search.
    screenUpToDate();
    auto search = std::make_shared<Search>();
    search->directory = opendir(found->directory.c_str());
    if (!search->directory) {
        searchFailure = std::strerror(errno);
        return false;
    }
    search->path = found->directory;
    search->pattern = found->leaf;
    search->mask = attributeMask;
    record.search = search;
    return nextMatch(record, *search);
}

bool findNext() {
    if (!transferArea || !transferArea->search) return false;
    // Keep the search alive even if filling the record replaced it.
    const auto search = std::static_pointer_cast<Search>(transferArea->search);
    return nextMatch(*transferArea, *search);
}

std::optional<std::string> searchDirectoryProblem(const std::string& specifier) {
    const auto parsed = parseDosName(specifier);
    const int drive = parsed ? parsed->drive.value_or(getCurrentDrive()) : -1;
    if (!parsed || !driveRoot(drive)) {
        if (drive < 0) return specifier.substr(0, 2) + " is no drive";
        const char letter = static_cast<char>('A' + drive);
        return std::string("no drive ") + letter + ": (TALLIX_DRIVE_" + letter + " names no directory)";
    }
    // Named as every other failure is, by the host's absolute path; a
    // missing piece as it was spelled.
    const auto part = directoryPart(specifier);
    const std::string place =
        hostPathOf(part ? std::string(withoutSeparator(*part)) : std::string(1, static_cast<char>('A' + drive)) + ":");
    if (!searchFailure.empty()) return place + ": " + std::exchange(searchFailure, {});
    const auto found = resolveDirectory(*parsed);
    if (!found) {
        const std::string& reason = found.failure().reason;
        return place + ": " + (reason == std::strerror(ENOENT) ? std::string("no such directory") : reason);
    }
    // A directory the user may not read hides what it holds.
    DIR* directory = opendir(found->directory.c_str());
    if (!directory) return place + ": " + std::strerror(errno);
    closedir(directory);
    // One name asked for, which two or more entries spell but for case.
    if (!found->leaf.empty() && !hasWildcards(found->leaf)) {
        const auto entry = findEntry(found->directory, found->leaf);
        if (!entry && entry.failure().reason == ambiguousName)
            return joinHostPath(found->directory, found->leaf) + ": " + ambiguousName;
    }
    return std::nullopt;
}

bool searchNamesDirectory(const std::string& specifier) {
    if (specifier.empty()) return false;
    const auto found = resolveDirectory(specifier);
    if (!found) return false;
    if (found->leaf.empty()) return true;
    if (hasWildcards(found->leaf)) return false;
    const auto entry = findEntry(found->directory, found->leaf);
    struct stat status;
    return entry && stat(joinHostPath(found->directory, *entry).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void resetSearches() { transferArea = nullptr; }

}  // namespace tallix
