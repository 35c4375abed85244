#include "key_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <random>
#include <string>
#include <vector>

#include "keystrokes.h"
#include "tests/test_support.h"

namespace tallix {
namespace {

using test::decodeAll;

struct SequenceCase {
    const char* terminal;
    std::string bytes;
    std::uint16_t word;
};

const SequenceCase sequenceCases[] = {
    // xterm (the same under tmux with TERM=xterm-256color or tmux-256color)
    {"xterm", "\x1bOP", keystroke::f1},           {"xterm", "\x1bOQ", keystroke::f2},
    {"xterm", "\x1bOR", keystroke::f3},           {"xterm", "\x1bOS", keystroke::f4},
    {"xterm", "\x1b[15~", keystroke::f5},         {"xterm", "\x1b[17~", keystroke::f6},
    {"xterm", "\x1b[18~", keystroke::f7},         {"xterm", "\x1b[19~", keystroke::f8},
    {"xterm", "\x1b[20~", keystroke::f9},         {"xterm", "\x1b[21~", keystroke::f10},
    {"xterm", "\x1b[23~", keystroke::f11},        {"xterm", "\x1b[24~", keystroke::f12},
    {"xterm", "\x1b[1;2P", keystroke::shiftF1},   {"xterm", "\x1b[1;5P", keystroke::ctrlF1},
    {"xterm", "\x1b[1;3P", keystroke::altF1},     {"xterm", "\x1b[15;2~", 0x5800},
    {"xterm", "\x1b[21;5~", 0x6700},         {"xterm", "\x1b[21;3~", 0x7100},
    {"xterm", "\x1b[23;2~", 0x8700},         {"xterm", "\x1b[24;3~", 0x8C00},
    {"xterm", "\x1b[1;6P", keystroke::ctrlF1},    {"xterm", "\x1b[1;7P", keystroke::altF1},
    {"xterm", "\x1b[H", keystroke::home},         {"xterm", "\x1bOH", keystroke::home},
    {"xterm", "\x1b[F", keystroke::end},          {"xterm", "\x1bOF", keystroke::end},
    {"xterm", "\x1b[A", keystroke::up},           {"xterm", "\x1bOA", keystroke::up},
    {"xterm", "\x1b[B", keystroke::down},         {"xterm", "\x1bOB", keystroke::down},
    {"xterm", "\x1b[C", keystroke::right},        {"xterm", "\x1bOC", keystroke::right},
    {"xterm", "\x1b[D", keystroke::left},         {"xterm", "\x1bOD", keystroke::left},
    {"xterm", "\x1b[5~", keystroke::pageUp},      {"xterm", "\x1b[6~", keystroke::pageDown},
    {"xterm", "\x1b[2~", keystroke::insert},      {"xterm", "\x1b[3~", keystroke::del},
    {"xterm", "\x1b[1;2A", keystroke::up},        {"xterm", "\x1b[1;5D", 0x7300},
    {"xterm", "\x1b[1;3H", 0x9700},          {"xterm", "\x1b[3;5~", 0x9300},
    {"xterm", "\x1b[Z", 0x0F00},             {"xterm", "\x1bOM", keystroke::enter},
    {"xterm", "\x1bOp", 0x0B30},             {"xterm", "\x1bOj", 0x092A},
    // screen and tmux
    {"tmux", "\x1b[1~", keystroke::home},         {"tmux", "\x1b[4~", keystroke::end},
    {"screen", "\x1bO2P", keystroke::shiftF1},    {"screen", "\x1bO5P", keystroke::ctrlF1},
    // the Linux console
    {"linux", "\x1b[[A", keystroke::f1},          {"linux", "\x1b[[B", keystroke::f2},
    {"linux", "\x1b[[C", keystroke::f3},          {"linux", "\x1b[[D", keystroke::f4},
    {"linux", "\x1b[[E", keystroke::f5},          {"linux", "\x1b[25~", keystroke::shiftF1},
    {"linux", "\x1b[26~", 0x5500},           {"linux", "\x1b[28~", 0x5600},
    {"linux", "\x1b[29~", 0x5700},           {"linux", "\x1b[31~", 0x5800},
    {"linux", "\x1b[32~", 0x5900},           {"linux", "\x1b[33~", 0x5A00},
    {"linux", "\x1b[34~", 0x5B00},
    // rxvt and the VT220
    {"rxvt", "\x1b[7~", keystroke::home},         {"rxvt", "\x1b[8~", keystroke::end},
    {"rxvt", "\x1b\x1b[11~", keystroke::altF1},   {"rxvt", "\x1b\x1b[21~", 0x7100},
    {"rxvt", "\x1b\x1bOP", keystroke::altF1},     {"rxvt", "\x1b\x1b[A", 0x9800},
    {"rxvt", "\x1b[11^", keystroke::ctrlF1},      {"rxvt", "\x1b[11@", keystroke::ctrlF1},
    {"rxvt", "\x1b[21^", 0x6700},            {"rxvt", "\x1b[5^", 0x8400},
    {"vt220", "\x1b[11~", keystroke::f1},         {"vt220", "\x1b[14~", keystroke::f4},
    // single bytes
    {"any", "\r", keystroke::enter},              {"any", "\n", 0x240A},
    {"any", "\x7f", keystroke::backspace},        {"any", "\b", keystroke::backspace},
    {"any", "\t", keystroke::tab},                {"any", " ", keystroke::space},
    {"any", "a", 0x1E61},                    {"any", "A", 0x1E41},
    {"any", "=", 0x0D3D},                    {"any", "\x03", 0x2E03},
    {"any", std::string(1, '\0'), 0x0300},
    // Alt with a letter: the letter's scan code, character 0
    {"any", "\x1b" "a", 0x1E00},             {"any", "\x1bX", 0x2D00},
    {"any", "\x1bO", 0x1800},
    // UTF-8: the code page 437 byte; a character without one, or with a
    // control code's (the arrow is 1Bh, Esc), the word of no key
    {"any", "\xc3\xa9", 0x0082},             {"any", "\xe2\x95\x94", 0x00C9},
    {"any", "\xc2\xab", 0x00AE},             {"any", "\xe2\x82\xac", keystroke::foreignCharacter},
    {"any", "\xe2\x86\x90", keystroke::foreignCharacter},
};

TEST(KeyDecoder, RealSequencesDecodeWholeAndByteByByte) {
    for (const auto& c : sequenceCases) {
        SCOPED_TRACE(std::string(c.terminal) + " sequence of word " + std::to_string(c.word));
        EXPECT_EQ(decodeAll(c.bytes), std::vector<std::uint16_t>{c.word});

        // A sequence split over reads waits for its rest and gives one key.
        KeyDecoder decoder;
        for (const char b : c.bytes) decoder.feed(std::string(1, b));
        if (!decoder.keyAvailable()) decoder.flushPending();
        ASSERT_TRUE(decoder.keyAvailable());
        EXPECT_EQ(decoder.takeKey(), c.word);
        EXPECT_FALSE(decoder.keyAvailable());
        EXPECT_FALSE(decoder.hasPending());
    }
}

TEST(KeyDecoder, EveryShiftedControlAndAltFunctionKeyHasItsPcCode) {
    const std::string xtermTail[10] = {"P", "Q", "R", "S", "15", "17", "18", "19", "20", "21"};
    const struct {
        int parameter;
        std::uint16_t firstWord;
    } modifiers[] = {{2, 0x5400}, {5, 0x5E00}, {3, 0x6800}};
    for (const auto& modifier : modifiers) {
        for (int n = 0; n < 10; ++n) {
            const std::string bytes = n < 4 ? "\x1b[1;" + std::to_string(modifier.parameter) + xtermTail[n]
                                            : "\x1b[" + xtermTail[n] + ";" + std::to_string(modifier.parameter) + "~";
            SCOPED_TRACE(bytes.substr(1));
            EXPECT_EQ(decodeAll(bytes), std::vector<std::uint16_t>{static_cast<std::uint16_t>(modifier.firstWord + n * 0x100)});
        }
    }
}

TEST(KeyDecoder, LoneEscapeNeedsTheDelayAndAltLetterDoesNot) {
    KeyDecoder decoder;
    decoder.feed("\x1b");
    EXPECT_FALSE(decoder.keyAvailable());
    EXPECT_TRUE(decoder.hasPending());
    decoder.flushPending();
    ASSERT_TRUE(decoder.keyAvailable());
    EXPECT_EQ(decoder.takeKey(), keystroke::escape);

    // ESC and a letter in separate reads but within the delay: Alt.
    decoder.feed("\x1b");
    decoder.feed("x");
    ASSERT_TRUE(decoder.keyAvailable());
    EXPECT_EQ(decoder.takeKey(), 0x2D00);

    // The delay passed between them: Esc, then the letter.
    decoder.feed("\x1b");
    decoder.flushPending();
    decoder.feed("x");
    EXPECT_EQ(decoder.takeKey(), keystroke::escape);
    EXPECT_EQ(decoder.takeKey(), 0x2D78);
    EXPECT_FALSE(decoder.keyAvailable());

    // Esc before a byte that starts no sequence stays Esc; two Escs are two.
    EXPECT_EQ(decodeAll("\x1b\x31"), (std::vector<std::uint16_t>{keystroke::escape, 0x0231}));
    EXPECT_EQ(decodeAll("\x1b\x1b"), (std::vector<std::uint16_t>{keystroke::escape, keystroke::escape}));
    EXPECT_EQ(decodeAll("\x1b\x1b" "a"), (std::vector<std::uint16_t>{keystroke::escape, 0x1E00}));
    EXPECT_EQ(decodeAll("\x1b\x1b\x1bOP"), (std::vector<std::uint16_t>{keystroke::escape, keystroke::altF1}));
}

TEST(KeyDecoder, ACharacterThePromptsDoNotTakeIsNoOtherKey) {
    for (const char* locale : test::typingLocales) {
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
        for (const auto& typed : test::foreignTyped()) {
            SCOPED_TRACE(std::string(locale) + ": " + typed.name);
            EXPECT_EQ(decodeAll(typed.bytes), std::vector<std::uint16_t>{typed.word});
            // Between keys, and byte by byte, it is the same one word.
            EXPECT_EQ(decodeAll("a" + typed.bytes + "b"), (std::vector<std::uint16_t>{0x1E61, typed.word, 0x3062}));
            KeyDecoder decoder;
            for (const char b : typed.bytes) decoder.feed(std::string(1, b));
            ASSERT_TRUE(decoder.keyAvailable());
            EXPECT_EQ(decoder.takeKey(), typed.word);
            const int character = typed.word & 0xFF;
            EXPECT_FALSE(character >= 0x20 && character <= 0x7E) << "a printable key";
        }
    }
    std::setlocale(LC_ALL, "C");
}

TEST(KeyDecoder, KeysInOneReadComeOutInOrder) {
    EXPECT_EQ(decodeAll("a\x1bOP\x1b[1;2Pb\xc3\xa9\r"),
              (std::vector<std::uint16_t>{0x1E61, keystroke::f1, keystroke::shiftF1, 0x3062, 0x0082, keystroke::enter}));
}

TEST(KeyDecoder, UnknownAndMalformedInputGivesNoGarbage) {
    const struct {
        std::string bytes;
        std::vector<std::uint16_t> words;
    } cases[] = {
        {"\x1b[99~z", {0x2C7A}},                       // unknown tilde key
        {"\x1b[?1;2cz", {0x2C7A}},                     // a device report
        {"\x1b[1;2;3Pz", {0x2C7A}},                    // too many parameters
        {"\x1b[200~z", {0x2C7A}},                      // bracketed paste marker
        {"\x1b[[Zz", {0x2C7A}},                        // unknown Linux console key
        {"\x1bO~z", {0x2C7A}},                         // unknown SS3 key
        {"\x1b[1\x1b[A", {keystroke::up}},                  // a sequence cut short by the next
        {"\x1b[", {}},                                 // an introducer alone
        {"\x1b[1;", {}},                               // parameters cut short
        {"\xff\xfe\x80z", {0x2C7A}},                   // bytes that start no character
        {"\xc3z", {0x2C7A}},                           // a character cut short
        {"\xe2\x95", {}},                              // a character cut short at the end
        {"\xc0\xafz", {0x2C7A}},                       // an overlong form
        {"\xed\xa0\x80z", {0x2C7A}},                   // a surrogate
        {"\x1b[" + std::string(100, '1') + "~z", {0x2C7A}},  // an endless parameter list
        {"\x1b[M !!z", {0x2C7A}},                     // an old-style mouse report
        {"\x1b[M\x1b\xff\rz", {0x2C7A}},              // one whose bytes look like keys
        {"\x1b[M#", {}},                              // one cut short at the end
        {"\x1b\x1b[99~z", {0x2C7A}},                  // Alt with an unknown key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(decodeAll(c.bytes), c.words);
    }

    // An endless parameter list arriving piece by piece is skipped, not held.
    KeyDecoder decoder;
    decoder.feed("\x1b[");
    for (int i = 0; i < 1000; ++i) decoder.feed("12;");
    decoder.feed("~z");
    ASSERT_TRUE(decoder.keyAvailable());
    EXPECT_EQ(decoder.takeKey(), 0x2C7A);
    EXPECT_FALSE(decoder.keyAvailable());
}

TEST(KeyDecoder, RandomBytesNeverHangAndLeaveNothingBehindTheDelay) {
    std::mt19937 random(20260101);
    for (int round = 0; round < 2000; ++round) {
        KeyDecoder decoder;
        const int chunks = 1 + static_cast<int>(random() % 6);
        for (int chunk = 0; chunk < chunks; ++chunk) {
            std::string bytes(random() % 12, '\0');
            // Biased towards the bytes that make sequences.
            for (char& b : bytes) {
                const unsigned pick = random() % 4;
                b = pick == 0 ? '\x1b' : pick == 1 ? "[O;~1P2A"[random() % 8] : static_cast<char>(random() % 256);
            }
            decoder.feed(bytes);
            if (random() % 3 == 0) decoder.flushPending();
            while (decoder.keyAvailable()) EXPECT_NE(decoder.takeKey(), 0);
        }
        decoder.flushPending();
        EXPECT_FALSE(decoder.hasPending());
        while (decoder.keyAvailable()) EXPECT_NE(decoder.takeKey(), 0);
    }
}

TEST(KeyDecoder, TerminalOwnSequencesWinAndMayBeLongerThanBuiltInOnes) {
    KeyDecoder decoder;
    decoder.addSequence("\x1b[99z", keystroke::f1);
    decoder.addSequence("\x1b[25~", keystroke::f11);    // a terminal whose F11 this is
    decoder.addSequence("\x1bOPQ", keystroke::f12);     // longer than the built-in F1
    decoder.addSequence("x", keystroke::f2);            // not an escape sequence: ignored
    decoder.addSequence("\x1b[11^", 0x8700);       // rxvt's kf23: its Ctrl-F1 all the same
    decoder.feed("\x1b[99z\x1b[25~x\x1b[11^");
    EXPECT_EQ(decoder.takeKey(), keystroke::f1);
    EXPECT_EQ(decoder.takeKey(), keystroke::f11);
    EXPECT_EQ(decoder.takeKey(), 0x2D78);
    EXPECT_EQ(decoder.takeKey(), keystroke::ctrlF1);
    decoder.feed("\x1bOP");
    EXPECT_FALSE(decoder.keyAvailable());  // may still become the longer one
    decoder.feed("Q");
    EXPECT_EQ(decoder.takeKey(), keystroke::f12);
    decoder.feed("\x1bOP");
    decoder.flushPending();
    EXPECT_EQ(decoder.takeKey(), keystroke::f1);
}

TEST(KeyDecoder, TerminfoCapabilitiesNameTheirPcKeys) {
    const auto wordOf = [](const std::string& capability) {
        for (const auto& key : terminfoKeys())
            if (key.capability == capability) return key.word;
        return std::uint16_t{0};
    };
    EXPECT_EQ(wordOf("kf1"), keystroke::f1);
    EXPECT_EQ(wordOf("kf10"), keystroke::f10);
    EXPECT_EQ(wordOf("kf12"), keystroke::f12);
    EXPECT_EQ(wordOf("kf13"), keystroke::shiftF1);
    EXPECT_EQ(wordOf("kf25"), keystroke::ctrlF1);
    EXPECT_EQ(wordOf("kf49"), keystroke::altF1);
    EXPECT_EQ(wordOf("kf58"), 0x7100);
    EXPECT_EQ(wordOf("khome"), keystroke::home);
    EXPECT_EQ(wordOf("kend"), keystroke::end);
    EXPECT_EQ(wordOf("kdch1"), keystroke::del);
}

}  // namespace
}  // namespace tallix
