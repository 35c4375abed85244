// The screen tables of start-up.
#pragma once

#include "screen/screen.h"

namespace tallix {

extern const ScreenTable titleScreen;      // 43 items
extern const ScreenTable usageScreen;      // 16 items
extern const ScreenTable catalogueScreen;

}  // namespace tallix
