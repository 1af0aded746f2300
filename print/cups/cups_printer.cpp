// A CUPS destination: the copy goes to the server as one text/plain job through libcups,
// with the options that lay the page out on the destination's sheet, and so do all the pages
// of a job of pages, one document of them, one sheet each. Every call into libcups
// is made in this file, the CUPS module (module.hpp).
//
// The job runs on the hand-over's thread. libcups keeps its settings and its last error per
// thread, so everything it needs is set there. A stop shuts the connection's socket down,
// which ends any call blocked on it, and the connection's timeout callback refuses to wait
// on once a stop has been asked for, so a call that reconnects gives up too.
#include <cups/cups.h>
#include <iconv.h>
#include <netdb.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <type_traits>

#include "console/cp437.hpp"
#include "print/cups/cups_destination.hpp"
#include "system/module.hpp"
#include "print/hand_over.hpp"
#include "print/sheet_layout.hpp"

namespace kudocard {
namespace {

// libcups asks for a password on the terminal when a server wants one, which would write
// over the screen; the printer never has one to give, so the job is refused instead.
const char* no_password(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

constexpr const char* copy_title = "KUDOCARD certificate";
// How often a blocked libcups call asks whether it should wait on.
constexpr double wait_slice_seconds = 0.2;

// Which server the copy goes to, for the notices.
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
struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Answer = std::unique_ptr<ipp_t, IppDelete>;

int wait_on_unless_stopped(http_t*, void* hand) {
    return static_cast<HandOver*>(hand)->stop() == HandOver::Stop::none ? 1 : 0;
}

// Why the server could not be reached, found by trying once more by hand: libcups keeps
// no useful error of its own for a failed connection. 0 when this try got through.
int connect_error(HandOver& hand) {
    const char* server = cupsServer();
    const int port = ippPort();
    int fd = -1;
    int error = 0;
    if (server != nullptr && *server == '/') {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, server, sizeof address.sun_path - 1);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return errno;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            error = errno;
    } else {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(server, std::to_string(port).c_str(), &hints, &found) != 0 || !found)
            return EHOSTUNREACH;
        fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                      found->ai_protocol);
        if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) error = errno;
        if (fd < 0) error = errno;
        ::freeaddrinfo(found);
    }
    if (error == EINPROGRESS) {
        pollfd watch[2] = {{fd, POLLOUT, 0}, {hand.wake_fd(), POLLIN, 0}};
        if (::poll(watch, 2, 2000) <= 0 || !(watch[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            error = ETIMEDOUT;
        } else {
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        }
    }
    if (fd >= 0) ::close(fd);
    return error;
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

// A sheet whose size the destination does not tell keeps a quarter inch clear all round, as
// most printers need.
constexpr double unknown_margin = 18;

// libcups measures media in hundredths of a millimetre.
double points(int hundredths_of_mm) { return hundredths_of_mm * 72.0 / 2540.0; }

// The options a job is sent with: the destination's own, as lp sends them (the user's
// lpoptions, the instance's), except what describes the printer rather than the job; then,
// for every one the user has not set, those that lay the page out on the sheet.
class JobOptions {
public:
    JobOptions(const cups_dest_t& dest, const Sheet& sheet, bool text_driver) {
        for (int i = 0; i < dest.num_options; ++i) {
            const std::string_view name = dest.options[i].name;
            if (name.starts_with("printer-") || name.starts_with("marker-") || name == "device-uri")
                continue;
            count_ = cupsAddOption(dest.options[i].name, dest.options[i].value, count_, &options_);
        }
        const UserOption user = [this](const std::string& option) {
            return cupsGetOption(option.c_str(), count_, options_);
        };
        // A text-only driver sets the page in character cells of its own: its margins, in
        // columns and lines, go to nothing so the 80 columns fit the line.
        const std::vector<JobOption> layout = text_driver
                                                  ? std::vector<JobOption>{{"page-left", "0"},
                                                                           {"page-right", "0"},
                                                                           {"page-top", "0"},
                                                                           {"page-bottom", "0"}}
                                                  : sheet_job_options(sheet, user);
        for (const JobOption& option : layout)
            if (user(option.name) == nullptr)
                count_ =
                    cupsAddOption(option.name.c_str(), option.value.c_str(), count_, &options_);
        // The pages are text whatever a saved option says. Encoded with the operation's
        // attributes it is the job's one document-format, as lp's job has it: without it the
        // encoding adds application/octet-stream of its own.
        count_ = cupsAddOption("document-format", CUPS_FORMAT_TEXT, count_, &options_);
    }
    ~JobOptions() { cupsFreeOptions(count_, options_); }
    JobOptions(const JobOptions&) = delete;
    JobOptions& operator=(const JobOptions&) = delete;

    int count() const { return count_; }
    cups_option_t* options() const { return options_; }

private:
    int count_ = 0;
    cups_option_t* options_ = nullptr;
};

// What the layout needs to know of a destination, asked for in one small request.
struct DestinationFacts {
    // The sheet it prints on: the media the user chose, else its default media, with the
    // margins it reports; else the machine's paper size, else A4.
    Sheet sheet;
    // It takes text but neither PDF nor PostScript: a driver that passes text on as text.
    bool takes_only_text = false;
};

// A media name of any of the forms the user or the server may give, as its size.
const pwg_media_t* media_size(const char* name) {
    if (name == nullptr) return nullptr;
    if (const pwg_media_t* media = pwgMediaForPWG(name)) return media;
    if (const pwg_media_t* media = pwgMediaForLegacy(name)) return media;
    return pwgMediaForPPD(name);
}

int member_integer(ipp_t* collection, const char* name) {
    ipp_attribute_t* attribute = ippFindAttribute(collection, name, IPP_TAG_INTEGER);
    return attribute != nullptr ? ippGetInteger(attribute, 0) : 0;
}

// What the layout needs to know of a queue, and its name as the server has it.
constexpr const char* facts_wanted[] = {"printer-name", "media-col-default", "media-default",
                                        "document-format-supported"};

// The question put to the server about a queue before libcups's lookup of it: whether it is
// there, and what the layout needs of it.
ipp_t* facts_request(const char* queue) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 queue_uri(queue).c_str());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(facts_wanted)), nullptr, facts_wanted);
    return request;
}

// The facts from the server's answer to facts_request; a missing answer gives the
// machine's own sheet.
DestinationFacts destination_facts(ipp_t* answer, const cups_dest_t& dest) {
    DestinationFacts facts;
    facts.sheet = system_sheet(unknown_margin);
    if (!answer) return facts;
    if (ipp_attribute_t* formats =
            ippFindAttribute(answer, "document-format-supported", IPP_TAG_MIMETYPE)) {
        bool text = false, page = false;
        for (int i = 0; i < ippGetCount(formats); ++i) {
            const std::string_view format = ippGetString(formats, i, nullptr);
            text = text || format == "text/plain";
            page = page || format == "application/pdf" || format == "application/postscript";
        }
        facts.takes_only_text = text && !page;
    }
    // The default media's size and margins, in hundredths of a millimetre.
    int width = 0, length = 0, left = 0, bottom = 0, right = 0, top = 0;
    if (ipp_attribute_t* col =
            ippFindAttribute(answer, "media-col-default", IPP_TAG_BEGIN_COLLECTION)) {
        ipp_t* media = ippGetCollection(col, 0);
        if (ipp_attribute_t* size =
                ippFindAttribute(media, "media-size", IPP_TAG_BEGIN_COLLECTION)) {
            width = member_integer(ippGetCollection(size, 0), "x-dimension");
            length = member_integer(ippGetCollection(size, 0), "y-dimension");
        }
        left = member_integer(media, "media-left-margin");
        bottom = member_integer(media, "media-bottom-margin");
        right = member_integer(media, "media-right-margin");
        top = member_integer(media, "media-top-margin");
    } else if (const pwg_media_t* named = media_size(ippGetString(
                   ippFindAttribute(answer, "media-default", IPP_TAG_ZERO), 0, nullptr))) {
        width = named->width;
        length = named->length;
    }
    // The user's own media keeps the margins the destination reports for its default.
    if (const pwg_media_t* chosen =
            media_size(cupsGetOption("media", dest.num_options, dest.options))) {
        width = chosen->width;
        length = chosen->length;
    }
    if (width > 0 && length > 0)
        facts.sheet = {points(width),  points(length), points(left),
                       points(bottom), points(right),  points(top)};
    return facts;
}

// A queue whose driver takes the text and passes it on as text (the text-only driver, its
// filter texttotext), found from the queue's PPD.
struct TextDriver {
    bool present = false;
    // The printer's character set: the user's PrinterEncoding, else the driver's default;
    // nullopt when it is UTF-8 itself.
    std::optional<std::string> encoding;
};

TextDriver text_driver(http_t* http, const cups_dest_t& dest) {
    const int fd = ::memfd_create("kudocard-ppd", MFD_CLOEXEC);
    if (fd < 0) return {};
    const std::string resource = std::string("/printers/") + dest.name + ".ppd";
    std::string ppd;
    if (cupsGetFd(http, resource.c_str(), fd) == HTTP_STATUS_OK && ::lseek(fd, 0, SEEK_SET) == 0) {
        char buffer[65536];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) ppd.append(buffer, n);
    }
    ::close(fd);
    bool text_filter = false;
    std::string encoding = "UTF-8";
    std::size_t start = 0;
    while (start < ppd.size()) {
        std::size_t end = ppd.find('\n', start);
        if (end == std::string::npos) end = ppd.size();
        const std::string_view line(ppd.data() + start, end - start);
        if (line.starts_with("*cupsFilter") && line.find("texttotext") != std::string_view::npos)
            text_filter = true;
        if (constexpr std::string_view key = "*DefaultPrinterEncoding:"; line.starts_with(key)) {
            std::string_view value = line.substr(key.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
                value.remove_suffix(1);
            encoding = value;
        }
        start = end + 1;
    }
    if (const char* chosen = cupsGetOption("PrinterEncoding", dest.num_options, dest.options))
        encoding = chosen;
    if (!text_filter) return {};
    if (encoding == "UTF-8" || encoding == "UTF8" || encoding == "utf-8")
        return {true, std::nullopt};
    return {true, encoding};
}

// The rows with every character the printer's set lacks as its ASCII look-alike: that
// filter, meeting one character it cannot convert, gives up on the whole job.
ScreenCopy rows_for_encoding(const ScreenCopy& rows, const std::string& encoding) {
    bool keep[256] = {};
    if (const iconv_t convert = ::iconv_open(encoding.c_str(), "UTF-8");
        convert != reinterpret_cast<iconv_t>(-1)) {
        for (int code = 0x20; code < 256; ++code) {
            std::string in = cp437_to_utf8(std::string(1, static_cast<char>(code)));
            char out[16];
            char* in_at = in.data();
            char* out_at = out;
            std::size_t in_left = in.size(), out_left = sizeof out;
            ::iconv(convert, nullptr, nullptr, nullptr, nullptr);
            keep[code] = ::iconv(convert, &in_at, &in_left, &out_at, &out_left) !=
                             static_cast<std::size_t>(-1) &&
                         in_left == 0;
        }
        ::iconv_close(convert);
    }
    ScreenCopy plain = rows;
    for (std::string& row : plain)
        for (char& c : row)
            if (!keep[static_cast<unsigned char>(c)])
                c = cp437_to_ascii(static_cast<unsigned char>(c));
    return plain;
}

// A copy to the destination named (the default one for nullopt), or its look-up alone.
class CupsCopy {
public:
    CupsCopy(HandOver& hand, const std::optional<std::string>& name, PageSource& pages,
             std::string title)
        : hand_(hand),
          name_(name),
          pages_(&pages),
          title_(std::move(title)),
          where_(server_place()) {}
    // No pages: look_up only.
    CupsCopy(HandOver& hand, const std::optional<std::string>& name)
        : hand_(hand), name_(name), pages_(nullptr), where_(server_place()) {}

    PrintResult send() {
        Answer facts_answer;
        std::unique_ptr<cups_dest_t, DestFree> dest;
        if (std::optional<PrintResult> failed = open_destination(dest, facts_answer))
            return *failed;
        http_t* http = http_.get();
        const std::string queue = dest->name;
        hand_.set_stop_notices(make_notice("", where_, " is not answering"),
                               make_notice("queue ", queue, ": cancelled"));
        if (std::optional<PrintResult> refusal = refusal_of(*dest, queue)) return *refusal;

        if (!facts_answer) {
            facts_answer.reset(cupsDoRequest(http, facts_request(dest->name), "/"));
            if (stopped()) return stopped_result();
            answered();
        }
        const DestinationFacts facts = destination_facts(facts_answer.get(), *dest);
        const TextDriver text = facts.takes_only_text ? text_driver(http, *dest) : TextDriver{};
        if (stopped()) return stopped_result();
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
        if (dest->instance != nullptr) found.name += "/" + std::string(dest->instance);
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
        waiting_for_server();
        http_.reset(httpConnect2(
            cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
            static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(print_bound()).count()),
            hand_.connect_cancel()));
        if (stopped()) return hand_.stopped_result();
        if (!http_) return unreachable();
        watch_.emplace(hand_, http_.get());
        httpSetTimeout(http_.get(), wait_slice_seconds, wait_on_unless_stopped, &hand_);
        // Connected: the bound starts again, but no answer has come, and bytes the server
        // sends before it is asked anything (another protocol's greeting) are no IPP answer.
        // Whether they are in before this point is a race with the server.
        hand_.progressed();
        if (std::optional<PrintResult> missing = find_destination(http_.get(), dest, facts_answer))
            return missing;
        answered();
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
            http,
            destination_request(*plain, facts_wanted, static_cast<int>(std::size(facts_wanted))),
            "/"));
        if (stopped()) return stopped_result();
        if (!facts_answer || ippGetStatusCode(facts_answer.get()) > IPP_STATUS_OK_EVENTS_COMPLETE)
            return missing_destination(http, std::move(facts_answer));
        dest.reset(destination_from_answer(facts_answer.get()));
        if (!dest) return missing_destination(http, nullptr);
        return std::nullopt;
    }

    // A queue that takes no jobs now: refused before anything is sent.
    std::optional<PrintResult> refusal_of(const cups_dest_t& dest, const std::string& queue) {
        if (const char* accepting =
                cupsGetOption("printer-is-accepting-jobs", dest.num_options, dest.options);
            accepting != nullptr && std::string_view(accepting) == "false")
            return not_accepting(queue);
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
        if (stopped()) return stopped_result();
        if (sent) {
            const Sent pages = send_pages(http, text, queue);
            if (pages == Sent::stopped) return stopped_result();
            sent = pages == Sent::all;
        }
        if (sent) {
            answered();
            waiting_for_server();
            const Answer answer(cupsGetResponse(http, resource_.c_str()));
            if (stopped()) return stopped_result();
            if (cupsLastError() < IPP_STATUS_REDIRECTION_OTHER_SITE) {
                if (ipp_attribute_t* id = ippFindAttribute(answer.get(), "job-id", IPP_TAG_INTEGER))
                    pages_->set_receipt("job " + std::to_string(ippGetInteger(id, 0)));
                return {};
            }
        }
        if (stopped()) return stopped_result();
        return refused(http, queue);
    }

    // The pages one after another as the request's data: all of them, refused when the server
    // stopped taking them, or stopped when the hand-over was asked to stop while it waited
    // for a page.
    enum class Sent : std::uint8_t { all, refused, stopped };
    Sent send_pages(http_t* http, const TextDriver& text, const std::string& queue) {
        awaiting_answer_ = false;
        hand_.set_stop_notices(make_notice("queue ", queue, " is not taking data"),
                               make_notice("queue ", queue, ": cancelled"));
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
            if (stopped()) return stopped_result();
            if (!facts_answer ||
                ippGetStatusCode(facts_answer.get()) > IPP_STATUS_OK_EVENTS_COMPLETE)
                return missing_destination(http, std::move(facts_answer));
            answered();
        }
        dest.reset(cupsGetNamedDest(http, queue_name ? queue_name->c_str() : nullptr,
                                    instance ? instance->c_str() : nullptr));
        if (stopped()) return stopped_result();
        if (dest) return std::nullopt;
        if (queue_name) return missing_destination(http, nullptr);
        Answer answer(cupsDoRequest(http, ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/"));
        if (stopped()) return stopped_result();
        return missing_destination(http, std::move(answer));
    }

    bool stopped() const { return hand_.stop() != HandOver::Stop::none; }

    // A step ended with the server's answer: the bound starts again, and bytes from now on
    // belong to the next answer.
    void answered() {
        hand_.progressed();
        answered_bytes_ = hand_.bytes_received();
    }

    void waiting_for_server() {
        awaiting_answer_ = true;
        hand_.set_stop_notices(make_notice("", where_, " is not answering"),
                               make_notice("", where_, ": cancelled"));
    }

    // A server that sent bytes since its last answer but no whole answer within the bound
    // is not silent: what it sends is no IPP answer (another protocol's greeting, or bytes
    // so slow that no answer could ever come of them).
    PrintResult stopped_result() const {
        if (hand_.stop() == HandOver::Stop::stalled && awaiting_answer_ &&
            hand_.bytes_received() > answered_bytes_)
            return not_printed("", where_, " gave no IPP answer");
        return hand_.stopped_result();
    }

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
                     cupsUser());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title_.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr,
                     title_.c_str());
        for (const ipp_tag_t group : {IPP_TAG_OPERATION, IPP_TAG_JOB, IPP_TAG_SUBSCRIPTION})
            cupsEncodeOptions2(request, options.count(), options.options(), group);
        const http_status_t status = cupsSendRequest(http, request, resource, CUPS_LENGTH_VARIABLE);
        ippDelete(request);
        return status;
    }

    PrintResult unreachable() {
        const int error = connect_error(hand_);
        if (stopped()) return hand_.stopped_result();
        switch (error) {
        case ECONNREFUSED: return not_printed("", where_, " refused the connection");
        case ETIMEDOUT: return not_printed("", where_, " is not answering");
        case EHOSTUNREACH: return not_printed("", where_, ": no such host or no route");
        case ENOENT: return not_printed("", where_, " is not running");
        case 0: return not_printed("", where_, " would not connect");
        default: return not_printed("", where_, ": " + std::string(std::strerror(error)));
        }
    }

    // The server's own answer to the question for the queue or the default: libcups reports
    // "not found" for any failed lookup, an unanswered one included.
    PrintResult missing_destination(http_t* http, Answer answer) const {
        if (!answer) return no_ipp_answer(http);
        const ipp_status_t status = ippGetStatusCode(answer.get());
        if (status == IPP_STATUS_ERROR_NOT_FOUND) {
            if (!name_) return not_printed("no default printer set on ", where_, "");
            return not_printed("no queue ", *name_, " on " + where_);
        }
        const char* why = cupsLastErrorString();
        return not_printed(
            "", where_,
            std::string(" gave no queue (") + (why ? why : ippErrorString(status)) + ")");
    }

    PrintResult no_ipp_answer(http_t* http) const {
        const int error = httpError(http);
        if (error == EPIPE || error == ECONNRESET)
            return not_printed("", where_, " closed the connection");
        return not_printed("", where_, " answered, but not in IPP");
    }

    PrintResult not_accepting(const std::string& queue) const {
        return not_printed("queue ", queue, " is not accepting jobs");
    }

    PrintResult refused(http_t* http, const std::string& queue) const {
        const ipp_status_t status = cupsLastError();
        if (status == IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS) return not_accepting(queue);
        // No IPP answer at all: the connection failed, not the server's judgement.
        if (httpGetStatus(http) == HTTP_STATUS_ERROR) return no_ipp_answer(http);
        const char* why = cupsLastErrorString();
        return {false,
                make_notice("queue ", queue,
                            std::string(" refused the job (") + (why ? why : "no reason") + ")")};
    }

    HandOver& hand_;
    const std::optional<std::string>& name_;
    PageSource* const pages_;  // null for a look-up
    const std::string title_;
    const std::string where_;
    // The connection, and its socket watched for a stop while it is open (the watch ends
    // first).
    std::unique_ptr<http_t, HttpClose> http_;
    std::optional<SocketWatch> watch_;
    std::uint64_t answered_bytes_ = 0;
    bool awaiting_answer_ = false;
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
class CupsPrinter final : public Printer {
public:
    explicit CupsPrinter(std::optional<std::string> name) : name_(std::move(name)) {}

    std::unique_ptr<PrintJob> start(const ScreenCopy& rows) override {
        return start_print_job(make_progress_line(destination_place(name_)),
                               [name = name_, rows](HandOver& hand) {
                                   OnePage page(rows);
                                   return CupsCopy(hand, name, page, copy_title).send();
                               });
    }

    std::unique_ptr<PagesJob> start_pages(long pages, StopAsked stop_asked) override {
        std::shared_ptr<QueuedPages> queue = make_page_queue();
        std::unique_ptr<PrintJob> job =
            start_print_job(make_progress_line(destination_place(name_)),
                            [name = name_, queue, title = pages_job_title(pages)](HandOver& hand) {
                                return CupsCopy(hand, name, page_source(*queue), title).send();
                            });
        return make_pages_job(std::move(queue), std::move(job), true, std::move(stop_asked));
    }

private:
    std::optional<std::string> name_;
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
    const char* version, const char* name, std::string& error) {
    static_assert(
        std::is_same_v<decltype(kudocard_open_cups_printer), kudocard::OpenCupsPrinterEntry>);
    if (!kudocard::same_version(version, "CUPS", error)) return nullptr;
    try {
        return new kudocard::CupsPrinter(name ? std::optional<std::string>(name) : std::nullopt);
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
