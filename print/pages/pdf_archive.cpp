/*
 * Writes the objects and catalog entries that only an archive file has. They refer to one another
 * by number, fixed ones for the document's and ones worked out by ObjectMap for a page's, so a
 * reference can go out before the object it names. put_page_structure writes one page's part of
 * the structure tree; put_archive_objects needs the final page count, since it lists every page's
 * Part and array. The catalog entries are only text, and hold good once the objects they name are
 * written.
 */
#include "print/pages/pdf_archive.hpp"

#include <ctime>
#include <fstream>
#include <iterator>

#include "console/cp437.hpp"
#include "print/pages/pdf_syntax.hpp"

namespace kudocard::pdf {
namespace {

constexpr const char* srgb_profile_file = "/usr/share/color/icc/sRGB.icc";

// Text for an XML element's content or attribute.
std::string xml_text(const std::string& cp437) {
    std::string text;
    for (const char code : cp437) {
        // Converted one character at a time, so that the markup characters can be told apart: A&B
        // becomes A&amp;B. A zero byte becomes a space, as XML cannot hold it.
        const std::string ch = cp437_to_utf8(std::string(1, code == '\0' ? ' ' : code));
        if (ch == "&") text += "&amp;";
        else if (ch == "<") text += "&lt;";
        else if (ch == ">") text += "&gt;";
        else if (ch == "\"") text += "&quot;";
        else text += ch;
    }
    return text;
}

// The metadata as XMP: what the information dictionary says, and the PDF/A level.
std::string xmp_packet(const std::string& title, std::int64_t date) {
    // The date form XMP takes, the Z marking UTC: 0 gives 1970-01-01T00:00:00Z.
    const std::string made = utc_time(date, "%Y-%m-%dT%H:%M:%SZ");
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
           "<dc:format>application/pdf</dc:format>\n"
           "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
           xml_text(title) +
           "</rdf:li></rdf:Alt></dc:title>\n"
           "</rdf:Description>\n"
           "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
           "<xmp:CreatorTool>KUDOCARD</xmp:CreatorTool>\n"
           "<xmp:CreateDate>" +
           made +
           "</xmp:CreateDate>\n"
           "</rdf:Description>\n"
           "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
           "<pdf:Producer>KUDOCARD</pdf:Producer>\n"
           "</rdf:Description>\n"
           "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
           "<pdfaid:part>1</pdfaid:part>\n<pdfaid:conformance>B</pdfaid:conformance>\n"
           "</rdf:Description>\n"
           "</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

// Leaves the dictionary and the object open: the caller adds the /K entry, closes the dictionary
// and calls end_object. A negative page leaves out /Pg, as for the Document element, which belongs
// to no single page.
void put_element(PdfOutput& pdf, long object, const char* type, long parent, long page) {
    std::string& out = pdf.out;
    pdf.begin_object(object);
    out += "<< /Type /StructElem /S /";
    out += type;
    out += " /P ";
    put_reference(out, parent);
    if (page >= 0) {
        out += " /Pg ";
        put_reference(out, page);
    }
}

}  // namespace

std::optional<std::string> read_srgb_profile(std::string& why) {
    std::ifstream in(srgb_profile_file, std::ios::binary);
    std::string profile((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An ICC profile begins with a header of 128 bytes, so anything shorter cannot be one.
    if (!in.is_open() || profile.size() < 128) {
        why = std::string("PDF/A: no sRGB colour profile in ") + srgb_profile_file +
              " (Debian's icc-profiles-free)";
        return std::nullopt;
    }
    return profile;
}

std::string utc_time(std::int64_t seconds, const char* format) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    char stamp[40];
    // strftime gives 0 when the text and its closing zero do not fit the 40 bytes, and leaves the
    // buffer undefined; the result is then empty, as for a year gmtime_r cannot hold.
    if (!::gmtime_r(&time, &utc) || std::strftime(stamp, sizeof stamp, format, &utc) == 0)
        return {};
    return stamp;
}

std::string archive_catalog_entries() {
    std::string entries = " /Metadata ";
    put_reference(entries, metadata_object);
    entries +=
        " /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1"
        " /OutputConditionIdentifier (sRGB IEC61966-2.1) /Info (sRGB IEC61966-2.1)"
        " /DestOutputProfile ";
    put_reference(entries, profile_object);
    entries += " >>] /MarkInfo << /Marked true >> /StructTreeRoot ";
    put_reference(entries, structure_root_object);
    return entries;
}

void put_page_structure(PdfOutput& pdf, const ObjectMap& map, long page,
                        const PageContent& content) {
    std::string& out = pdf.out;
    const long paragraphs = content.paragraphs();
    // A paragraph's number i is its place among the rows with words, and also the number of its
    // marked content. If page 0 has words in rows 0, 3 and 4, its paragraphs 0, 1 and 2 are
    // objects 22, 25 and 26.
    const auto row_object = [&](long paragraph) {
        return map.row_object(page, content.paragraph_rows()[static_cast<std::size_t>(paragraph)]);
    };
    // A reader finds the element of marked content i as entry i of this array, so its order must
    // be that of the paragraph numbers. A page without words gets an empty array.
    pdf.begin_object(map.marked_object(page));
    out += '[';
    for (long i = 0; i < paragraphs; ++i) {
        out += ' ';
        put_reference(out, row_object(i));
    }
    out += " ]\n";
    pdf.end_object();

    put_element(pdf, map.part_object(page), "Part", document_element_object, map.page_object(page));
    out += " /K [";
    for (long i = 0; i < paragraphs; ++i) {
        out += ' ';
        put_reference(out, row_object(i));
    }
    out += " ] >>\n";
    pdf.end_object();

    for (long i = 0; i < paragraphs; ++i) {
        put_element(pdf, row_object(i), "P", map.part_object(page), map.page_object(page));
        out += " /K ";
        // A bare number in /K means the marked content of that number on the page /Pg names.
        put(out, i);
        out += " >>\n";
        pdf.end_object();
    }
}

void put_archive_objects(PdfOutput& pdf, const ObjectMap& map, long pages, const std::string& title,
                         std::int64_t date, const std::string& profile) {
    std::string& out = pdf.out;
    // The metadata stays unfiltered, for a reader that knows no PDF to find.
    pdf.put_stream(metadata_object, " /Type /Metadata /Subtype /XML", xmp_packet(title, date));
    pdf.put_deflated(profile_object, " /N 3", profile);

    pdf.begin_object(structure_root_object);
    out += "<< /Type /StructTreeRoot /K ";
    put_reference(out, document_element_object);
    out += " /ParentTree ";
    put_reference(out, parent_tree_object);
    out += " /ParentTreeNextKey ";
    // The parent tree's keys are the page numbers from 0, so the page count is the first free one.
    put(out, pages);
    out += " >>\n";
    pdf.end_object();

    put_element(pdf, document_element_object, "Document", structure_root_object, -1);
    out += " /K [";
    for (long page = 0; page < pages; ++page) {
        out += ' ';
        put_reference(out, map.part_object(page));
        // The list grows with the number of pages, so it is let out along the way and not gathered
        // whole in memory.
        pdf.flush_when_full();
    }
    out += " ] >>\n";
    pdf.end_object();

    pdf.begin_object(parent_tree_object);
    out += "<< /Nums [";
    // A number tree needs its keys in rising order, which counting the pages up gives.
    for (long page = 0; page < pages; ++page) {
        out += ' ';
        put(out, page);
        out += ' ';
        put_reference(out, map.marked_object(page));
        pdf.flush_when_full();
    }
    out += " ] >>\n";
    pdf.end_object();
}

}  // namespace kudocard::pdf
