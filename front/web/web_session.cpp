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

    void read();
    void take(std::string_view message);
    void send(bool binary, std::string data);
    void send_screen();
    void write_next();
    void end(std::string why, SessionEnd how);
    void watch_control();
    void take_control(ChannelMessage message);
    void take_resumed(int fd, std::string request);
    Instant idle_notice_at() const;

    const ServeSettings& settings_;
    Printer* printer_;
    PageLookSource look_;  // for the page offered as a PDF
    std::string peer_;
    int number_;
    Instant started_ = Clock::now();

    net::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
    net::signal_set signals_;
    beast::flat_buffer in_;
    std::deque<KeyEvent> keys_;
    std::deque<Outgoing> out_;
    bool writing_ = false;
    bool open_ = false;  // the WebSocket can still be written to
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
      ws_(io_),
      signals_(io_, SIGTERM, SIGINT, SIGHUP),
      control_(io_) {
    boost::system::error_code ec;
    http::request_parser<http::empty_body> parser;
    parser.eager(true);
    parser.put(net::buffer(start.request), ec);
    if (ec || !parser.is_header_done())
        throw DeviceUnavailable("session " + std::to_string(number_) +
                                ": its request is unreadable");
    const Request request = parser.release();

    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(start.fd, reinterpret_cast<sockaddr*>(&local), &length);
    beast::get_lowest_layer(ws_).socket().assign(
        local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), start.fd, ec);
    if (ec) throw DeviceUnavailable("session " + std::to_string(number_) + ": " + ec.message());

    websocket::permessage_deflate deflate;
    deflate.server_enable = true;
    ws_.set_option(deflate);
    ws_.read_message_max(settings.message_size);
    // Pings keep a tab that is gone from holding a session until its idle limit.
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = settings.header_time;
    timeouts.idle_timeout = std::chrono::seconds(60);
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "kudocard"); }));
    ws_.accept(request, ec);
    if (ec) throw DeviceUnavailable("session " + std::to_string(number_) + ": " + ec.message());
    open_ = true;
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
    read();
}

WebDevice::~WebDevice() {
    if (end_reason_.empty()) end("the program ended", SessionEnd::program_ended);
    if (open_) {
        // What is queued goes out, then the close with the reason for the page to show.
        const websocket::close_code code = end_reason_ == "the server was stopped"
                                               ? websocket::close_code::going_away
                                               : websocket::close_code::normal;
        // A tab that does not answer the close is not waited for long; when the server is
        // gone, the session ends within a second however the tab does.
        const Instant give_up = Clock::now() + (end_how_ == SessionEnd::server_stopped
                                                    ? std::chrono::milliseconds(500)
                                                    : std::chrono::milliseconds(2000));
        while ((writing_ || !out_.empty()) && open_ && Clock::now() < give_up) {
            if (io_.stopped()) io_.restart();
            io_.run_one_until(give_up);
        }
        if (open_) {
            bool closed = false;
            ws_.async_close(websocket::close_reason(code, end_reason_),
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
        take_resumed(message.fds[0], std::move(message.text));
        return;
    }
    for (const int fd : message.fds) ::close(fd);
}

// A tab's upgrade that names this session (see web_session.hpp). Resuming a session on a new
// connection is not offered: the tab is told that this session cannot be taken up again.
void WebDevice::take_resumed(int fd, std::string request) {
    (void)request;
    auto refused = std::make_shared<websocket::stream<beast::tcp_stream>>(io_);
    boost::system::error_code ec;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    beast::get_lowest_layer(*refused).socket().assign(
        local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) return;
    http::request_parser<http::empty_body> parser;
    parser.eager(true);
    parser.put(net::buffer(request), ec);
    if (ec || !parser.is_header_done()) return;
    auto held = std::make_shared<Request>(parser.release());
    beast::get_lowest_layer(*refused).expires_after(settings_.header_time);
    refused->async_accept(*held, [refused, held](boost::system::error_code error) {
        if (error) return;
        refused->async_close(
            websocket::close_reason(websocket::close_code::policy_error, "cannot be resumed"),
            [refused](boost::system::error_code) {});
    });
}

void WebDevice::read() {
    ws_.async_read(in_, [this](boost::system::error_code ec, std::size_t) {
        if (ec) {
            open_ = false;
            if (ec == websocket::error::closed || ec == net::error::eof ||
                ec == net::error::connection_reset || ec == net::error::not_connected ||
                ec == net::error::broken_pipe || ec == net::error::connection_aborted)
                end("the tab was closed", SessionEnd::tab_closed);
            else if (ec == websocket::error::message_too_big)
                end("the page sent a message over " + std::to_string(settings_.message_size) +
                        " bytes",
                    SessionEnd::failed);
            else if (ec == beast::error::timeout)
                end("the tab stopped answering", SessionEnd::tab_silent);
            else end("the connection failed (" + ec.message() + ")", SessionEnd::tab_closed);
            return;
        }
        if (ws_.got_text()) {
            const auto data = in_.data();
            take(std::string_view(static_cast<const char*>(data.data()), data.size()));
        }
        in_.consume(in_.size());
        read();
    });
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
    if (!open_) return;
    // A tab that sends but stops reading would pile messages up without end.
    if (out_.size() >= max_queued_messages) {
        open_ = false;
        end("the tab stopped reading", SessionEnd::tab_silent);
        return;
    }
    out_.push_back({binary, false, std::move(data)});
    write_next();
}

// The screen takes one place in the queue, and its frame is made when the place's turn comes,
// from the newest screen: a tab that reads slowly gets fewer frames, never a backlog of them.
void WebDevice::send_screen() {
    if (!open_) return;
    for (auto it = out_.begin() + (writing_ ? 1 : 0); it != out_.end(); ++it)
        if (it->frame && it->data.empty()) return;
    if (out_.size() >= max_queued_messages) {
        open_ = false;
        end("the tab stopped reading", SessionEnd::tab_silent);
        return;
    }
    out_.push_back({true, true, {}});
    write_next();
}

void WebDevice::write_next() {
    if (writing_ || !open_) return;
    while (!out_.empty() && out_.front().frame && out_.front().data.empty()) {
        // The frame of what changed, then the text of the rows that changed with it.
        std::string frame = latest_ ? frames_.frame(*latest_) : std::string{};
        std::string text = latest_ ? frames_.text(*latest_) : std::string{};
        out_.pop_front();
        if (!text.empty()) out_.push_front({false, true, std::move(text)});
        if (!frame.empty()) out_.push_front({true, true, std::move(frame)});
    }
    if (out_.empty()) return;
    writing_ = true;
    ws_.binary(out_.front().binary);
    ws_.async_write(net::buffer(out_.front().data),
                    [this](boost::system::error_code ec, std::size_t) {
                        writing_ = false;
                        out_.pop_front();
                        if (ec) {
                            open_ = false;
                            end("the tab was closed", SessionEnd::tab_closed);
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
    if (!open_)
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
