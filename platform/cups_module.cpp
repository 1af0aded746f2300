// The program's side of the CUPS module: a CUPS destination that loads the module when the
// first copy goes to it, and hands every copy to the printer made there.
#include "module.hpp"
#include "printer_parts.hpp"

namespace kudocard {
namespace {

class CupsModulePrinter final : public Printer {
public:
    explicit CupsModulePrinter(std::optional<std::string> name) : name_(std::move(name)) {}

    std::unique_ptr<PrintJob> start(const ScreenCopy& rows) override {
        if (!printer_) {
            std::string error;
            try {
                auto* open = module_entry<OpenCupsPrinterEntry>("cups", open_cups_printer_entry);
                printer_.reset(open(KUDOCARD_VERSION, name_ ? name_->c_str() : nullptr, error));
            } catch (const ModuleUnavailable&) {
            }
            // Tried again at the next copy: the module may have been installed meanwhile.
            if (!printer_)
                return start_print_job(make_progress_line("CUPS"), [](HandOver&) {
                    return PrintResult{false, make_notice("", "", "CUPS needs the kudocard CUPS module")};
                });
        }
        return printer_->start(rows);
    }

private:
    std::optional<std::string> name_;
    std::unique_ptr<Printer> printer_;  // made by the module
};

}  // namespace

std::unique_ptr<Printer> make_cups_printer(std::optional<std::string> name) {
    return std::make_unique<CupsModulePrinter>(std::move(name));
}

}  // namespace kudocard
