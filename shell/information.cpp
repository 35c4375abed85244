// What `tallix --help` and `tallix --version` print instead of a run.
#include "shell/information.h"

#include "actions/actions.h"
#include "screen/frame.h"

namespace tallix {

namespace {

// The help in three parts around what the action table says: its options,
// then its letters as the menu's hot keys.
const char* const helpHead = R"(Usage: tallix [source] [target] [/action]
       tallix -h | --help | -V | --version

TALLIX lists the files that match a source specifier on one screen, lets you
mark the ones you want with the hi-lite bar, then copies, moves, deletes or
prints every marked file in one run. Every word is optional: what is missing
is asked for on screen, and without an action TALLIX offers its action menu.

  source   a path and file specifier: *.TXT, C:/tmp/src/*.txt, DOCS\*.*;
           ? matches one character, * any run of characters
  target   the directory or drive that COPY and MOVE write to
)";

// The raw string opens with a line break, which leaves an empty line between the last option line
// that helpText writes and this paragraph. It closes after the padding of an unfinished line,
// without a line break, so the letters helpText adds next stand in the same column as the rest of
// the action menu entry. Trimming that trailing padding or adding a line break there would break
// the layout.
const char* const helpMiddle = R"(
Quote a source that holds * or ? (tallix '*.txt' backup /C): TALLIX matches
it itself, where the shell would hand over the names instead.

Words are separated by blanks; the screens show them upper-cased, but files
are looked up as typed: names match without regard to case, and where names
differ only in case, the one spelled as typed is used. Position decides: the
first plain word is the source, the second the target. Only the letter after
the slash counts and the last option wins. A first word beginning with ?
shows the usage screen; -h and -V are --help and --version, and any other
word beginning with - is a source.

Keys:
  title screen   F1 the catalogue, Esc ends, any other key goes on
  action menu    the cursor keys, Space and Home move the bar; Enter or
                 )";

// Carries on the line the hot keys were just written to, so the text has to start with a blank:
// with the letters of the table the line reads "C, M, P, D, E chooses; F1 help". Backslashes stand
// for themselves in a raw string, which keeps \xNN below as typed; a closing parenthesis directly
// followed by a double quote would end the text early. Keys, limits and exit statuses are fixed
// wording here, so a change to the behaviour they describe needs an edit by hand.
const char* const helpTail = R"( chooses; F1 help, Alt-F1 (Shift-F1, Ctrl-F1)
                 command-line help; Esc ends; F10 ends at once (status 99)
  source/target  type an entry, Backspace corrects; F2 at the first position
                 edits (cursor keys, Ins, Del); Enter, Left and Right move
                 between the fields; F1 help; Esc ends. The fields take
                 printable ASCII: any other character typed beeps. Give a
                 name in another script on the command line (it is kept
                 whole) or reach it with ? and *
  file list      the cursor keys, Home and End move the bar; any other key
                 (a letter, a digit) marks, Space or Backspace unmarks, * marks
                 all, = unmarks all; F2 the number and size of the marked
                 files; F3 sorts by name, F4 by extension; F1 help; Enter runs
                 the action; Esc ends
  while working  any key stops the run; MOVE and DELETE ask once and only Y
                 goes on; PRINT waits for a key to begin, Esc ends
  the run's end  comes once what the run wrote is on its device (the stick
                 may come out at the closing screen): until then the progress
                 line says "writing to the device" with what is left; a key
                 stops that wait, and standard error names each file that
                 may not be on its device yet

Drives and paths:
  C: is the root / of this system and the current drive; its current
  directory is the one TALLIX was started in. A word beginning with / is an
  option, so write a host path with its drive: C:/tmp/src/*.txt. Drive X:
  exists when TALLIX_DRIVE_X names a directory, which is its root and its
  current directory. \ and / both separate names.

Environment:
  TALLIX_DRIVE_X   the directory that is drive X: (TALLIX_DRIVE_A=/media/stick)
  TALLIX_PRINTER   where PRINT sends its pages: a path (a device or a file,
                   appended to) or |command; unset, each file goes to lp -s.
                   A page the printer refuses (full, closed, an I/O error) is
                   a Printer Error; a key stops printing at the page's end and
                   lets a print command finish what it holds, a second key
                   ends it at once; a print command gets the pages and no
                   other descriptor
  PRINTER, LPDEST  the destination lp prints to
  TALLIX_VERIFY    set to a non-empty value: each copy is read back from its
                   device and compared with its source before it is put in
                   place; a difference is a write error
  NO_COLOR         set to a non-empty value: monochrome even on a colour
                   terminal
  ESCDELAY         milliseconds to tell a lone Esc from a key's sequence
  TERM             the terminal type; the terminal must be at least 80 x 25

Exit status:
  0    the run handled every marked file, or you declined its question or
       left before it began (Esc, or any key but Y at "Are you SURE")
  1    a bad command line, no matching files, a file error (including a
       file that could not be deleted), or a run that ended before every
       marked file was handled (stopped by a key, or refused because a
       target is its source), a file that could not be written out to its
       device, a wait for the device stopped by a key; also no terminal to
       run on, or a terminal that went away
  99   F10 at the action menu

After the end, standard error names each failure with the file's host path
and the system's reason (tallix: /tmp/dst/a.txt: Permission denied), a missing
or ambiguous source directory or drive, more than 105 matching files, and
where a stopped run stopped with the partial file it left. Bytes a terminal
would act on are written there as \xNN.

Limits: the screen is 80 x 25; the list holds the first 105 matching files.
More in the manual: man tallix.
)";

// Joins the three fixed parts with two passes over actionTable, one for the option lines and one
// for the list of hot keys. A new row in the table therefore shows up in both places without an
// edit to the text.
std::string helpText() {
    std::string text = helpHead;
    // The prefix, the letter and the seven blanks fill 11 columns, so each summary starts under
    // the descriptions of source and target in helpHead. Starting from a std::string matters: a
    // bare literal plus a character would move a pointer instead of joining text.
    for (const auto& row : actionTable) text += std::string("  /") + row.letter + "       " + row.summary + "\n";
    text += helpMiddle;
    for (const auto& row : actionTable) {
        // The separator goes in front of every letter but the first. The test compares addresses,
        // so row has to stay a reference into the table; a copy would have an address of its own
        // and put a comma before the first letter too.
        if (&row != actionTable) text += ", ";
        text += row.letter;
    }
    return text + helpTail;
}

}  // namespace

// Expects the words without the program's name, as main passes them. A returned text makes main
// print it and end before it opens the terminal; none lets the run begin.
std::optional<std::string> informationFor(const std::vector<std::string>& words) {
    // Both an empty command line and one with further words go on to the run. With `-h *.txt`, for
    // example, startUp takes -h as the source and *.txt as the target. The check also guards
    // front() below, which must not be called on an empty vector.
    if (words.size() != 1) return std::nullopt;
    const std::string& word = words.front();
    // The comparison is exact and comes before startUp folds the case of the words, so -H is no
    // request for help; it goes to the run and becomes a source there.
    if (word == "--help" || word == "-h") return helpText();
    // Here too case counts: -V asks for the version, while -v is left to the run as a source. The
    // answer starts with the line "tallix 1.00", built from the same constant that startUp puts on
    // the title screen.
    if (word == "--version" || word == "-V")
        return std::string("tallix ") + versionNumber + "\n" + bannerLine + "\n" +
               "Free to use, to copy and to share under the MIT licence.\n";
    // Any other single word, even an empty one, belongs to startUp, which sorts it into usage
    // request, option or source.
    return std::nullopt;
}

}  // namespace tallix
