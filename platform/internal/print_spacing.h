// How tight the print system's text filter must set the pages so that each
// page of 66 lines, and a heading 78 columns wide, fits the sheets the
// destination prints on; and how long, by which clock, the print system is
// waited for when it is asked.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tallix {

// A sheet and the margins it keeps free, in hundredths of a millimetre (as
// the print system gives media sizes).
struct PrintableArea {
    int width = 0;
    int length = 0;
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

// Characters and lines per inch, in hundredths.
struct PrintSpacing {
    int charactersPerInch = 1000;
    int linesPerInch = 600;
};

// The spacing for `area`: 10 characters and 6 lines to the inch, as pages
// were made for, closer where the printable part of the sheet is smaller
// than 80 columns or 67 lines (a page and the line its form feed takes: a
// full sheet before a form feed would leave the next one blank). An unknown
// or implausible area counts as the smaller of A4 and Letter, half an inch
// free at every edge.
PrintSpacing spacingFor(const std::optional<PrintableArea>& area);

// `hundredths` as a decimal number with two places ("6.32"), whatever the
// locale.
std::string decimalText(int hundredths);

// How long the print system may take to answer a question, or to take
// anything more of the pages, before it counts as not answering: 15 s.
int printSystemAnswerSeconds();
// Sets that time, for the tests that wait for it to run out; a power-on
// leaves it as set, since the binary of those tests sets it before its start.
void setPrintSystemAnswerSeconds(int seconds);

// The host's own steady clock in milliseconds: the print system's time
// limits are of the world's seconds, whatever clock the console keeps.
std::int64_t steadyMilliseconds();

// What a program of the print system, asked a question, answered.
struct PrintSystemAnswer {
    std::string text;         // what it wrote on its standard output
    bool succeeded = false;   // it ended with status 0 within the time
    bool stopped = false;     // a key came first
    bool timedOut = false;    // it did not answer in time
};

// Reads the answer of `child` (a process that leads a session of its own)
// from `answer` with the keyboard watched and the time limited, and reaps it;
// a key or the time's end ends its whole group. The key stays waiting.
PrintSystemAnswer awaitPrintSystem(pid_t child, int answer);

// What asking the default destination gave.
struct AreaAnswer {
    std::optional<PrintableArea> area;  // none: the print system did not say
    bool stopped = false;               // a key came while it was asked
    bool timedOut = false;              // it did not answer in time
};

// The default page size and printable area of the destination `lp` prints
// on (LPDEST, PRINTER, the user's and then the server's default), asked
// through the print system's own library in a process of its own (no
// terminal, no password asked), with the keyboard watched and the time
// limited. The paper is the one loaded, else the destination's default.
AreaAnswer defaultPrintableArea();

}  // namespace tallix
