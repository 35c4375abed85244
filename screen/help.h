// The help screens behind F1.
#pragma once

#include "screen/screen.h"

namespace tallix {

extern const ScreenTable menuHelpScreen;         // 34 items, drawn into mainScreen
extern const ScreenTable commandLineHelpScreen;  // 41 items, drawn into mainScreen
extern const ScreenTable fieldHelpScreen;        // 39 items, drawn into popupScreen
extern const char* const fileListHelpLines[];    // 24 texts, then null

void showMenuHelp();
void showCommandLineHelp();
void showFieldHelp();
void showFileListHelp();

}  // namespace tallix
