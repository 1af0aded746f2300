// PDF and PNG destinations: each print replaces the file with the page, the sheet laid out as
// on paper for a PDF, the window's picture for a PNG. They are the pages module (module.hpp).
#include <type_traits>

#include "module.hpp"
#include "page_pdf.hpp"
#include "page_png.hpp"
#include "printer_parts.hpp"
#include "sheet_layout.hpp"

namespace kudocard {
namespace {

// A PDF has no printer's margins of its own; it keeps a quarter inch clear all round, as
// most printers need, so that it prints whole at full size.
constexpr double pdf_margin = 18;

PrintResult written(const std::string& path, const WriteFailure& failure) {
    if (!failure) return {};
    return {false, make_notice("", path, ": " + *failure)};
}

class PdfPrinter final : public Printer {
public:
    PdfPrinter(std::string path, PageLookSource look) : path_(std::move(path)), look_(std::move(look)) {}

    std::unique_ptr<PrintJob> start(const ScreenCopy& rows) override {
        return start_print_job(make_progress_line(path_),
                               [path = path_, title = look_().title, rows](HandOver&) {
                                   PdfDocument pdf(path, title,
                                                   lay_out_sheet(system_sheet(pdf_margin),
                                                                 PageOrientation::landscape));
                                   pdf.add_page(rows);
                                   return written(path, pdf.finish());
                               });
    }

private:
    std::string path_;
    PageLookSource look_;
};

class PngPrinter final : public Printer {
public:
    PngPrinter(std::string path, PageLookSource look) : path_(std::move(path)), look_(std::move(look)) {}

    std::unique_ptr<PrintJob> start(const ScreenCopy& rows) override {
        const PageLook look = look_();
        return start_print_job(
            make_progress_line(path_),
            [path = path_, picture = paint_picture(text_screen(rows, look.foreground,
                                                                look.background))](HandOver&) {
                return written(path, write_png(path, picture));
            });
    }

private:
    std::string path_;
    PageLookSource look_;
};

}  // namespace

}  // namespace kudocard

// The module's entry point (printer_parts.hpp): nothing thrown crosses back into the program.
extern "C" [[gnu::visibility("default")]] kudocard::Printer* kudocard_open_page_printer(
    const char* version, kudocard::DestinationKind kind, const char* path,
    kudocard::PageLookSource look, std::string& error) {
    static_assert(
        std::is_same_v<decltype(kudocard_open_page_printer), kudocard::OpenPagePrinterEntry>);
    if (!kudocard::same_version(version, "pages", error)) return nullptr;
    try {
        if (kind == kudocard::DestinationKind::pdf)
            return new kudocard::PdfPrinter(path, std::move(look));
        return new kudocard::PngPrinter(path, std::move(look));
    } catch (const std::exception& failure) {
        error = failure.what();
        return nullptr;
    }
}
