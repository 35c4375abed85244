// Pictures of TALLIX's screens as the tests expect them, written out here
// rather than taken from the program's own tables, and the pieces to draw
// them: shared by the scenario and the end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace tallix::test {

// `glyph` `count` times.
inline std::string repeated(const std::string& glyph, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += glyph;
    return out;
}

// A row of a box: the side borders around `inner`, padded to 78 cells
// (`inner` is ASCII).
inline std::string boxRow(const std::string& inner) {
    return "║" + inner + std::string(78 - inner.size(), ' ') + "║";
}

inline const std::string boxTop = "╔" + repeated("═", 78) + "╗";
inline const std::string boxDivider = "╠" + repeated("═", 78) + "╣";
inline const std::string boxBottom = "╚" + repeated("═", 78) + "╝";

// The action menu, row by row, without its bar.
inline const std::vector<std::string> actionMenuPicture = {
    boxTop,
    boxRow("   T A L L I X   (c) 2026 the TALLIX team"),
    boxRow(""),
    boxRow("   Choose one of the following functions by using the cursor keys to move"),
    boxRow("   the hi-lite bar over your selection, then pressing the RETURN key..."),
    boxRow(""),
    boxDivider,
    boxRow(""),
    boxRow("       Copy the marked files to another directory or drive."),
    boxRow(""),
    boxRow("       Move the marked files to another directory or drive."),
    boxRow(""),
    boxRow("       Print the marked files."),
    boxRow(""),
    boxRow("       Delete the marked files."),
    boxRow(""),
    boxRow(""),
    boxRow(""),
    boxRow("       Exit from TALLIX without doing anything to the marked files."),
    boxRow(""),
    boxDivider,
    boxRow(""),
    boxRow("   There are two HELP SCREENS available; press F1 or Alt-F1 to view them!"),
    boxRow(""),
    boxBottom,
};

}  // namespace tallix::test
