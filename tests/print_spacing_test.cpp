#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

// A locale that writes decimals with a comma, made with localedef in a
// directory of its own and in force for the life of the object; the "C"
// locale again afterwards. (The C library's, which its formatters read; a
// C++ locale made from the same files leaks a path list in the C library.)
class CommaLocale {
public:
    CommaLocale() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tallix-locale-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        directory_ = pattern;
        const std::string make = "localedef -i de_DE -f UTF-8 '" + (directory_ / "de_DE.UTF-8").string() +
                                 "' >/dev/null 2>&1";
        if (std::system(make.c_str()) == -1) return;
        setenv("LOCPATH", directory_.c_str(), 1);
        inForce_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~CommaLocale() {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        std::error_code ignored;
        if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    bool inForce() const { return inForce_; }

private:
    std::filesystem::path directory_;
    bool inForce_ = false;
};

TEST(PrintSpacing, DecimalsIgnoreTheLocale) {
    const CommaLocale locale;
    if (!locale.inForce()) GTEST_SKIP() << "no German locale could be made (localedef, Debian package locales)";
    // The locale is in force where a formatter would read it.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    char formatted[16];
    std::snprintf(formatted, sizeof formatted, "%.2f", 6.05);
    ASSERT_STREQ(formatted, "6,05");

    EXPECT_EQ(decimalText(605), "6.05");
    EXPECT_EQ(decimalText(1000), "10.00");
    EXPECT_EQ(decimalText(7), "0.07");
    const PrintSpacing spacing = spacingFor(PrintableArea{21000, 29700, 635, 635, 1270, 1270});
    EXPECT_EQ(decimalText(spacing.charactersPerInch), "10.37");
    EXPECT_EQ(decimalText(spacing.linesPerInch), "6.32");
}

}  // namespace
}  // namespace tallix
