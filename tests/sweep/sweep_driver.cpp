// One run of the fault sweep (tools/sweep): starts a command (TALLIX under a
// tracer) on a pseudo-terminal read through libvterm, answers the screens a
// run of one action goes through, and says how the run ended.
//
//   tallix_sweep_driver [--cwd DIR] [--env NAME=VALUE]... [--timeout SECONDS]
//                       [--errors FILE] [--screen FILE] -- COMMAND WORDS...
//
// The keys are those of a user who marks every file and goes on: any key at
// the title, F3 (sorted by name), `*` and Enter at the list, Y at the
// question of MOVE and DELETE, Enter at the printer's prompt. Each is typed
// once, when its screen shows. Prints `status=N` (128 + the signal for one),
// or `status=hang` when the run is still going at the time limit or when
// SIGTERM asks the driver to give up on it (it is then killed), and `restored=1` when the terminal was given back: cooked,
// echoing, main screen, cursor shown (else `restored=0,` and what was not).
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/e2e/pty_harness.h"

using namespace tallix::e2e;

namespace {

// Set by SIGTERM: the sweep no longer needs this run's outcome.
volatile sig_atomic_t givenUp = 0;

void giveUp(int) { givenUp = 1; }

struct Answer {
    const char* text;
    const char* keys;
    bool given = false;
};

int usage() {
    std::cerr << "usage: tallix_sweep_driver [--cwd DIR] [--env NAME=VALUE]... [--timeout SECONDS]"
                 " [--errors FILE] [--screen FILE] -- COMMAND WORDS...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Launch launch;
    double timeout = 30;
    std::string errorsFile;
    std::string screenFile;
    int at = 1;
    for (; at < argc; ++at) {
        const std::string word = argv[at];
        if (word == "--") {
            ++at;
            break;
        }
        if (at + 1 >= argc) return usage();
        const std::string value = argv[++at];
        if (word == "--cwd") {
            launch.workingDirectory = value;
        } else if (word == "--env") {
            const auto equals = value.find('=');
            if (equals == std::string::npos) return usage();
            launch.environment.emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else if (word == "--timeout") {
            timeout = std::atof(value.c_str());
        } else if (word == "--errors") {
            errorsFile = value;
        } else if (word == "--screen") {
            screenFile = value;
        } else {
            return usage();
        }
    }
    if (at >= argc) return usage();
    launch.program = argv[at];
    for (++at; at < argc; ++at) launch.arguments.emplace_back(argv[at]);

    Answer answers[] = {
        {"Press F1 for CATALOG information.", "x"},
        {"Move w/CURSOR keys, Mark w/ALPHA keys, then RETURN", "\x1bOR*\r"},
        {"Are you SURE", "y"},
        {"Align your printer", "\r"},
    };
    struct sigaction onTerm {};
    onTerm.sa_handler = giveUp;
    sigaction(SIGTERM, &onTerm, nullptr);
    PtySession session(launch);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(timeout * 1000));
    std::optional<int> status;
    while (!status && !givenUp && std::chrono::steady_clock::now() < deadline) {
        status = session.waitForExit(milliseconds(50));
        if (status) break;
        const std::string screen = session.screenText();
        for (auto& answer : answers) {
            if (answer.given || screen.find(answer.text) == std::string::npos) continue;
            answer.given = true;
            session.send(answer.keys);
        }
    }
    if (!screenFile.empty()) std::ofstream(screenFile) << session.screenText();
    if (!status) {
        // The whole group: the tracer and what it runs.
        ::kill(-session.pid(), SIGKILL);
        std::cout << "status=hang\n";
        if (!errorsFile.empty()) std::ofstream(errorsFile, std::ios::binary) << session.errors();
        return 0;
    }
    if (!errorsFile.empty()) std::ofstream(errorsFile, std::ios::binary) << session.errors();
    const termios modes = session.terminalModes();
    std::string left;  // what of the terminal was not given back
    if (!((modes.c_lflag & ICANON) && (modes.c_lflag & ECHO) && (modes.c_lflag & ISIG) && (modes.c_iflag & ICRNL)))
        left += ",modes";
    if (session.alternateScreen()) left += ",alternate-screen";
    if (!session.cursor().visible) left += ",cursor-hidden";
    std::cout << "status=" << *status << "\nrestored=" << (left.empty() ? "1" : "0" + left) << "\n";
    return 0;
}
