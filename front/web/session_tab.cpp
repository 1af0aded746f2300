#include "front/web/session_tab.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include "front/device_unavailable.hpp"
#include "front/web/server_log.hpp"

namespace kudocard::web {

namespace {

// A tab that closed its connection itself saying goodbye (a reload, a closed tab: the page
// says so alike for both) is waited for this long at most, the time a reload takes.
constexpr auto reload_time = std::chrono::seconds(5);

}  // namespace

std::optional<Request> read_request_header(const std::string& text) {
    boost::system::error_code ec;
    http::request_parser<http::empty_body> parser;
    parser.eager(true);
    parser.put(net::buffer(text), ec);
    if (ec || !parser.is_header_done()) return std::nullopt;
    return parser.release();
}

SessionTab::SessionTab(net::io_context& io, const ServeSettings& settings, int number,
                       std::string peer, std::string secret, TabEvents events)
    : io_(io),
      settings_(settings),
      number_(number),
      peer_(std::move(peer)),
      events_(std::move(events)),
      secret_(secret.empty() ? make_token() : std::move(secret)) {}

// The tab's connection, its upgrade request not yet answered, with the session's options.
std::shared_ptr<TabConnection> SessionTab::connect(int fd, boost::system::error_code& ec) {
    auto tab = std::make_shared<TabConnection>(io_);
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    beast::get_lowest_layer(tab->ws).socket().assign(
        local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return nullptr;
    }
    set_upgrade_options(tab->ws);
    tab->ws.read_message_max(settings_.message_size);
    // Pings tell a tab that is gone from one that is quiet; a page that speaks the heartbeat
    // is held to it (watch_heartbeat), within seconds.
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = settings_.header_time;
    timeouts.idle_timeout = std::chrono::seconds(60);
    timeouts.keep_alive_pings = true;
    tab->ws.set_option(timeouts);
    return tab;
}

void SessionTab::open(int fd, const std::string& request) {
    boost::system::error_code ec;
    const std::optional<Request> header = read_request_header(request);
    if (!header)
        throw DeviceUnavailable("session " + std::to_string(number_) +
                                ": its request is unreadable");
    tab_ = connect(fd, ec);
    if (!tab_) throw DeviceUnavailable("session " + std::to_string(number_) + ": " + ec.message());
    tab_->ws.next_layer().answered_already();
    tab_->ws.accept(*header, ec);
    if (ec) throw DeviceUnavailable("session " + std::to_string(number_) + ": " + ec.message());
    events_.connected(tab_, {});
    read(tab_);
}

void SessionTab::take_resumed(int fd, const std::string& request) {
    boost::system::error_code ec;
    const std::optional<Request> header = read_request_header(request);
    auto tab = connect(fd, ec);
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
            if (shown && !events_.ended()) return adopt(tab);
            close(tab,
                  websocket::close_reason(static_cast<websocket::close_code>(close_resume_refused),
                                          "this session cannot be taken up again"));
        });
    });
}

// The tab that came back, or another that showed the secret, takes the session up: the old
// connection, if still there, is told it was taken over; the new one gets the screen whole.
void SessionTab::adopt(const std::shared_ptr<TabConnection>& tab) {
    if (tab_)
        close(tab_, websocket::close_reason(static_cast<websocket::close_code>(close_taken_over),
                                            "another tab took this session over"));
    Clock::duration away{};
    if (away_.since) {
        away = Clock::now() - *away_.since;
        away_.since.reset();
    }
    tab_ = tab;
    write_log({"session_resumed", number_, peer_, {}}, settings_.json_log);
    read(tab_);
    events_.connected(tab_, away);
}

void SessionTab::close(const std::shared_ptr<TabConnection>& tab, websocket::close_reason reason) {
    if (!tab->open) return;
    tab->open = false;
    if (tab->writing) {
        tab->close_after = std::move(reason);
        return;
    }
    tab->ws.async_close(reason, [tab](boost::system::error_code) {});
}

void SessionTab::read(const std::shared_ptr<TabConnection>& tab) {
    tab->ws.async_read(tab->in, [this, tab](boost::system::error_code ec, std::size_t) {
        if (tab != tab_) return;  // a connection left behind
        if (ec) return lost(ec);
        tab->heard = Clock::now();
        if (tab->ws.got_text()) {
            const auto data = tab->in.data();
            const std::string_view message(static_cast<const char*>(data.data()), data.size());
            if (message == "h" && !tab->heartbeat) {
                tab->heartbeat = true;
                watch_heartbeat();
            }
            events_.message(message);
        }
        tab->in.consume(tab->in.size());
        read(tab);
    });
}

// A page that speaks the heartbeat and from which nothing came for tab_silent_time is gone
// without a word (a network gone silent): its connection is let go, and the session waits.
void SessionTab::watch_heartbeat() {
    heartbeat_timer_.expires_after(std::chrono::seconds(1));
    heartbeat_timer_.async_wait([this](boost::system::error_code ec) {
        if (ec || !tab_ || !tab_->heartbeat) return;
        if (Clock::now() - tab_->heard < tab_silent_time) return watch_heartbeat();
        const std::shared_ptr<TabConnection> silent = tab_;
        lost(beast::error::timeout);
        boost::system::error_code ignored;
        beast::get_lowest_layer(silent->ws).socket().close(ignored);
    });
}

// The tab's connection ended. Unless the session has ended or is not to wait, it waits for the
// tab to come back, the program frozen as it is.
void SessionTab::lost(boost::system::error_code ec) {
    tab_->open = false;
    std::string why = "the tab was closed";
    SessionEnd how = SessionEnd::tab_closed;
    // The tab closed it itself: its close came, even if the connection broke before the answer.
    const bool closed =
        ec == websocket::error::closed || tab_->ws.reason().code != websocket::close_code::none;
    const bool goodbye = closed && tab_->ws.reason().code == close_page_going;
    // The browser's own close (going away), before the page could say a word: Firefox's as its
    // tab is reloaded or left for another page, which it keeps in no back-forward cache while
    // a WebSocket is open; a page closed for good says goodbye itself. So the session waits as
    // for a page put away, and a tab that comes back to the page after a while takes it up.
    const bool left = closed && tab_->ws.reason().code == websocket::close_code::going_away;
    const bool away = left || (closed && tab_->ws.reason().code == close_page_away);
    if (ec == websocket::error::message_too_big) {
        return events_.end(
            "the page sent a message over " + std::to_string(settings_.message_size) + " bytes",
            SessionEnd::failed);
    } else if (left) {
        why = "the page was left and not come back to";
    } else if (away) {
        why = "the tab was put away and did not come back";
        how = SessionEnd::tab_silent;
    } else if (ec == beast::error::timeout) {
        why = "the tab stopped answering";
        how = SessionEnd::tab_silent;
    } else if (!closed && ec != net::error::eof && ec != net::error::connection_reset &&
               ec != net::error::not_connected && ec != net::error::broken_pipe &&
               ec != net::error::connection_aborted && ec != net::error::operation_aborted) {
        why = "the connection failed (" + ec.message() + ")";
    }
    if (settings_.resume_time.count() == 0 || events_.ended() || (closed && !goodbye && !away))
        return events_.end(why, how);
    const Instant now = Clock::now();
    away_.since = now;
    away_.come_back_by =
        now + (goodbye ? std::min<Clock::duration>(settings_.resume_time, reload_time)
                       : Clock::duration(settings_.resume_time));
    away_.reason = std::move(why);
    away_.how = how;
    tab_.reset();
    events_.connected(nullptr, {});
    write_log({"session_waiting", number_, peer_, away_.reason}, settings_.json_log);
}

}  // namespace kudocard::web
