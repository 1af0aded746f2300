// Certificate pages as a PDF: each page the 25 rows of 80 characters, black on white, in one
// monospace font embedded in the file, laid out on the sheet as on paper.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "console/device.hpp"
#include "print/pages/page_font.hpp"
#include "print/sheet_layout.hpp"

namespace kudocard {

// Why a file could not be written, as one line of ASCII; nullopt when it was.
using WriteFailure = std::optional<std::string>;

// A plain PDF, or one fit to archive: PDF/A-1b, tagged so that a screen reader reads each
// row's words and passes over the art.
enum class PdfForm { plain, archive };

// A PDF written as a stream: pages go out to the file as they are added, and a document of
// any number of pages takes the same memory as one of a few (what must wait for the end, the
// offsets of its objects, waits in a temporary file). The file appears at its path only
// when finish() succeeds; a document destroyed unfinished, or failed, leaves nothing behind.
class PdfDocument {
public:
    // title: the document's title, in code page 437 like the rows; date: as PageLook's.
    PdfDocument(const std::string& path, const std::string& title, const SheetLayout& layout,
                std::int64_t date = -1, PdfForm form = PdfForm::plain);
    // The document's bytes appended to sink instead, no file made; the same bytes as a file's.
    PdfDocument(std::string& sink, const std::string& title, const SheetLayout& layout,
                std::int64_t date = -1, PdfForm form = PdfForm::plain);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // Adds one page. After a failure it does nothing; finish() reports the failure.
    void add_page(const ScreenCopy& rows);
    // Completes the file and puts it in place; the first failure since it was opened.
    WriteFailure finish();

private:
    struct Writer;
    std::unique_ptr<Writer> writer_;
};

}  // namespace kudocard
