#include "console/cp437.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace kudocard {
namespace {

// What each byte shows as. 0x20-0x7E are ASCII; 1-31 and 127 are the PC's symbols rather
// than control characters, because the display draws every byte as a character.
// clang-format off
constexpr std::array<char32_t, 256> unicode_of = {
    // 0x00-0x0F: blank, faces, card suits, bullets, gender signs, notes, sun
    U' ',     U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    // 0x10-0x1F: pointers, arrows, pilcrow, section, bar, right angle, triangles
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    // 0x20-0x7E: ASCII
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~',
    // 0x7F: house
    U'\u2302',
    // 0x80-0x9F: accented letters, currency signs, florin
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    // 0xA0-0xAF: accented letters, ordinals, inverted marks, not signs, fractions, guillemets
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    // 0xB0-0xDF: shades, box drawing, blocks
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    // 0xE0-0xFF: Greek letters, mathematical signs, square, no-break space
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};
// clang-format on

// The ASCII look-alike of each byte that is not printable ASCII itself: 0x00-0x1F, 0x7F, then
// 0x80-0xFF. Box-drawing lines are | - = and their joins +; blocks and shades are #.
constexpr char ascii_of_low[] =
    " oo*****#o#oo***><|!PS-|^v><L-^v^";  // 0x00-0x1F, then 0x7F (house)
constexpr char ascii_of_high[] =
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"   // 0x80-0x9F: accented letters, currency signs
    "aiounNao?--//!<>"                   // 0xA0-0xAF: more letters, marks, fractions
    "###|++++++|+++++"                   // 0xB0-0xBF: shades, box drawing
    "++++-++++++++=++"                   // 0xC0-0xCF
    "+++++++++++#####"                   // 0xD0-0xDF: box drawing, blocks
    "aBGpSsutFOOd8oen=+><()/~o..vn2# ";  // 0xE0-0xFF: Greek letters, mathematical signs
static_assert(sizeof ascii_of_low == 33 + 1 && sizeof ascii_of_high == 128 + 1);

// Characters people type for a symbol the code page shows under another code point.
constexpr std::pair<char32_t, std::uint8_t> look_alikes[] = {
    {U'\u03B2', 0xE1},  // Greek beta: the sharp s is the PC's beta
    {U'\u03BC', 0xE6},  // Greek mu: the micro sign
    {U'\u2126', 0xEA},  // ohm sign: omega
    {U'\u2211', 0xE4},  // n-ary summation: sigma
    {U'\u2208', 0xEE},  // element of: epsilon
    {U'\u03D5', 0xED},  // phi symbol: phi
};

constexpr bool table_is_whole() {
    for (std::size_t code = 0x20; code < 0x7F; ++code)
        if (unicode_of[code] != code) return false;
    for (char32_t ch : unicode_of)
        if (ch == 0) return false;
    return unicode_of[0x7F] == U'\u2302' && unicode_of[0xFF] == U'\u00A0';
}
static_assert(table_is_whole(), "every code needs its character, ASCII in place");

struct ReverseEntry {
    char32_t ch;
    std::uint8_t code;
};

// Everything beyond ASCII that maps, sorted by code point for a binary search.
constexpr std::size_t reverse_size = 33 + 128 + std::size(look_alikes);
constexpr std::array<ReverseEntry, reverse_size> make_reverse() {
    std::array<ReverseEntry, reverse_size> table{};
    std::size_t n = 0;
    for (int code = 1; code < 32; ++code)
        table[n++] = {unicode_of[static_cast<std::size_t>(code)], static_cast<std::uint8_t>(code)};
    for (int code = 127; code < 256; ++code)
        table[n++] = {unicode_of[static_cast<std::size_t>(code)], static_cast<std::uint8_t>(code)};
    for (const auto& [ch, code] : look_alikes) table[n++] = {ch, code};
    std::sort(table.begin(), table.end(),
              [](const ReverseEntry& a, const ReverseEntry& b) { return a.ch < b.ch; });
    return table;
}
constexpr auto reverse = make_reverse();

constexpr bool reverse_is_unique() {
    for (std::size_t i = 1; i < reverse.size(); ++i)
        if (reverse[i - 1].ch == reverse[i].ch) return false;
    return true;
}
static_assert(reverse_is_unique(), "two codes show as the same character");

constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// One step of strict UTF-8 decoding. When invalid, length is the size of the longest start
// of a well-formed sequence (at least 1), so that one broken character becomes one '?'.
Utf8Step decode_step(std::string_view text) {
    using Status = Utf8Step::Status;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {Status::ok, lead, 1};

    std::size_t need;                       // continuation bytes that follow
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
    char32_t ch;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        ch = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        ch = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // below: overlong
        if (lead == 0xED) high = 0x9F;  // above: surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        ch = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // below: overlong
        if (lead == 0xF4) high = 0x8F;  // above: beyond U+10FFFF
    } else {
        return {Status::invalid, 0, 1};  // a continuation byte, C0/C1 (always overlong) or F5-FF
    }

    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= text.size()) return {Status::incomplete, 0, i};
        const unsigned char b = byte(i);
        const bool fits = i == 1 ? (b >= low && b <= high) : is_continuation(b);
        if (!fits) return {Status::invalid, 0, i};
        ch = (ch << 6) | (b & 0x3F);
    }
    return {Status::ok, ch, need + 1};
}

}  // namespace

char32_t cp437_to_unicode(std::uint8_t code) { return unicode_of[code]; }

std::optional<std::uint8_t> unicode_to_cp437(char32_t ch) {
    if (ch < 0x20 || ch == 0x7F) return std::nullopt;
    if (ch < 0x7F) return static_cast<std::uint8_t>(ch);
    const auto* it = std::lower_bound(
        reverse.begin(), reverse.end(), ch,
        [](const ReverseEntry& entry, char32_t wanted) { return entry.ch < wanted; });
    if (it == reverse.end() || it->ch != ch) return std::nullopt;
    return it->code;
}

std::string cp437_to_utf8(std::string_view bytes) {
    // Each code's UTF-8 form, made once: a printed page converts 2000 codes.
    struct Encoded {
        char bytes[4];
        std::uint8_t length;
    };
    static const std::array<Encoded, 256> encoded = [] {
        std::array<Encoded, 256> table{};
        for (std::size_t code = 0; code < table.size(); ++code) {
            std::string form;
            append_utf8(form, unicode_of[code]);
            form.copy(table[code].bytes, form.size());
            table[code].length = static_cast<std::uint8_t>(form.size());
        }
        return table;
    }();
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char b : bytes) out.append(encoded[b].bytes, encoded[b].length);
    return out;
}

std::string utf8_to_cp437(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const Utf8Step step = decode_step(utf8);
        const auto code =
            step.status == Utf8Step::Status::ok ? unicode_to_cp437(step.ch) : std::nullopt;
        out.push_back(code ? static_cast<char>(*code) : '?');
        utf8.remove_prefix(step.length);
    }
    return out;
}

std::optional<Utf8Char> decode_utf8(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const Utf8Step step = decode_step(text);
    if (step.status != Utf8Step::Status::ok) return std::nullopt;
    return Utf8Char{step.ch, step.length};
}

Utf8Step step_utf8(std::string_view text) {
    if (text.empty()) return {Utf8Step::Status::incomplete, 0, 0};
    return decode_step(text);
}

void append_utf8(std::string& out, char32_t ch) {
    // Not a Unicode scalar value: the replacement character stands in for it.
    if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = 0xFFFD;
    const auto put = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
    if (ch < 0x80) {
        put(ch);
    } else if (ch < 0x800) {
        put(0xC0 | (ch >> 6));
        put(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        put(0xE0 | (ch >> 12));
        put(0x80 | ((ch >> 6) & 0x3F));
        put(0x80 | (ch & 0x3F));
    } else {
        put(0xF0 | (ch >> 18));
        put(0x80 | ((ch >> 12) & 0x3F));
        put(0x80 | ((ch >> 6) & 0x3F));
        put(0x80 | (ch & 0x3F));
    }
}

char cp437_to_ascii(std::uint8_t code) {
    if (code >= 0x20 && code < 0x7F) return static_cast<char>(code);
    if (code < 0x20) return ascii_of_low[code];
    if (code == 0x7F) return ascii_of_low[32];
    return ascii_of_high[code - 0x80];
}

}  // namespace kudocard
