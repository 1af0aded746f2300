// The palette query in front of the key decoder: once it is sent, every byte read goes through
// it, its answers are taken out and the rest handed on to the decoder as keys.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/device.hpp"
#include "front/terminal/terminal_colours.hpp"
#include "keyboard/terminal_keys.hpp"

namespace kudocard {

// The query (terminal_colours.hpp) is answered by the DA1 answer, timed out by its bound, or
// cut short by the end of the input (at once where it could not be sent). Answers that come
// after the bound (a slow line) are still taken out until the DA1 answer comes, each one news
// again: the terminal answered before it saw anything the program sent later, so they are the
// colours it had. Keys typed meanwhile reach the decoder in their order and without delay:
// bytes held as the start of an answer are keys once its rest has not come within
// TerminalKeys::sequence_time, as a sequence cut between reads is.
class PaletteQuery {
public:
    explicit PaletteQuery(TerminalKeys& keys) : keys_(keys) {}

    // Sends the query for the slots to out_fd and returns at once.
    void ask(int out_fd, const std::vector<int>& slots, Clock::duration bound);
    // Bytes read at `at`: to the decoder, but for the answers while the query is on.
    void take_in(const std::string& bytes, Instant at);
    // Whether the query has been answered, has timed out, or a late answer came, and that is
    // yet to be told; input_ended: no more bytes will come.
    bool news(Instant now, bool input_ended);
    // Hands the bytes held as the start of an answer to the decoder once their time is up.
    void release_held(Instant now);
    // When the query next needs a look (its bound, the time of the bytes held), if ever.
    std::optional<Instant> wake_time() const;
    // The colours the terminal reported, by slot.
    const std::map<int, std::string>& found() const { return replies_.found(); }

private:
    // No more answers to take out: the bytes held for one go to the decoder.
    void end();

    TerminalKeys& keys_;
    // Open until answered or timed out; then late, its answers still taken out, until the DA1
    // answer comes.
    enum class State : std::uint8_t { none, open, late } state_ = State::none;
    bool news_ = false;  // answered, timed out, or a late answer came: to be told
    PaletteReplies replies_;
    Instant bound_at_{};    // the end of the query's bound
    Instant held_since_{};  // when the bytes held as the start of an answer came
};

}  // namespace kudocard
