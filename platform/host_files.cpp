// Stand-in host services until the real ones land.
#include "platform/host_internal.h"

namespace tallix {
void resetHostServices(std::optional<DosDate>) {}
void closeAllFiles() {}
FileHandle openFile(const std::string&, FileMode) { return noFile; }
FileHandle createFile(const std::string&, FileMode) { return noFile; }
long readFile(FileHandle, void*, std::size_t) { return -1; }
long writeFile(FileHandle, const void*, std::size_t) { return -1; }
bool closeFile(FileHandle) { return false; }
bool deleteFile(const std::string&) { return false; }
bool isSameHostFile(FileHandle, const std::string&) { return false; }
void setTransferArea(FindRecord*) {}
bool findFirst(const std::string&, std::uint16_t) { return false; }
bool findNext() { return false; }
DosDate getDate() { return {2026, 12, 22}; }
bool setDate(int, int, int) { return false; }
int getCurrentDrive() { return 2; }
std::optional<std::string> getCurrentDirectory(int) { return std::string(); }
}  // namespace tallix
