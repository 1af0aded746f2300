#include <gtest/gtest.h>

#include <set>
#include <string>

#include "console/cp437.hpp"

namespace kudocard {
namespace {

// The count constructor gives a string of length one even for code 0, where a plain C string would
// come out empty.
std::string byte_string(int code) { return std::string(1, static_cast<char>(code)); }

TEST(Cp437, EveryCodeRoundTripsThroughUnicode) {
    std::set<char32_t> seen;
    // Starts at 1 because code 0 turns into a space, which belongs to code 0x20, so it can't come
    // back as itself.
    for (int code = 1; code <= 255; ++code) {
        const auto byte = static_cast<std::uint8_t>(code);
        const char32_t ch = cp437_to_unicode(byte);
        // Two codes with one character could not both survive the way back, so the characters have
        // to be distinct. The insertion reports false for one already in the set.
        EXPECT_TRUE(seen.insert(ch).second) << "code " << code << " shares its character";
        EXPECT_EQ(unicode_to_cp437(ch), std::optional<std::uint8_t>(byte)) << "code " << code;
        EXPECT_EQ(utf8_to_cp437(cp437_to_utf8(byte_string(code))), byte_string(code))
            << "code " << code;
    }
    // Code 0 shows as a blank and comes back as a space.
    EXPECT_EQ(cp437_to_utf8(byte_string(0)), " ");
}

TEST(Cp437, CharactersOfTheCodePage) {
    // Two swapped entries would still pass the round trip, so these fixed pairs are what catches
    // them. Code 0x7F, for instance, is the house U+2302 and not the control character DEL.
    const std::pair<int, char32_t> cases[] = {
        {0x01, U'\u263A'}, {0x02, U'\u263B'}, {0x03, U'\u2665'}, {0x06, U'\u2660'},
        {0x0D, U'\u266A'}, {0x10, U'\u25BA'}, {0x14, U'\u00B6'}, {0x15, U'\u00A7'},
        {0x18, U'\u2191'}, {0x1B, U'\u2190'}, {0x1F, U'\u25BC'}, {0x41, U'A'},
        {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x8F, U'\u00C5'},
        {0x9B, U'\u00A2'}, {0x9E, U'\u20A7'}, {0x9F, U'\u0192'}, {0xA8, U'\u00BF'},
        {0xA9, U'\u2310'}, {0xAB, U'\u00BD'}, {0xB0, U'\u2591'}, {0xB3, U'\u2502'},
        {0xBA, U'\u2551'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xCE, U'\u256C'},
        {0xD8, U'\u256A'}, {0xDA, U'\u250C'}, {0xDB, U'\u2588'}, {0xDF, U'\u2580'},
        {0xE0, U'\u03B1'}, {0xE1, U'\u00DF'}, {0xE3, U'\u03C0'}, {0xE6, U'\u00B5'},
        {0xEA, U'\u03A9'}, {0xEC, U'\u221E'}, {0xF0, U'\u2261'}, {0xF4, U'\u2320'},
        {0xF9, U'\u2219'}, {0xFA, U'\u00B7'}, {0xFB, U'\u221A'}, {0xFC, U'\u207F'},
        {0xFD, U'\u00B2'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
    };
    for (const auto& [code, ch] : cases)
        EXPECT_EQ(cp437_to_unicode(static_cast<std::uint8_t>(code)), ch) << "code " << code;
}

TEST(Cp437, ControlCharactersAreNotMapped) {
    // Codes 1 to 31 are pictures, reached only through the picture's own character: U+263A gives
    // code 1, but U+0001 gives nothing.
    for (char32_t ch = 0; ch < 0x20; ++ch)
        EXPECT_EQ(unicode_to_cp437(ch), std::nullopt) << "U+" << std::hex << unsigned(ch);
    // Printable ASCII maps to itself only up to 0x7E; code 0x7F belongs to U+2302.
    EXPECT_EQ(unicode_to_cp437(0x7F), std::nullopt);
    EXPECT_EQ(unicode_to_cp437(0x80), std::nullopt);  // a C1 control
    EXPECT_EQ(unicode_to_cp437(0xFFFD), std::nullopt);
    EXPECT_EQ(unicode_to_cp437(U' '), std::optional<std::uint8_t>(0x20));
    // This mapping goes one way: code 0xE1 turns into U+00DF, so a beta comes back as sharp s.
    EXPECT_EQ(unicode_to_cp437(U'\u03B2'), std::optional<std::uint8_t>(0xE1));  // beta as sharp s
}

TEST(Cp437, Utf8ToCodePage) {
    struct Case {
        const char* utf8;
        const char* cp437;
    };
    // A valid character the code page lacks costs one question mark, whatever its length.
    // Malformed bytes cost one for each longest piece that could have begun a character: E2 82
    // before x is one piece, but 80 can't follow E0, so E0 80 AF gives three. Some literals are
    // split in two because a hex escape would otherwise swallow a following letter such as the a
    // of "and".
    const Case cases[] = {
        {"Jos\xC3\xA9", "Jos\x82"},                    // José
        {"Zo\xC3\xAB", "Zo\x89"},                      // Zoë
        {"\xC3\x85ngstr\xC3\xB6m", "\x8Fngstr\x94m"},  // Ångström
        {"\xC3\x91"
         "and\xC3\xBA",
         "\xA5"
         "and\xA3"},                                               // Ñandú
        {"\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97", "\xC9\xCD\xBB"},  // ╔═╗
        {"\xE2\x98\xBA \xE2\x8C\x82", "\x01 \x7F"},                // smiley, house
        {"\xC2\xA0", "\xFF"},                                      // no-break space
        {"\xE6\x97\xA5\xE6\x9C\xAC", "??"},                        // CJK: one '?' each
        {"\xF0\x9F\x98\x80!", "?!"},                               // an emoji
        {"a\tb\n", "a?b?"},                                        // control characters
        {"\xC3", "?"},                                             // truncated at the end
        {"\xE2\x82x", "?x"},                                       // truncated in the middle
        {"\x80\xBF", "??"},                                        // lone continuation bytes
        {"\xC0\xAF", "??"},                                        // overlong '/'
        {"\xE0\x80\xAF", "???"},                                   // overlong '/', 3 bytes
        {"\xED\xA0\x80", "???"},                                   // a surrogate
        {"\xF4\x90\x80\x80", "????"},                              // beyond U+10FFFF
        {"\xFE\xFF", "??"},                                        // never in UTF-8
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8_to_cp437(c.utf8), std::string(c.cp437)) << "from " << c.utf8;
}

TEST(Cp437, CodePageToUtf8) {
    EXPECT_EQ(cp437_to_utf8("Jos\x82"), "Jos\xC3\xA9");
    EXPECT_EQ(cp437_to_utf8("\xC9\xCD\xBB"), "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97");
    // The explicit length keeps the NUL in the middle, where a plain literal would end after the
    // a.
    EXPECT_EQ(cp437_to_utf8(std::string("a\0b", 3)), "a b");
}

TEST(Cp437, AsciiLookAlikes) {
    // Printable ASCII stands for itself, and everything else for a printable ASCII character.
    for (int code = 0; code < 256; ++code) {
        const char plain = cp437_to_ascii(static_cast<std::uint8_t>(code));
        // The test holds for either signedness of char: a byte above 127 is negative and fails the
        // first half, or large and fails the second.
        EXPECT_TRUE(plain >= 0x20 && plain < 0x7F) << code;
        if (code >= 0x20 && code < 0x7F) {
            EXPECT_EQ(plain, code);
        }
    }
    // One of each group, at both ends of each row of the table, so a shifted entry shows.
    const std::pair<char32_t, char> cases[] = {
        {U'\u263A', 'o'}, {U'\u2022', '*'}, {U'\u25BA', '>'}, {U'\u25BC', 'v'}, {U'\u2302', '^'},
        {U'\u00C7', 'C'}, {U'\u00E9', 'e'}, {U'\u00C5', 'A'}, {U'\u00C9', 'E'}, {U'\u0192', 'f'},
        {U'\u00E1', 'a'}, {U'\u00D1', 'N'}, {U'\u00BF', '?'}, {U'\u00BB', '>'}, {U'\u2591', '#'},
        {U'\u2502', '|'}, {U'\u2563', '+'}, {U'\u2551', '|'}, {U'\u2510', '+'}, {U'\u2514', '+'},
        {U'\u2500', '-'}, {U'\u2550', '='}, {U'\u256C', '+'}, {U'\u2567', '+'}, {U'\u2568', '+'},
        {U'\u250C', '+'}, {U'\u2588', '#'}, {U'\u2580', '#'}, {U'\u03B1', 'a'}, {U'\u221E', '8'},
        {U'\u2229', 'n'}, {U'\u2261', '='}, {U'\u00F7', '/'}, {U'\u221A', 'v'}, {U'\u00B2', '2'},
        {U'\u25A0', '#'}, {U'\u00A0', ' '},
    };
    for (const auto& [ch, plain] : cases) {
        const std::optional<std::uint8_t> code = unicode_to_cp437(ch);
        // Stops the test here, since the next line dereferences the optional.
        ASSERT_TRUE(code) << static_cast<unsigned>(ch);
        EXPECT_EQ(cp437_to_ascii(*code), plain) << "U+" << std::hex << static_cast<unsigned>(ch);
    }
}

TEST(DecodeUtf8, AcceptsEveryLengthAtItsLimits) {
    struct Case {
        const char* bytes;
        char32_t ch;
        std::size_t length;
    };
    // Both ends of each length are here: two bytes carry 11 bits, so U+07FF is the last to fit and
    // U+0800 the first to need three. U+D7FF and U+E000 stand on either side of the surrogates.
    const Case cases[] = {
        {"A", U'A', 1},
        {"\x7F", 0x7F, 1},
        {"\xC2\x80", 0x80, 2},
        {"\xDF\xBF", 0x7FF, 2},
        {"\xE0\xA0\x80", 0x800, 3},
        {"\xED\x9F\xBF", 0xD7FF, 3},
        {"\xEE\x80\x80", 0xE000, 3},
        {"\xEF\xBF\xBF", 0xFFFF, 3},
        {"\xF0\x90\x80\x80", 0x10000, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xC3\xA9xyz", 0xE9, 2},  // only the first character is taken
    };
    for (const Case& c : cases) {
        const auto got = decode_utf8(c.bytes);
        ASSERT_TRUE(got.has_value()) << c.bytes;
        EXPECT_EQ(got->ch, c.ch) << c.bytes;
        EXPECT_EQ(got->length, c.length) << c.bytes;
    }
}

TEST(DecodeUtf8, RejectsOverlongSurrogateTruncatedAndOutOfRange) {
    // The lead byte alone doesn't settle validity. C1 BF carries 1 * 64 + 63 = 127, which fits in
    // one byte, and after E0, ED, F0 and F4 the second byte has a narrower range than usual.
    const char* const cases[] = {
        "",                  // nothing
        "\x80",              // continuation without a lead
        "\xC0\x80",          // overlong NUL
        "\xC1\xBF",          // overlong U+007F
        "\xE0\x9F\xBF",      // overlong U+07FF
        "\xF0\x8F\xBF\xBF",  // overlong U+FFFF
        "\xED\xA0\x80",      // U+D800
        "\xED\xBF\xBF",      // U+DFFF
        "\xF4\x90\x80\x80",  // U+110000
        "\xF5\x80\x80\x80",  // lead byte beyond the range
        "\xFF",
        "\xC3",          // truncated two-byte
        "\xE2\x82",      // truncated three-byte
        "\xF0\x9F\x98",  // truncated four-byte
        "\xE2\x28\xA1",  // bad continuation
    };
    for (const char* bytes : cases) EXPECT_EQ(decode_utf8(bytes), std::nullopt) << bytes;
}

// Every Unicode scalar value encodes to the shortest form and decodes back to itself.
TEST(DecodeUtf8, AppendAndDecodeAgreeOnEveryScalarValue) {
    std::string text;
    for (char32_t ch = 0; ch <= 0x10FFFF; ++ch) {
        // Jumps over the surrogates D800 to DFFF, which have no encoding; E000 itself is still
        // tested in this pass.
        if (ch == 0xD800) ch = 0xE000;
        text.clear();
        append_utf8(text, ch);
        const std::size_t want = ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
        // An assertion that ends the test keeps one broken range from reporting up to 1,112,064
        // failures.
        ASSERT_EQ(text.size(), want) << "U+" << std::hex << unsigned(ch);
        const auto back = decode_utf8(text);
        ASSERT_TRUE(back.has_value()) << "U+" << std::hex << unsigned(ch);
        ASSERT_EQ(back->ch, ch);
        ASSERT_EQ(back->length, want);
    }
    text.clear();
    append_utf8(text, 0xD800);  // not a scalar value: written as the replacement character
    EXPECT_EQ(text, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kudocard
