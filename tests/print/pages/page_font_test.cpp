/*
 * Checks the font file chosen for the pages against fontconfig's own list of monospace fonts that
 * cover every page character.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "print/pages/page_font.hpp"
#include "tests/print/pages/page_files.hpp"

namespace kudocard {
namespace {

using testing::run;

TEST(PageFont, HasEveryCharacterOfThePageAndIsMonospace) {
    const std::optional<std::string> file = page_font_file();
    ASSERT_TRUE(file) << "no monospace font with every code page 437 character";
    const std::u32string all = page_characters();
    EXPECT_EQ(all.size(), 256u);
    std::string hex;
    // Fits the longest entry: a space, six hex digits (10ffff) and the terminating NUL.
    char buffer[8];
    for (char32_t ch : all) {
        // Each code point brings its own leading space; substr(1) drops the first.
        std::snprintf(buffer, sizeof buffer, " %x", static_cast<unsigned>(ch));
        hex += buffer;
    }
    // fontconfig's own reading of the font file agrees.
    const std::string listed = run("fc-list ':spacing=mono:charset=" + hex.substr(1) + "' file");
    EXPECT_NE(listed.find(*file), std::string::npos) << listed;
}

}  // namespace
}  // namespace kudocard
