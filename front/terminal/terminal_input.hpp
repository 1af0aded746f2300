// The terminal's keys: the device only reads, and the bytes go to the key decoder
// (keyboard/terminal_keys) with the time they came.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "console/device.hpp"
#include "front/terminal/terminal_colours.hpp"
#include "keyboard/terminal_keys.hpp"

namespace kudocard {

// What a wait for a key came to.
struct TerminalRead {
    enum class Kind : std::uint8_t {
        key,        // `key` came
        resized,    // the terminal changed its size
        timed_out,  // the deadline passed
        ended,      // an ending signal came, or the input ended (once its keys are out)
        palette,    // the palette question is settled, or an answer came after that:
                    // palette_found() has the answers
    };
    Kind kind = Kind::timed_out;
    KeyEvent key{};
};

class TerminalReader {
public:
    // in_fd: the terminal's input; size_fd: readable once the size changed (or -1), and
    // size_changed tells and forgets it; ring: the bell, for bytes refused.
    TerminalReader(int in_fd, int size_fd, std::function<bool()> size_changed,
                   std::function<void()> ring);

    // Waits for the deadline, for more bytes, for the time that decides the bytes held back
    // (a lone Esc, a character cut between reads), or for a size change; nothing else wakes
    // it. Input refused since the last wait rings the bell once, as the wait begins.
    TerminalRead next(Instant deadline);

    // Asks the terminal the palette question (terminal_colours.hpp) and returns at once: the
    // answers are read by next(), from the same input as the keys, and never taken for keys.
    // The question is settled by the DA1 answer, by `bound`, or by the end of the input (at
    // once where it could not be sent); next() then reports `palette`, ahead of the keys
    // still to come. Answers that come after the bound (a slow line) are still taken out
    // until the DA1 answer comes, each reported with `palette` again: the terminal answered
    // before it saw anything the program sent later, so they are the colours it had.
    // Keys typed meanwhile come in their order and without delay: bytes held as the start
    // of an answer are keys once its rest has not come within TerminalKeys::sequence_time,
    // as a sequence cut between reads is.
    void ask_palette(int out_fd, const std::vector<int>& slots, Clock::duration bound);
    // The colours the terminal reported, by slot.
    const std::map<int, std::string>& palette_found() const { return replies_.found(); }

private:
    // Reads what there is; false where nothing could be read (the end is then noted).
    bool read_some(std::string& bytes);
    // Hands the keys among the bytes read to the decoder, the answers taken out.
    void take_in(const std::string& bytes, Instant at);
    // Whether the palette question has been settled, or an answer came since then, and
    // that is yet to be reported.
    bool palette_news(Instant now);
    // Hands the bytes held as the start of an answer to the decoder once their time is up.
    void release_held(Instant now);
    // No more answers to take out: the bytes held for one go to the decoder.
    void end_question();
    int timeout_ms(Instant deadline) const;

    int in_fd_;
    int size_fd_;
    std::function<bool()> size_changed_;
    std::function<void()> ring_;
    bool ended_ = false;      // end of file: no more bytes will come
    bool beep_owed_ = false;  // input refused since the last wait: one beep for them all
    TerminalKeys keys_;       // the bytes read, decoded to keys
    // The palette question: open until it is settled; then late, its answers still taken
    // out, until the DA1 answer comes.
    enum class Question : std::uint8_t { none, open, late } question_ = Question::none;
    bool palette_news_ = false;  // settled, or a late answer came: to be reported
    PaletteReplies replies_;
    Instant answers_until_{};  // the question's bound
    Instant held_since_{};     // when the bytes held as the start of an answer came
};

}  // namespace kudocard
