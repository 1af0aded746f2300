// The terminal's keys: the device only reads, and the bytes go to the key decoder
// (keyboard/terminal_keys) with the time they came.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "console/device.hpp"
#include "front/terminal/palette_query.hpp"
#include "keyboard/terminal_keys.hpp"

namespace kudocard {

// What a wait for a key came to.
struct TerminalRead {
    enum class Kind : std::uint8_t {
        key,        // `key` came
        resized,    // the terminal changed its size
        timed_out,  // the deadline passed
        ended,      // an ending signal came, or the input ended (once its keys are out)
        palette,    // the palette query is answered or timed out, or a late answer came:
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
    TerminalReader(const TerminalReader&) = delete;  // query_ refers to keys_
    TerminalReader& operator=(const TerminalReader&) = delete;

    // Waits for the deadline, for more bytes, for the time that decides the bytes held back
    // (a lone Esc, a character cut between reads), or for a size change; nothing else wakes
    // it. Input refused since the last wait rings the bell once, as the wait begins.
    TerminalRead next(Instant deadline);

    // Sends the terminal the palette query (palette_query.hpp) and returns at once: the
    // answers are read by next(), from the same input as the keys, and never taken for keys.
    // next() reports `palette` when the query is answered, timed out by `bound` or cut short
    // by the end of the input, and again for each late answer, ahead of the keys still to come.
    void ask_palette(int out_fd, const std::vector<int>& slots, Clock::duration bound) {
        query_.ask(out_fd, slots, bound);
    }
    // The colours the terminal reported, by slot.
    const std::map<int, std::string>& palette_found() const { return query_.found(); }

private:
    // Reads what there is; false where nothing could be read (the end is then noted).
    bool read_some(std::string& bytes);
    int timeout_ms(Instant deadline) const;

    int in_fd_;
    int size_fd_;
    std::function<bool()> size_changed_;
    std::function<void()> ring_;
    bool ended_ = false;         // end of file: no more bytes will come
    bool beep_owed_ = false;     // input refused since the last wait: one beep for them all
    TerminalKeys keys_;          // the bytes read, decoded to keys
    PaletteQuery query_{keys_};  // in front of keys_ while the palette query is on
};

}  // namespace kudocard
