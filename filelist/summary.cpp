// The marked-file summary behind F2.
#include <string>

#include "filelist/filelist.h"
#include "platform/platform.h"
#include "screen/frame.h"
#include "screen/screen.h"

namespace tallix {

void showMarkedSummary() {
    std::uint16_t markedCount = 0;
    // Host files pass 2 GiB every day: 105 of them at most still sum far
    // below 64 bits.
    std::int64_t markedTotal = 0;
    for (std::uint16_t slot = 0; slot < fileCount; ++slot) {
        if (!fileSlots[slot].marked) continue;
        markedTotal += fileSlots[slot].entry->size;
        ++markedCount;
    }

    fillScreen(popupScreen, ' ', attrNormal, attrNormal);
    putText(popupScreen, 0, 0, attrBright, bannerLine);
    putText(popupScreen, 10, 0, attrNormal, "Number of files marked:");
    putText(popupScreen, 10, 25, attrBright, std::to_string(markedCount));
    putText(popupScreen, 12, 0, attrNormal, "Total disk space used by marked files:");
    putText(popupScreen, 12, 40, attrBright, std::to_string(markedTotal));
    putText(popupScreen, 24, 0, attrBlinking, "Press any key to continue...");
    flushScreen(popupScreen);
    readKey();
    flushScreen(mainScreen);
}

}  // namespace tallix
