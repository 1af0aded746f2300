// The terminal's key decoding on arbitrary bytes, read in arbitrary pieces at arbitrary
// times. Whatever comes, the decoder gives only PC keys and refusals, holds nothing once
// the time to decide has passed, and decides the same whether a stream that comes within the
// time comes in one read or in many.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "keyboard/terminal_keys.hpp"

namespace {

using namespace kudocard;
using kudocard::fuzzing::fail;
using std::chrono::milliseconds;

struct Piece {
    milliseconds gap;  // after the piece before
    std::string bytes;
};

__attribute__((no_sanitize("coverage"))) void check_input(const TerminalInput& in) {
    if (in.kind == TerminalInput::Kind::refused) return;
    if (in.kind != TerminalInput::Kind::key) fail("neither a key nor a refusal");
    if (in.key.kind != KeyEvent::Kind::key)
        fail("a key event that is no key", static_cast<int>(in.key.kind));
    if (in.key.ch == 0 && in.key.scan == 0) fail("a key with neither character nor scan code");
}

std::vector<TerminalInput> drain(TerminalKeys& keys, Instant now) {
    std::vector<TerminalInput> out;
    while (const auto in = keys.next(now)) {
        check_input(*in);
        out.push_back(*in);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kudocard::fuzzing::ByteReader reader(data, size);
    std::vector<Piece> pieces;
    std::string all;
    bool within_time = true;
    while (!reader.empty()) {
        const std::uint8_t head = reader.byte();
        // Gaps around the decision time are the interesting ones: 0-31 ms, sometimes more.
        const milliseconds gap((head & 0x1F) + ((head & 0x20) ? 40 : 0));
        std::string bytes = reader.text(24);
        if (bytes.empty()) continue;
        if (!pieces.empty() && gap >= TerminalKeys::sequence_time) within_time = false;
        all += bytes;
        pieces.push_back({gap, std::move(bytes)});
    }
    if (pieces.empty()) return 0;

    const Instant start = Instant{} + std::chrono::hours(1);
    TerminalKeys piecewise;
    std::vector<TerminalInput> got;
    Instant at = start;
    for (const Piece& piece : pieces) {
        at += piece.gap;
        for (const TerminalInput& in : drain(piecewise, at)) got.push_back(in);
        piecewise.feed(piece.bytes, at);
        for (const TerminalInput& in : drain(piecewise, at)) got.push_back(in);
    }
    const Instant decided = at + TerminalKeys::sequence_time;
    for (const TerminalInput& in : drain(piecewise, decided)) got.push_back(in);
    if (piecewise.decision_time()) fail("bytes still held after their time");
    // A key takes at least a byte; a letter typed as its fold (no longer in UTF-8 than the
    // letter) adds one refusal, for its beep.
    const auto keys = std::count_if(got.begin(), got.end(), [](const TerminalInput& in) {
        return in.kind == TerminalInput::Kind::key;
    });
    if (static_cast<std::size_t>(keys) > all.size())
        fail("more keys than bytes", static_cast<int>(keys));
    if (got.size() > 2 * all.size())
        fail("more inputs than bytes allow", static_cast<int>(got.size()));

    if (within_time) {
        TerminalKeys whole;
        whole.feed(all, start);
        const std::vector<TerminalInput> at_once = drain(whole, start + std::chrono::hours(1));
        if (at_once != got)
            fail("pieces within the time decoded unlike the whole", static_cast<int>(got.size()),
                 static_cast<int>(at_once.size()));
    }
    return 0;
}
