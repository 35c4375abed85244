// The closing screen, the last thing the program draws.
#include "screen/screen.h"
#include "state/state.h"

namespace tallix {

void quitProgram() {
    fillScreen(mainScreen, ' ', attrNormal, attrNormal);
    putText(mainScreen, 12, 28, attrNormal, "Thanks for using TALLIX!");
    flushScreen(mainScreen);
    setCursor(23, 0, 0);
    exitProgram(closingStatus());
}

}  // namespace tallix
