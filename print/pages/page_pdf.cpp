// The PDF writer: cairo's PDF surface, with the font found through fontconfig.
#include "print/pages/page_pdf.hpp"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "console/cp437.hpp"
#include "system/replaced_file.hpp"

namespace kudocard {
namespace {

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

// The best monospace, scalable font that has every page character, ready to render.
Pattern find_page_font() {
    if (!FcInit()) return nullptr;
    std::unique_ptr<FcCharSet, CharSetFree> wanted(FcCharSetCreate());
    for (char32_t ch : page_characters()) FcCharSetAddChar(wanted.get(), ch);
    Pattern pattern(FcNameParse(reinterpret_cast<const FcChar8*>("monospace")));
    if (!pattern || !wanted) return nullptr;
    FcPatternAddInteger(pattern.get(), FC_SPACING, FC_MONO);
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result;
    std::unique_ptr<FcFontSet, FontSetFree> fonts(
        FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result));
    if (!fonts) return nullptr;
    for (int i = 0; i < fonts->nfont; ++i) {
        FcPattern* font = fonts->fonts[i];
        int spacing = 0;
        FcBool scalable = FcFalse;
        FcCharSet* has = nullptr;
        if (FcPatternGetInteger(font, FC_SPACING, 0, &spacing) != FcResultMatch ||
            spacing != FC_MONO ||
            FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable ||
            FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch ||
            !FcCharSetIsSubset(wanted.get(), has))
            continue;
        return Pattern(FcFontRenderPrepare(nullptr, pattern.get(), font));
    }
    return nullptr;
}

// The page font as cairo's face, found once for the run and shared by every document, so
// that a file per row looks for no font: a new reference each call, null when there is none.
cairo_font_face_t* page_font_face() {
    static cairo_font_face_t* const face = [] {
        const Pattern font = find_page_font();
        return font ? cairo_ft_font_face_create_for_pattern(font.get()) : nullptr;
    }();
    return face ? cairo_font_face_reference(face) : nullptr;
}

std::string utf8_text(const std::string& cp437) {
    std::string bytes = cp437;
    for (char& c : bytes)
        if (c == '\0') c = ' ';
    return cp437_to_utf8(bytes);
}

}  // namespace

std::u32string page_characters() {
    std::u32string all;
    for (int code = 0; code < 256; ++code)
        all.push_back(cp437_to_unicode(static_cast<std::uint8_t>(code)));
    return all;
}

std::optional<std::string> page_font_file() {
    const Pattern font = find_page_font();
    FcChar8* file = nullptr;
    if (!font || FcPatternGetString(font.get(), FC_FILE, 0, &file) != FcResultMatch)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(file));
}

struct PdfDocument::Writer {
    ReplacedFile file;
    SheetLayout layout;
    WriteFailure failure;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    cairo_font_face_t* face = nullptr;
    cairo_scaled_font_t* scaled_font = nullptr;  // the one scaled font of every page, the cr's
    double baseline = 0;                         // from a cell's top
    double advance = 0;                          // a cell's width
    // The font's glyph for each code page 437 byte, found once for the document.
    std::array<unsigned long, 256> glyph_of{};
    std::vector<cairo_glyph_t> glyphs;  // a row's, kept from row to row
    static constexpr std::size_t write_size = 64 * 1024;
    std::string pending;  // bytes from cairo not yet written

    Writer(const std::string& path, const SheetLayout& sheet) : file(path), layout(sheet) {}
    ~Writer() {
        if (cr) cairo_destroy(cr);
        if (surface) {
            cairo_surface_finish(surface);  // the unfinished file is discarded with the temporary
            cairo_surface_destroy(surface);
        }
        if (face) cairo_font_face_destroy(face);
    }

    // cairo hands the file over in many small pieces (dozens a page): they go out in writes
    // of a buffer's size.
    static cairo_status_t write_out(void* closure, const unsigned char* data, unsigned int length) {
        auto* self = static_cast<Writer*>(closure);
        self->pending.append(reinterpret_cast<const char*>(data), length);
        if (self->pending.size() < write_size) return CAIRO_STATUS_SUCCESS;
        return self->flush() ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
    }
    bool flush() {
        const bool written = file.write(pending.data(), pending.size());
        pending.clear();
        return written;
    }

    void fail(std::string why) {
        if (!failure) failure = std::move(why);
    }

    // A failure of the file first (its errno tells most), else cairo's own.
    void check() {
        if (failure) return;
        if (file.error() != 0) return fail(file.failure());
        if (cr && cairo_status(cr) != CAIRO_STATUS_SUCCESS)
            return fail(std::string("PDF: ") + cairo_status_to_string(cairo_status(cr)));
        if (surface && cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
            return fail(std::string("PDF: ") +
                        cairo_status_to_string(cairo_surface_status(surface)));
    }

    void open(const std::string& title, std::int64_t date) {
        if (file.error() != 0) return check();
        face = page_font_face();
        if (!face) return fail("no monospace font has every character (fontconfig)");
        surface = cairo_pdf_surface_create_for_stream(write_out, this, layout.page_width,
                                                      layout.page_height);
        cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, utf8_text(title).c_str());
        cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "KUDOCARD");
        if (date >= 0) {
            const auto seconds = static_cast<std::time_t>(date);
            std::tm utc{};
            char iso[32];
            if (::gmtime_r(&seconds, &utc) &&
                std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &utc) > 0)
                cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, iso);
        }
        cr = cairo_create(surface);

        // Outlines as designed, not fitted to a pixel grid: the file is scaled when shown.
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_set_font_options(cr, options);
        cairo_font_options_destroy(options);
        cairo_set_font_face(cr, face);

        // Scaled apart across and down so that one advance is one cell's width and the
        // font's full height (where its box-drawing lines meet) one cell's height.
        cairo_set_font_size(cr, 1);
        cairo_text_extents_t m;
        cairo_text_extents(cr, "M", &m);
        cairo_font_extents_t f;
        cairo_font_extents(cr, &f);
        if (m.x_advance <= 0 || f.ascent + f.descent <= 0) return fail("the page font has no size");
        const double cell_width = layout.block.width / page_text_columns;
        const double cell_height = layout.block.height / page_text_rows;
        cairo_matrix_t scale;
        cairo_matrix_init_scale(&scale, cell_width / m.x_advance,
                                cell_height / (f.ascent + f.descent));
        cairo_set_font_matrix(cr, &scale);
        baseline = cell_height * f.ascent / (f.ascent + f.descent);
        advance = cell_width;
        cairo_set_source_rgb(cr, 0, 0, 0);
        scaled_font = cairo_get_scaled_font(cr);
        find_glyphs();
        check();
    }

    void find_glyphs() {
        for (int code = 0; code < 256; ++code) {
            const std::string text = utf8_text(std::string(1, static_cast<char>(code)));
            cairo_glyph_t* found = nullptr;
            int count = 0;
            if (cairo_scaled_font_text_to_glyphs(
                    scaled_font, 0, 0, text.data(), static_cast<int>(text.size()), &found, &count,
                    nullptr, nullptr, nullptr) != CAIRO_STATUS_SUCCESS ||
                count != 1) {
                cairo_glyph_free(found);
                return fail("PDF: the page font has no glyph for a character");
            }
            glyph_of[static_cast<std::size_t>(code)] = found[0].index;
            cairo_glyph_free(found);
        }
    }

    // One row as one run of glyphs whose text is the whole row, blanks included. Text
    // extractors then take the row as it stands, where they would rebuild the blanks
    // between words from their gaps, and guess. The blanks inside the row draw nothing and
    // are left out of the glyphs; the first and the last cell stay, so that the run spans
    // the row.
    void show_row(const std::string& row, double y) {
        glyphs.clear();
        for (std::size_t column = 0; column < row.size(); ++column) {
            const auto code = static_cast<unsigned char>(row[column]);
            const bool blank = code == ' ' || code == 0 || code == 0xFF;
            if (blank && column != 0 && column + 1 != row.size()) continue;
            glyphs.push_back(
                {glyph_of[code], layout.block.x + static_cast<double>(column) * advance, y});
        }
        const std::string text = utf8_text(row);
        const cairo_text_cluster_t whole{static_cast<int>(text.size()),
                                         static_cast<int>(glyphs.size())};
        cairo_show_text_glyphs(cr, text.data(), static_cast<int>(text.size()), glyphs.data(),
                               static_cast<int>(glyphs.size()), &whole, 1,
                               cairo_text_cluster_flags_t{});
    }

    void add_page(const ScreenCopy& rows) {
        if (failure || !cr) return;
        const double cell_height = layout.block.height / page_text_rows;
        for (std::size_t row = 0; row < rows.size(); ++row) {
            std::string line = rows[row].substr(0, page_text_columns);
            line.resize(page_text_columns, ' ');
            show_row(line, layout.block.y + static_cast<double>(row) * cell_height + baseline);
        }
        cairo_show_page(cr);
        check();
    }

    WriteFailure finish() {
        if (!failure && surface) {
            cairo_destroy(cr);
            cr = nullptr;
            cairo_surface_finish(surface);
            flush();
            check();
            cairo_surface_destroy(surface);
            surface = nullptr;
        }
        if (!failure) {
            if (const int error = file.commit(); error != 0) fail(std::strerror(error));
        }
        return failure;
    }
};

PdfDocument::PdfDocument(const std::string& path, const std::string& title,
                         const SheetLayout& layout, std::int64_t date)
    : writer_(std::make_unique<Writer>(path, layout)) {
    writer_->open(title, date);
}

PdfDocument::~PdfDocument() = default;

void PdfDocument::add_page(const ScreenCopy& rows) { writer_->add_page(rows); }

WriteFailure PdfDocument::finish() { return writer_->finish(); }

}  // namespace kudocard
