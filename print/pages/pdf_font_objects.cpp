/*
 * Writes the page font as a chain of PDF objects. A character's code page byte, written as two
 * bytes, is its CID; the CIDToGIDMap leads from there to the glyph in the cut font, and the
 * ToUnicode map to the character for copying and searching. put_font_objects cuts the font first
 * and writes nothing if that fails. It needs the full set of characters used, so it can run only
 * when no more text will be added.
 */
#include "print/pages/pdf_font_objects.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "console/cp437.hpp"
#include "print/pages/pdf_object_map.hpp"
#include "print/pages/pdf_syntax.hpp"

namespace kudocard::pdf {
namespace {

// The six letters that name a subset, the same for the same characters.
std::string subset_tag(const UsedCharacters& used) {
    // Every code changes the hash, used or not; code + 1 keeps a used code 0 apart from an unused
    // one. The letters are the hash's base 26 digits, lowest first, 0 as A and 25 as Z.
    std::uint32_t hash = 2166136261u;
    for (std::size_t code = 0; code < used.size(); ++code)
        hash = (hash ^ (used[code] ? code + 1 : 0)) * 16777619u;
    std::string tag;
    for (int i = 0; i < 6; ++i, hash /= 26) tag.push_back(static_cast<char>('A' + hash % 26));
    return tag;
}

// Each code used, as the Unicode character it shows.
std::string to_unicode_map(const UsedCharacters& used) {
    std::string map =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    std::size_t code = 0;
    while (code < used.size()) {
        std::string block;
        int count = 0;
        // A bfchar block may hold at most 100 entries, so 150 characters make blocks of 100 and
        // 50. code runs on from block to block. Code 65 gives the pair 0041 and 0041.
        for (; code < used.size() && count < 100; ++code) {
            if (!used[code]) continue;
            block += '<';
            put_hex(block, static_cast<unsigned>(code), 4);
            block += "> <";
            put_hex(block, cp437_to_unicode(static_cast<std::uint8_t>(code)), 4);
            block += ">\n";
            ++count;
        }
        // Reached when only unused codes were left, or none was used at all; an empty block is not
        // written.
        if (count == 0) break;
        put(map, static_cast<long>(count));
        map += " beginbfchar\n" + block + "endbfchar\n";
    }
    return map + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

// The composite font and its descendant, which draw each two-byte code with the glyph the
// CIDToGIDMap names for it.
void put_font_dictionaries(PdfOutput& pdf, const std::string& name, long width) {
    std::string& out = pdf.out;
    pdf.begin_object(font_object);
    out += "<< /Type /Font /Subtype /Type0 /BaseFont /" + name +
           " /Encoding /Identity-H /DescendantFonts [";
    put_reference(out, cid_font_object);
    out += "] /ToUnicode ";
    put_reference(out, to_unicode_object);
    out += " >>\n";
    pdf.end_object();

    pdf.begin_object(cid_font_object);
    out += "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name +
           " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
           " /FontDescriptor ";
    put_reference(out, descriptor_object);
    // One default width serves all characters, with no list of single widths, so the font must be
    // of fixed pitch.
    out += " /DW ";
    put(out, width);
    out += " /CIDToGIDMap ";
    put_reference(out, cid_to_glyph_object);
    out += " >>\n";
    pdf.end_object();
}

}  // namespace

void put_font_objects(PdfOutput& pdf, const PageFont& font, const UsedCharacters& used,
                      bool cid_set) {
    std::optional<PageFontSubset> subset = font.subset(used);
    if (!subset) return pdf.fail("PDF: the page font could not be cut to the page characters");
    const PageFontMetrics& m = font.metrics();
    // PDF measures fonts in thousandths of the em: at 2048 units per em, an advance of 1229
    // becomes 600.
    const double to_thousandths = 1000.0 / m.units_per_em;
    const auto thousandths = [&](int units) { return std::lround(units * to_thousandths); };
    const std::string name = subset_tag(used) + "+" + m.postscript_name;

    put_font_dictionaries(pdf, name, thousandths(m.advance));
    pdf.put_deflated(to_unicode_object, "", to_unicode_map(used));

    std::string& out = pdf.out;
    pdf.begin_object(descriptor_object);
    out += "<< /Type /FontDescriptor /FontName /" + name + " /Flags 5 /FontBBox [";
    for (int edge : m.box) {
        out += ' ';
        put(out, thousandths(edge));
    }
    out += " ] /ItalicAngle 0 /Ascent ";
    put(out, thousandths(m.ascender));
    out += " /Descent ";
    // PDF counts Descent upwards from the baseline, so the depth below it changes sign.
    put(out, -thousandths(m.descender));
    out += " /CapHeight ";
    put(out, thousandths(m.cap_height));
    out += " /StemV 80 /FontFile2 ";
    put_reference(out, font_file_object);
    if (cid_set) {
        out += " /CIDSet ";
        put_reference(out, cid_set_object);
    }
    out += " >>\n";
    pdf.end_object();
    // A bit for each CID the subset draws, the first the highest: 0 (.notdef) and the codes.
    if (cid_set) {
        // Code 65 is bit 0x40 of byte 8. The division needs a number of codes that is a multiple
        // of eight.
        std::string bits(used.size() / 8, '\0');
        for (std::size_t code = 0; code < used.size(); ++code)
            if (used[code] || code == 0) bits[code / 8] |= static_cast<char>(0x80 >> (code % 8));
        pdf.put_deflated(cid_set_object, "", bits);
    }

    std::string glyphs;
    // Two bytes for each CID, the high one first, so the glyph of CID n is at byte 2n.
    for (std::uint16_t glyph : subset->glyph_of) {
        glyphs.push_back(static_cast<char>(glyph >> 8));
        glyphs.push_back(static_cast<char>(glyph & 0xFF));
    }
    pdf.put_deflated(cid_to_glyph_object, "", glyphs);
    std::string length1 = " /Length1 ";
    // Length1 is the font program's size before compression.
    put(length1, static_cast<long>(subset->file.size()));
    pdf.put_deflated(font_file_object, length1, subset->file);
}

}  // namespace kudocard::pdf
