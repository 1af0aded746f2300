#include "print/pages/pdf_page_content.hpp"

#include <array>

#include "print/pages/pdf_syntax.hpp"

namespace kudocard::pdf {

// The font at the size that makes its full height (where its box-drawing lines meet) one
// cell's height, narrowed or widened by the text matrix so that one advance is one cell's
// width; the size is in Tf, where text extractors look for it to tell the lines apart. The
// text starts a line above the first row, as each row moves down a line before it is shown.
PageContent::PageContent(const PageFontMetrics& m, const SheetLayout& layout, bool tagged)
    : tagged_(tagged) {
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
    row_ = 0;
    paragraphs_ = 0;
    for (const std::string& row : rows) put_row(row);
    content_ += "ET\n";
    return content_;
}

namespace {

// A letter or digit of the code page: ASCII's, the accented letters, the Greek.
bool is_word_character(unsigned char code) {
    return (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') ||
           (code >= 'a' && code <= 'z') || (code >= 0x80 && code <= 0xA5) ||
           (code >= 0xE0 && code <= 0xEE);
}

}  // namespace

RowWords find_words(std::string_view codes) {
    RowWords words{codes.size(), codes.size()};
    for (std::size_t at = 0; at < codes.size();) {
        if (codes[at] == ' ') {
            ++at;
            continue;
        }
        const std::size_t start = at;
        bool wordy = false;
        for (; at < codes.size() && codes[at] != ' '; ++at)
            wordy = wordy || is_word_character(static_cast<unsigned char>(codes[at]));
        if (!wordy) continue;
        if (words.first == codes.size()) words.first = start;
        words.end = at;
    }
    if (words.first == codes.size()) words = {0, 0};
    return words;
}

// A row of 80 codes, a NUL shown as a blank: on a plain page in one span.
void PageContent::put_row(const std::string& row) {
    std::array<unsigned char, page_text_columns> codes{};
    for (std::size_t column = 0; column < page_text_columns; ++column) {
        const auto code = static_cast<unsigned char>(column < row.size() ? row[column] : ' ');
        codes[column] = code == 0 ? ' ' : code;
        used_.set(codes[column]);
    }
    const std::string_view all(reinterpret_cast<const char*>(codes.data()), codes.size());
    if (tagged_) return put_tagged_row(all, row_++);
    put_shown(all, "'");  // on the next line
}

// The row in up to three parts, the art before the words, the words, the art after, each
// shown where the last left off.
void PageContent::put_tagged_row(std::string_view codes, long row) {
    const RowWords words = find_words(codes);
    content_ += "T*\n";
    const auto put_art = [&](std::string_view art) {
        if (art.empty()) return;
        content_ += "/Artifact BMC\n";
        put_shown(art, " Tj");
        content_ += "EMC\n";
    };
    put_art(codes.substr(0, words.first));
    if (words.end > words.first) {
        content_ += "/P << /MCID ";
        put(content_, paragraphs_);
        content_ += " >> BDC\n";
        put_shown(codes.substr(words.first, words.end - words.first), " Tj");
        content_ += "EMC\n";
        paragraph_rows_[static_cast<std::size_t>(paragraphs_++)] = row;
    }
    put_art(codes.substr(words.end));
}

// Codes as two bytes each, the code's high byte 0, shown by the operator show, in a span
// marked with their text, blanks included: text extractors then take a row as it stands,
// where they would rebuild the blanks from the gaps, and guess.
void PageContent::put_shown(std::string_view codes, const char* show) {
    content_ += "/Span << /ActualText ";
    put_text(content_, codes);
    content_ += " >> BDC\n(";
    for (const char code : codes) {
        content_ += '\0';
        put_string_byte(content_, static_cast<unsigned char>(code));
    }
    content_ += ')';
    content_ += show;
    content_ += "\nEMC\n";
}

}  // namespace kudocard::pdf
