#include "filelist/filelist.h"

namespace tallix {

std::vector<FileSlot> fileSlots;
std::uint16_t fileCount = 0;

void resetFileList() {
    fileSlots.clear();
    fileCount = 0;
}

}  // namespace tallix
