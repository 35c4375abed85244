// The one-line field editor and the source and target prompt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "screen/keyboard.h"

namespace tallix {

// What F1 shows in a field; it returns once the user has read it.
using HelpRoutine = void (*)();

// Edits a field of `width` characters that starts at the cursor; returns its
// text, always `width` characters long (an initial text keeps its first
// `width` characters). Without `stayOnFull`, filling the last position ends the
// entry as Enter would.
std::string editField(std::int16_t width, const std::optional<std::string>& initialText, std::int16_t stayOnFull,
                      HelpRoutine helpRoutine, std::int16_t& escaped, KeyCode& endKey);

// Completes sourceSpec and, when `needsTarget`, targetPath, and normalises them.
// A text longer than a field shows its first 63 characters and stays whole
// unless the user changes that field.
void askPaths(bool needsTarget, const char* title, const char* targetQuestion);

}  // namespace tallix
