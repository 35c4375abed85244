// Code page 437: the character set of the display cells. Texts inside the
// program are UTF-8 (file names come from the host that way); each character
// of a text takes one cell, as its code page 437 byte where it has one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tallix {

// The Unicode code point drawn for a cell byte (0x00 draws as a blank).
char32_t cp437ToUnicode(std::uint8_t cell);

// The cell byte for a code point: its code page 437 byte, or '?' when it has
// none. Code points below 0x80 are their own cell byte.
std::uint8_t unicodeToCp437(char32_t codePoint);

// Splits UTF-8 `text` into characters, one per cell. A byte that does not
// start a valid UTF-8 sequence is a character of its own.
std::vector<std::string_view> splitCharacters(std::string_view text);

// The cell byte of one character as splitCharacters gives it.
std::uint8_t cellOfCharacter(std::string_view character);

// The cell bytes of a whole text, one per character.
std::string textToCells(std::string_view text);

// The number of characters (cells) of a text.
std::size_t characterCount(std::string_view text);

// UTF-8 for one cell's glyph.
std::string cellToUtf8(std::uint8_t cell);

}  // namespace tallix
