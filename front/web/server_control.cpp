#include "front/web/server_control.hpp"

#include <unistd.h>

#include <csignal>

namespace kudocard::web {

ServerControl::ServerControl(net::io_context& io, ControlWords words)
    : signals_(io, SIGTERM, SIGINT, SIGHUP), control_(io), words_(std::move(words)) {}

void ServerControl::open(int fd) {
    wait_signals();
    if (fd >= 0) {
        boost::system::error_code ec;
        control_.assign(fd, ec);
        watch();
    }
}

// The server's word; the channel's end means the server is gone, and the session with it.
void ServerControl::watch() {
    control_.async_wait(Descriptor::wait_read, [this](boost::system::error_code ec) {
        if (ec) return;
        std::optional<ChannelMessage> message = receive_message(control_.native_handle(), 1000);
        if (!message) {
            boost::system::error_code ignored;
            control_.close(ignored);
            words_.end("the server was stopped", SessionEnd::server_stopped);
            return;
        }
        take(std::move(*message));
        watch();
    });
}

// An ending signal is the server's to act on: it drains, and tells the session to end ('q').
// One sent to the session by another (systemctl kill signals every process of the unit) goes
// to the server; the session ends on it only when the server is gone or has said to end.
void ServerControl::wait_signals() {
    signals_.async_wait([this](boost::system::error_code error, int signal_number) {
        if (error) return;
        if (!told_to_end_ && control_.is_open() &&
            send_message(control_.native_handle(), 'T', std::to_string(signal_number)))
            return wait_signals();
        words_.end("the server was stopped", SessionEnd::server_stopped);
    });
}

void ServerControl::take(ChannelMessage message) {
    if (message.kind == 'q') {
        told_to_end_ = true;
        words_.end("the server was stopped", SessionEnd::server_stopped);
    } else if (message.kind == 'd') {
        // Shown by the page until the end: the server stops in so many seconds.
        words_.stopping(message.text);
    } else if (message.kind == 'c' && message.fds.size() == 1) {
        words_.resumed(message.fds[0], message.text);
        return;
    }
    for (const int fd : message.fds) ::close(fd);
}

}  // namespace kudocard::web
