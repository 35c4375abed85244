// The one-line field editor and the source and target prompt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "screen/keyboard.h"

namespace tallix {

// What F1 shows in a field; it returns once the user has read it.
using HelpRoutine = void (*)();

// What a field of `width` positions shows of `value`: as many of its
// characters as fit whole (a wide one takes two positions, as in the file
// list), then blanks up to `width` positions.
std::string fieldText(std::string_view value, std::int16_t width);

// Edits a field of `width` positions that starts at the cursor; returns its
// text, always `width` positions long (an initial text keeps what fits of it
// whole, as fieldText has it). Without `stayOnFull`, filling the last position ends the
// entry as Enter would.
std::string editField(std::int16_t width, const std::optional<std::string>& initialText, std::int16_t stayOnFull,
                      HelpRoutine helpRoutine, std::int16_t& escaped, KeyCode& endKey);

// Completes sourceSpec and, when `needsTarget`, targetPath, and normalises them.
// A text longer than a field shows its first 63 characters and stays whole
// unless the user changes that field.
void askPaths(bool needsTarget, const char* title, const char* targetQuestion);

}  // namespace tallix
