// The PDF writer: the document's own objects (catalog, page tree, information, resources,
// the pages and the cross-reference table), over the object map of pdf_object_map.hpp.
// Each page is one content stream (pdf_page_content), in the page font (pdf_font_objects);
// the bytes go out through pdf_output, which keeps the objects' offsets.
#include "print/pages/page_pdf.hpp"

#include <ctime>
#include <memory>
#include <optional>
#include <string_view>

#include "print/pages/pdf_archive.hpp"
#include "print/pages/pdf_font_objects.hpp"
#include "print/pages/pdf_object_map.hpp"
#include "print/pages/pdf_output.hpp"
#include "print/pages/pdf_page_content.hpp"
#include "print/pages/pdf_syntax.hpp"

namespace kudocard {

using namespace pdf;

struct PdfDocument::Writer {
    PdfOutput output;
    std::string& out = output.out;
    bool archive;
    ObjectMap map;
    std::string profile;  // the archive file's sRGB profile
    SheetLayout layout;
    const PageFont* font = nullptr;
    std::optional<PageContent> content;
    long pages = 0;
    std::string title;
    std::int64_t date;  // of the document's making, in seconds since 1970

    // to: a path, or the string the bytes go to.
    template <typename To>
    Writer(To& to, const SheetLayout& sheet, std::string doc_title, std::int64_t doc_date,
           PdfForm form)
        : output(to),
          archive(form == PdfForm::archive),
          map(archive),
          layout(sheet),
          title(std::move(doc_title)),
          date(doc_date >= 0 ? doc_date : static_cast<std::int64_t>(std::time(nullptr))) {}

    void open() {
        if (!output.good()) return output.check();
        std::string why;
        font = PageFont::get(why);
        if (!font) return output.fail(why);
        if (archive) {
            std::optional<std::string> read = read_srgb_profile(why);
            if (!read) return output.fail(why);
            profile = std::move(*read);
        }
        // 1.5 for the rows' /ActualText; the binary comment tells file transfers that this
        // is no text file.
        out += "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
        content.emplace(font->metrics(), layout, archive);
    }

    void add_page(const ScreenCopy& rows) {
        if (output.failure() || !font) return;
        const std::string& stream = content->page(rows);
        const long page = pages++;
        if (page % page_group == 0) end_group(page);  // the previous group, now whole
        const long object = map.page_object(page);
        output.begin_object(object);
        out += "<< /Type /Page /Parent ";
        put_reference(out, map.group_node(page / page_group));
        out += " /MediaBox [0 0 ";
        put(out, layout.page_width);
        out += ' ';
        put(out, layout.page_height);
        out += "] /Resources ";
        put_reference(out, resources_object);
        out += " /Contents ";
        put_reference(out, map.content_object(page));
        if (archive) {
            out += " /StructParents ";
            put(out, page);
        }
        out += " >>\n";
        output.end_object();
        output.put_deflated(map.content_object(page), "", stream);
        if (archive) put_page_structure(output, map, page, *content);
        output.check();
    }

    // A node of the page tree over count pages: kids of it, each kid(i)'s object; parent 0
    // for the root.
    template <class Kid>
    void put_pages_node(long object, long parent, long count, long kids, Kid kid) {
        output.begin_object(object);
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
        output.end_object();
    }

    // The node of the group before the one page starts (at the end: the last group's).
    void end_group(long page) {
        if (page == 0) return;
        const long group = (page - 1) / page_group;
        const long first = group * page_group;
        put_pages_node(map.group_node(group), page_tree_object, page - first, page - first,
                       [this, first](long i) { return map.page_object(first + i); });
    }

    void put_page_tree() {
        put_pages_node(page_tree_object, 0, pages, (pages + page_group - 1) / page_group,
                       [this](long group) { return map.group_node(group); });
        output.begin_object(catalog_object);
        out += "<< /Type /Catalog /Pages ";
        put_reference(out, page_tree_object);
        // A viewer's window shows the title, not the file's name.
        out += " /Lang (en) /ViewerPreferences << /DisplayDocTitle true >>";
        if (archive) out += archive_catalog_entries();
        out += " >>\n";
        output.end_object();
        output.begin_object(resources_object);
        out += "<< /Font << /F1 ";
        put_reference(out, font_object);
        out += " >> >>\n";
        output.end_object();
    }

    void put_info() {
        output.begin_object(info_object);
        out += "<< /Title ";
        put_text(out, title);
        out += " /Creator (KUDOCARD) /Producer (KUDOCARD)";
        if (const std::string made = utc_time(date, "(D:%Y%m%d%H%M%SZ)"); !made.empty())
            out += " /CreationDate " + made;
        out += " >>\n";
        output.end_object();
    }

    void put_end() {
        const long objects = map.size(pages);
        const long table = output.offset();
        const std::string identity = output.identifier();
        out += "xref\n0 ";
        put(out, objects);
        out += "\n0000000000 65535 f \n";
        const bool listed = output.index().each_part(objects, [&](std::string_view part) {
            out += part;
            output.flush_when_full();
            return output.good();
        });
        if (!listed) return output.check();
        out += "trailer\n<< /Size ";
        put(out, objects);
        out += " /Root ";
        put_reference(out, catalog_object);
        out += " /Info ";
        put_reference(out, info_object);
        out += " /ID [<" + identity + "> <" + identity + ">] >>\nstartxref\n";
        put(out, table);
        out += "\n%%EOF\n";
    }

    WriteFailure finish() {
        if (!output.failure() && font) {
            end_group(pages);
            put_page_tree();
            put_info();
            put_font_objects(output, *font, content->used(), archive);
            if (archive) put_archive_objects(output, map, pages, title, date, profile);
            output.check();
            if (!output.failure()) put_end();
        }
        return output.commit();
    }
};

PdfDocument::PdfDocument(const std::string& path, const std::string& title,
                         const SheetLayout& layout, std::int64_t date, PdfForm form)
    : writer_(std::make_unique<Writer>(path, layout, title, date, form)) {
    writer_->open();
}

PdfDocument::PdfDocument(std::string& sink, const std::string& title, const SheetLayout& layout,
                         std::int64_t date, PdfForm form)
    : writer_(std::make_unique<Writer>(sink, layout, title, date, form)) {
    writer_->open();
}

PdfDocument::~PdfDocument() = default;

void PdfDocument::add_page(const ScreenCopy& rows) { writer_->add_page(rows); }

WriteFailure PdfDocument::finish() { return writer_->finish(); }

}  // namespace kudocard
