// The sandbox that the fuzzers run TALLIX in, a small directory tree made
// afresh for every input with drive C: confined to it, and how the bytes of
// an input become command-line words and keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim_console.h"

namespace tallix::fuzz {

// Makes the sandbox (once per process) and puts its fixture back in its
// starting state; the current directory is its WORK directory.
void resetSandbox();
// The sandbox's host directory (made by resetSandbox).
const std::filesystem::path& sandboxPath();
// Removes the sandbox and gives drive C: back the host's root (for tests that
// replay inputs among others in one process).
void releaseSandbox();

// Command-line words chosen by one selector byte (its low seven bits): an
// action, a source and a target, each possibly left out.
std::vector<std::string> wordsFor(std::uint8_t selector);

// How the bytes after an input's first byte become keys.
enum class InputKind {
    // One key per byte: a printable ASCII byte is that character's key, a
    // control byte one of the special keys (Enter 0x0D, Esc 0x1B, Backspace
    // 0x08, Tab 0x09, F1 0x01 ... see specialKeys), a byte with its top bit
    // set the key of its low seven bits typed ahead (seen by the key tests of
    // a running action); 0x7F followed by n types the following keys ahead
    // seen only after n % 8 polls.
    keys,
    // Terminal input bytes through the key decoder; 0xFE stands for the
    // input delay passing between two reads.
    terminalBytes,
};

// One input made ready to run: its words, and a console whose script holds
// its keys (colour, or monochrome when the first byte's top bit is set).
struct PreparedInput {
    std::vector<std::string> words;
    std::unique_ptr<SimConsole> console;
};
PreparedInput prepareInput(InputKind kind, const std::uint8_t* data, std::size_t size);

// Runs TALLIX with `words` on `console` in the freshly reset sandbox and
// returns its status; aborts loudly on an exit status the program does not
// have, a console not restored, or a file the run had no business changing.
int runAndCheck(SimConsole& console, const std::vector<std::string>& words);

// What a fuzzer does with one input.
int fuzzOne(InputKind kind, const std::uint8_t* data, std::size_t size);

}  // namespace tallix::fuzz
