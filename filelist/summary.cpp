// The marked-file summary behind F2.
#include <string>

#include "filelist/filelist.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "shell/shell.h"

namespace tallix {

void showMarkedSummary() {
    std::uint16_t markedCount = 0;
    // Summed as unsigned 32 bits and read back as signed: the total is a
    // 32-bit value that wraps instead of overflowing.
    std::uint32_t markedTotal = 0;
    for (std::uint16_t slot = 0; slot < fileCount; ++slot) {
        if (!fileSlots[slot].marked) continue;
        markedTotal += static_cast<std::uint32_t>(fileSlots[slot].entry->size);
        ++markedCount;
    }

    fillScreen(popupScreen, ' ', attrNormal, attrNormal);
    putText(popupScreen, 0, 0, attrBright, bannerLine);
    putText(popupScreen, 10, 0, attrNormal, "Number of files marked:");
    putText(popupScreen, 10, 25, attrBright, std::to_string(markedCount));
    putText(popupScreen, 12, 0, attrNormal, "Total disk space used by marked files:");
    putText(popupScreen, 12, 40, attrBright, std::to_string(static_cast<std::int32_t>(markedTotal)));
    putText(popupScreen, 24, 0, attrBlinking, "Press any key to continue...");
    flushScreen(popupScreen);
    readKey();
    flushScreen(mainScreen);
}

}  // namespace tallix
