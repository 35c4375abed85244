/*
 * Checks the spacing chosen for a printout of 80 columns and 67 lines from a sheet's printable
 * area. Each area goes through spacingFor, and decimalText turns the resulting hundredths into the
 * text compared.
 */
#include <gtest/gtest.h>

#include "print_spacing.h"

namespace tallix {
namespace {

// Sheet sizes and margins are in hundredths of a millimetre, so 635 is a quarter inch. Letter with
// half-inch margins leaves 10 inches of height, and 67 lines at 6.75 lpi take about 9.93. Unusable
// areas must give the same result as an unknown one.
TEST(PrintSpacing, FitsEightyColumnsAndSixtySevenLinesIntoThePrintablePart) {
    const struct {
        const char* what;
        std::optional<PrintableArea> area;
        const char* cpi;
        const char* lpi;
    } cases[] = {
        {"A4 to the edges: the usual spacing fits", PrintableArea{21000, 29700, 0, 0, 0, 0}, "10.00", "6.00"},
        {"A4, half an inch free at top and bottom, a quarter at the sides",
         PrintableArea{21000, 29700, 635, 635, 1270, 1270}, "10.37", "6.32"},
        {"Letter, the same margins", PrintableArea{21590, 27940, 635, 635, 1270, 1270}, "10.07", "6.75"},
        {"Letter to the edges: 66 lines at 6 lpi leave no line for the form feed",
         PrintableArea{21590, 27940, 0, 0, 0, 0}, "10.00", "6.14"},
        {"Legal", PrintableArea{21590, 35560, 635, 635, 635, 635}, "10.07", "6.00"},
        {"unknown: the smaller of A4 and Letter, half an inch at every edge", std::nullopt, "11.08", "6.75"},
        {"margins wider than the sheet", PrintableArea{21000, 29700, 635, 635, 20000, 20000}, "11.08", "6.75"},
        {"a negative margin", PrintableArea{21000, 29700, -635, 635, 1270, 1270}, "11.08", "6.75"},
        {"no sheet", PrintableArea{}, "11.08", "6.75"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PrintSpacing spacing = spacingFor(c.area);
        EXPECT_EQ(decimalText(spacing.charactersPerInch), c.cpi);
        EXPECT_EQ(decimalText(spacing.linesPerInch), c.lpi);
    }
}

// Values are hundredths, and the fraction keeps its leading zero: 605 gives 6.05, not 6.5.
TEST(PrintSpacing, DecimalsIgnoreTheLocale) {
    EXPECT_EQ(decimalText(605), "6.05");
    EXPECT_EQ(decimalText(1000), "10.00");
    EXPECT_EQ(decimalText(7), "0.07");
}

}  // namespace
}  // namespace tallix
