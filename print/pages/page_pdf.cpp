// The PDF writer. Each page is one content stream of 25 lines of text in the page font,
// a composite font whose character codes are the code page's bytes (its ToUnicode map
// turns them back into Unicode), so that every file has the same few objects besides its
// pages:
//   1 catalog, 2 page tree, 3 document information, 4-9 the font, 10 the pages'
//   resources, then the pages in groups of page_group, each group's node before its pages.
// Object numbers follow from page numbers, so nothing of a page is kept once it is out
// but its objects' offsets, and those wait in a temporary file beyond the latest few
// thousand.
#include "print/pages/page_pdf.hpp"

#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "console/cp437.hpp"
#include "system/replaced_file.hpp"
#include "system/unnamed_file.hpp"
#include "system/write_all.hpp"

namespace kudocard {
namespace {

enum Object : long {
    catalog_object = 1,
    page_tree_object,
    info_object,
    font_object,  // the composite font, its descendant and what they refer to after it
    cid_font_object,
    to_unicode_object,
    descriptor_object,
    cid_to_glyph_object,
    font_file_object,
    resources_object,
    first_group_object,
};
constexpr long page_group = 512;
constexpr long group_objects = 1 + 2 * page_group;  // the node, then each page and its content

long group_node(long group) { return first_group_object + group * group_objects; }
long page_object(long page) { return group_node(page / page_group) + 1 + 2 * (page % page_group); }

void put(std::string& out, long n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}
// A real number as PDF writes it: at most four decimals, no trailing zeros.
void put(std::string& out, double v) {
    char digits[40];
    int n = std::snprintf(digits, sizeof digits, "%.4f", v);
    while (n > 0 && digits[n - 1] == '0') --n;
    if (n > 0 && digits[n - 1] == '.') --n;
    if (n == 2 && digits[0] == '-' && digits[1] == '0') return out.push_back('0');
    out.append(digits, static_cast<std::size_t>(n));
}
void put_reference(std::string& out, long object) {
    put(out, object);
    out += " 0 R";
}
void put_hex(std::string& out, unsigned value, int digits) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out.push_back(hex[(value >> shift) & 0xF]);
}

// A byte of a literal string: the three that delimit or escape are escaped, and the two
// ends of line, which a reader would otherwise take as a line's end, not as the byte.
void put_string_byte(std::string& out, unsigned char byte) {
    switch (byte) {
    case '(':
    case ')':
    case '\\': out += '\\'; break;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    default: break;
    }
    out += static_cast<char>(byte);
}

// Code page 437 bytes as a text string, UTF-16 with its byte order mark: a row's text, the
// document's title.
template <class Codes>
void put_text(std::string& out, const Codes& cp437) {
    out += "(\xFE\xFF";
    for (const auto code : cp437) {
        const char32_t ch = cp437_to_unicode(static_cast<std::uint8_t>(code));
        put_string_byte(out, static_cast<unsigned char>(ch >> 8));
        put_string_byte(out, static_cast<unsigned char>(ch & 0xFF));
    }
    out += ')';
}

// The offsets of a document's objects, for its cross-reference table: 20 bytes each, the
// latest window of them in memory, the rest in a temporary file in their final order.
class ObjectIndex {
public:
    ObjectIndex() = default;
    ~ObjectIndex() {
        if (spill_ >= 0) ::close(spill_);
    }
    ObjectIndex(const ObjectIndex&) = delete;
    ObjectIndex& operator=(const ObjectIndex&) = delete;

    // Records where object number object (1 on) starts; false when the file failed.
    bool set(long object, long offset) {
        char entry[entry_size + 1];
        std::snprintf(entry, sizeof entry, "%010ld 00000 n \n", offset);
        const long slot = object - 1;
        if (slot / window > window_number_ && !move_window(slot / window)) return false;
        if (slot / window == window_number_) {
            const auto at = static_cast<std::size_t>(slot % window) * entry_size;
            while (entries_.size() < at + entry_size) entries_ += free_entry;
            entries_.replace(at, entry_size, entry, entry_size);
            return true;
        }
        return put_at(entry, entry_size, slot * entry_size);
    }

    // Hands the entries of objects 1 to count - 1, in order, to take; false on a failure.
    template <class Take>
    bool each_part(long count, Take take) {
        const long wanted = (count - 1) * entry_size;
        if (spill_ < 0)
            return take(std::string_view(entries_).substr(0, static_cast<std::size_t>(wanted)));
        if (!put_at(entries_.data(), entries_.size(), window_number_ * window * entry_size))
            return false;
        std::string part(64 * 1024, '\0');
        for (long at = 0; at < wanted;) {
            const auto size = static_cast<std::size_t>(
                std::min<long>(wanted - at, static_cast<long>(part.size())));
            const ssize_t got = ::pread(spill_, part.data(), size, at);
            if (got <= 0) return fail(got < 0 ? errno : EIO);
            if (!take(std::string_view(part.data(), static_cast<std::size_t>(got)))) return false;
            at += got;
        }
        return true;
    }

    // The errno of the first failure of the temporary file, 0 while there is none.
    int error() const { return error_; }

private:
    static constexpr long entry_size = 20;
    static constexpr long window = 4096;

    // What an entry not yet set holds; every one is set before the table is written.
    static constexpr std::string_view free_entry = "0000000000 65535 f \n";

    bool move_window(long number) {
        if (spill_ < 0) {
            spill_ = open_unnamed_file(temporary_directory(), "kudocard-pdf");
            if (spill_ < 0) return fail(errno);
        }
        if (!put_at(entries_.data(), entries_.size(), window_number_ * window * entry_size))
            return false;
        entries_.clear();
        window_number_ = number;
        return true;
    }
    bool put_at(const char* data, std::size_t size, long at) {
        if (spill_ < 0) return fail(EBADF);
        if (::lseek(spill_, at, SEEK_SET) < 0) return fail(errno);
        const int error = write_all(spill_, data, size);
        return error == 0 || fail(error);
    }
    bool fail(int error) {
        if (error_ == 0) error_ = error;
        return false;
    }

    std::string entries_;  // the window's so far, objects window_number_ * window + 1 on
    long window_number_ = 0;
    int spill_ = -1;
    int error_ = 0;
};

// A stream's bytes through zlib, one stream after another.
class Deflater {
public:
    // The fastest level: the pages' text is repetitive enough that it costs little room.
    Deflater() { ok_ = deflateInit(&z_, Z_BEST_SPEED) == Z_OK; }
    ~Deflater() {
        if (ok_) deflateEnd(&z_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // The bytes deflated; false when zlib failed.
    bool deflate(std::string_view in, std::string& out) {
        if (!ok_ || deflateReset(&z_) != Z_OK) return false;
        out.resize(deflateBound(&z_, in.size()));
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        z_.next_out = reinterpret_cast<Bytef*>(out.data());
        z_.avail_out = static_cast<uInt>(out.size());
        if (::deflate(&z_, Z_FINISH) != Z_STREAM_END) return false;
        out.resize(out.size() - z_.avail_out);
        return true;
    }

private:
    z_stream z_{};
    bool ok_ = false;
};

// zlib's state is a quarter of a megabyte, mapped afresh for each stream made and unmapped
// when it goes, which costs a file per row more than its deflating: a document takes one
// the run has made before, and gives it back when it is done.
class DeflaterLease {
public:
    DeflaterLease() {
        const std::lock_guard<std::mutex> hold(mutex());
        if (!spare().empty()) {
            deflater_ = std::move(spare().back());
            spare().pop_back();
        }
        if (!deflater_) deflater_ = std::make_unique<Deflater>();
    }
    ~DeflaterLease() {
        const std::lock_guard<std::mutex> hold(mutex());
        spare().push_back(std::move(deflater_));
    }
    DeflaterLease(const DeflaterLease&) = delete;
    DeflaterLease& operator=(const DeflaterLease&) = delete;

    Deflater& operator*() const { return *deflater_; }

private:
    static std::mutex& mutex() {
        static std::mutex guard;
        return guard;
    }
    static std::vector<std::unique_ptr<Deflater>>& spare() {
        static std::vector<std::unique_ptr<Deflater>> kept;
        return kept;
    }
    std::unique_ptr<Deflater> deflater_;
};

}  // namespace

struct PdfDocument::Writer {
    ReplacedFile file;
    SheetLayout layout;
    WriteFailure failure;
    const PageFont* font = nullptr;
    ObjectIndex index;
    DeflaterLease deflater;
    std::string out;   // bytes not yet written
    long written = 0;  // bytes written before out
    long pages = 0;
    UsedCharacters used;
    std::string content;     // a page's, kept from page to page
    std::string compressed;  // likewise
    std::string text_start;  // what every page's text begins with: its font and first line
    std::string title;
    std::int64_t date;
    static constexpr std::size_t write_size = 64 * 1024;

    Writer(const std::string& path, const SheetLayout& sheet, std::string doc_title,
           std::int64_t doc_date)
        : file(path), layout(sheet), title(std::move(doc_title)), date(doc_date) {}

    void fail(std::string why) {
        if (!failure) failure = std::move(why);
    }
    // A failure of the file first (its errno tells most), else of the index's.
    void check() {
        if (failure) return;
        if (file.error() != 0) return fail(file.failure());
        if (index.error() != 0)
            return fail("the PDF's index in " + temporary_directory() + ": " +
                        std::strerror(index.error()));
    }

    long offset() const { return written + static_cast<long>(out.size()); }
    void flush() {
        if (!out.empty() && file.write(out.data(), out.size()))
            written += static_cast<long>(out.size());
        out.clear();
    }
    void flush_when_full() {
        if (out.size() >= write_size) flush();
    }
    void begin_object(long object) {
        if (!index.set(object, offset())) check();
        put(out, object);
        out += " 0 obj\n";
    }
    void end_object() {
        out += "endobj\n";
        flush_when_full();
    }
    // A stream object; dictionary: its entries besides the length.
    void put_stream(long object, std::string_view dictionary, std::string_view bytes) {
        begin_object(object);
        out += "<< /Length ";
        put(out, static_cast<long>(bytes.size()));
        out += dictionary;
        out += " >>\nstream\n";
        out += bytes;
        out += "\nendstream\n";
        end_object();
    }
    void put_deflated(long object, const std::string& dictionary, std::string_view bytes) {
        if (!(*deflater).deflate(bytes, compressed)) return fail("PDF: zlib failed");
        put_stream(object, dictionary + " /Filter /FlateDecode", compressed);
    }

    void open() {
        if (file.error() != 0) return check();
        std::string why;
        font = PageFont::get(why);
        if (!font) return fail(why);
        // The binary comment tells file transfers that this is no text file.
        out += "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
        set_text_start();
    }

    // Scaled apart across and down so that one advance is one cell's width and the font's
    // full height (where its box-drawing lines meet) one cell's height; the text starts a
    // line above the first row, as each row moves down a line before it is shown.
    void set_text_start() {
        const PageFontMetrics& m = font->metrics();
        const double em = m.units_per_em;
        const double cell_width = layout.block.width / page_text_columns;
        const double cell_height = layout.block.height / page_text_rows;
        const double x_scale = cell_width / (m.advance / em);
        const double y_scale = cell_height / ((m.ascender + m.descender) / em);
        const double baseline = cell_height * m.ascender / (m.ascender + m.descender);
        text_start = "BT\n/F1 1 Tf\n";
        put(text_start, x_scale);
        text_start += " 0 0 ";
        put(text_start, y_scale);
        text_start += ' ';
        put(text_start, layout.block.x);
        text_start += ' ';
        put(text_start, layout.page_height - (layout.block.y + baseline) + cell_height);
        text_start += " Tm\n";
        put(text_start, cell_height / y_scale);
        text_start += " TL\n";
    }

    // A row as two bytes for each character, the code's high byte 0; a NUL shows as a
    // blank. It is marked with the whole row's text, blanks included: text extractors then
    // take the row as it stands, where they would rebuild the blanks from the gaps, and guess.
    void put_row(const std::string& row) {
        std::array<unsigned char, page_text_columns> codes{};
        for (std::size_t column = 0; column < page_text_columns; ++column) {
            const auto code = static_cast<unsigned char>(column < row.size() ? row[column] : ' ');
            codes[column] = code == 0 ? ' ' : code;
        }
        content += "/Span << /ActualText ";
        put_text(content, codes);
        content += " >> BDC\n(";
        for (const unsigned char code : codes) {
            used.set(code);
            content += '\0';
            put_string_byte(content, code);
        }
        content += ")'\nEMC\n";
    }

    void add_page(const ScreenCopy& rows) {
        if (failure || !font) return;
        content = text_start;
        for (const std::string& row : rows) put_row(row);
        content += "ET\n";
        const long page = pages++;
        if (page % page_group == 0) end_group(page);  // the previous group, now whole
        const long object = page_object(page);
        begin_object(object);
        out += "<< /Type /Page /Parent ";
        put_reference(out, group_node(page / page_group));
        out += " /MediaBox [0 0 ";
        put(out, layout.page_width);
        out += ' ';
        put(out, layout.page_height);
        out += "] /Resources ";
        put_reference(out, resources_object);
        out += " /Contents ";
        put_reference(out, object + 1);
        out += " >>\n";
        end_object();
        put_deflated(object + 1, "", content);
        check();
    }

    // A node of the page tree over count pages: kids of it, each kid(i)'s object; parent 0
    // for the root.
    template <class Kid>
    void put_pages_node(long object, long parent, long count, long kids, Kid kid) {
        begin_object(object);
        out += "<< /Type /Pages";
        if (parent != 0) {
            out += " /Parent ";
            put_reference(out, parent);
        }
        out += " /Count ";
        put(out, count);
        out += " /Kids [";
        for (long i = 0; i < kids; ++i) {
            out += ' ';
            put_reference(out, kid(i));
        }
        out += " ] >>\n";
        end_object();
    }

    // The node of the group before the one page starts (at the end: the last group's).
    void end_group(long page) {
        if (page == 0) return;
        const long group = (page - 1) / page_group;
        const long first = group * page_group;
        put_pages_node(group_node(group), page_tree_object, page - first, page - first,
                       [first](long i) { return page_object(first + i); });
    }

    void put_page_tree() {
        put_pages_node(page_tree_object, 0, pages, (pages + page_group - 1) / page_group,
                       group_node);
        begin_object(catalog_object);
        out += "<< /Type /Catalog /Pages ";
        put_reference(out, page_tree_object);
        out += " >>\n";
        end_object();
        begin_object(resources_object);
        out += "<< /Font << /F1 ";
        put_reference(out, font_object);
        out += " >> >>\n";
        end_object();
    }

    void put_info() {
        begin_object(info_object);
        out += "<< /Title ";
        put_text(out, title);
        out += " /Creator (KUDOCARD) /Producer (KUDOCARD)";
        if (date >= 0) {
            const auto seconds = static_cast<std::time_t>(date);
            std::tm utc{};
            char stamp[32];
            if (::gmtime_r(&seconds, &utc) &&
                std::strftime(stamp, sizeof stamp, "(D:%Y%m%d%H%M%SZ)", &utc) > 0) {
                out += " /CreationDate ";
                out += stamp;
            }
        }
        out += " >>\n";
        end_object();
    }

    // The six letters that name a subset, the same for the same characters.
    std::string subset_tag() const {
        std::uint32_t hash = 2166136261u;
        for (std::size_t code = 0; code < used.size(); ++code)
            hash = (hash ^ (used[code] ? code + 1 : 0)) * 16777619u;
        std::string tag;
        for (int i = 0; i < 6; ++i, hash /= 26) tag.push_back(static_cast<char>('A' + hash % 26));
        return tag;
    }

    void put_font() {
        std::optional<PageFontSubset> subset = font->subset(used);
        if (!subset) return fail("PDF: the page font could not be cut to the page characters");
        const PageFontMetrics& m = font->metrics();
        const double to_thousandths = 1000.0 / m.units_per_em;
        const auto thousandths = [&](int units) {
            return static_cast<long>(units * to_thousandths);
        };
        const std::string name = subset_tag() + "+" + m.postscript_name;

        begin_object(font_object);
        out += "<< /Type /Font /Subtype /Type0 /BaseFont /" + name +
               " /Encoding /Identity-H /DescendantFonts [";
        put_reference(out, cid_font_object);
        out += "] /ToUnicode ";
        put_reference(out, to_unicode_object);
        out += " >>\n";
        end_object();

        begin_object(cid_font_object);
        out += "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name +
               " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
               " /FontDescriptor ";
        put_reference(out, descriptor_object);
        out += " /DW ";
        put(out, thousandths(m.advance));
        out += " /CIDToGIDMap ";
        put_reference(out, cid_to_glyph_object);
        out += " >>\n";
        end_object();

        put_deflated(to_unicode_object, "", to_unicode_map());

        begin_object(descriptor_object);
        out += "<< /Type /FontDescriptor /FontName /" + name + " /Flags 5 /FontBBox [";
        for (int edge : m.box) {
            out += ' ';
            put(out, thousandths(edge));
        }
        out += " ] /ItalicAngle 0 /Ascent ";
        put(out, thousandths(m.ascender));
        out += " /Descent ";
        put(out, -thousandths(m.descender));
        out += " /CapHeight ";
        put(out, thousandths(m.cap_height));
        out += " /StemV 80 /FontFile2 ";
        put_reference(out, font_file_object);
        out += " >>\n";
        end_object();

        std::string glyphs;
        for (std::uint16_t glyph : subset->glyph_of) {
            glyphs.push_back(static_cast<char>(glyph >> 8));
            glyphs.push_back(static_cast<char>(glyph & 0xFF));
        }
        put_deflated(cid_to_glyph_object, "", glyphs);
        std::string length1 = " /Length1 ";
        put(length1, static_cast<long>(subset->file.size()));
        put_deflated(font_file_object, length1, subset->file);
    }

    // Each code used, as the Unicode character it shows.
    std::string to_unicode_map() const {
        std::string map =
            "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
            "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
            "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
        std::size_t code = 0;
        while (code < used.size()) {
            std::string block;
            int count = 0;
            for (; code < used.size() && count < 100; ++code) {
                if (!used[code]) continue;
                block += '<';
                put_hex(block, static_cast<unsigned>(code), 4);
                block += "> <";
                put_hex(block, cp437_to_unicode(static_cast<std::uint8_t>(code)), 4);
                block += ">\n";
                ++count;
            }
            if (count == 0) break;
            put(map, static_cast<long>(count));
            map += " beginbfchar\n" + block + "endbfchar\n";
        }
        return map + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    }

    void put_end() {
        const long objects = pages == 0 ? first_group_object : page_object(pages - 1) + 2;
        const long table = offset();
        out += "xref\n0 ";
        put(out, objects);
        out += "\n0000000000 65535 f \n";
        const bool listed = index.each_part(objects, [&](std::string_view part) {
            out += part;
            flush_when_full();
            return file.error() == 0;
        });
        if (!listed) return check();
        out += "trailer\n<< /Size ";
        put(out, objects);
        out += " /Root ";
        put_reference(out, catalog_object);
        out += " /Info ";
        put_reference(out, info_object);
        out += " >>\nstartxref\n";
        put(out, table);
        out += "\n%%EOF\n";
    }

    WriteFailure finish() {
        if (!failure && font) {
            end_group(pages);
            put_page_tree();
            put_info();
            put_font();
            check();
            if (!failure) put_end();
            flush();
            check();
        }
        if (!failure) {
            if (const int error = file.commit(); error != 0) fail(std::strerror(error));
        }
        return failure;
    }
};

PdfDocument::PdfDocument(const std::string& path, const std::string& title,
                         const SheetLayout& layout, std::int64_t date)
    : writer_(std::make_unique<Writer>(path, layout, title, date)) {
    writer_->open();
}

PdfDocument::~PdfDocument() = default;

void PdfDocument::add_page(const ScreenCopy& rows) { writer_->add_page(rows); }

WriteFailure PdfDocument::finish() { return writer_->finish(); }

}  // namespace kudocard
