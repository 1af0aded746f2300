// A page's content stream: the 25 rows as lines of text in the page font, scaled so that a
// character fills its cell of the text block, and the characters the pages have used. A
// tagged page marks each row's words as a paragraph (a marked content with its MCID, the
// row's number among the rows with words) and the art around them as an artifact.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "console/device.hpp"
#include "print/pages/page_font.hpp"
#include "print/sheet_layout.hpp"

namespace kudocard::pdf {

// Where a row's words stand: columns [first, end); first == end for a row of art alone.
// A word is a run of non-blanks with a letter or a digit in it; the rest is the art.
struct RowWords {
    std::size_t first = 0;
    std::size_t end = 0;
};
RowWords find_words(std::string_view codes);

class PageContent {
public:
    PageContent(const PageFontMetrics& metrics, const SheetLayout& layout, bool tagged);

    // The content stream of a page of these rows; valid until the next page.
    const std::string& page(const ScreenCopy& rows);
    // The characters of every page so far.
    const UsedCharacters& used() const { return used_; }
    // Of the last page, tagged: how many rows had words, and which they were, in order.
    long paragraphs() const { return paragraphs_; }
    const std::array<long, page_text_rows>& paragraph_rows() const { return paragraph_rows_; }

private:
    void put_row(const std::string& row);
    void put_tagged_row(std::string_view codes, long row);
    void put_shown(std::string_view codes, const char* show);

    bool tagged_;
    std::string text_start_;  // what every page's text begins with: its font and first line
    std::string content_;     // a page's, kept from page to page
    UsedCharacters used_;
    long row_ = 0;
    long paragraphs_ = 0;
    std::array<long, page_text_rows> paragraph_rows_{};
};

}  // namespace kudocard::pdf
