#include "front/web/session_prints.hpp"

#include <unistd.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/cp437.hpp"
#include "console/file_name.hpp"
#include "front/web/forwarded_client.hpp"
#include "front/web/server_log.hpp"
#include "front/web/session_channel.hpp"
#include "front/web/web_protocol.hpp"
#include "print/destination.hpp"
#include "print/notice.hpp"

namespace kudocard::web {

namespace {

// Where a print went and how, for the log: never what the page holds.
struct PrintReport {
    int session = 0;
    std::string client;
    std::string destination;  // the printer's name or file, or "download" for the tab
    bool json = false;
};

// A print job that tells the server its result once, when it has one, and logs it; and
// tells the tab where a copy that went to a file of its own went.
class ReportedPrintJob final : public PrintJob {
public:
    ReportedPrintJob(std::unique_ptr<PrintJob> job, int control, PrintReport report,
                     std::function<void(const std::string&)> tell_tab = {})
        : job_(std::move(job)),
          control_(control),
          report_(std::move(report)),
          tell_tab_(std::move(tell_tab)) {}
    std::optional<PrintResult> poll() override {
        std::optional<PrintResult> result = job_->poll();
        if (result && !reported_) {
            reported_ = true;
            const char* said = result->handed_over ? "handed_over" : "failed";
            if (control_ >= 0) send_message(control_, 'P', said);
            const std::string& where = result->where.empty() ? report_.destination : result->where;
            std::vector<LogField> fields{log_text("destination", where), log_text("result", said)};
            if (result->job_id > 0) fields.push_back(log_number("job", result->job_id));
            write_log(
                {"print", report_.session, report_.client,
                 result->handed_over ? std::string() : cause_of(*result), -1, std::move(fields)},
                report_.json);
            // The tab's status line: where the copy went, or why not.
            if (tell_tab_) tell_tab_(print_message(*result, report_.destination));
        }
        return result;
    }
    void cancel() override { job_->cancel(); }
    std::string progress_line() const override { return job_->progress_line(); }

private:
    std::unique_ptr<PrintJob> job_;
    int control_;
    PrintReport report_;
    std::function<void(const std::string&)> tell_tab_;
    bool reported_ = false;
};

// With the server, every session prints to the one destination. A file that each print
// replaces (a PDF, a picture) would hold only the last tab's page: each session has a file
// of its own, NAME-TIME-PID.EXT, the session's start and its process. A destination with
// placeholders names a file for each copy already.
std::optional<std::string> own_file(const std::string& destination) {
    if (destination.empty() || destination.find('{') != std::string::npos) return std::nullopt;
    const DestinationKind kind = destination_kind(destination);
    if (kind != DestinationKind::pdf && kind != DestinationKind::picture) return std::nullopt;
    const std::size_t dot = destination.rfind('.');
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return destination.substr(0, dot) + "-" + stamp + "-" + std::to_string(::getpid()) +
           destination.substr(dot);
}

}  // namespace

SessionPrints::SessionPrints(const ServeSettings& settings, int number, const std::string& peer,
                             Printer* printer, PageLookSource look, Outbox& outbox)
    : settings_(settings),
      number_(number),
      peer_(peer),
      printer_(printer),
      look_(std::move(look)),
      outbox_(outbox) {}

void SessionPrints::open(const std::string& request) {
    if (const auto file = own_file(settings_.printer)) {
        own_printer_ = make_printer(*file, look_);
        printer_ = own_printer_.get();
        own_file_ = *file;
    }
    // The queue tells the sessions' jobs apart by their originating user: the session, and
    // the client behind the proxy where a trusted proxy names it.
    if (printer_)
        printer_->set_job_owner(session_job_owner(
            number_, forwarded_client(request, peer_, settings_.trusted_proxies)));
}

std::unique_ptr<PrintJob> SessionPrints::start(const ScreenCopy& rows, bool tab_open, int control) {
    PrintReport report{number_, peer_, own_file_.empty() ? settings_.printer : own_file_,
                       settings_.json_log};
    if (printer_) {
        // The pupil's own copy first: the tab has it whatever the destination does.
        if (settings_.offer_pdf && tab_open) offer_page(rows);
        return std::make_unique<ReportedPrintJob>(
            printer_->start(rows), control, report,
            [this](const std::string& text) { outbox_.send(false, text); });
    }
    report.destination = "download";
    if (!tab_open)
        return std::make_unique<EndedPrintJob>(
            PrintResult{false, "the tab is gone: nothing to hand the page to"});
    offer_page(rows);
    return std::make_unique<ReportedPrintJob>(std::make_unique<EndedPrintJob>(PrintResult{}),
                                              control, report);
}

// The tab is offered the page as a PDF made in memory, named after its recipient
// (Zoë_Núñez.pdf, certificate.pdf for none), or, where no PDF can be made, as the 25 lines
// of text.
void SessionPrints::offer_page(const ScreenCopy& rows) {
    const PageLook look = look_ ? look_() : PageLook{};
    const std::string name = look.name.empty()
                                 ? "certificate"
                                 : safe_file_name(safe_name_part(cp437_to_utf8(look.name), false));
    if (!pdf_maker_) pdf_maker_ = make_pdf_bytes_printer(pdf_bytes_, look_);
    pdf_bytes_->clear();
    if (pdf_maker_->print(rows).handed_over && pdf_bytes_->starts_with("%PDF-")) {
        outbox_.send(true, encode_download(name + ".pdf", *pdf_bytes_));
        return;
    }
    outbox_.send(true, encode_download(name + ".txt", format_print_job(rows)));
}

}  // namespace kudocard::web
