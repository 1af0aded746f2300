// The font the PDF pages are set in: the monospace font that fontconfig ranks first among
// those with every character of code page 437, read once for the run, and the part of it a
// document needs, cut out for that document.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kudocard {

// The Unicode characters every page can hold: all 256 forms of code page 437.
std::u32string page_characters();

// The file of the run's page font (PageFont::get); nullopt when no font has every one of
// page_characters().
std::optional<std::string> page_font_file();

// Which of the code page's 256 characters a document uses.
using UsedCharacters = std::bitset<256>;

// What a PDF needs to know of the font, in the font's own units (units_per_em to the em).
struct PageFontMetrics {
    std::string postscript_name;  // letters, digits and '-' only
    int units_per_em = 0;
    int advance = 0;    // every character's, the font being monospace
    int ascender = 0;   // above the baseline
    int descender = 0;  // below it, as a positive number
    int cap_height = 0;
    std::array<int, 4> box{};  // the font's bounding box: x and y least, x and y most
};

// The font cut down to the characters a document uses: a TrueType font file, and for each
// code page character the glyph that draws it there (0 for one not used).
struct PageFontSubset {
    std::string file;
    std::array<std::uint16_t, 256> glyph_of{};
};

class PageFont {
public:
    // The run's page font, found and read on first use; null when there is none, and why.
    static const PageFont* get(std::string& why);

    const std::string& file() const { return file_; }
    const PageFontMetrics& metrics() const { return metrics_; }
    // The subset for these characters; nullopt when the font cannot be cut.
    std::optional<PageFontSubset> subset(const UsedCharacters& used) const;

    PageFont(const PageFont&) = delete;
    PageFont& operator=(const PageFont&) = delete;
    ~PageFont();

private:
    PageFont() = default;
    struct Face;
    std::string file_;
    std::unique_ptr<Face> face_;  // the font's face, shared by every document of the run
    PageFontMetrics metrics_;
    std::array<std::uint32_t, 256> glyph_of_{};  // in the whole font
};

}  // namespace kudocard
