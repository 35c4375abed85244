#include "key_decoder.h"

#include <array>
#include <optional>

#include "keystrokes.h"
#include "platform/cp437.h"
#include "utf8.h"

namespace tallix {
namespace {

constexpr char escapeByte = '\x1B';
// A control sequence longer than this is garbage: the rest of it is skipped
// as it arrives instead of being held.
constexpr std::size_t longestSequence = 32;

// Keys that terminals send as escape sequences.
enum class Key {
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    home, up, pageUp, left, right, end, down, pageDown, insert, del,
    backTab, keypadEnter,
};

// The words a PC keyboard gives for a key alone and with Shift, Ctrl, Alt.
struct PcKey {
    std::uint16_t plain, shifted, control, alternate;
};

// Indexed by Key.
constexpr std::array<PcKey, 24> pcKeys = {{
    {keystroke::f1, 0x5400, 0x5E00, 0x6800},         {keystroke::f2, 0x5500, 0x5F00, 0x6900},
    {keystroke::f3, 0x5600, 0x6000, 0x6A00},         {keystroke::f4, 0x5700, 0x6100, 0x6B00},
    {keystroke::f5, 0x5800, 0x6200, 0x6C00},         {keystroke::f6, 0x5900, 0x6300, 0x6D00},
    {keystroke::f7, 0x5A00, 0x6400, 0x6E00},         {keystroke::f8, 0x5B00, 0x6500, 0x6F00},
    {keystroke::f9, 0x5C00, 0x6600, 0x7000},         {keystroke::f10, 0x5D00, 0x6700, 0x7100},
    {keystroke::f11, 0x8700, 0x8900, 0x8B00},        {keystroke::f12, 0x8800, 0x8A00, 0x8C00},
    {keystroke::home, 0x4700, 0x7700, 0x9700},       {keystroke::up, 0x4800, 0x8D00, 0x9800},
    {keystroke::pageUp, 0x4900, 0x8400, 0x9900},     {keystroke::left, 0x4B00, 0x7300, 0x9B00},
    {keystroke::right, 0x4D00, 0x7400, 0x9D00},      {keystroke::end, 0x4F00, 0x7500, 0x9F00},
    {keystroke::down, 0x5000, 0x9100, 0xA000},       {keystroke::pageDown, 0x5100, 0x7600, 0xA100},
    {keystroke::insert, 0x5200, 0x9200, 0xA200},     {keystroke::del, 0x5300, 0x9300, 0xA300},
    {keystroke::backTab, 0x0F00, 0x9400, 0xA500},    {keystroke::enter, 0x1C0D, 0x1C0A, 0xA600},
}};

enum Modifier : unsigned { noModifier = 0, shiftModifier = 1, altModifier = 2, controlModifier = 4 };

// Alt wins over Ctrl, Ctrl over Shift, as on the PC keyboard.
std::uint16_t wordOf(Key key, unsigned modifiers) {
    const PcKey& pc = pcKeys[static_cast<std::size_t>(key)];
    if (modifiers & altModifier) return pc.alternate;
    if (modifiers & controlModifier) return pc.control;
    if (modifiers & shiftModifier) return pc.shifted;
    return pc.plain;
}

// The same key with Alt, for a key sequence that comes after an Esc (rxvt's
// Alt); a word that no such key gives stays as it is.
std::uint16_t withAlt(std::uint16_t word) {
    for (const PcKey& pc : pcKeys)
        if (word == pc.plain || word == pc.shifted || word == pc.control || word == pc.alternate) return pc.alternate;
    return word;
}

// The modifier parameter of xterm's sequences: 1 + (Shift 1, Alt 2, Ctrl 4,
// Meta 8).
unsigned modifiersOfParameter(int parameter) {
    const int bits = parameter - 1;
    if (bits <= 0) return noModifier;
    unsigned modifiers = noModifier;
    if (bits & 1) modifiers |= shiftModifier;
    if (bits & (2 | 8)) modifiers |= altModifier;
    if (bits & 4) modifiers |= controlModifier;
    return modifiers;
}

// ESC [ number ~ : VT220 and xterm editing and function keys, rxvt's Home and
// End, the Linux console's shifted function keys.
struct TildeKey {
    int number;
    Key key;
    unsigned modifiers;
};

constexpr TildeKey tildeKeys[] = {
    {1, Key::home, noModifier},  {2, Key::insert, noModifier}, {3, Key::del, noModifier},
    {4, Key::end, noModifier},   {5, Key::pageUp, noModifier}, {6, Key::pageDown, noModifier},
    {7, Key::home, noModifier},  {8, Key::end, noModifier},
    {11, Key::f1, noModifier},   {12, Key::f2, noModifier},    {13, Key::f3, noModifier},
    {14, Key::f4, noModifier},   {15, Key::f5, noModifier},    {17, Key::f6, noModifier},
    {18, Key::f7, noModifier},   {19, Key::f8, noModifier},    {20, Key::f9, noModifier},
    {21, Key::f10, noModifier},  {23, Key::f11, noModifier},   {24, Key::f12, noModifier},
    {25, Key::f1, shiftModifier}, {26, Key::f2, shiftModifier}, {28, Key::f3, shiftModifier},
    {29, Key::f4, shiftModifier}, {31, Key::f5, shiftModifier}, {32, Key::f6, shiftModifier},
    {33, Key::f7, shiftModifier}, {34, Key::f8, shiftModifier},
};

// ESC [ letter and ESC O letter, with or without xterm's modifier parameter.
struct FinalKey {
    char final;
    Key key;
};

constexpr FinalKey finalKeys[] = {
    {'A', Key::up},  {'B', Key::down}, {'C', Key::right}, {'D', Key::left},
    {'H', Key::home}, {'F', Key::end},  {'P', Key::f1},    {'Q', Key::f2},
    {'R', Key::f3},  {'S', Key::f4},   {'Z', Key::backTab}, {'M', Key::keypadEnter},
};

// ESC [ [ letter: the Linux console's F1 to F5.
constexpr FinalKey linuxFunctionKeys[] = {
    {'A', Key::f1}, {'B', Key::f2}, {'C', Key::f3}, {'D', Key::f4}, {'E', Key::f5},
};

// ESC O letter of the numeric keypad in application mode: the characters
// of its keys, from ESC O j ("*") to ESC O y ("9").
constexpr char keypadFirst = 'j';
constexpr std::string_view keypadCharacters = "*+,-./0123456789";

template <typename Table>
std::optional<Key> lookUp(const Table& table, char final) {
    for (const auto& row : table)
        if (row.final == final) return row.key;
    return std::nullopt;
}

bool isParameterOrIntermediate(unsigned char b) { return b >= 0x20 && b <= 0x3F; }
bool isFinal(unsigned char b) { return b >= 0x40 && b <= 0x7E; }
bool isAsciiLetter(unsigned char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

// The numbers of a parameter string of digits and semicolons ("1;5"); none
// when it holds anything else (private markers, sub-parameters). An empty
// number reads as 1, the default of every key parameter.
std::optional<std::vector<int>> numbersOf(std::string_view parameters) {
    std::vector<int> numbers;
    if (parameters.empty()) return numbers;
    int value = 0;
    bool empty = true;
    for (const char c : parameters) {
        if (c == ';') {
            numbers.push_back(empty ? 1 : value);
            value = 0;
            empty = true;
        } else if (c >= '0' && c <= '9') {
            if (value < 10000) value = value * 10 + (c - '0');
            empty = false;
        } else {
            return std::nullopt;
        }
    }
    numbers.push_back(empty ? 1 : value);
    return numbers;
}

// The word of a complete ESC [ or ESC O sequence, none for one TALLIX does
// not know.
std::optional<std::uint16_t> interpret(std::string_view parameters, char final, bool ss3) {
    const auto numbers = numbersOf(parameters);
    if (!numbers || numbers->size() > 2) return std::nullopt;
    // rxvt ends its keys with ^ under Ctrl and @ under Ctrl and Shift.
    if (final == '~' || final == '^' || final == '@') {
        if (ss3 || numbers->empty()) return std::nullopt;
        const int modifier = numbers->size() == 2 ? (*numbers)[1] : 1;
        unsigned modifiers = modifiersOfParameter(modifier);
        if (final == '^') modifiers |= controlModifier;
        if (final == '@') modifiers |= controlModifier | shiftModifier;
        for (const auto& row : tildeKeys)
            if (row.number == numbers->front()) return wordOf(row.key, row.modifiers | modifiers);
        return std::nullopt;
    }
    if (ss3 && numbers->empty() && final >= keypadFirst &&
        static_cast<std::size_t>(final - keypadFirst) < keypadCharacters.size())
        return keystrokeForByte(static_cast<unsigned char>(keypadCharacters[final - keypadFirst]));
    const auto key = lookUp(finalKeys, final);
    if (!key) return std::nullopt;
    // ESC [ 1 ; 5 A; older forms put the modifier alone behind ESC O (ESC O 5 A).
    int modifier = 1;
    if (numbers->size() == 2) {
        if ((*numbers)[0] != 1) return std::nullopt;
        modifier = (*numbers)[1];
    } else if (numbers->size() == 1) {
        if (!ss3) return std::nullopt;
        modifier = numbers->front();
    }
    return wordOf(*key, modifiersOfParameter(modifier));
}

// The word of a plain byte below 0x80.
std::uint16_t asciiWord(unsigned char b) {
    if (b == 0) return 0x0300;      // Ctrl-@ is Ctrl-2 on the PC
    return keystrokeForByte(b);
}

// What one step of decoding did: `used` bytes taken from the front (0: the
// input is an incomplete key that needs more bytes), maybe a key, maybe the
// start of an over-long sequence whose rest is to be skipped.
struct Step {
    std::size_t used = 0;
    std::optional<std::uint16_t> key;
    bool skipRest = false;
};

// Incomplete input: wait for more, or, once the delay has passed, drop it.
Step incomplete(std::size_t available, bool complete) {
    if (complete) return {available, std::nullopt};
    if (available >= longestSequence) return {available, std::nullopt, true};
    return {};
}

// An old-style mouse report: ESC [ M and three bytes of button and place.
constexpr std::size_t mouseReportLength = 6;

Step csiStep(std::string_view input, bool complete) {
    if (input.size() == 2) return incomplete(2, complete);
    if (input[2] == 'M') {
        // Swallowed whole, whatever its three bytes are; cut short, dropped.
        if (input.size() >= mouseReportLength) return {mouseReportLength, std::nullopt};
        return complete ? Step{input.size(), std::nullopt} : Step{};
    }
    if (input[2] == '[') {
        if (input.size() == 3) return incomplete(3, complete);
        if (!isFinal(static_cast<unsigned char>(input[3]))) return {3, std::nullopt};
        const auto key = lookUp(linuxFunctionKeys, input[3]);
        return {4, key ? std::optional<std::uint16_t>(wordOf(*key, noModifier)) : std::nullopt};
    }
    std::size_t end = 2;
    while (end < input.size() && isParameterOrIntermediate(static_cast<unsigned char>(input[end]))) ++end;
    if (end == input.size()) return incomplete(end, complete);
    // A byte that cannot be part of the sequence ends it as garbage; the
    // byte itself is decoded afresh.
    if (!isFinal(static_cast<unsigned char>(input[end]))) return {end, std::nullopt};
    return {end + 1, interpret(input.substr(2, end - 2), input[end], false)};
}

Step ss3Step(std::string_view input, bool complete) {
    const std::uint16_t altO = static_cast<std::uint16_t>(scanCodeOfKey('o') << 8);
    if (input.size() == 2) return complete ? Step{2, altO} : Step{};
    std::size_t end = 2;
    while (end < input.size() && ((input[end] >= '0' && input[end] <= '9') || input[end] == ';')) ++end;
    if (end == input.size()) return incomplete(end, complete);
    if (!isFinal(static_cast<unsigned char>(input[end]))) {
        // ESC O followed by a byte that starts no sequence: Alt-O, typed.
        if (end == 2) return {2, altO};
        return {end, std::nullopt};
    }
    return {end + 1, interpret(input.substr(2, end - 2), input[end], true)};
}

// One UTF-8 character as its code page 437 byte. A character code page 437
// lacks, or whose byte is a control code, gives a word of its own rather
// than '?' (a wildcard) or Enter, Esc, Backspace.
Step utf8Step(std::string_view input, bool complete) {
    const Utf8Character decoded = decodeUtf8(input);
    if (decoded.status == Utf8Status::incomplete) return complete ? Step{decoded.length, std::nullopt} : Step{};
    if (decoded.status == Utf8Status::invalid) return {decoded.length, std::nullopt};
    const std::uint8_t cell = unicodeToCp437(decoded.codePoint);
    // Every code point from 0x80 on that gives '?' is one code page 437 lacks.
    if (cell == '?' || cell < 0x20) return {decoded.length, keystroke::foreignCharacter};
    return {decoded.length, std::uint16_t{cell}};
}

using Sequences = std::map<std::string, std::uint16_t, std::less<>>;

Step escapeStep(const Sequences& sequences, std::string_view input, bool complete) {
    // The terminal's own strings first: the longest that the input starts
    // with, unless the input may still grow into a longer one.
    std::size_t matched = 0;
    std::uint16_t matchedWord = 0;
    bool mayGrow = false;
    for (const auto& [sequence, word] : sequences) {
        if (input.starts_with(sequence)) {
            if (sequence.size() > matched) {
                matched = sequence.size();
                matchedWord = word;
            }
        } else if (sequence.starts_with(input)) {
            mayGrow = true;
        }
    }
    if (mayGrow && !complete) return {};
    if (matched > 0) return {matched, matchedWord};

    if (input.size() == 1) return complete ? Step{1, keystroke::escape} : Step{};
    const auto second = static_cast<unsigned char>(input[1]);
    if (second == escapeByte) {
        // Esc before a whole key sequence is that key with Alt (rxvt); before
        // anything less (a lone Esc, Alt and a letter, more Escs) it is Esc alone.
        if (input.size() > 2 && input[2] == escapeByte) return {1, keystroke::escape};
        const Step inner = escapeStep(sequences, input.substr(1), complete);
        if (inner.used == 0) return {};
        if (inner.used < 3) return {1, keystroke::escape};
        Step step = inner;
        step.used = inner.used + 1;
        if (inner.key) step.key = withAlt(*inner.key);
        return step;
    }
    if (second == '[') return csiStep(input, complete);
    if (second == 'O') return ss3Step(input, complete);
    if (isAsciiLetter(second)) return {2, static_cast<std::uint16_t>(scanCodeOfKey(second) << 8)};
    // Esc followed by anything else is Esc, then that byte on its own.
    return {1, keystroke::escape};
}

// Decodes the key at the front of `input`.
Step step(const Sequences& sequences, std::string_view input, bool complete) {
    const auto lead = static_cast<unsigned char>(input.front());
    if (lead == escapeByte) return escapeStep(sequences, input, complete);
    if (lead < 0x80) return {1, asciiWord(lead)};
    return utf8Step(input, complete);
}

}  // namespace

const std::vector<TerminfoKey>& terminfoKeys() {
    static const std::vector<TerminfoKey> keys = [] {
        std::vector<TerminfoKey> list = {
            {"khome", wordOf(Key::home, noModifier)},    {"kend", wordOf(Key::end, noModifier)},
            {"kcuu1", wordOf(Key::up, noModifier)},      {"kcud1", wordOf(Key::down, noModifier)},
            {"kcub1", wordOf(Key::left, noModifier)},    {"kcuf1", wordOf(Key::right, noModifier)},
            {"kpp", wordOf(Key::pageUp, noModifier)},    {"knp", wordOf(Key::pageDown, noModifier)},
            {"kich1", wordOf(Key::insert, noModifier)},  {"kdch1", wordOf(Key::del, noModifier)},
            {"kcbt", wordOf(Key::backTab, noModifier)},  {"kent", wordOf(Key::keypadEnter, noModifier)},
        };
        // kf1-kf12 plain, then groups of twelve: Shift, Ctrl, Ctrl-Shift, Alt,
        // and the start of Alt-Shift (kf61-kf63).
        constexpr unsigned groups[] = {noModifier, shiftModifier, controlModifier, controlModifier | shiftModifier,
                                       altModifier, altModifier | shiftModifier};
        for (int number = 1; number <= 63; ++number) {
            const unsigned modifiers = groups[(number - 1) / 12];
            const auto key = static_cast<Key>(static_cast<int>(Key::f1) + (number - 1) % 12);
            list.push_back({"kf" + std::to_string(number), wordOf(key, modifiers)});
        }
        return list;
    }();
    return keys;
}

void KeyDecoder::addSequence(std::string_view sequence, std::uint16_t word) {
    if (sequence.size() < 2 || sequence.front() != escapeByte) return;
    // rxvt's Ctrl forms (ESC [ 11 ^) are read by their ending: its terminfo
    // entry numbers its function keys in groups other than twelve.
    if (sequence.size() > 3 && sequence[1] == '[' && (sequence.back() == '^' || sequence.back() == '@') &&
        sequence.substr(2, sequence.size() - 3).find_first_not_of("0123456789") == std::string_view::npos)
        return;
    sequences_[std::string(sequence)] = word;
}

void KeyDecoder::feed(std::string_view bytes) {
    pending_.append(bytes);
    decode(false);
}

void KeyDecoder::flushPending() {
    skipping_ = false;
    decode(true);
}

std::uint16_t KeyDecoder::takeKey() {
    const std::uint16_t word = keys_.front();
    keys_.pop_front();
    return word;
}

void KeyDecoder::decode(bool complete) {
    std::size_t at = 0;
    while (at < pending_.size()) {
        if (skipping_) {
            const auto b = static_cast<unsigned char>(pending_[at]);
            if (isParameterOrIntermediate(b)) {
                ++at;
            } else {
                if (isFinal(b)) ++at;
                skipping_ = false;
            }
            continue;
        }
        const Step taken = step(sequences_, std::string_view(pending_).substr(at), complete);
        if (taken.used == 0) break;
        if (taken.key) keys_.push_back(*taken.key);
        skipping_ = taken.skipRest;
        at += taken.used;
    }
    pending_.erase(0, at);
}


}  // namespace tallix
