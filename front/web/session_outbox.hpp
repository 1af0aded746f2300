// What a session sends its tab: a bounded queue of messages (beeps, notices, files) with one
// place in it for the screen, whose frame is made from the newest screen when that place's turn
// comes, so a tab that reads slowly gets fewer frames, never a backlog of them.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "console/display.hpp"
#include "front/web/session_tab.hpp"
#include "front/web/web_protocol.hpp"

namespace kudocard::web {

class Outbox {
public:
    // Messages held for a tab that does not take them; past it the tab has stopped reading.
    static constexpr std::size_t max_queued = 64;

    // overflow is called once the queue is full: the tab stopped reading.
    explicit Outbox(std::function<void()> overflow) : overflow_(std::move(overflow)) {}

    // The connection the queue goes to from now on (none while the tab is away): what was
    // queued for the last is dropped, and the next screen goes whole.
    void attach(std::shared_ptr<TabConnection> tab);
    bool open() const { return tab_ && tab_->open; }
    // A write under way or a message waiting.
    bool busy() const { return open() && (tab_->writing || !out_.empty()); }

    void send(bool binary, std::string data);
    // The screen as presented; a screen that shows as the last did makes no frame.
    void present(const Display& display);
    // The screen's place in the queue, if it has none waiting.
    void send_screen();

private:
    struct Outgoing {
        bool binary;
        bool frame;  // the screen's place in the queue: made when its turn comes
        std::string data;
    };

    bool make_room();
    void write_next();

    std::function<void()> overflow_;
    std::shared_ptr<TabConnection> tab_;
    std::deque<Outgoing> out_;
    std::optional<Display> latest_;  // the screen as last presented, not yet all sent
    TabFrames frames_;               // what the tab shows, for frames of only what changed
};

}  // namespace kudocard::web
