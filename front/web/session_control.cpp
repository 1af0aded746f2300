/*
 * Runs both directions of the channel on one-shot waits that are set again after they fire.
 * Sending flushes first and waits only for what is left; reading hands on complete messages before
 * reporting the end. Each pending wait keeps the object alive.
 */
#include "front/web/session_control.hpp"

namespace kudocard::web {

bool SessionControl::send(char kind, std::string_view text, const std::vector<int>& fds) {
    if (!out_.queue(kind, text, fds)) return false;
    watch(true);
    return true;
}

void SessionControl::read_waiting(const std::function<void(const ChannelMessage&)>& take) {
    in_.read_some(fd_.native_handle());
    while (const std::optional<ChannelMessage> message = in_.next()) take(*message);
}

void SessionControl::close() {
    boost::system::error_code ignored;
    fd_.close(ignored);
    out_.clear();
}

void SessionControl::watch(bool for_write) {
    if (!fd_.is_open()) return;
    if (for_write) {
        if (writing_) return;
        if (!out_.flush(fd_.native_handle())) {
            out_.clear();  // its end is gone: the read says so
            return;
        }
        // Waiting with nothing queued would fire and set itself again endlessly.
        if (out_.empty()) return;
        writing_ = true;
    }
    fd_.async_wait(for_write ? Descriptor::wait_write : Descriptor::wait_read,
                   [self = shared_from_this(), for_write](boost::system::error_code ec) {
                       if (ec || !self->fd_.is_open()) return;
                       if (!for_write) return self->read();
                       // Cleared first, or watch(true) would return without flushing the rest.
                       self->writing_ = false;
                       self->watch(true);
                   });
}

void SessionControl::read() {
    const bool open = in_.read_some(fd_.native_handle());
    while (const std::optional<ChannelMessage> message = in_.next()) events_.message(*message);
    // If a message's handler called close(), watch finds the descriptor closed and sets no wait.
    if (open) return watch(false);
    events_.closed();
}

}  // namespace kudocard::web
