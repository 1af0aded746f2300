// A page's content stream: the 25 rows as lines of text in the page font, scaled so that a
// character fills its cell of the text block, and the characters the pages have used.
#pragma once

#include <string>

#include "console/device.hpp"
#include "print/pages/page_font.hpp"
#include "print/sheet_layout.hpp"

namespace kudocard::pdf {

class PageContent {
public:
    PageContent(const PageFontMetrics& metrics, const SheetLayout& layout);

    // The content stream of a page of these rows; valid until the next page.
    const std::string& page(const ScreenCopy& rows);
    // The characters of every page so far.
    const UsedCharacters& used() const { return used_; }

private:
    void put_row(const std::string& row);

    std::string text_start_;  // what every page's text begins with: its font and first line
    std::string content_;     // a page's, kept from page to page
    UsedCharacters used_;
};

}  // namespace kudocard::pdf
