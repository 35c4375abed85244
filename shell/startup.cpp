// Start-up, the command line and the program's orderly end.
#include "shell/shell.h"

#include "actions/actions.h"
#include "filelist/filelist.h"
#include "platform/cp437.h"
#include "platform/names.h"
#include "screen/keyboard.h"
#include "screen/screen.h"
#include "shell/action_menu.h"
#include "shell/hints.h"
#include "shell/information.h"
#include "shell/screens.h"
#include "state/state.h"

namespace tallix {

namespace {

[[noreturn]] void invalidOption(const std::string& word, const std::string& typed) {
    showUsageScreen();
    // The letter is the first character behind the slash; a bare slash has
    // none, and its message is empty.
    const auto characters = splitCharacters(std::string_view(word).substr(1));
    if (!characters.empty()) {
        const std::string letter(characters.front());
        putText(mainScreen, 23, 0, attrBright, letter + " is an invalid option!");
        // A word with a second slash is a host path, not an option: say how
        // to write it, once the terminal is given back.
        if (typed.find('/', 1) != std::string::npos)
            reportAtExit(typed + " was read as the option /" + letter + "; write a host path as C:" + typed);
    }
    flushScreen(mainScreen);
    exitProgram(1);
}

// Every default name is built on it, so a directory the program cannot use
// ends it here rather than standing in for another one.
std::string readStartDirectory() {
    const int drive = getCurrentDrive();
    const auto path = getCurrentDirectory(drive + 1);
    if (!path) {
        reportAtExit("the current directory cannot be used: " + lastFileError());
        exitProgram(1);
    }
    return std::string(1, static_cast<char>('A' + drive)) + ":\\" + *path;
}

// More words than the command line holds are most often an unquoted
// specifier the shell expanded into names: say so, with the words to type.
void hintAtExpandedWildcard(const std::vector<std::string>& words) {
    if (const auto hint = expandedWildcardHint(words)) reportAtExit(*hint);
}

void showCatalogue() {
    drawScreenTable(catalogueScreen);
    parkCursor();
    readKeyCode();
}

[[noreturn]] void startUp(std::vector<std::string>& words) {
    // The shared state starts from the values resetProgram gave it.
    bool sourceSeen = false;
    bool targetSeen = false;

    const DosDate today = getDate();
    savedDate = {static_cast<std::int16_t>(today.year > 1999 ? today.year - 2000 : today.year - 1900),
                 static_cast<std::int16_t>(today.month), static_cast<std::int16_t>(today.day)};
    detectDisplay();

    if (words.size() > 3 || (!words.empty() && !words.front().empty() && words.front()[0] == '?')) {
        showUsageScreen();
        if (words.size() > 3) hintAtExpandedWildcard(words);
        exitProgram(1);
    }

    startDirectory = readStartDirectory();

    const std::vector<std::string> typedWords = words;
    for (std::string& word : words) {
        const std::string typed = word;
        word = foldCase(word);
        if (!word.empty() && word[0] == '/') {
            const char letter = word.size() > 1 ? word[1] : '\0';
            if (!actionFor(letter)) invalidOption(word, typed);
            actionLetter = letter;
        } else if (!sourceSeen) {
            sourceSpec = word;
            typedSourceSpec = typed;
            sourceSeen = true;
        } else if (!targetSeen) {
            targetPath = word;
            typedTargetPath = typed;
            targetSeen = true;
        } else {
            showUsageScreen();
            hintAtExpandedWildcard(typedWords);
            exitProgram(1);
        }
    }
    // Two names where a source and a target belong: said at the end, when
    // the run has met a target that is a file.
    if (const auto hint = expandedIntoTwoHint(typedWords)) reportAtExit(*hint);

    drawScreenTable(titleScreen);
    putText(mainScreen, 1, 48, attrNormal, "version");
    putText(mainScreen, 1, 56, attrNormal, versionNumber);
    flushScreen(mainScreen);
    parkCursor();

    const KeyCode pressed = readKeyCode();
    if (pressed == key::f1) {
        showCatalogue();
    } else if (pressed == key::escape) {
        quitProgram();
    }

    // The entry routines end the program themselves (EXIT's is the closing
    // screen); the closing screen follows only should one return.
    if (const ActionDefinition* chosen = actionFor(actionLetter)) {
        chosen->entryRoutine();
        quitProgram();
    }
    runActionMenu();
    quitProgram();
}

}  // namespace

void showUsageScreen() {
    fillScreen(mainScreen, ' ', attrNormal, attrNormal);
    drawScreenTable(usageScreen);
    std::string prompt = "Press any key to continue...";
    showStatusMessage(prompt);
    setCursor(24, 30, 0);
    readKey();
}

void resetProgram() {
    resetScreen();
    resetState();
    resetFileList();
    resetActions();
}

int runTallix(Console& console, std::vector<std::string> words) {
    return runProgram(console, [&] {
        resetProgram();
        startUp(words);
    });
}

}  // namespace tallix
