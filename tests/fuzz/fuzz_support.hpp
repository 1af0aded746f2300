// What the console fuzz targets share: a reader of the fuzzer's bytes, a Device that plays
// key events decoded from them, and the invariants every frame of the model must keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "console/console.hpp"
#include "console/device.hpp"

namespace kudocard::fuzzing {

// Takes values from the front of the input; once it is used up every value is zero.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    // A 16-bit signed argument, weighted towards the values that matter on a 320 x 200
    // screen of 40 or 80 x 25 cells: small numbers, screen coordinates, negatives, anything.
    int argument() {
        const std::uint8_t b = byte();
        switch (b >> 6) {
        case 0: return b & 0x3F;
        case 1: return (b & 0x3F) * 5 + (byte() % 5);
        case 2: return -static_cast<int>(b & 0x3F);
        default: {
            const auto high = static_cast<unsigned>(byte()) << 8;
            return static_cast<std::int16_t>(high | byte());
        }
        }
    }

    std::string text(std::size_t max_length) {
        std::string s;
        const std::size_t length = byte() % (max_length + 1);
        while (s.size() < length && !empty()) s.push_back(static_cast<char>(byte()));
        return s;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

[[noreturn]] inline void fail(const char* what, int a = 0, int b = 0) {
    std::fprintf(stderr, "invariant broken: %s (%d, %d)\n", what, a, b);
    std::abort();
}

// The model's invariants: a grid of the right size for its kind, the cursor on it (or just
// past the end of a row), the read_field mark on a cell, a viewport inside the screen.
// The checks are left out of the coverage feedback: they only look, and the fuzzer should
// spend its time in the console.
__attribute__((no_sanitize("coverage"))) inline void check_display(const Display& d) {
    const bool width_ok = d.kind == DisplayKind::graphics320 ? d.columns == 40
                          : d.kind == DisplayKind::graphics640
                              ? d.columns == 80
                              : (d.columns == 40 || d.columns == 80);
    if (!width_ok) fail("grid width for the display kind", static_cast<int>(d.kind), d.columns);
    if (d.cells.size() < static_cast<std::size_t>(screen_rows * d.columns))
        fail("cells for the grid", static_cast<int>(d.cells.size()), d.columns);
    if (d.cursor_row < 1 || d.cursor_row > screen_rows) fail("cursor row", d.cursor_row);
    if (d.cursor_column < 1 || d.cursor_column > d.columns + 1)
        fail("cursor column", d.cursor_column, d.columns);
    if (d.mark.shown && (d.mark.row < 1 || d.mark.row > screen_rows || d.mark.column < 1 ||
                         d.mark.column > d.columns))
        fail("edit mark outside the grid", d.mark.row, d.mark.column);
    if (d.viewport) {
        const Rect& r = *d.viewport;
        if (d.kind != DisplayKind::graphics320) fail("viewport outside graphics320");
        if (r.x_min < 0 || r.y_min < 0 || r.x_max >= pixel_width || r.y_max >= pixel_height ||
            r.x_min > r.x_max || r.y_min > r.y_max)
            fail("viewport off the screen", r.x_min, r.y_min);
    }
}

// The contents: every pixel a colour 0-3, every cell's colours 0-15. Slower than the
// checks above, so made after operations rather than on every frame.
__attribute__((no_sanitize("coverage"))) inline void check_contents(const Display& d) {
    // Pixel colours are 0-3: no bit above the lowest two in any byte (eight at a time).
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < d.pixels.size(); i += sizeof bits) {
        std::uint64_t word;
        std::memcpy(&word, d.pixels.data() + i, sizeof word);
        bits |= word;
    }
    if (bits & ~std::uint64_t{0x0303030303030303}) fail("pixel colour above 3");
    for (const Cell& c : d.cells)
        if (c.fg > 15 || c.bg > 15) fail("cell colour", c.fg, c.bg);
}

// A device whose keys come from the fuzzer's bytes; when they are used up it reports the
// end of input, so whatever the console waits for, the run ends. Its clock only moves when
// the console waits for a deadline that no event comes before.
class FuzzDevice : public Device {
public:
    // What a decoder takes from the reader: an event, typed repeat times (a key held
    // down), or no event: nothing happens until the deadline.
    struct Decoded {
        std::optional<KeyEvent> event;
        int repeat = 1;
    };
    using Decoder = Decoded (*)(ByteReader&);

    FuzzDevice(ByteReader& input, Decoder decode) : input_(input), decode_(decode) {}

    void present(const Display& display) override {
        check_display(display);
        ++presents;
    }
    std::optional<KeyEvent> wait_event(Instant deadline) override {
        if (repeats_ > 0) {
            --repeats_;
            return held_;
        }
        if (input_.empty()) return KeyEvent::input_ended();
        const Decoded next = decode_(input_);
        if (next.event) {
            held_ = *next.event;
            repeats_ = next.repeat - 1;
            return next.event;
        }
        // Time passes; a wait with no deadline gets the end of input instead.
        if (deadline == Instant::max()) return KeyEvent::input_ended();
        if (deadline > now_) now_ = deadline;
        return std::nullopt;
    }
    Instant now() override { return now_; }
    void beep() override { ++beeps; }
    std::unique_ptr<PrintJob> start_print(const ScreenCopy& rows) override {
        for (const std::string& row : rows)
            if (row.size() != 80) fail("printed row width", static_cast<int>(row.size()));
        return std::make_unique<EndedPrintJob>(PrintResult{});
    }
    void restore() override { ++restores; }

    int presents = 0;
    int beeps = 0;
    int restores = 0;

private:
    ByteReader& input_;
    Decoder decode_;
    KeyEvent held_;
    int repeats_ = 0;
    Instant now_{};
};

// After the program has ended: status 0, the display restored once, back on the 80-column
// text screen it started with, and the model whole.
inline void check_program_ended(const ProgramEnd& end, const FuzzDevice& device, const Display& d) {
    if (end.status != 0) fail("exit status", end.status);
    if (device.restores != 1) fail("display restored", device.restores);
    check_display(d);
    check_contents(d);
    if (d.kind != DisplayKind::text || d.columns != 80)
        fail("program ended without its starting display");
}

}  // namespace kudocard::fuzzing
