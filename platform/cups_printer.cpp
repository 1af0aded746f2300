// A CUPS destination: the copy goes to the server as one text/plain job through libcups.
// Every call into libcups is made in this file.
#include <cups/cups.h>

#include <memory>
#include <string_view>

#include "printer_parts.hpp"

namespace kudocard {
namespace {

// libcups asks for a password on the terminal when a server wants one, which would write
// over the screen; the printer never has one to give, so the job is refused instead.
const char* no_password(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

constexpr int cups_connect_timeout_ms = 10000;
constexpr const char* job_title = "KUDOCARD certificate";

// Which server the copy went to, for the notices.
std::string server_place() {
    const char* server = cupsServer();
    if (server == nullptr || *server == '\0' || *server == '/') return "the local CUPS";
    return "CUPS at " + std::string(server) + ":" + std::to_string(ippPort());
}

struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};
struct DestFree {
    void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};

// A CUPS destination by name, or the default destination (lpoptions, $PRINTER and the
// server's default, in libcups's order). The copy is one text/plain job in UTF-8; print()
// returns once the server holds the whole job, without waiting for it to be printed.
class CupsPrinter final : public Printer {
public:
    explicit CupsPrinter(std::optional<std::string> name) : name_(std::move(name)) {
        cupsSetPasswordCB2(no_password, nullptr);
    }

    PrintResult print(const ScreenCopy& rows) override {
        const std::string job = format_print_job(rows);
        PipeSignalHeld held;

        std::unique_ptr<http_t, HttpClose> http(httpConnect2(cupsServer(), ippPort(), nullptr,
                                                             AF_UNSPEC, cupsEncryption(), 1,
                                                             cups_connect_timeout_ms, nullptr));
        if (!http) return {false, make_notice("", server_place(), " is unreachable")};

        std::unique_ptr<cups_dest_t, DestFree> dest(
            cupsGetNamedDest(http.get(), name_ ? name_->c_str() : nullptr, nullptr));
        if (!dest) return missing_destination();
        const std::string queue = dest->name;

        if (const char* accepting =
                cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
            accepting != nullptr && std::string_view(accepting) == "false")
            return not_accepting(queue);
        if (const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
            state != nullptr && std::string_view(state) == std::to_string(IPP_PSTATE_STOPPED))
            return {false, make_notice("queue ", queue, " is stopped")};

        const int job_id = cupsCreateJob(http.get(), queue.c_str(), job_title, 0, nullptr);
        if (job_id <= 0) return refused(queue);
        if (cupsStartDocument(http.get(), queue.c_str(), job_id, job_title, CUPS_FORMAT_TEXT, 1) ==
                HTTP_STATUS_CONTINUE &&
            cupsWriteRequestData(http.get(), job.data(), job.size()) == HTTP_STATUS_CONTINUE &&
            cupsFinishDocument(http.get(), queue.c_str()) < IPP_STATUS_REDIRECTION_OTHER_SITE)
            return {};
        // The job was made but its page did not arrive: take it back rather than leave an
        // empty job queued, and report the first failure.
        PrintResult result = refused(queue);
        cupsCancelJob2(http.get(), queue.c_str(), job_id, 0);
        return result;
    }

private:
    PrintResult missing_destination() const {
        const ipp_status_t status = cupsLastError();
        if (status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)
            return {false, make_notice("", server_place(), " is unreachable")};
        if (!name_) return {false, make_notice("no default printer set on ", server_place(), "")};
        return {false, make_notice("no queue ", *name_, " on " + server_place())};
    }

    PrintResult not_accepting(const std::string& queue) const {
        return {false, make_notice("queue ", queue, " is not accepting jobs")};
    }

    PrintResult refused(const std::string& queue) const {
        if (cupsLastError() == IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS) return not_accepting(queue);
        const char* why = cupsLastErrorString();
        return {false, make_notice("queue ", queue,
                                   std::string(" refused the job (") + (why ? why : "no reason") +
                                       ")")};
    }

    std::optional<std::string> name_;
};

}  // namespace

std::unique_ptr<Printer> make_cups_printer(std::optional<std::string> name) {
    return std::make_unique<CupsPrinter>(std::move(name));
}

}  // namespace kudocard
