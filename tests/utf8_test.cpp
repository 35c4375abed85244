// The platform's UTF-8 decoder, which the display, the name matching and the
// terminal's key input share: what it takes from the front of a text.
#include <gtest/gtest.h>

#include <string>

#include "utf8.h"

namespace tallix {
namespace {

TEST(Utf8, DecodesOneCharacterFromTheFront) {
    struct Case {
        const char* name;
        std::string text;
        Utf8Status status;
        std::size_t length;
        char32_t codePoint;
    };
    const Case cases[] = {
        {"ASCII", "Ab", Utf8Status::complete, 1, U'A'},
        {"two bytes, more behind", "\xC3\xA9x", Utf8Status::complete, 2, 0xE9},
        {"three bytes", "\xE2\x82\xAC", Utf8Status::complete, 3, 0x20AC},
        {"four bytes", "\xF0\x9F\x98\x80", Utf8Status::complete, 4, 0x1F600},
        {"highest code point", "\xF4\x8F\xBF\xBF", Utf8Status::complete, 4, 0x10FFFF},
        {"lone continuation byte", "\x80", Utf8Status::invalid, 1, 0},
        {"lead that starts nothing", "\xC0\x80", Utf8Status::invalid, 1, 0},
        {"lead past F4", "\xF5\x80\x80\x80", Utf8Status::invalid, 1, 0},
        {"no continuation after the lead", "\xE2(\xA1", Utf8Status::invalid, 1, 0},
        {"broken after two bytes", "\xE2\x82(", Utf8Status::invalid, 2, 0},
        {"overlong", "\xE0\x80\x80", Utf8Status::invalid, 3, 0},
        {"surrogate", "\xED\xA0\x80", Utf8Status::invalid, 3, 0},
        {"past U+10FFFF", "\xF4\x90\x80\x80", Utf8Status::invalid, 4, 0},
        {"lead alone", "\xF0", Utf8Status::incomplete, 1, 0},
        {"cut short", "\xE2\x82", Utf8Status::incomplete, 2, 0},
        {"overlong form cut short waits too", "\xE0\x80", Utf8Status::incomplete, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Utf8Character decoded = decodeUtf8(c.text);
        EXPECT_EQ(decoded.status, c.status);
        EXPECT_EQ(decoded.length, c.length);
        // The display takes a character whole, anything else one byte at a time.
        const bool complete = c.status == Utf8Status::complete;
        EXPECT_EQ(characterLength(c.text), complete ? c.length : 1u);
        if (complete) {
            EXPECT_EQ(decoded.codePoint, c.codePoint);
        }
    }
}

}  // namespace
}  // namespace tallix
