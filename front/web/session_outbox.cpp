#include "front/web/session_outbox.hpp"

#include "picture/frame_change.hpp"

namespace kudocard::web {

void Outbox::attach(std::shared_ptr<TabConnection> tab) {
    tab_ = std::move(tab);
    out_.clear();
    frames_.restart();
}

// A tab that sends but stops reading would pile messages up without end.
bool Outbox::make_room() {
    if (out_.size() < max_queued) return true;
    tab_->open = false;
    overflow_();
    return false;
}

void Outbox::send(bool binary, std::string data) {
    if (!open() || !make_room()) return;
    out_.push_back({binary, false, std::move(data)});
    write_next();
}

void Outbox::present(const Display& display) {
    if (!frame_change(latest_, display).any()) return;
    latest_ = display;
    send_screen();
}

void Outbox::send_screen() {
    if (!open()) return;
    for (const Outgoing& waiting : out_)
        if (waiting.frame && waiting.data.empty()) return;
    if (!make_room()) return;
    out_.push_back({true, true, {}});
    write_next();
}

void Outbox::write_next() {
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

}  // namespace kudocard::web
