// A Device for tests: keys come from a script at virtual times, the clock is virtual, and
// every frame, beep and printed copy is kept for the test to look at.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "console/device.hpp"

namespace kudocard::testing {

using namespace std::chrono_literals;

class ScriptedDevice : public Device {
public:
    struct Scheduled {
        Instant at;
        KeyEvent event;
    };

    // Once the script is used up and this much virtual time has passed without an event,
    // the device reports the end of input, so a program waiting for keys ends.
    std::chrono::milliseconds give_up_after = 60s;

    // Keys available at once (typed ahead), after those already scheduled.
    ScriptedDevice& type(std::string_view text) {
        for (unsigned char c : text) key(KeyEvent::character(c));
        return *this;
    }
    ScriptedDevice& key(KeyEvent event) { return at(later_of_script(), event); }
    ScriptedDevice& enter() { return key(KeyEvent::character(chars::enter, scan::enter)); }
    // A key going down after the given virtual time from the start of the run.
    ScriptedDevice& at(std::chrono::milliseconds when, KeyEvent event) {
        return at(Instant{} + when, event);
    }
    ScriptedDevice& at(Instant when, KeyEvent event) {
        script_.push_back({when, event});
        return *this;
    }

    // Device
    void present(const Display& display) override {
        frames.push_back(display);
        if (frames.size() > keep_frames) frames.erase(frames.begin());
        ++presents;
    }
    std::optional<KeyEvent> wait_event(Instant deadline) override {
        ++waits;
        if (!script_.empty()) {
            const Scheduled next = script_.front();
            if (next.at <= now_ || next.at <= deadline) {
                script_.pop_front();
                if (next.at > now_) now_ = next.at;
                last_event_ = now_;
                return next.event;
            }
        } else if (deadline - last_event_ > give_up_after) {
            return KeyEvent::input_ended();
        }
        if (deadline > now_) now_ = deadline;
        return std::nullopt;
    }
    Instant now() override { return now_; }
    void beep() override { ++beeps; }
    std::unique_ptr<PrintJob> start_print(const ScreenCopy& rows) override {
        printed.push_back(rows);
        return std::make_unique<Job>(*this, now_ + print_takes);
    }
    void restore() override { ++restores; }
    void prepare_print() override {
        if (prepares++ == 0) copies_before_prepare = printed.size();
    }

    // What the test looks at.
    std::vector<Display> frames;  // the last keep_frames frames presented
    std::size_t keep_frames = 8;
    int presents = 0;
    int waits = 0;
    int beeps = 0;
    int restores = 0;
    int prepares = 0;
    std::size_t copies_before_prepare = 0;  // copies already printed when prepare_print came
    std::vector<ScreenCopy> printed;
    PrintResult print_result;  // what the next print reports
    // How long on the virtual clock the next print takes to end; a cancelled one ends at once.
    std::chrono::milliseconds print_takes = 0ms;
    int cancels = 0;
    int jobs_ended = 0;  // jobs destroyed: every job is, whether it ran out or was dropped
    static constexpr std::string_view cancelled_notice = "Not printed: test printer: cancelled";
    static constexpr std::string_view progress = "Printing to test printer - Esc cancels";

    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - Instant{});
    }
    bool script_used_up() const { return script_.empty(); }

private:
    class Job final : public PrintJob {
    public:
        Job(ScriptedDevice& device, Instant ends) : device_(device), ends_(ends) {}
        ~Job() override { ++device_.jobs_ended; }
        std::optional<PrintResult> poll() override {
            if (cancelled_) return PrintResult{false, std::string(cancelled_notice)};
            if (device_.now_ < ends_) return std::nullopt;
            return device_.print_result;
        }
        void cancel() override {
            ++device_.cancels;
            cancelled_ = true;
        }
        std::string progress_line() const override { return std::string(progress); }

    private:
        ScriptedDevice& device_;
        Instant ends_;
        bool cancelled_ = false;
    };

    Instant later_of_script() const { return script_.empty() ? now_ : script_.back().at; }

    std::deque<Scheduled> script_;
    Instant now_{};
    Instant last_event_{};
};

// Runs a piece of program until it ends by ProgramEnd; returns the status, or -1 when it
// returned normally.
template <typename F>
int run_until_end(F&& body) {
    try {
        body();
    } catch (const ProgramEnd& end) {
        return end.status;
    }
    return -1;
}

// Text of a text-grid row (1-based), one byte per column.
inline std::string row_text(const Display& d, int row) {
    std::string s;
    for (int c = 1; c <= d.columns; ++c) s.push_back(static_cast<char>(d.cell(row, c).ch));
    return s;
}

}  // namespace kudocard::testing

#include "console/font.hpp"

namespace kudocard::testing {

// Text of a graphics320 row (1-based) read back from its pixels: '~' for a cell that holds
// no character (a fill or a frame).
inline std::string graphics_row_text(const Display& d, int row) {
    std::string s;
    for (int c = 1; c <= 40; ++c) {
        auto ch = recognise_cell(d, row, c);
        s.push_back(ch ? static_cast<char>(*ch) : '~');
    }
    return s;
}

}  // namespace kudocard::testing
