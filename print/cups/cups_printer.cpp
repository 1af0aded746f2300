// A CUPS destination: the copy goes to the server as one text/plain job through libcups,
// with the options that lay the page out on the destination's sheet, and so do all the pages
// of a job of pages, one document of them, one sheet each. This file is the job; beside it
// in the CUPS module (module.hpp), each a file: the diagnosis of a failure
// (cups_diagnosis), the destination's facts (cups_facts), the text-only driver
// (cups_text_driver), the job's options (cups_job_options), the one-request look-up
// (cups_destination), what the answer to a job says (cups_job_answer). Every call into
// libcups is made in the module.
//
// The job runs on the hand-over's thread. libcups keeps its settings and its last error per
// thread, so everything it needs is set there. A stop shuts the connection's socket down,
// which ends any call blocked on it, and the connection's timeout callback refuses to wait
// on once a stop has been asked for, so a call that reconnects gives up too.
#include <cups/cups.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <type_traits>

#include "console/cp437.hpp"
#include "print/cups/cups_destination.hpp"
#include "print/cups/cups_diagnosis.hpp"
#include "print/cups/cups_facts.hpp"
#include "print/cups/cups_job_answer.hpp"
#include "print/cups/cups_job_options.hpp"
#include "print/cups/cups_text_driver.hpp"
#include "print/destination.hpp"
#include "print/hand_over.hpp"
#include "print/module_entries.hpp"
#include "print/notice.hpp"
#include "print/pages_job.hpp"
#include "print/sheet_layout.hpp"
#include "system/module.hpp"

namespace kudocard {
namespace {

// libcups asks for a password on the terminal when a server wants one, which would write
// over the screen; the printer never has one to give, so the job is refused instead.
const char* no_password(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

// The job's name where the copy has no title of its own.
constexpr const char* copy_title = "KUDOCARD certificate";
// The longest name an IPP job takes (name(MAX)), in bytes.
constexpr std::size_t job_name_bytes = 255;

// The job's name for a copy titled title (code page 437): in UTF-8, cut on a character's
// boundary to what IPP takes.
std::string job_name(const std::string& title) {
    if (title.empty()) return copy_title;
    std::string name = cp437_to_utf8(title);
    if (name.size() <= job_name_bytes) return name;
    std::size_t end = job_name_bytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
    return name;
}
// How long a blocked libcups call waits before it asks whether to wait on. Twice the bound:
// libcups waits for the body of an IPP answer once, asking nothing, and takes a pause there
// as an answer that is not IPP, so a server busy for a moment between an answer's header and
// its body would be told "not in IPP". The bound's stop comes first and shuts the socket
// down, which ends any wait on it; a stop reaches a connection libcups opened again on its
// own at the next ask.
double wait_slice_seconds() { return 2 * std::chrono::duration<double>(print_bound()).count(); }

struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};
struct DestFree {
    void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};

int wait_on_unless_stopped(http_t*, void* hand) {
    return static_cast<HandOver*>(hand)->stop() == HandOver::Stop::none ? 1 : 0;
}

// The socket of the connection, shut down by a stop while it is watched.
class SocketWatch {
public:
    SocketWatch(HandOver& hand, http_t* http) : hand_(hand) { hand.watch_socket(httpGetFd(http)); }
    ~SocketWatch() { hand_.unwatch_socket(); }
    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;

private:
    HandOver& hand_;
};

// A copy to the destination named (the default one for nullopt), or its look-up alone.
class CupsCopy {
public:
    // owner: who the job is for, as the server records it; empty for the program's user.
    CupsCopy(HandOver& hand, const std::optional<std::string>& name, PageSource& pages,
             std::string title, std::string owner = {})
        : hand_(hand),
          name_(name),
          pages_(&pages),
          title_(std::move(title)),
          owner_(std::move(owner)),
          diagnosis_(hand) {}
    // No pages: look_up only.
    CupsCopy(HandOver& hand, const std::optional<std::string>& name)
        : hand_(hand), name_(name), pages_(nullptr), diagnosis_(hand) {}

    PrintResult send() {
        Answer facts_answer;
        std::unique_ptr<cups_dest_t, DestFree> dest;
        if (std::optional<PrintResult> failed = open_destination(dest, facts_answer))
            return *failed;
        http_t* http = http_.get();
        const std::string queue = dest->name;
        hand_.set_stop_notices(make_notice("", diagnosis_.where(), " is not answering"),
                               make_notice("queue ", queue, ": cancelled"));
        if (std::optional<PrintResult> refusal = refusal_of(*dest, queue)) return *refusal;

        if (!facts_answer) {
            facts_answer.reset(cupsDoRequest(http, facts_request(dest->name), "/"));
            if (stopped()) return diagnosis_.stopped_result();
            diagnosis_.answered();
        }
        const DestinationFacts facts = destination_facts(facts_answer.get(), *dest);
        const TextDriver text = facts.takes_only_text ? text_driver(http, *dest) : TextDriver{};
        if (stopped()) return diagnosis_.stopped_result();
        const JobOptions options(*dest, facts.sheet, text.present);
        return send_job(http, *dest, options, text, queue);
    }

    // The destination as send() finds it, and whether it would take the job, with nothing
    // sent: its name (with its instance) into found.name once it is found.
    PrintResult look_up(CupsDestinationCheck& found) {
        Answer facts_answer;
        std::unique_ptr<cups_dest_t, DestFree> dest;
        if (std::optional<PrintResult> failed = open_destination(dest, facts_answer))
            return *failed;
        found.name = dest->name;
        if (dest->instance != nullptr) found.name.append("/").append(dest->instance);
        const std::optional<PrintResult> refusal = refusal_of(*dest, dest->name);
        found.refusing = refusal.has_value();
        return refusal.value_or(PrintResult{});
    }

private:
    // The connection to the server, and on it the destination named (or the default), into
    // dest; nullopt when it is found, otherwise the outcome: the server not reached, the
    // destination not found, or the hand-over stopped.
    std::optional<PrintResult> open_destination(std::unique_ptr<cups_dest_t, DestFree>& dest,
                                                Answer& facts_answer) {
        cupsSetPasswordCB2(no_password, nullptr);
        diagnosis_.waiting_for_server();
        http_.reset(httpConnect2(
            cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
            static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(print_bound()).count()),
            hand_.connect_cancel()));
        if (stopped()) return hand_.stopped_result();
        if (!http_) return diagnosis_.unreachable();
        watch_.emplace(hand_, http_.get());
        httpSetTimeout(http_.get(), wait_slice_seconds(), wait_on_unless_stopped, &hand_);
        // Connected: the bound starts again, but no answer has come, and bytes the server
        // sends before it is asked anything (another protocol's greeting) are no IPP answer.
        // Whether they are in before this point is a race with the server.
        hand_.progressed();
        if (std::optional<PrintResult> missing = find_destination(http_.get(), dest, facts_answer))
            return missing;
        diagnosis_.answered();
        return std::nullopt;
    }

    // The destination named (or the default), into dest; nullopt when it is found, otherwise
    // the outcome: not found, or the hand-over stopped.
    std::optional<PrintResult> find_destination(http_t* http,
                                                std::unique_ptr<cups_dest_t, DestFree>& dest,
                                                Answer& facts_answer) {
        const std::optional<std::optional<std::string>> plain = plain_server_lookup(name_);
        if (!plain) return find_with_libcups(http, dest, facts_answer);
        // Nothing but the server decides what the destination is: one request finds it,
        // with the options libcups's lookup would give it, and the layout's facts.
        facts_answer.reset(cupsDoRequest(
            http, destination_request(*plain, facts_wanted, facts_wanted_count), "/"));
        if (stopped()) return diagnosis_.stopped_result();
        if (!facts_answer || ippGetStatusCode(facts_answer.get()) > IPP_STATUS_OK_EVENTS_COMPLETE)
            return diagnosis_.missing_destination(http, name_, facts_answer);
        dest.reset(destination_from_answer(facts_answer.get()));
        if (!dest) return diagnosis_.missing_destination(http, name_, nullptr);
        return std::nullopt;
    }

    // A queue that takes no jobs now: refused before anything is sent.
    std::optional<PrintResult> refusal_of(const cups_dest_t& dest, const std::string& queue) {
        if (const char* accepting =
                cupsGetOption("printer-is-accepting-jobs", dest.num_options, dest.options);
            accepting != nullptr && std::string_view(accepting) == "false")
            return diagnosis_.not_accepting(queue);
        if (const char* state = cupsGetOption("printer-state", dest.num_options, dest.options);
            state != nullptr && std::string_view(state) == std::to_string(IPP_PSTATE_STOPPED))
            return not_printed("queue ", queue, " is stopped");
        return std::nullopt;
    }

    // One Print-Job request carries the pages: the server makes the job only when all of
    // them have arrived, so a copy stopped on the way leaves nothing queued.
    PrintResult send_job(http_t* http, cups_dest_t& dest, const JobOptions& options,
                         const TextDriver& text, const std::string& queue) {
        bool sent = start_job(http, dest, options) == HTTP_STATUS_CONTINUE;
        if (stopped()) return diagnosis_.stopped_result();
        if (sent) {
            const Sent pages = send_pages(http, text, queue);
            if (pages == Sent::stopped) return diagnosis_.stopped_result();
            sent = pages == Sent::all;
        }
        if (sent) {
            diagnosis_.answered();
            diagnosis_.waiting_for_server();
            const Answer answer(cupsGetResponse(http, resource_.c_str()));
            if (stopped()) return diagnosis_.stopped_result();
            if (cupsLastError() < IPP_STATUS_REDIRECTION_OTHER_SITE) {
                PrintResult taken = job_taken(dest, answer.get());
                if (taken.job_id > 0) pages_->set_receipt("job " + std::to_string(taken.job_id));
                return taken;
            }
        }
        if (stopped()) return diagnosis_.stopped_result();
        return diagnosis_.refused(http, queue);
    }

    // The pages one after another as the request's data: all of them, refused when the server
    // stopped taking them, or stopped when the hand-over was asked to stop while it waited
    // for a page.
    enum class Sent : std::uint8_t { all, refused, stopped };
    Sent send_pages(http_t* http, const TextDriver& text, const std::string& queue) {
        diagnosis_.sending_to(queue);
        ScreenCopy rows;
        bool sent = true;
        PageSource::Taken taken = PageSource::Taken::end;
        while (sent && (taken = pages_->next(hand_, rows)) == PageSource::Taken::page) {
            const std::string page =
                format_sheet_job(text.encoding ? rows_for_encoding(rows, *text.encoding) : rows);
            sent = cupsWriteRequestData(http, page.data(), page.size()) == HTTP_STATUS_CONTINUE;
            if (sent) {
                hand_.progressed();
                pages_->handed_over();
            }
        }
        if (taken == PageSource::Taken::stopped) return Sent::stopped;
        return sent ? Sent::all : Sent::refused;
    }

    // The destination as libcups finds it, saved options (lpoptions) and instances included.
    // nullopt when it is found; otherwise the outcome: not found, or the hand-over stopped.
    std::optional<PrintResult> find_with_libcups(http_t* http,
                                                 std::unique_ptr<cups_dest_t, DestFree>& dest,
                                                 Answer& facts_answer) {
        // "queue/instance" names an instance of the queue, with its own options, as lp -d does.
        std::optional<std::string> queue_name, instance;
        if (name_) {
            const std::size_t slash = name_->find('/');
            queue_name = name_->substr(0, slash);
            if (slash != std::string::npos) instance = name_->substr(slash + 1);
        }
        // A queue named is asked for first on this connection: libcups, failing to find one,
        // looks further on connections of its own that no bound reaches. The same answer
        // tells the layout what it needs.
        if (queue_name) {
            facts_answer.reset(cupsDoRequest(http, facts_request(queue_name->c_str()), "/"));
            if (stopped()) return diagnosis_.stopped_result();
            if (!facts_answer ||
                ippGetStatusCode(facts_answer.get()) > IPP_STATUS_OK_EVENTS_COMPLETE)
                return diagnosis_.missing_destination(http, name_, facts_answer);
            diagnosis_.answered();
        }
        dest.reset(cupsGetNamedDest(http, queue_name ? queue_name->c_str() : nullptr,
                                    instance ? instance->c_str() : nullptr));
        if (stopped()) return diagnosis_.stopped_result();
        if (dest) return std::nullopt;
        if (queue_name) return diagnosis_.missing_destination(http, name_, nullptr);
        Answer answer(cupsDoRequest(http, ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/"));
        if (stopped()) return diagnosis_.stopped_result();
        return diagnosis_.missing_destination(http, name_, answer);
    }

    bool stopped() const { return hand_.stop() != HandOver::Stop::none; }

    // Sends the Print-Job request for the destination in hand, as lp's job would carry it,
    // and leaves the connection ready for the pages: HTTP_STATUS_CONTINUE when the server
    // takes them. libcups's own job calls look the destination up twice more and fetch
    // every attribute the printer has before they ask.
    http_status_t start_job(http_t* http, const cups_dest_t& dest, const JobOptions& options) {
        const char* given = cupsGetOption("printer-uri-supported", dest.num_options, dest.options);
        const std::string uri = given != nullptr ? given : queue_uri(dest.name);
        char scheme[32], user[256], host[256], resource[HTTP_MAX_URI];
        int port = 0;
        if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user,
                            sizeof user, host, sizeof host, &port, resource,
                            sizeof resource) < HTTP_URI_STATUS_OK)
            std::snprintf(resource, sizeof resource, "/printers/%s", dest.name);
        resource_ = resource;
        ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     owner_.empty() ? cupsUser() : owner_.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title_.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr,
                     title_.c_str());
        for (const ipp_tag_t group : {IPP_TAG_OPERATION, IPP_TAG_JOB, IPP_TAG_SUBSCRIPTION})
            cupsEncodeOptions2(request, options.count(), options.options(), group);
        const http_status_t status = cupsSendRequest(http, request, resource, CUPS_LENGTH_VARIABLE);
        ippDelete(request);
        return status;
    }

    HandOver& hand_;
    const std::optional<std::string>& name_;
    PageSource* const pages_;  // null for a look-up
    const std::string title_;
    const std::string owner_;
    CupsDiagnosis diagnosis_;
    // The connection, and its socket watched for a stop while it is open (the watch ends
    // first).
    std::unique_ptr<http_t, HttpClose> http_;
    std::optional<SocketWatch> watch_;
    std::string resource_;  // the queue's resource, which the job request went to
};

// Where a copy to the destination named (the default one for nullopt) goes, for its
// progress line.
std::string destination_place(const std::optional<std::string>& name) {
    return name ? "queue " + *name + " on " + server_place()
                : "the default printer on " + server_place();
}

// A CUPS destination by name, or the default destination (lpoptions, $PRINTER and the
// server's default, in libcups's order). The job ends once the server holds the whole
// copy, without waiting for it to be printed.
// A copy's job is named by its look's title ("Award certificate for Zoë").
class CupsPrinter final : public Printer {
public:
    CupsPrinter(std::optional<std::string> name, PageLookSource look)
        : name_(std::move(name)), look_(std::move(look)) {}

    std::unique_ptr<PrintJob> start(const ScreenCopy& rows) override {
        return start_print_job(make_progress_line(destination_place(name_)),
                               [name = name_, rows, title = job_name(look_ ? look_().title : ""),
                                owner = owner_](HandOver& hand) {
                                   OnePage page(rows);
                                   return CupsCopy(hand, name, page, title, owner).send();
                               });
    }

    void set_job_owner(const std::string& owner) override { owner_ = owner; }

    std::unique_ptr<PagesJob> start_pages(PageNumbers pages, StopAsked stop_asked) override {
        std::shared_ptr<QueuedPages> queue = make_page_queue();
        std::unique_ptr<PrintJob> job = start_print_job(
            make_progress_line(destination_place(name_)),
            [name = name_, queue, title = pages_job_title(pages.count),
             owner = owner_](HandOver& hand) {
                return CupsCopy(hand, name, page_source(*queue), title, owner).send();
            });
        return make_pages_job(std::move(queue), std::move(job), true, std::move(stop_asked));
    }

private:
    std::optional<std::string> name_;
    PageLookSource look_;
    std::string owner_;
};

// The look-up on a hand-over's thread, as a copy's is, with its bound, waited for here.
CupsDestinationCheck look_up_destination(const std::optional<std::string>& name,
                                         const StopAsked& stop_asked) {
    // What the look-up found, kept beyond this call when its thread is left to end alone.
    struct Found {
        std::mutex mutex;
        std::optional<CupsDestinationCheck> check;
    };
    const auto found = std::make_shared<Found>();
    const std::unique_ptr<PrintJob> job =
        start_print_job(make_progress_line(destination_place(name)), [name, found](HandOver& hand) {
            CupsDestinationCheck check;
            PrintResult result = CupsCopy(hand, name).look_up(check);
            if (!result.handed_over) check.why = cause_of(result);
            const std::lock_guard lock(found->mutex);
            found->check = std::move(check);
            return result;
        });
    for (;;) {
        if (const std::optional<PrintResult> result = job->poll()) {
            const std::lock_guard lock(found->mutex);
            if (found->check) return *found->check;
            // Given up on while the look-up was stuck: the stop's notice says why.
            return {"", cause_of(*result)};
        }
        if (stop_asked && stop_asked()) job->cancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

}  // namespace kudocard

// The module's entry points (hand_over.hpp): nothing thrown crosses back into the program.
extern "C" [[gnu::visibility("default")]] kudocard::Printer* kudocard_open_cups_printer(
    const char* version, const char* name, kudocard::PageLookSource look, std::string& error) {
    static_assert(
        std::is_same_v<decltype(kudocard_open_cups_printer), kudocard::OpenCupsPrinterEntry>);
    if (!kudocard::same_version(version, "CUPS", error)) return nullptr;
    try {
        return new kudocard::CupsPrinter(name ? std::optional<std::string>(name) : std::nullopt,
                                         std::move(look));
    } catch (const std::exception& failure) {
        error = failure.what();
        return nullptr;
    }
}

extern "C" [[gnu::visibility("default")]] void kudocard_find_cups_destination(
    const char* version, const char* name, const kudocard::StopAsked& stop_asked,
    kudocard::CupsDestinationCheck& found) {
    static_assert(std::is_same_v<decltype(kudocard_find_cups_destination),
                                 kudocard::FindCupsDestinationEntry>);
    found = {};
    if (!kudocard::same_version(version, "CUPS", found.why)) return;
    try {
        found = kudocard::look_up_destination(
            name ? std::optional<std::string>(name) : std::nullopt, stop_asked);
    } catch (const std::exception& failure) {
        found = {"", failure.what()};
    }
}
