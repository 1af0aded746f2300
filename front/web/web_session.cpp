// The session device of `kudocard --serve` (Boost.Beast over Asio, header-only, one thread):
// the program's frames go to the tab, the tab's keys come to the program.
#include "front/web/web_session.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

#include <utility>  // before Asio, whose coroutine header needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "front/device_unavailable.hpp"
#include "front/web/server_log.hpp"
#include "front/web/server_metrics.hpp"
#include "front/web/session_channel.hpp"
#include "picture/frame_change.hpp"

namespace kudocard {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Request = http::request<http::empty_body>;

// Messages a session holds for a tab that does not take them (beeps, notices, files).
constexpr std::size_t max_queued_messages = 64;

// A tab that closed its connection itself (a reload, a closed tab: the browser says goodbye
// alike for both) is waited for this long at most, the time a reload takes.
constexpr auto reload_time = std::chrono::seconds(5);

// One connection of the tab's: its WebSocket and what is read from it. A session has one at a
// time; one that was taken over or lost lives on only until its last handler has run.
struct Tab {
    explicit Tab(net::io_context& io) : ws(io) {}
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer in;
    bool writing = false;
    bool open = true;                                    // can still be written to
    std::optional<websocket::close_reason> close_after;  // sent once the write under way ends
};

// The tab's connection, its upgrade request not yet answered, with the session's options.
std::shared_ptr<Tab> make_tab(net::io_context& io, int fd, const ServeSettings& settings,
                              boost::system::error_code& ec) {
    auto tab = std::make_shared<Tab>(io);
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    beast::get_lowest_layer(tab->ws).socket().assign(
        local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return nullptr;
    }
    websocket::permessage_deflate deflate;
    deflate.server_enable = true;
    tab->ws.set_option(deflate);
    tab->ws.read_message_max(settings.message_size);
    // Pings tell a tab that is gone from one that is quiet.
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = settings.header_time;
    timeouts.idle_timeout = std::chrono::seconds(60);
    timeouts.keep_alive_pings = true;
    tab->ws.set_option(timeouts);
    tab->ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "kudocard"); }));
    return tab;
}

std::optional<Request> read_request_header(const std::string& text) {
    boost::system::error_code ec;
    http::request_parser<http::empty_body> parser;
    parser.eager(true);
    parser.put(net::buffer(text), ec);
    if (ec || !parser.is_header_done()) return std::nullopt;
    return parser.release();
}

double seconds_since(Instant start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A print job that tells the server its result once, when it has one.
class ReportedPrintJob final : public PrintJob {
public:
    ReportedPrintJob(std::unique_ptr<PrintJob> job, int control)
        : job_(std::move(job)), control_(control) {}
    std::optional<PrintResult> poll() override {
        std::optional<PrintResult> result = job_->poll();
        if (result && !reported_) {
            reported_ = true;
            if (control_ >= 0)
                send_message(control_, 'P', result->handed_over ? "handed_over" : "failed");
        }
        return result;
    }
    void cancel() override { job_->cancel(); }
    std::string progress_line() const override { return job_->progress_line(); }

private:
    std::unique_ptr<PrintJob> job_;
    int control_;
    bool reported_ = false;
};

// With the server, every session prints to the one destination. A file that each print
// replaces (a PDF, a picture) would hold only the last tab's page: each session has a file
// of its own, NAME-TIME-PID.EXT, the session's start and its process.
std::optional<std::string> own_file(const std::string& destination) {
    if (destination.empty()) return std::nullopt;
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

    void present(const Display& display) override;
    std::optional<KeyEvent> wait_event(Instant deadline) override;
    Instant now() override { return Clock::now(); }
    void beep() override { send(false, "beep"); }
    std::unique_ptr<PrintJob> start_print(const ScreenCopy& rows) override;
    void prepare_print() override {
        if (printer_) printer_->prepare();
    }
    void restore() override { end("the program ended", SessionEnd::program_ended); }

private:
    struct Outgoing {
        bool binary;
        bool frame;  // the screen's place in the queue: made when its turn comes
        std::string data;
    };

    void read(const std::shared_ptr<Tab>& tab);
    void lost(boost::system::error_code ec);
    void adopt(const std::shared_ptr<Tab>& tab);
    void close_tab(const std::shared_ptr<Tab>& tab, websocket::close_reason reason);
    bool open() const { return tab_ && tab_->open; }
    void take(std::string_view message);
    void send(bool binary, std::string data);
    void send_screen();
    void write_next();
    void end(std::string why, SessionEnd how);
    void watch_control();
    void take_control(ChannelMessage message);
    void take_resumed(int fd, const std::string& request);
    Instant idle_notice_at() const;

    const ServeSettings& settings_;
    Printer* printer_;
    PageLookSource look_;  // for the page offered as a PDF
    std::string peer_;
    int number_;
    Instant started_ = Clock::now();

    net::io_context io_;
    std::shared_ptr<Tab> tab_;  // the tab's connection; none while the session waits for it
    net::signal_set signals_;
    std::deque<KeyEvent> keys_;
    std::deque<Outgoing> out_;
    const std::string secret_ = make_token();  // a tab that comes back shows it
    // While the tab is away: since when, until when it may come back, and the end if it doesn't.
    std::optional<Instant> away_since_;
    Instant come_back_by_{};
    std::string away_reason_;
    SessionEnd away_how_ = SessionEnd::tab_closed;
    net::posix::stream_descriptor control_;
    std::unique_ptr<Printer> own_printer_;  // this session's file, where the server's is shared
    std::string end_reason_;                // set once, when the session ends
    SessionEnd end_how_ = SessionEnd::failed;
    Instant last_key_ = Clock::now();
    bool idle_notice_shown_ = false;

    std::optional<Display> latest_;  // the screen as last presented, not yet all sent
    TabFrames frames_;               // what the tab shows, for frames of only what changed
};

WebDevice::WebDevice(SessionStart start, const ServeSettings& settings, Printer* printer,
                     PageLookSource look)
    : settings_(settings),
      printer_(printer),
      look_(std::move(look)),
      peer_(std::move(start.peer)),
      number_(start.number),
      signals_(io_, SIGTERM, SIGINT, SIGHUP),
      control_(io_) {
    boost::system::error_code ec;
    const std::optional<Request> request = read_request_header(start.request);
    if (!request)
        throw DeviceUnavailable("session " + std::to_string(number_) +
                                ": its request is unreadable");
    tab_ = make_tab(io_, start.fd, settings, ec);
    if (!tab_) throw DeviceUnavailable("session " + std::to_string(number_) + ": " + ec.message());
    tab_->ws.accept(*request, ec);
    if (ec) throw DeviceUnavailable("session " + std::to_string(number_) + ": " + ec.message());
    // The page's paste fits in one message: it is told how large one may be.
    send(false, "limit " + std::to_string(settings.message_size));
    if (settings.resume_time.count() > 0)
        send(false, "resume " + std::to_string(number_) + " " + secret_);
    signals_.async_wait([this](boost::system::error_code error, int) {
        if (!error) end("the server was stopped", SessionEnd::server_stopped);
    });
    if (start.control >= 0) {
        control_.assign(start.control, ec);
        watch_control();
    }
    if (const auto file = own_file(settings.printer)) {
        own_printer_ = make_printer(*file, look_);
        printer_ = own_printer_.get();
    }
    read(tab_);
}

WebDevice::~WebDevice() {
    if (end_reason_.empty()) end("the program ended", SessionEnd::program_ended);
    if (open()) {
        // What is queued goes out, then the close with the reason for the page to show.
        const websocket::close_code code = end_reason_ == "the server was stopped"
                                               ? websocket::close_code::going_away
                                               : websocket::close_code::normal;
        // A tab that does not answer the close is not waited for long; when the server is
        // gone, the session ends within a second however the tab does.
        const Instant give_up = Clock::now() + (end_how_ == SessionEnd::server_stopped
                                                    ? std::chrono::milliseconds(500)
                                                    : std::chrono::milliseconds(2000));
        while ((tab_->writing || !out_.empty()) && open() && Clock::now() < give_up) {
            if (io_.stopped()) io_.restart();
            io_.run_one_until(give_up);
        }
        if (open()) {
            bool closed = false;
            tab_->ws.async_close(websocket::close_reason(code, end_reason_),
                                 [&closed](boost::system::error_code) { closed = true; });
            while (!closed && Clock::now() < give_up) {
                if (io_.stopped()) io_.restart();
                io_.run_one_until(give_up);
            }
        }
    }
    write_log({"session_ended", number_, peer_, end_reason_, seconds_since(started_)},
              settings_.json_log);
    if (control_.is_open())
        send_message(control_.native_handle(), 'x',
                     session_end_names[static_cast<std::size_t>(end_how_)]);
}

void WebDevice::end(std::string why, SessionEnd how) {
    if (!end_reason_.empty()) return;
    end_reason_ = std::move(why);
    end_how_ = how;
}

// The server's word; the channel's end means the server is gone, and the session with it.
void WebDevice::watch_control() {
    control_.async_wait(
        net::posix::stream_descriptor::wait_read, [this](boost::system::error_code ec) {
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

void WebDevice::take_control(ChannelMessage message) {
    if (message.kind == 'd') {
        // Shown by the page until the end: the server stops in so many seconds.
        send(false, "stopping " + message.text);
    } else if (message.kind == 'c' && message.fds.size() == 1) {
        take_resumed(message.fds[0], message.text);
        return;
    }
    for (const int fd : message.fds) ::close(fd);
}

// A tab's upgrade that names this session (see web_session.hpp): answered, then taken up once
// its first message shows the session's secret; refused otherwise, or when the secret does not
// come within the header time.
void WebDevice::take_resumed(int fd, const std::string& request) {
    boost::system::error_code ec;
    const std::optional<Request> header = read_request_header(request);
    auto tab = make_tab(io_, fd, settings_, ec);
    if (!tab || !header) return;
    auto held = std::make_shared<Request>(*header);
    tab->ws.async_accept(*held, [this, tab, held](boost::system::error_code error) {
        if (error) return;
        auto timer = std::make_shared<net::steady_timer>(io_, settings_.header_time);
        timer->async_wait([tab](boost::system::error_code waited) {
            if (waited) return;
            boost::system::error_code ignored;
            beast::get_lowest_layer(tab->ws).socket().close(ignored);
        });
        tab->ws.async_read(tab->in, [this, tab, timer](boost::system::error_code e, std::size_t) {
            timer->cancel();
            if (e) return;
            const auto data = tab->in.data();
            const std::string_view said(static_cast<const char*>(data.data()), data.size());
            const bool shown = said.size() == secret_.size() + 1 && said.front() == 'r' &&
                               same_token(said.substr(1), secret_);
            tab->in.consume(tab->in.size());
            if (shown && end_reason_.empty()) return adopt(tab);
            close_tab(tab, websocket::close_reason(
                               static_cast<websocket::close_code>(close_resume_refused),
                               "this session cannot be taken up again"));
        });
    });
}

// The tab that came back, or another that showed the secret, takes the session up: the old
// connection, if still there, is told it was taken over; the new one gets the screen whole.
void WebDevice::adopt(const std::shared_ptr<Tab>& tab) {
    if (tab_)
        close_tab(tab_,
                  websocket::close_reason(static_cast<websocket::close_code>(close_taken_over),
                                          "another tab took this session over"));
    if (away_since_) {
        // The idle time does not run while the tab is away.
        last_key_ += Clock::now() - *away_since_;
        away_since_.reset();
    }
    tab_ = tab;
    out_.clear();
    frames_.restart();
    idle_notice_shown_ = false;
    write_log({"session_resumed", number_, peer_, {}}, settings_.json_log);
    read(tab_);
    send_screen();
}

void WebDevice::close_tab(const std::shared_ptr<Tab>& tab, websocket::close_reason reason) {
    if (!tab->open) return;
    tab->open = false;
    if (tab->writing) {
        tab->close_after = std::move(reason);
        return;
    }
    tab->ws.async_close(reason, [tab](boost::system::error_code) {});
}

void WebDevice::read(const std::shared_ptr<Tab>& tab) {
    tab->ws.async_read(tab->in, [this, tab](boost::system::error_code ec, std::size_t) {
        if (tab != tab_) return;  // a connection left behind
        if (ec) return lost(ec);
        if (tab->ws.got_text()) {
            const auto data = tab->in.data();
            take(std::string_view(static_cast<const char*>(data.data()), data.size()));
        }
        tab->in.consume(tab->in.size());
        read(tab);
    });
}

// The tab's connection ended. Unless the session has ended or is not to wait, it waits for the
// tab to come back, the program frozen as it is.
void WebDevice::lost(boost::system::error_code ec) {
    tab_->open = false;
    std::string why = "the tab was closed";
    SessionEnd how = SessionEnd::tab_closed;
    // The tab closed it itself: its close came, even if the connection broke before the answer.
    const bool closed =
        ec == websocket::error::closed || tab_->ws.reason().code != websocket::close_code::none;
    const bool goodbye = closed && tab_->ws.reason().code == close_page_going;
    if (ec == websocket::error::message_too_big) {
        return end(
            "the page sent a message over " + std::to_string(settings_.message_size) + " bytes",
            SessionEnd::failed);
    } else if (ec == beast::error::timeout) {
        why = "the tab stopped answering";
        how = SessionEnd::tab_silent;
    } else if (!closed && ec != net::error::eof && ec != net::error::connection_reset &&
               ec != net::error::not_connected && ec != net::error::broken_pipe &&
               ec != net::error::connection_aborted && ec != net::error::operation_aborted) {
        why = "the connection failed (" + ec.message() + ")";
    }
    if (settings_.resume_time.count() == 0 || !end_reason_.empty() || (closed && !goodbye))
        return end(why, how);
    const Instant now = Clock::now();
    away_since_ = now;
    come_back_by_ = now + (goodbye ? std::min<Clock::duration>(settings_.resume_time, reload_time)
                                   : Clock::duration(settings_.resume_time));
    away_reason_ = std::move(why);
    away_how_ = how;
    tab_.reset();
    out_.clear();
    write_log({"session_waiting", number_, peer_, away_reason_}, settings_.json_log);
}

void WebDevice::take(std::string_view message) {
    std::optional<PageKeys> pasted;
    std::optional<KeyPress> press;
    if (message.starts_with('p')) pasted = parse_paste_message(message);
    else press = parse_key_message(message);
    if (!press && !pasted) return;
    last_key_ = Clock::now();
    if (idle_notice_shown_) {
        idle_notice_shown_ = false;
        send(false, "active");
    }
    const PageKeys decoded = pasted ? std::move(*pasted) : decode_page_key(*press);
    bool full = false;
    for (const KeyEvent& key : decoded.keys) {
        // As the PC's keyboard buffer did: a key that finds the buffer full is lost, with a beep.
        if (keys_.size() >= settings_.key_queue) {
            full = true;
            continue;
        }
        keys_.push_back(key);
    }
    if (full || decoded.missing > 0) beep();
}

void WebDevice::send(bool binary, std::string data) {
    if (!open()) return;
    // A tab that sends but stops reading would pile messages up without end.
    if (out_.size() >= max_queued_messages) {
        tab_->open = false;
        end("the tab stopped reading", SessionEnd::tab_silent);
        return;
    }
    out_.push_back({binary, false, std::move(data)});
    write_next();
}

// The screen takes one place in the queue, and its frame is made when the place's turn comes,
// from the newest screen: a tab that reads slowly gets fewer frames, never a backlog of them.
void WebDevice::send_screen() {
    if (!open()) return;
    for (const Outgoing& waiting : out_)
        if (waiting.frame && waiting.data.empty()) return;
    if (out_.size() >= max_queued_messages) {
        tab_->open = false;
        end("the tab stopped reading", SessionEnd::tab_silent);
        return;
    }
    out_.push_back({true, true, {}});
    write_next();
}

void WebDevice::write_next() {
    if (!open() || tab_->writing) return;
    while (!out_.empty() && out_.front().frame && out_.front().data.empty()) {
        // The frame of what changed, then the text of the rows that changed with it.
        std::string frame = latest_ ? frames_.frame(*latest_) : std::string{};
        std::string text = latest_ ? frames_.text(*latest_) : std::string{};
        out_.pop_front();
        if (!text.empty()) out_.push_front({false, true, std::move(text)});
        if (!frame.empty()) out_.push_front({true, true, std::move(frame)});
    }
    if (out_.empty()) return;
    // The message leaves the queue as it goes: a takeover may empty the queue meanwhile.
    auto data = std::make_shared<std::string>(std::move(out_.front().data));
    tab_->ws.binary(out_.front().binary);
    out_.pop_front();
    tab_->writing = true;
    tab_->ws.async_write(net::buffer(*data),
                         [this, tab = tab_, data](boost::system::error_code ec, std::size_t) {
                             tab->writing = false;
                             if (tab->close_after) {
                                 const websocket::close_reason reason = *tab->close_after;
                                 tab->close_after.reset();
                                 tab->ws.async_close(reason, [tab](boost::system::error_code) {});
                                 return;
                             }
                             if (tab != tab_) return;
                             if (ec) {
                                 // The read under way ends too, and says how.
                                 tab->open = false;
                                 boost::system::error_code ignored;
                                 beast::get_lowest_layer(tab->ws).socket().close(ignored);
                                 return;
                             }
                             write_next();
                         });
}

void WebDevice::present(const Display& display) {
    // A screen that shows as the last did (mark included) makes no frame.
    if (!frame_change(latest_, display).any()) return;
    latest_ = display;
    send_screen();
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
        if (away_since_) {
            // The program stays as it is, its clock too, until the tab is back or its time is up.
            if (now >= come_back_by_) {
                end(away_reason_, away_how_);
                continue;
            }
            if (io_.stopped()) io_.restart();
            io_.run_one_until(come_back_by_);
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
            send(false, "idle " + std::to_string(left));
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
    if (printer_)
        return std::make_unique<ReportedPrintJob>(
            printer_->start(rows), control_.is_open() ? control_.native_handle() : -1);
    // No printer named: the tab is offered the page as a PDF, made by the file printer in a
    // directory of the session's own, or, where it makes none, as the 25 lines of text.
    if (!open())
        return std::make_unique<EndedPrintJob>(
            PrintResult{false, "the tab is gone: nothing to hand the page to"});
    std::string directory =
        (std::filesystem::temp_directory_path() / "kudocard-page-XXXXXX").string();
    if (::mkdtemp(directory.data())) {
        const std::string file = directory + "/certificate.pdf";
        const PrintResult made = make_printer(file, look_)->print(rows);
        std::ifstream in(file, std::ios::binary);
        const std::string pdf((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
        if (made.handed_over && pdf.starts_with("%PDF-")) {
            send(true, encode_download("certificate.pdf", pdf));
            return std::make_unique<ReportedPrintJob>(
                std::make_unique<EndedPrintJob>(PrintResult{}),
                control_.is_open() ? control_.native_handle() : -1);
        }
    }
    send(true, encode_download("certificate.txt", format_print_job(rows)));
    return std::make_unique<EndedPrintJob>(PrintResult{});
}

}  // namespace

std::unique_ptr<Device> open_web_session(SessionStart start, const ServeSettings& settings,
                                         Printer* printer, PageLookSource look) {
    return std::make_unique<WebDevice>(std::move(start), settings, printer, std::move(look));
}

}  // namespace kudocard
