// The page font: found through fontconfig, read and cut with HarfBuzz.
#include "print/pages/page_font.hpp"

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

#include <memory>

#include "console/cp437.hpp"

namespace kudocard {
namespace {

// Finds one monospace font for the whole run, keeps it loaded and cuts a smaller copy of it for a
// document. The first call of PageFont::get searches through fontconfig, opens the file with
// HarfBuzz, looks up a glyph for each of the 256 codes and reads the metrics; later calls give
// back the same object or the same failure text. PageFont::subset then works from that kept face
// and the table from code to glyph. The deleters let the fontconfig objects go on early returns
// too.
struct PatternFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct CharSetFree {
    void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
};
struct FontSetFree {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

// The best monospace, scalable font that has every page character.
Pattern find_page_font() {
    if (!FcInit()) return nullptr;
    std::unique_ptr<FcCharSet, CharSetFree> wanted(FcCharSetCreate());
    for (char32_t ch : page_characters()) FcCharSetAddChar(wanted.get(), ch);
    Pattern pattern(FcNameParse(reinterpret_cast<const FcChar8*>("monospace")));
    if (!pattern || !wanted) return nullptr;
    // Spacing, scalability and characters only steer the ranking here: a font that lacks them can
    // still be in the sorted list, so the loop below checks each one again.
    FcPatternAddInteger(pattern.get(), FC_SPACING, FC_MONO);
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
    // FcFontSort expects both substitutions to have run: first the configuration's rules, which
    // may turn "monospace" into real families, then the defaults for what is still unset.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result;
    // The FcFalse turns trimming off. Trimming drops a font whose characters earlier fonts already
    // supply between them, and that could be the very font that has them all by itself.
    std::unique_ptr<FcFontSet, FontSetFree> fonts(
        FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result));
    if (!fonts) return nullptr;
    for (int i = 0; i < fonts->nfont; ++i) {
        FcPattern* font = fonts->fonts[i];
        int spacing = 0;
        FcBool scalable = FcFalse;
        FcCharSet* has = nullptr;
        // A font whose pattern gives no spacing is skipped like one with the wrong spacing. The
        // character set belongs to the font's pattern and is not freed here.
        if (FcPatternGetInteger(font, FC_SPACING, 0, &spacing) != FcResultMatch ||
            spacing != FC_MONO ||
            FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable ||
            FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch ||
            !FcCharSetIsSubset(wanted.get(), has))
            continue;
        // The prepared pattern is a new one that the caller owns, so it outlives the font set
        // freed on this return.
        return Pattern(FcFontRenderPrepare(nullptr, pattern.get(), font));
    }
    return nullptr;
}

// A big-endian signed 16-bit field of a font table; 0 past its end.
int table_int16(hb_blob_t* table, unsigned offset) {
    unsigned length = 0;
    const char* data = hb_blob_get_data(table, &length);
    // A table the font lacks comes as an empty blob, so each of its fields reads as 0.
    if (offset + 2 > length) return 0;
    const auto high = static_cast<unsigned char>(data[offset]);
    const auto low = static_cast<unsigned char>(data[offset + 1]);
    // The bytes are taken as unsigned so that a high bit does not spread over the other byte, and
    // the sign comes in only at the end: FF 38 is 65336 as unsigned and becomes -200.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(high << 8 | low));
}

// The name a PDF may carry: the characters of a PDF name that need no escape and no care.
std::string postscript_name(hb_face_t* face) {
    // HarfBuzz ends the name with a zero byte, cutting it to fit, and gives an empty one when the
    // font has none; the result is then "PageFont". "Foo Mono_1" would become "FooMono1".
    char name[128];
    unsigned size = sizeof name;
    hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &size, name);
    std::string kept;
    for (const char* c = name; *c != '\0'; ++c)
        if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') ||
            *c == '-')
            kept.push_back(*c);
    return kept.empty() ? "PageFont" : kept;
}

// The font's numbers a PDF gives: its name, em, advance (of 'M', the font being monospace),
// line heights, box and cap height.
PageFontMetrics read_metrics(hb_face_t* face, hb_font_t* font, hb_codepoint_t m_glyph,
                             hb_codepoint_t h_glyph) {
    PageFontMetrics m;
    m.postscript_name = postscript_name(face);
    m.units_per_em = static_cast<int>(hb_face_get_upem(face));
    // No scale is set on the font, so HarfBuzz measures in font units, the same units as the table
    // fields read below.
    m.advance = hb_font_get_glyph_h_advance(font, m_glyph);
    // The heights the font gives its lines (hhea), where its box-drawing strokes meet.
    hb_blob_t* hhea = hb_face_reference_table(face, HB_TAG('h', 'h', 'e', 'a'));
    m.ascender = table_int16(hhea, 4);
    // The table counts downwards as negative, so -200 is stored as 200 and ascender + descender is
    // the full line height.
    m.descender = -table_int16(hhea, 6);
    hb_blob_destroy(hhea);
    hb_blob_t* head = hb_face_reference_table(face, HB_TAG('h', 'e', 'a', 'd'));
    m.box = {table_int16(head, 36), table_int16(head, 38), table_int16(head, 40),
             table_int16(head, 42)};
    hb_blob_destroy(head);
    // The font's own cap height, else (an OS/2 table older than version 2) the top of 'H'.
    hb_position_t cap = 0;
    hb_glyph_extents_t h{};
    // A cap height of 0 counts as missing. If 'H' has no extents either, the ascender stands in.
    if (hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_CAP_HEIGHT, &cap) && cap > 0)
        m.cap_height = static_cast<int>(cap);
    else if (hb_font_get_glyph_extents(font, h_glyph, &h))
        m.cap_height = static_cast<int>(h.y_bearing);
    else m.cap_height = m.ascender;
    return m;
}

}  // namespace

// Owns the two HarfBuzz handles. The font holds its own reference to the face, so both have to be
// released for the face to go.
struct PageFont::Face {
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;
    ~Face() {
        if (font) hb_font_destroy(font);
        if (face) hb_face_destroy(face);
    }
};

// The order matters: the character at position n is the form of code n.
std::u32string page_characters() {
    std::u32string all;
    for (int code = 0; code < 256; ++code)
        all.push_back(cp437_to_unicode(static_cast<std::uint8_t>(code)));
    return all;
}

// Sets off the search and load if nothing has asked for the font yet; the reason for a failure is
// dropped.
std::optional<std::string> page_font_file() {
    std::string why;
    const PageFont* font = PageFont::get(why);
    if (!font) return std::nullopt;
    return font->file();
}

// Defaulted here because Face is complete only in this file, and unique_ptr needs the complete
// type to delete it.
PageFont::~PageFont() = default;

const PageFont* PageFont::get(std::string& why) {
    // Static like the font, because the search runs only once and later callers must still be told
    // why it failed.
    static std::string failure;
    // Initialised once, even with several threads calling. A null result is kept as well, so a
    // failed search is not repeated during the run.
    static const std::unique_ptr<PageFont> font = []() -> std::unique_ptr<PageFont> {
        const Pattern found = find_page_font();
        FcChar8* file = nullptr;
        int index = 0;
        if (!found || FcPatternGetString(found.get(), FC_FILE, 0, &file) != FcResultMatch) {
            failure = "no monospace font has every character (fontconfig)";
            return nullptr;
        }
        // The index picks a face in a file that holds several; if the pattern has none, it stays
        // 0.
        FcPatternGetInteger(found.get(), FC_INDEX, 0, &index);
        // Copied because the string fontconfig returned belongs to the pattern, which is freed
        // when this lambda ends.
        const std::string path(reinterpret_cast<const char*>(file));
        hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
        if (!blob) {
            failure = "the page font cannot be read: " + path;
            return nullptr;
        }
        std::unique_ptr<PageFont> made(new PageFont);
        made->file_ = path;
        made->face_ = std::make_unique<Face>();
        Face& f = *made->face_;
        f.face = hb_face_create(blob, static_cast<unsigned>(index));
        // The face keeps its own reference to the blob, so only this one is given up.
        hb_blob_destroy(blob);
        hb_face_make_immutable(f.face);
        f.font = hb_font_create(f.face);
        for (int code = 0; code < 256; ++code) {
            hb_codepoint_t glyph = 0;
            // Fontconfig's character list is not taken as proof: one code without a glyph refuses
            // the font, and made frees what was loaded so far.
            if (!hb_font_get_nominal_glyph(
                    f.font, cp437_to_unicode(static_cast<std::uint8_t>(code)), &glyph)) {
                failure = "the page font has no glyph for a character: " + path;
                return nullptr;
            }
            made->glyph_of_[static_cast<std::size_t>(code)] = glyph;
        }
        PageFontMetrics& m = made->metrics_;
        m = read_metrics(f.face, f.font, made->glyph_of_['M'], made->glyph_of_['H']);
        // Unreadable tables give zeros, and this is where they are caught: a missing hhea makes
        // the line height 0 + 0.
        if (m.units_per_em <= 0 || m.advance <= 0 || m.ascender + m.descender <= 0) {
            failure = "the page font has no size: " + path;
            return nullptr;
        }
        return made;
    }();
    // On success why is left as the caller had it.
    if (!font) why = failure;
    return font.get();
}

std::optional<PageFontSubset> PageFont::subset(const UsedCharacters& used) const {
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    if (!input) return std::nullopt;
    // Asked for by character, which HarfBuzz cuts several times as fast as by glyph.
    hb_set_t* characters = hb_subset_input_unicode_set(input);
    for (std::size_t code = 0; code < used.size(); ++code)
        if (used[code]) hb_set_add(characters, cp437_to_unicode(static_cast<std::uint8_t>(code)));
    // A PDF shows the outlines scaled: the hints and the tables for laying out text go.
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_NO_HINTING);
    hb_set_t* dropped = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (hb_tag_t tag : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'),
                         HB_TAG('G', 'D', 'E', 'F'), HB_TAG('k', 'e', 'r', 'n')})
        hb_set_add(dropped, tag);
    // The plan keeps what it needs of the input, so the input can go at once, whether or not the
    // plan was made.
    hb_subset_plan_t* plan = hb_subset_plan_create_or_fail(face_->face, input);
    hb_subset_input_destroy(input);
    if (!plan) return std::nullopt;
    std::optional<PageFontSubset> cut;
    // An execution that fails or gives an empty file leaves cut unset, and the caller gets
    // nullopt.
    if (hb_face_t* face = hb_subset_plan_execute_or_fail(plan)) {
        hb_blob_t* blob = hb_face_reference_blob(face);
        unsigned length = 0;
        const char* data = hb_blob_get_data(blob, &length);
        if (length > 0) {
            cut.emplace();
            // Copied before the blob that owns the bytes is destroyed.
            cut->file.assign(data, length);
            // Cutting renumbers the glyphs: one numbered 45 in the whole font may be 3 in the
            // subset, so the whole font's numbers would draw wrong characters. The map belongs to
            // the plan, which therefore has to live until this loop is done.
            const hb_map_t* new_of_old = hb_subset_plan_old_to_new_glyph_mapping(plan);
            for (std::size_t code = 0; code < used.size(); ++code)
                if (used[code])
                    cut->glyph_of[code] =
                        static_cast<std::uint16_t>(hb_map_get(new_of_old, glyph_of_[code]));
        }
        hb_blob_destroy(blob);
        hb_face_destroy(face);
    }
    hb_subset_plan_destroy(plan);
    return cut;
}

}  // namespace kudocard
