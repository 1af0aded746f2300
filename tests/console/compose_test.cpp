// Typed text composed before it meets the code page, checked against a full implementation
// of Unicode's composed form (utf8proc): wherever that form is made of characters of the code
// page, the composer gives exactly it; wherever it is not, the composer leaves at least one
// character the code page lacks, so the input is refused rather than typed wrongly.
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/compose.hpp"
#include "console/cp437.hpp"

namespace kudocard {
namespace {

std::string utf8_of(const std::u32string& text) {
    std::string out;
    for (char32_t ch : text) append_utf8(out, ch);
    return out;
}

std::u32string unicode_of(std::string_view utf8) {
    std::u32string out;
    while (const auto ch = decode_utf8(utf8)) {
        out.push_back(ch->ch);
        utf8.remove_prefix(ch->length);
    }
    return out;
}

std::u32string library_form(const std::u32string& text, bool composed) {
    const std::string utf8 = utf8_of(text);
    const auto* in = reinterpret_cast<const utf8proc_uint8_t*>(utf8.c_str());
    utf8proc_uint8_t* out = composed ? utf8proc_NFC(in) : utf8proc_NFD(in);
    if (out == nullptr) return {};
    std::u32string result = unicode_of(reinterpret_cast<const char*>(out));
    std::free(out);
    return result;
}

std::u32string composed(const std::u32string& text) {
    Composer composer;
    std::u32string out;
    for (char32_t ch : text) composer.push(ch, out);
    composer.settle(out);
    return out;
}

bool all_in_code_page(const std::u32string& text) {
    for (char32_t ch : text)
        if (!unicode_to_cp437(ch)) return false;
    return true;
}

std::string hex(const std::u32string& text) {
    std::string s;
    char buffer[16];
    for (char32_t ch : text) {
        std::snprintf(buffer, sizeof buffer, " U+%04X", static_cast<unsigned>(ch));
        s += buffer;
    }
    return s;
}

void expect_like_the_library(const std::u32string& input) {
    const std::u32string nfc = library_form(input, true);
    const std::u32string ours = composed(input);
    if (all_in_code_page(nfc)) EXPECT_EQ(ours, nfc) << "input" << hex(input);
    else EXPECT_FALSE(all_in_code_page(ours)) << "input" << hex(input) << " gave" << hex(ours);
}

TEST(Composer, EveryCharacterOfTheCodePageFromItsDecomposedForm) {
    for (int code = 1; code <= 255; ++code) {
        const std::u32string ch(1, cp437_to_unicode(static_cast<std::uint8_t>(code)));
        const std::u32string decomposed = library_form(ch, false);
        EXPECT_EQ(composed(decomposed), ch) << "code " << code << ", decomposed" << hex(decomposed);
        EXPECT_EQ(composed(ch), ch) << "code " << code;
    }
}

TEST(Composer, EveryLetterWithEveryCombiningMarkAsTheLibraryComposesIt) {
    for (char32_t base = U'A'; base <= U'z'; ++base)
        for (char32_t mark = 0x0300; mark <= 0x036F; ++mark) expect_like_the_library({base, mark});
}

TEST(Composer, EveryCharacterOfTheBasicPlaneAloneAsTheLibraryComposesIt) {
    for (char32_t ch = 0x20; ch <= 0xFFFD; ++ch) {
        if (ch >= 0xD800 && ch <= 0xDFFF) continue;
        expect_like_the_library({ch});
    }
}

TEST(Composer, RunsOfTextAsTheLibraryComposesThem) {
    const char32_t* cases[] = {
        U"Jose\u0301",                      // the pasted name the code page has as José
        U"Zoe\u0308 A\u030Angstro\u0308m",  // Zoë Ångström
        U"e\u0301e\u0301e",                 // held letters one after another
        U"e\u0301\u0301",                   // a second accent: no letter of the code page
        U"a\u0323\u0301",                   // an accent below, then acute
        U"c\u0327a\u0300",                  // ça
        U"\u212Bngstr\u00F6m \u2126",       // signs Unicode replaces by letters
        U"\u0301e",                         // an accent with nothing before it
        U"n\u0303N\u0303y\u0308",           // ñÑÿ
        U"A\u0301",                         // Á: not in the code page
    };
    for (const char32_t* text : cases) expect_like_the_library(text);
}

TEST(Composer, OnlyALetterThatCanTakeAnAccentIsHeld) {
    Composer composer;
    std::u32string out;
    composer.push(U'x', out);
    EXPECT_FALSE(composer.holding());
    EXPECT_EQ(out, U"x");
    composer.push(U'e', out);
    EXPECT_TRUE(composer.holding());
    EXPECT_EQ(out, U"x");
    composer.settle(out);
    EXPECT_FALSE(composer.holding());
    EXPECT_EQ(out, U"xe");
}

}  // namespace
}  // namespace kudocard
