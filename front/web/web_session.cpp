// The session device of `kudocard --serve` (Boost.Beast over Asio, header-only, one thread):
// the program's frames go to the tab, the tab's keys come to the program. The tab's connection
// is session_tab.hpp's, what goes out to it session_outbox.hpp's; the device keeps the keys,
// the idle time, the server's control channel and where a print goes.
#include "front/web/web_session.hpp"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "console/cp437.hpp"
#include "console/file_name.hpp"
#include "console/key_queue.hpp"
#include "front/device_unavailable.hpp"
#include "front/web/server_log.hpp"
#include "front/web/server_metrics.hpp"
#include "front/web/session_channel.hpp"
#include "front/web/session_outbox.hpp"
#include "front/web/session_tab.hpp"
#include "print/destination.hpp"
#include "print/notice.hpp"

namespace kudocard {

namespace {

using namespace web;  // NOLINT(google-build-using-namespace): the module's own short names

double seconds_since(Instant start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Where a print went and how, for the log: never what the page holds.
struct PrintReport {
    int session = 0;
    std::string client;
    std::string destination;  // the printer's name or file, or "download" for the tab
    bool json = false;
};

// A destination as a tab may be told it: an address's user and password left out.
std::string shown_destination(std::string where) {
    const auto scheme = where.find("://");
    if (scheme == std::string::npos) return where;
    const auto host = scheme + 3;
    const auto at = where.find('@', host);
    if (at != std::string::npos && at < where.find('/', host)) where.erase(host, at + 1 - host);
    return where;
}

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
            write_log({"print",
                       report_.session,
                       report_.client,
                       result->handed_over ? std::string() : cause_of(*result),
                       -1,
                       {log_text("destination", where), log_text("result", said)}},
                      report_.json);
            // The tab's status line: where the copy went ("printed" WHERE), or why not.
            if (tell_tab_ && result->handed_over) tell_tab_("printed " + shown_destination(where));
            else if (tell_tab_) tell_tab_("unprinted " + cause_of(*result));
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

class WebDevice final : public Device {
public:
    WebDevice(SessionStart start, const ServeSettings& settings, Printer* printer,
              PageLookSource look);
    ~WebDevice() override;
    WebDevice(const WebDevice&) = delete;
    WebDevice& operator=(const WebDevice&) = delete;

    void present(const Display& display) override { outbox_.present(display); }
    std::optional<KeyEvent> wait_event(Instant deadline) override;
    Instant now() override { return Clock::now(); }
    void beep() override { outbox_.send(false, "beep"); }
    std::unique_ptr<PrintJob> start_print(const ScreenCopy& rows) override;
    void offer_page(const ScreenCopy& rows);
    void prepare_print() override {
        if (printer_) printer_->prepare();
    }
    void restore() override { end("the program ended", SessionEnd::program_ended); }

private:
    TabEvents tab_events();
    void connected(const std::shared_ptr<TabConnection>& tab, Clock::duration away);
    void take(std::string_view message);
    void end(std::string why, SessionEnd how);
    void close_tab();
    void watch_control();
    void take_control(ChannelMessage message);
    void wait_signals();
    int control_fd() { return control_.is_open() ? control_.native_handle() : -1; }
    Instant idle_notice_at() const;

    const ServeSettings& settings_;
    Printer* printer_;
    PageLookSource look_;  // for the page offered as a PDF
    std::string peer_;
    int number_;
    Instant started_ = Clock::now();

    net::io_context io_;
    net::signal_set signals_;
    SessionTab tab_;
    Outbox outbox_;
    // The tab's keys not yet taken. The tab sends them over the network, as fast as it likes
    // and from a paste at once, so their bound is the session's own (--key-queue), not the
    // keyboard's; a flood past it beeps once, as the keyboard's does.
    KeyQueue keys_;
    Descriptor control_;
    std::unique_ptr<Printer> own_printer_;  // this session's file, where the server's is shared
    // The page offered to the tab, made in memory.
    std::shared_ptr<std::string> pdf_bytes_ = std::make_shared<std::string>();
    std::unique_ptr<Printer> pdf_maker_;
    std::string own_file_;    // its name
    std::string end_reason_;  // set once, when the session ends
    SessionEnd end_how_ = SessionEnd::failed;
    Instant last_key_ = Clock::now();
    bool idle_notice_shown_ = false;
    std::uint64_t taken_ = 0;   // the tab's key and paste messages, all told (the heartbeat's)
    bool told_to_end_ = false;  // the server said to end: an ending signal ends the session
};

WebDevice::WebDevice(SessionStart start, const ServeSettings& settings, Printer* printer,
                     PageLookSource look)
    : settings_(settings),
      printer_(printer),
      look_(std::move(look)),
      peer_(std::move(start.peer)),
      number_(start.number),
      signals_(io_, SIGTERM, SIGINT, SIGHUP),
      tab_(io_, settings, start.number, peer_, std::move(start.secret), tab_events()),
      outbox_([this] { end("the tab stopped reading", SessionEnd::tab_silent); }),
      keys_(settings.key_queue),
      control_(io_) {
    try {
        tab_.open(start.fd, start.request);
    } catch (const DeviceUnavailable&) {
        // The end is logged with its cause where the session is given up (web_module.cpp);
        // the server is told that it ended, so that it does not log it a second time.
        if (start.control >= 0)
            send_message(start.control, 'x',
                         session_end_names[static_cast<std::size_t>(SessionEnd::failed)]);
        throw;
    }
    // The page's paste fits in one message: it is told how large one may be.
    outbox_.send(false, "limit " + std::to_string(settings.message_size));
    if (settings.resume_time.count() > 0)
        outbox_.send(false, "resume " + std::to_string(number_) + " " + tab_.secret());
    wait_signals();
    if (start.control >= 0) {
        boost::system::error_code ec;
        control_.assign(start.control, ec);
        watch_control();
    }
    if (const auto file = own_file(settings.printer)) {
        own_printer_ = make_printer(*file, look_);
        printer_ = own_printer_.get();
        own_file_ = *file;
    }
    // The queue tells the sessions' jobs apart by their originating user.
    if (printer_) printer_->set_job_owner("kudocard-session-" + std::to_string(number_));
}

TabEvents WebDevice::tab_events() {
    TabEvents events;
    events.message = [this](std::string_view message) { take(message); };
    events.connected = [this](const std::shared_ptr<TabConnection>& tab, Clock::duration away) {
        connected(tab, away);
    };
    events.end = [this](std::string why, SessionEnd how) { end(std::move(why), how); };
    events.ended = [this] { return !end_reason_.empty(); };
    return events;
}

void WebDevice::connected(const std::shared_ptr<TabConnection>& tab, Clock::duration away) {
    outbox_.attach(tab);
    if (!tab) return;
    // The idle time does not run while the tab is away.
    last_key_ += away;
    idle_notice_shown_ = false;
    // The count first: the page sends again what it holds past it, then sees the screen.
    outbox_.send(false, heartbeat_message(taken_));
    outbox_.send_screen();
}

WebDevice::~WebDevice() {
    if (end_reason_.empty()) end("the program ended", SessionEnd::program_ended);
    close_tab();
    write_log({"session_ended", number_, peer_, end_reason_, seconds_since(started_)},
              settings_.json_log);
    if (control_.is_open())
        send_message(control_.native_handle(), 'x',
                     session_end_names[static_cast<std::size_t>(end_how_)]);
}

// What is queued goes out, then the close with the reason for the page to show.
void WebDevice::close_tab() {
    if (!tab_.open()) return;
    const websocket::close_code code = end_reason_ == "the server was stopped"
                                           ? websocket::close_code::going_away
                                           : websocket::close_code::normal;
    // A tab that does not answer the close is not waited for long; when the server is
    // gone, the session ends within a second however the tab does.
    const Instant give_up =
        Clock::now() + (end_how_ == SessionEnd::server_stopped ? std::chrono::milliseconds(500)
                                                               : std::chrono::milliseconds(2000));
    while (outbox_.busy() && Clock::now() < give_up) {
        if (io_.stopped()) io_.restart();
        io_.run_one_until(give_up);
    }
    if (!tab_.open()) return;
    bool closed = false;
    tab_.connection()->ws.async_close(websocket::close_reason(code, end_reason_),
                                      [&closed](boost::system::error_code) { closed = true; });
    while (!closed && Clock::now() < give_up) {
        if (io_.stopped()) io_.restart();
        io_.run_one_until(give_up);
    }
}

void WebDevice::end(std::string why, SessionEnd how) {
    if (!end_reason_.empty()) return;
    end_reason_ = std::move(why);
    end_how_ = how;
}

// The server's word; the channel's end means the server is gone, and the session with it.
void WebDevice::watch_control() {
    control_.async_wait(Descriptor::wait_read, [this](boost::system::error_code ec) {
        if (ec) return;
        std::optional<ChannelMessage> message = receive_message(control_.native_handle(), 1000);
        if (!message) {
            boost::system::error_code ignored;
            control_.close(ignored);
            end("the server was stopped", SessionEnd::server_stopped);
            return;
        }
        take_control(std::move(*message));
        watch_control();
    });
}

// An ending signal is the server's to act on: it drains, and tells the session to end ('q').
// One sent to the session by another (systemctl kill signals every process of the unit) goes
// to the server; the session ends on it only when the server is gone or has said to end.
void WebDevice::wait_signals() {
    signals_.async_wait([this](boost::system::error_code error, int signal_number) {
        if (error) return;
        if (!told_to_end_ && control_.is_open() &&
            send_message(control_.native_handle(), 'T', std::to_string(signal_number)))
            return wait_signals();
        end("the server was stopped", SessionEnd::server_stopped);
    });
}

void WebDevice::take_control(ChannelMessage message) {
    if (message.kind == 'q') {
        told_to_end_ = true;
        end("the server was stopped", SessionEnd::server_stopped);
    } else if (message.kind == 'd') {
        // Shown by the page until the end: the server stops in so many seconds.
        outbox_.send(false, "stopping " + message.text);
    } else if (message.kind == 'c' && message.fds.size() == 1) {
        tab_.take_resumed(message.fds[0], message.text);
        return;
    }
    for (const int fd : message.fds) ::close(fd);
}

void WebDevice::take(std::string_view message) {
    if (message == "h") return outbox_.send(false, heartbeat_message(taken_));
    // Every key and paste message counts, taken or not, as the page counts them.
    if (message.starts_with('k') || message.starts_with('p')) ++taken_;
    std::optional<PageKeys> pasted;
    std::optional<KeyPress> press;
    if (message.starts_with('p')) pasted = parse_paste_message(message);
    else press = parse_key_message(message);
    if (!press && !pasted) return;
    last_key_ = Clock::now();
    if (idle_notice_shown_) {
        idle_notice_shown_ = false;
        outbox_.send(false, "active");
    }
    const PageKeys decoded = pasted ? std::move(*pasted) : decode_page_key(*press);
    bool lost_first = false;
    for (const KeyEvent& key : decoded.keys)
        lost_first = keys_.push_back(key) == KeyQueue::Pushed::lost_first || lost_first;
    if (lost_first || decoded.missing > 0) beep();
    if (!decoded.letters.empty()) outbox_.send(false, decoded.letters);
}

Instant WebDevice::idle_notice_at() const {
    // The notice comes a minute before the end, or half way for a limit under two minutes.
    const auto lead = std::min<Clock::duration>(std::chrono::seconds(60), settings_.idle_time / 2);
    return last_key_ + settings_.idle_time - lead;
}

std::optional<KeyEvent> WebDevice::wait_event(Instant deadline) {
    bool polled = false;
    for (;;) {
        if (!keys_.empty()) {
            const KeyEvent key = keys_.front();
            keys_.pop_front();
            return key;
        }
        if (!end_reason_.empty()) return KeyEvent::input_ended();
        const Instant now = Clock::now();
        if (tab_.away()) {
            // The program stays as it is, its clock too, until the tab is back or its time is up.
            if (now >= tab_.come_back_by()) {
                tab_.give_up();
                continue;
            }
            if (io_.stopped()) io_.restart();
            io_.run_one_until(tab_.come_back_by());
            continue;
        }
        const Instant idle_end = last_key_ + settings_.idle_time;
        if (now >= idle_end) {
            end("no key for " + std::to_string(settings_.idle_time.count()) + " s",
                SessionEnd::idle);
            continue;
        }
        if (!idle_notice_shown_ && now >= idle_notice_at()) {
            idle_notice_shown_ = true;
            const auto left = std::chrono::ceil<std::chrono::seconds>(idle_end - now).count();
            outbox_.send(false, "idle " + std::to_string(left));
        }
        if (now >= deadline) {
            if (polled) return std::nullopt;
            // A deadline already passed only takes what is waiting.
            if (io_.stopped()) io_.restart();
            io_.poll();
            polled = true;
            continue;
        }
        Instant wake = std::min(deadline, idle_end);
        if (!idle_notice_shown_) wake = std::min(wake, idle_notice_at());
        if (io_.stopped()) io_.restart();
        io_.run_one_until(wake);
    }
}

std::unique_ptr<PrintJob> WebDevice::start_print(const ScreenCopy& rows) {
    PrintReport report{number_, peer_, own_file_.empty() ? settings_.printer : own_file_,
                       settings_.json_log};
    if (printer_) {
        // The pupil's own copy first: the tab has it whatever the destination does.
        if (settings_.offer_pdf && tab_.open()) offer_page(rows);
        return std::make_unique<ReportedPrintJob>(
            printer_->start(rows), control_fd(), report,
            [this](const std::string& text) { outbox_.send(false, text); });
    }
    report.destination = "download";
    if (!tab_.open())
        return std::make_unique<EndedPrintJob>(
            PrintResult{false, "the tab is gone: nothing to hand the page to"});
    offer_page(rows);
    return std::make_unique<ReportedPrintJob>(std::make_unique<EndedPrintJob>(PrintResult{}),
                                              control_fd(), report);
}

// The tab is offered the page as a PDF made in memory, named after its recipient
// (Zoë_Núñez.pdf, certificate.pdf for none), or, where no PDF can be made, as the 25 lines
// of text.
void WebDevice::offer_page(const ScreenCopy& rows) {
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

}  // namespace

std::unique_ptr<Device> open_web_session(SessionStart start, const ServeSettings& settings,
                                         Printer* printer, PageLookSource look) {
    return std::make_unique<WebDevice>(std::move(start), settings, printer, std::move(look));
}

}  // namespace kudocard
