/*
 * Gives a test a directory of its own as the current directory. The constructor creates and enters
 * it, write and read work on paths below it, and the destructor goes back before deleting the
 * tree.
 */
#include "tests/test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tallix::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tallix-XXXXXX").string();
    // mkdtemp replaces the six X in place, so pattern holds the real name afterwards.
    if (!mkdtemp(pattern.data())) std::abort();
    // Links are resolved so that path_ equals what the system reports as the current directory.
    path_ = std::filesystem::canonical(pattern);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
    // Errors are collected here and dropped, because an exception leaving a destructor would end
    // the test program.
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    // Make everything removable again, whatever a test made read-only.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& content) const {
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

std::string TempDir::read(const std::string& relative) const {
    std::ifstream in(path_ / relative, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string TempDir::dosPath() const {
    std::string dos = "C:";
    for (char c : path_.string()) dos += (c == '/') ? '\\' : c;
    return dos;
}

}  // namespace tallix::test
