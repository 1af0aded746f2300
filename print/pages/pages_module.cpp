// PDF and PNG destinations: each print replaces the file with the page, the sheet laid out as
// on paper for a PDF, the window's picture for a PNG. A job of pages is one PDF of them all,
// or one picture for each, numbered NAME-001.png on. They are the pages module (module.hpp).
#include <algorithm>
#include <type_traits>

#include "system/module.hpp"
#include "print/pages/page_pdf.hpp"
#include "print/pages/page_png.hpp"
#include "print/destination.hpp"
#include "print/hand_over.hpp"
#include "print/module_entries.hpp"
#include "print/notice.hpp"
#include "print/pages_job.hpp"
#include "print/sheet_layout.hpp"

namespace kudocard {
namespace {

// A PDF has no printer's margins of its own; it keeps a quarter inch clear all round, as
// most printers need, so that it prints whole at full size.
constexpr double pdf_margin = 18;

// A null failure gives a default PrintResult, which the printers below read as handed over. Any
// other gives a not-printed result made from the path and the reason.
PrintResult written(const std::string& path, const WriteFailure& failure) {
    if (!failure) return {};
    return not_printed("", path, ": " + *failure);
}

SheetLayout pdf_sheet() {
    return lay_out_sheet(system_sheet(pdf_margin), PageOrientation::landscape);
}

PdfForm pdf_form(const PageLook& look) {
    return look.pdf_archive ? PdfForm::archive : PdfForm::plain;
}

// Both jobs of pages call this before they take a page, so that a stop at the very first one
// already has its texts.
void say_cancel_notices(HandOver& hand, const std::string& path) {
    hand.set_stop_notices(make_notice("", path, " is not taking data"),
                          make_notice("", path, ": cancelled"));
}

class PdfPrinter final : public Printer {
public:
    PdfPrinter(std::string path, PageLookSource look)
        : path_(std::move(path)), look_(std::move(look)) {}

    std::unique_ptr<PrintJob> start(const ScreenCopy& rows) override {
        // The job gets its own copies of the path, look and rows, so it needs neither this printer
        // nor the caller's screen once start has returned.
        return start_print_job(
            make_progress_line(path_), [path = path_, look = look_(), rows](HandOver&) {
                PdfDocument pdf(path, look.title, pdf_sheet(), look.date, pdf_form(look));
                pdf.add_page(rows);
                return written(path, pdf.finish());
            });
    }

    // One document of all the pages, in place only when it is whole.
    std::unique_ptr<PagesJob> start_pages(PageNumbers pages, StopAsked stop_asked) override {
        // The job and the returned PagesJob share this queue, still empty here: the job is started
        // before there is a page to take.
        std::shared_ptr<QueuedPages> queue = make_page_queue();
        std::unique_ptr<PrintJob> job = start_print_job(
            make_progress_line(path_), [path = path_, queue, title = pages_job_title(pages.count),
                                        look = look_()](HandOver& hand) {
                say_cancel_notices(hand, path);
                PageSource& source = page_source(*queue);
                PdfDocument pdf(path, title, pdf_sheet(), look.date, pdf_form(look));
                ScreenCopy rows;
                for (;;) {
                    const PageSource::Taken taken = source.next(hand, rows);
                    // A stop returns without reaching finish(); only the end of the pages leads
                    // there.
                    if (taken == PageSource::Taken::stopped) return hand.stopped_result();
                    if (taken == PageSource::Taken::end) break;
                    pdf.add_page(rows);
                    hand.progressed();
                }
                return written(path, pdf.finish());
            });
        // The job's lambda holds its own reference to the queue, so moving this one away leaves it
        // intact. The flag is true for one document of all the pages, false where each page is a
        // picture of its own.
        return make_pages_job(std::move(queue), std::move(job), true, std::move(stop_asked));
    }

private:
    std::string path_;
    PageLookSource look_;
};

// Each copy a PDF in memory: bytes holds the document once its job has ended well.
class PdfBytesPrinter final : public Printer {
public:
    PdfBytesPrinter(std::shared_ptr<std::string> bytes, PageLookSource look)
        : bytes_(std::move(bytes)), look_(std::move(look)) {}

    std::unique_ptr<PrintJob> start(const ScreenCopy& rows) override {
        return start_print_job(
            make_progress_line("a PDF"), [bytes = bytes_, look = look_(), rows](HandOver&) {
                // The document grows in a string of the job's own, so the shared one keeps what it
                // held until all has gone well. Keep made non-const: PdfPrinter passes a const
                // string here for a path, and constness is all that sets the two calls apart.
                std::string made;
                PdfDocument pdf(made, look.title, pdf_sheet(), look.date, pdf_form(look));
                pdf.add_page(rows);
                PrintResult result = written("a PDF", pdf.finish());
                if (result.handed_over) *bytes = std::move(made);
                return result;
            });
    }

private:
    std::shared_ptr<std::string> bytes_;
    PageLookSource look_;
};

class PngPrinter final : public Printer {
public:
    PngPrinter(std::string path, PageLookSource look)
        : path_(std::move(path)), look_(std::move(look)) {}

    std::unique_ptr<PrintJob> start(const ScreenCopy& rows) override {
        const PageLook look = look_();
        // The picture is painted as the capture is made, before start returns, so the job carries
        // the picture and no copy of the rows; it has only the writing left to do.
        return start_print_job(make_progress_line(path_),
                               [path = path_, picture = paint_picture(text_screen(
                                                  rows, look.foreground, look.background))](
                                   HandOver&) { return written(path, write_png(path, picture)); });
    }

    // A picture for each page; those written stay when a later one fails.
    std::unique_ptr<PagesJob> start_pages(PageNumbers pages, StopAsked stop_asked) override {
        std::shared_ptr<QueuedPages> queue = make_page_queue();
        // One look for the whole job, so that all its pictures have the same colours.
        const PageLook look = look_();
        std::unique_ptr<PrintJob> job = start_print_job(
            make_progress_line(path_), [path = path_, queue, look, pages](HandOver& hand) {
                say_cancel_notices(hand, path);
                PageSource& source = page_source(*queue);
                ScreenCopy rows;
                const long of = pages.whole_count();
                const auto picture = [&](long number) {
                    return numbered_picture_path(path, number, of);
                };
                // number is the page about to be taken, so at the end it stands one past the last
                // picture written. With first 1 and three pages it ends at 4, and the receipt
                // names pictures 1 to 3; with one page it ends at 2 and names that one; with none,
                // no receipt is set.
                for (long number = pages.first;; ++number) {
                    const PageSource::Taken taken = source.next(hand, rows);
                    if (taken == PageSource::Taken::stopped) return hand.stopped_result();
                    if (taken == PageSource::Taken::end) {
                        if (number == pages.first + 1)
                            source.set_receipt("picture " + picture(pages.first));
                        if (number > pages.first + 1)
                            source.set_receipt("pictures " + picture(pages.first) + " to " +
                                               picture(number - 1));
                        return PrintResult{};
                    }
                    const std::string picture_path = picture(number);
                    // Painted here in the job, one page at a time, so the memory for pictures does
                    // not grow with the number of pages.
                    PrintResult result = written(
                        picture_path,
                        write_png(picture_path, paint_picture(text_screen(rows, look.foreground,
                                                                          look.background))));
                    // The result names this page's own picture, and no page after it is taken.
                    if (!result.handed_over) return result;
                    hand.progressed();
                    // Each picture counts as handed over once it is in place. The PDF job makes no
                    // such call, as its pages are out only with the finished document.
                    source.handed_over();
                }
            });
        return make_pages_job(std::move(queue), std::move(job), false, std::move(stop_asked));
    }

private:
    std::string path_;
    PageLookSource look_;
};

}  // namespace

}  // namespace kudocard

// The module's entry point (module_entries.hpp): nothing thrown crosses back into the program.
extern "C" [[gnu::visibility("default")]] kudocard::Printer* kudocard_open_page_printer(
    const char* version, kudocard::DestinationKind kind, const char* path,
    kudocard::PageLookSource look, std::string& error) {
    // Changing this signature or the entry type alone stops the build here.
    static_assert(
        std::is_same_v<decltype(kudocard_open_page_printer), kudocard::OpenPagePrinterEntry>);
    // Comes before any printer is made: C++ objects cross this C entry, so both sides must agree
    // on their layout.
    if (!kudocard::same_version(version, "pages", error)) return nullptr;
    try {
        // Any kind but pdf gets a PngPrinter. The caller owns the printer returned.
        if (kind == kudocard::DestinationKind::pdf)
            return new kudocard::PdfPrinter(path, std::move(look));
        return new kudocard::PngPrinter(path, std::move(look));
    } catch (const std::exception& failure) {
        error = failure.what();
        return nullptr;
    }
}

extern "C" [[gnu::visibility("default")]] kudocard::Printer* kudocard_open_pdf_bytes_printer(
    const char* version, std::shared_ptr<std::string> bytes, kudocard::PageLookSource look,
    std::string& error) {
    static_assert(std::is_same_v<decltype(kudocard_open_pdf_bytes_printer),
                                 kudocard::OpenPdfBytesPrinterEntry>);
    if (!kudocard::same_version(version, "pages", error)) return nullptr;
    try {
        // The printer shares bytes with its other holders; each job that ends well replaces the
        // contents.
        return new kudocard::PdfBytesPrinter(std::move(bytes), std::move(look));
    } catch (const std::exception& failure) {
        error = failure.what();
        return nullptr;
    }
}
