#include "print/pages/pdf_page_content.hpp"

#include <array>

#include "print/pages/pdf_syntax.hpp"

namespace kudocard::pdf {

// The font at the size that makes its full height (where its box-drawing lines meet) one
// cell's height, narrowed or widened by the text matrix so that one advance is one cell's
// width; the size is in Tf, where text extractors look for it to tell the lines apart. The
// text starts a line above the first row, as each row moves down a line before it is shown.
PageContent::PageContent(const PageFontMetrics& m, const SheetLayout& layout) {
    const double em = m.units_per_em;
    const double cell_width = layout.block.width / page_text_columns;
    const double cell_height = layout.block.height / page_text_rows;
    const double size = cell_height / ((m.ascender + m.descender) / em);
    const double width_scale = cell_width / (m.advance / em) / size;
    const double baseline = cell_height * m.ascender / (m.ascender + m.descender);
    text_start_ = "BT\n/F1 ";
    put(text_start_, size);
    text_start_ += " Tf\n";
    put(text_start_, width_scale);
    text_start_ += " 0 0 1 ";
    put(text_start_, layout.block.x);
    text_start_ += ' ';
    put(text_start_, layout.page_height - (layout.block.y + baseline) + cell_height);
    text_start_ += " Tm\n";
    put(text_start_, cell_height);
    text_start_ += " TL\n";
}

const std::string& PageContent::page(const ScreenCopy& rows) {
    content_ = text_start_;
    for (const std::string& row : rows) put_row(row);
    content_ += "ET\n";
    return content_;
}

// A row as two bytes for each character, the code's high byte 0; a NUL shows as a
// blank. It is marked with the whole row's text, blanks included: text extractors then
// take the row as it stands, where they would rebuild the blanks from the gaps, and guess.
void PageContent::put_row(const std::string& row) {
    std::array<unsigned char, page_text_columns> codes{};
    for (std::size_t column = 0; column < page_text_columns; ++column) {
        const auto code = static_cast<unsigned char>(column < row.size() ? row[column] : ' ');
        codes[column] = code == 0 ? ' ' : code;
    }
    content_ += "/Span << /ActualText ";
    put_text(content_, codes);
    content_ += " >> BDC\n(";
    for (const unsigned char code : codes) {
        used_.set(code);
        content_ += '\0';
        put_string_byte(content_, code);
    }
    content_ += ")'\nEMC\n";
}

}  // namespace kudocard::pdf
