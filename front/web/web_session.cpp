// The session device of `kudocard --serve` (Boost.Beast over Asio, header-only, one thread):
// the program's frames go to the tab, the tab's keys come to the program. The tab's connection
// is session_tab.hpp's, what goes out to it session_outbox.hpp's, the server's control channel
// server_control.hpp's, where a print goes session_prints.hpp's; the device keeps the keys and
// the idle time.
#include "front/web/web_session.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "console/key_queue.hpp"
#include "front/device_unavailable.hpp"
#include "front/web/server_control.hpp"
#include "front/web/server_log.hpp"
#include "front/web/server_metrics.hpp"
#include "front/web/session_channel.hpp"
#include "front/web/session_outbox.hpp"
#include "front/web/session_prints.hpp"
#include "front/web/session_tab.hpp"

namespace kudocard {

namespace {

using namespace web;  // NOLINT(google-build-using-namespace): the module's own short names

// The idle time: it runs from the last key, not while the tab is away; the tab is told a
// while before its end.
class IdleWatch {
public:
    explicit IdleWatch(Clock::duration limit) : limit_(limit) {}

    Instant end() const { return last_key_ + limit_; }
    // When the tab is to be told, unless it has been.
    std::optional<Instant> notice_at() const {
        if (notice_shown_) return std::nullopt;
        // The notice comes a minute before the end, or half way for a limit under two minutes.
        const auto lead = std::min<Clock::duration>(std::chrono::seconds(60), limit_ / 2);
        return last_key_ + limit_ - lead;
    }
    void notice_shown() { notice_shown_ = true; }
    // A key came; true when the tab had been told it was idle.
    bool key() {
        last_key_ = Clock::now();
        return std::exchange(notice_shown_, false);
    }
    // The tab is back after away, which does not count.
    void back(Clock::duration away) {
        last_key_ += away;
        notice_shown_ = false;
    }

private:
    Clock::duration limit_;
    Instant last_key_ = Clock::now();
    bool notice_shown_ = false;
};

// The tab's key and paste messages as key events. The tab sends them over the network, as
// fast as it likes and from a paste at once, so their bound is the session's own
// (--key-queue), not the keyboard's; a flood past it beeps once, as the keyboard's does.
class TabKeys {
public:
    TabKeys(std::size_t bound, Outbox& outbox, IdleWatch& idle)
        : keys_(bound), outbox_(outbox), idle_(idle) {}

    // A message from the tab: a key, a paste, or the heartbeat's question.
    void take(std::string_view message);
    std::optional<KeyEvent> next() {
        if (keys_.empty()) return std::nullopt;
        const KeyEvent key = keys_.front();
        keys_.pop_front();
        return key;
    }
    // The tab's key and paste messages, all told (the heartbeat's).
    std::uint64_t taken() const { return taken_; }

private:
    KeyQueue keys_;  // the keys not yet taken
    Outbox& outbox_;
    IdleWatch& idle_;
    std::uint64_t taken_ = 0;
};

void TabKeys::take(std::string_view message) {
    if (message == "h") return outbox_.send(false, heartbeat_message(taken_));
    // Every key and paste message counts, taken or not, as the page counts them.
    if (message.starts_with('k') || message.starts_with('p')) ++taken_;
    std::optional<PageKeys> pasted;
    std::optional<KeyPress> press;
    if (message.starts_with('p')) pasted = parse_paste_message(message);
    else press = parse_key_message(message);
    if (!press && !pasted) return;
    if (idle_.key()) outbox_.send(false, "active");
    const PageKeys decoded = pasted ? std::move(*pasted) : decode_page_key(*press);
    bool lost_first = false;
    for (const KeyEvent& key : decoded.keys)
        lost_first = keys_.push_back(key) == KeyQueue::Pushed::lost_first || lost_first;
    if (lost_first || decoded.missing > 0) outbox_.send(false, "beep");
    if (!decoded.letters.empty()) outbox_.send(false, decoded.letters);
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
    std::unique_ptr<PrintJob> start_print(const ScreenCopy& rows) override {
        return prints_.start(rows, tab_.open(), control_.fd());
    }
    void prepare_print() override { prints_.prepare(); }
    void restore() override { end("the program ended", SessionEnd::program_ended); }

private:
    TabEvents tab_events();
    void connected(const std::shared_ptr<TabConnection>& tab, Clock::duration away);
    void end(std::string why, SessionEnd how);
    void close_tab();

    const ServeSettings& settings_;
    std::string peer_;
    int number_;
    Instant started_ = Clock::now();

    net::io_context io_;
    ServerControl control_;
    SessionTab tab_;
    Outbox outbox_;
    IdleWatch idle_;
    TabKeys keys_;
    SessionPrints prints_;
    std::string end_reason_;  // set once, when the session ends
    SessionEnd end_how_ = SessionEnd::failed;
};

WebDevice::WebDevice(SessionStart start, const ServeSettings& settings, Printer* printer,
                     PageLookSource look)
    : settings_(settings),
      peer_(std::move(start.peer)),
      number_(start.number),
      control_(io_,
               {[this](std::string why, SessionEnd how) { end(std::move(why), how); },
                [this](const std::string& seconds) {
                    // Shown by the page until the end: the server stops in so many seconds.
                    outbox_.send(false, "stopping " + seconds);
                },
                [this](int fd, const std::string& request) { tab_.take_resumed(fd, request); }}),
      tab_(io_, settings, start.number, peer_, std::move(start.secret), tab_events()),
      outbox_([this] { end("the tab stopped reading", SessionEnd::tab_silent); }),
      idle_(settings.idle_time),
      keys_(settings.key_queue, outbox_, idle_),
      prints_(settings, start.number, peer_, printer, std::move(look), outbox_) {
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
    control_.open(start.control);
    prints_.open(start.request);
}

TabEvents WebDevice::tab_events() {
    TabEvents events;
    events.message = [this](std::string_view message) { keys_.take(message); };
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
    idle_.back(away);
    // The count first: the page sends again what it holds past it, then sees the screen.
    outbox_.send(false, heartbeat_message(keys_.taken()));
    outbox_.send_screen();
}

WebDevice::~WebDevice() {
    if (end_reason_.empty()) end("the program ended", SessionEnd::program_ended);
    close_tab();
    write_log({"session_ended", number_, peer_, end_reason_, seconds_since(started_)},
              settings_.json_log);
    if (const int fd = control_.fd(); fd >= 0)
        send_message(fd, 'x', session_end_names[static_cast<std::size_t>(end_how_)]);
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

std::optional<KeyEvent> WebDevice::wait_event(Instant deadline) {
    bool polled = false;
    for (;;) {
        if (const std::optional<KeyEvent> key = keys_.next()) return key;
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
        const Instant idle_end = idle_.end();
        if (now >= idle_end) {
            end("no key for " + std::to_string(settings_.idle_time.count()) + " s",
                SessionEnd::idle);
            continue;
        }
        if (const auto notice_at = idle_.notice_at(); notice_at && now >= *notice_at) {
            idle_.notice_shown();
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
        if (const auto notice_at = idle_.notice_at()) wake = std::min(wake, *notice_at);
        if (io_.stopped()) io_.restart();
        io_.run_one_until(wake);
    }
}

}  // namespace

std::unique_ptr<Device> open_web_session(SessionStart start, const ServeSettings& settings,
                                         Printer* printer, PageLookSource look) {
    return std::make_unique<WebDevice>(std::move(start), settings, printer, std::move(look));
}

}  // namespace kudocard
