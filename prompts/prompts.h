// The one-line field editor and the source and target prompt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "screen/keyboard.h"

namespace tallix {

using HelpRoutine = void (*)();

// Edits a field of `width` characters that starts at the cursor; returns its
// text, always `width` characters long.
std::string editField(std::int16_t width, const std::optional<std::string>& initialText, std::int16_t stayOnFull,
                      HelpRoutine helpRoutine, std::int16_t& escaped, KeyCode& endKey);

// Completes sourceSpec and, when `needsTarget`, targetPath, and normalises them.
void askPaths(std::int16_t needsTarget, const char* title, const char* targetQuestion);

}  // namespace tallix
