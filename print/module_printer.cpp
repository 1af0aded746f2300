// The program's side of the printer modules: CUPS printing (cups_printer.cpp) and the page
// writers (pages_module.cpp). A destination of either kind loads its module when the first
// copy goes to it, or ahead of it on a thread of its own once a print is on its way, and
// hands every copy to the printer made there. A CUPS destination can also be looked up
// without a job (a batch's check).
#include <functional>
#include <string_view>
#include <system_error>
#include <thread>

#include "print/destination.hpp"
#include "print/hand_over.hpp"
#include "print/module_entries.hpp"
#include "print/notice.hpp"
#include "system/module.hpp"

namespace kudocard {
namespace {

class ModulePrinter final : public Printer {
public:
    // open loads the module and makes the printer there: null, with a reason in error, when
    // the module refuses; throws ModuleUnavailable. missing: what the notice says then.
    using Open = std::function<Printer*(std::string& error)>;
    ModulePrinter(Open open, std::string missing)
        : open_(std::move(open)), missing_(std::move(missing)) {}
    ~ModulePrinter() override {
        if (loader_.joinable()) loader_.join();
    }
    ModulePrinter(const ModulePrinter&) = delete;
    ModulePrinter& operator=(const ModulePrinter&) = delete;

    // The module is loaded now, so the first copy finds it ready: a load takes a few
    // milliseconds, most of them libcups's own libraries.
    void prepare() override {
        if (printer_ || loader_.joinable()) return;
        try {
            loader_ = thread_without_signals([this] {
                try {
                    loaded_ = load();
                } catch (...) {
                    // The copy's own load says what went wrong.
                }
            });
        } catch (const std::system_error&) {
            // No thread to spare: the first copy loads it.
        }
    }

    std::unique_ptr<PrintJob> start(const ScreenCopy& rows) override {
        if (!open())
            return start_print_job(make_progress_line("the module"),
                                   [notice = failure_.empty() ? missing_ : failure_](HandOver&) {
                                       return not_printed("", "", notice);
                                   });
        return printer_->start(rows);
    }

    // Kept for the printer the module makes, and handed to it once it is made.
    void set_job_owner(const std::string& owner) override {
        owner_ = owner;
        if (printer_) printer_->set_job_owner(owner_);
    }

    // Without the module, the pages go as copies, the first of which fails with the notice.
    std::unique_ptr<PagesJob> start_pages(PageNumbers pages, StopAsked stop_asked) override {
        if (!open()) return Printer::start_pages(pages, std::move(stop_asked));
        return printer_->start_pages(pages, std::move(stop_asked));
    }

private:
    // Tried again at the next copy when it fails: the module may have been installed meanwhile.
    // A load begun ahead is waited for, and tried once more here when it failed.
    bool open() {
        if (printer_) return true;
        if (loader_.joinable()) {
            loader_.join();
            printer_ = std::move(loaded_);
        }
        if (!printer_) printer_ = load();
        if (printer_ && !owner_.empty()) printer_->set_job_owner(owner_);
        return printer_ != nullptr;
    }

    // A module that is there but cannot be loaded (out of descriptors or memory) is told by
    // its cause, not as missing.
    std::unique_ptr<Printer> load() {
        std::string error;
        try {
            return std::unique_ptr<Printer>(open_(error));
        } catch (const ModuleUnavailable& unavailable) {
            const std::string_view what = unavailable.what();
            const std::string_view cause = what.substr(what.rfind(": ") + 2);
            if (what.find(": ") == std::string_view::npos || cause.starts_with("No such file"))
                failure_.clear();
            else failure_ = "cannot load its module: " + std::string(cause);
            return nullptr;
        }
    }

    Open open_;
    std::string missing_;
    std::string failure_;               // why the module could not be loaded, when it is there
    std::string owner_;                 // set_job_owner's, for the printer made
    std::unique_ptr<Printer> printer_;  // made by the module
    std::unique_ptr<Printer> loaded_;   // made by the loader, taken once it has ended
    std::thread loader_;
};

const char* missing_text(DestinationKind kind) {
    switch (kind) {
    case DestinationKind::cups: return "CUPS needs the kudocard CUPS module";
    case DestinationKind::pdf: return "a PDF needs the kudocard pages module";
    case DestinationKind::picture: return "a PNG needs the kudocard pages module";
    case DestinationKind::text: break;
    }
    return "";
}

std::unique_ptr<Printer> make_page_printer(DestinationKind kind, std::string path,
                                           PageLookSource look) {
    return std::make_unique<ModulePrinter>(
        [kind, path = std::move(path), look = std::move(look)](std::string& error) {
            auto* open = module_entry<OpenPagePrinterEntry>("pages", open_page_printer_entry);
            return open(KUDOCARD_VERSION, kind, path.c_str(), look, error);
        },
        missing_text(kind));
}

}  // namespace

std::unique_ptr<Printer> make_cups_printer(std::optional<std::string> name, PageLookSource look) {
    return std::make_unique<ModulePrinter>(
        [name = std::move(name), look = std::move(look)](std::string& error) {
            auto* open = module_entry<OpenCupsPrinterEntry>("cups", open_cups_printer_entry);
            return open(KUDOCARD_VERSION, name ? name->c_str() : nullptr, look, error);
        },
        missing_text(DestinationKind::cups));
}

std::string missing_module(DestinationKind kind) {
    try {
        if (kind == DestinationKind::cups)
            module_entry<OpenCupsPrinterEntry>("cups", open_cups_printer_entry);
        else if (kind != DestinationKind::text)
            module_entry<OpenPagePrinterEntry>("pages", open_page_printer_entry);
    } catch (const ModuleUnavailable&) {
        return missing_text(kind);
    }
    return {};
}

CupsDestinationCheck find_cups_destination(const std::optional<std::string>& name,
                                           const StopAsked& stop_asked) {
    CupsDestinationCheck found;
    try {
        auto* find = module_entry<FindCupsDestinationEntry>("cups", find_cups_destination_entry);
        find(KUDOCARD_VERSION, name ? name->c_str() : nullptr, stop_asked, found);
    } catch (const ModuleUnavailable&) {
        found = {"", missing_text(DestinationKind::cups)};
    }
    return found;
}

std::unique_ptr<Printer> make_pdf_printer(std::string path, PageLookSource look) {
    return make_page_printer(DestinationKind::pdf, std::move(path), std::move(look));
}

std::unique_ptr<Printer> make_pdf_bytes_printer(std::shared_ptr<std::string> bytes,
                                                PageLookSource look) {
    return std::make_unique<ModulePrinter>(
        [bytes = std::move(bytes), look = std::move(look)](std::string& error) {
            auto* open =
                module_entry<OpenPdfBytesPrinterEntry>("pages", open_pdf_bytes_printer_entry);
            return open(KUDOCARD_VERSION, bytes, look, error);
        },
        missing_text(DestinationKind::pdf));
}

std::unique_ptr<Printer> make_png_printer(std::string path, PageLookSource look) {
    return make_page_printer(DestinationKind::picture, std::move(path), std::move(look));
}

}  // namespace kudocard
