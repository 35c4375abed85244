// The one-line field editor: simple entry and edit mode.
#include <algorithm>
#include <vector>

#include "platform/cp437.h"
#include "platform/platform.h"
#include "prompts/prompts.h"
#include "screen/screen.h"

namespace tallix {
namespace {

// A field shows its text as the file list shows names: a wide character
// takes two positions, the second of them held as an empty text.
bool wide(std::string_view character) {
    if (character.empty()) return false;
    const auto shown = nameCharacters(character);
    return shown.size() == 1 && shown.front().cells == 2;
}

// The state of one editField call. The buffer holds one character per field
// position, each as its own UTF-8 text, so that a text the user leaves alone
// comes back with its exact bytes.
struct FieldEditor {
    int originRow;
    int originColumn;
    std::uint8_t attribute;
    // At least 1 and equal to buffer.size(); the handlers index the buffer on the strength of
    // that.
    std::int16_t width;
    std::int16_t stayOnFull;
    HelpRoutine helpRoutine;
    std::vector<std::string> buffer;
    // Counts characters, not bytes. It is 0 to width - 1 whenever a key is read; typeCharacter
    // alone lets it reach width, and then either ends the entry or steps back.
    std::int16_t position = 0;
    bool editMode = false;
    bool ended = false;
    KeyCode key = 0;
    // This and endKey refer to the caller's variables, so a handler reports its result by
    // assigning to them.
    std::int16_t& escaped;
    KeyCode& endKey;

    std::string text() const {
        std::string joined;
        for (const auto& character : buffer) joined += character;
        return joined;
    }

    // Brings mainScreen up to date with the buffer, without showing it.
    void writeField() const { putName(mainScreen, originRow, originColumn, attribute, text()); }

    void showField() const {
        writeField();
        flushScreen(mainScreen);
    }

    void moveCursor() const { setCursor(originRow, originColumn + position, 0); }

    void blankFrom(std::int16_t first) {
        std::fill(buffer.begin() + first, buffer.end(), std::string(" "));
        mend();
    }

    bool tailAt(std::int16_t at) const { return buffer[static_cast<std::size_t>(at)].empty(); }

    // A wide character that lost one of its two positions (overwritten,
    // blanked, pushed out of the field) loses the other too, which becomes
    // a blank: it can no longer show whole, and a half of it is no
    // character. True when a position changed so.
    bool mend() {
        bool changed = false;
        for (std::size_t at = 0; at < buffer.size(); ++at) {
            if (wide(buffer[at]) && (at + 1 == buffer.size() || !buffer[at + 1].empty())) {
                buffer[at].assign(1, ' ');
                changed = true;
            }
        }
        for (std::size_t at = 0; at < buffer.size(); ++at) {
            if (buffer[at].empty() && (at == 0 || !wide(buffer[at - 1]))) {
                buffer[at].assign(1, ' ');
                changed = true;
            }
        }
        return changed;
    }

    // Ins and Del on the second half of a wide character act on all of it.
    void toCharacterStart() {
        if (position > 0 && tailAt(position)) {
            --position;
            moveCursor();
        }
    }
};

using KeyHandler = void (*)(FieldEditor&);

void refuse(FieldEditor&) { beep(); }

// Works in both directions, but only with the cursor on the first position. The status line is
// cleared either way, which removes the caller's hints on entering edit mode and the notice on
// leaving it.
void switchEditMode(FieldEditor& editor) {
    if (editor.position != 0) {
        beep();
        return;
    }
    editor.editMode = !editor.editMode;
    clearStatusLine();
    if (editor.editMode) {
        std::string notice = "Field Edit Mode";
        showStatusMessage(notice);
    }
}

// Ends a simple entry with the key pressed. What lies behind the cursor is
// blanked, except on the first position (nothing typed yet: the initial text
// stands) and on the last (it holds the last character typed).
void endSimpleEntry(FieldEditor& editor) {
    editor.endKey = editor.key;
    if (editor.position != 0 && editor.position != editor.width - 1) {
        editor.blankFrom(editor.position);
        editor.showField();
    }
    editor.ended = true;
}

// Blanks nothing, unlike endSimpleEntry: in edit mode the cursor may stand anywhere in the text,
// and what lies behind it still belongs to the entry.
void endEditEntry(FieldEditor& editor) {
    editor.endKey = key::enter;
    clearStatusLine();
    editor.ended = true;
}

// The buffer stays as it is and editField still returns its text, so a caller has to look at
// `escaped` to tell this ending from an accepted one.
void escapeEntry(FieldEditor& editor) {
    if (editor.editMode) clearStatusLine();
    editor.endKey = key::escape;
    editor.escaped = 1;
    editor.ended = true;
}

void backspace(FieldEditor& editor) {
    if (editor.position == 0) {
        beep();
        return;
    }
    --editor.position;
    editor.buffer[editor.position].assign(1, ' ');
    const bool halved = editor.mend();
    editor.writeField();
    editor.moveCursor();
    writeCharAtCursor(' ', 0);
    if (halved) flushScreen(mainScreen);
}

void cursorLeft(FieldEditor& editor) {
    if (editor.position == 0) {
        beep();
        return;
    }
    --editor.position;
    editor.moveCursor();
}

void cursorRight(FieldEditor& editor) {
    if (editor.position == editor.width - 1) {
        beep();
        return;
    }
    ++editor.position;
    editor.moveCursor();
}

void deleteCharacter(FieldEditor& editor) {
    editor.toCharacterStart();
    auto& buffer = editor.buffer;
    const auto at = buffer.begin() + editor.position;
    const std::ptrdiff_t taken = wide(*at) ? 2 : 1;
    std::move(at + taken, buffer.end(), at);
    std::fill(buffer.end() - taken, buffer.end(), std::string(" "));
    editor.showField();
}

void insertBlank(FieldEditor& editor) {
    editor.toCharacterStart();
    auto& buffer = editor.buffer;
    std::move_backward(buffer.begin() + editor.position, buffer.end() - 1, buffer.end());
    buffer[editor.position].assign(1, ' ');
    editor.mend();
    editor.showField();
}

void showHelp(FieldEditor& editor) {
    if (!editor.helpRoutine) {
        beep();
        return;
    }
    editor.helpRoutine();
    // The help routine waits for its own key. Flushing mainScreen then covers the help with the
    // field again, which works only if the routine left mainScreen alone, as showFieldHelp does by
    // drawing into popupScreen.
    flushScreen(mainScreen);
    editor.moveCursor();
}

// Judges the low byte only, as typeCharacter stores only that byte; the range is printable ASCII,
// blank included.
bool printable(KeyCode key) {
    const int character = key & 0xFF;
    return character >= 0x20 && character <= 0x7E;
}

void typeCharacter(FieldEditor& editor) {
    if (!printable(editor.key)) {
        beep();
        return;
    }
    if (!editor.editMode && editor.position == 0) {
        editor.blankFrom(0);
        editor.showField();
    }
    const char character = static_cast<char>(editor.key & 0xFF);
    editor.buffer[editor.position] = std::string(1, character);
    const bool halved = editor.mend();
    ++editor.position;
    writeCharAtCursor(static_cast<std::uint8_t>(character), 0);
    editor.writeField();
    // The other half of a wide character typed over is a blank now.
    if (halved) flushScreen(mainScreen);
    if (editor.position == editor.width) {
        if (!editor.stayOnFull) {
            // A full field is an accepted entry.
            editor.endKey = key::enter;
            editor.ended = true;
            return;
        }
        editor.position = static_cast<std::int16_t>(editor.width - 1);
    }
    editor.moveCursor();
}

struct FieldKey {
    KeyCode key;
    KeyHandler simpleEntry;
    KeyHandler editMode;
};

// Left and right end a simple entry, which lets askPaths go from one field to the other, but move
// the cursor in edit mode. A key not listed here goes to typeCharacter, which beeps unless it is
// printable.
constexpr FieldKey fieldKeys[] = {
    {key::f2, switchEditMode, switchEditMode},
    {key::enter, endSimpleEntry, endEditEntry},
    {key::escape, escapeEntry, escapeEntry},
    {key::backspace, backspace, backspace},
    {key::left, endSimpleEntry, cursorLeft},
    {key::right, endSimpleEntry, cursorRight},
    {key::del, refuse, deleteCharacter},
    {key::insert, refuse, insertBlank},
    {key::f1, showHelp, showHelp},
    {key::shiftF1, showHelp, showHelp},
    {key::ctrlF1, showHelp, showHelp},
    {key::altF1, showHelp, showHelp},
};

}  // namespace

std::string fieldText(std::string_view value, std::int16_t width) {
    std::string text;
    std::int16_t cells = 0;
    for (const NameCharacter& character : nameCharacters(value)) {
        if (cells + character.cells > width) break;
        text += character.text;
        cells = static_cast<std::int16_t>(cells + character.cells);
    }
    text.append(static_cast<std::size_t>(std::max<std::int16_t>(width - cells, 0)), ' ');
    return text;
}

std::string editField(std::int16_t width, const std::optional<std::string>& initialText, std::int16_t stayOnFull,
                      HelpRoutine helpRoutine, std::int16_t& escaped, KeyCode& endKey) {
    width = std::max<std::int16_t>(width, 1);
    const CursorState cursor = getCursor(0);
    FieldEditor editor{cursor.row,  cursor.column, readCellAtCursor(0).attribute,
                       width,       stayOnFull,    helpRoutine,
                       std::vector<std::string>(static_cast<std::size_t>(width), " "),
                       0,           false,         false,
                       0,           escaped,       endKey};
    if (initialText) {
        // A text longer than the field keeps only what fits whole.
        std::size_t at = 0;
        for (const NameCharacter& character : nameCharacters(*initialText)) {
            const auto cells = static_cast<std::size_t>(character.cells);
            if (at + cells > editor.buffer.size()) break;
            editor.buffer[at] = std::string(character.text);
            if (cells == 2) editor.buffer[at + 1].clear();
            at += cells;
        }
        editor.showField();
    }
    escaped = 0;
    while (!editor.ended) {
        editor.key = readKeyCode();
        const auto entry = std::find_if(std::begin(fieldKeys), std::end(fieldKeys),
                                        [&](const FieldKey& candidate) { return candidate.key == editor.key; });
        const KeyHandler handler = entry == std::end(fieldKeys)
                                       ? typeCharacter
                                       : (editor.editMode ? entry->editMode : entry->simpleEntry);
        handler(editor);
    }
    return editor.text();
}

}  // namespace tallix
