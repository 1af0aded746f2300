// The terminal's answers to the palette question told apart from keys, on arbitrary bytes
// read in arbitrary pieces: a colour taken is one the terminal may be sent back (letters,
// digits and a few marks, bounded), the keys kept are the input's own bytes in their order,
// and the outcome is the same whether the bytes come in one read or in many.
#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "front/terminal/terminal_colours.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace kudocard;
using kudocard::fuzzing::fail;

struct Outcome {
    std::string keys;
    std::map<int, std::string> found;
    bool complete = false;
};

Outcome take(const std::vector<std::string>& pieces) {
    PaletteReplies replies;
    Outcome out;
    for (const std::string& piece : pieces) {
        replies.feed(piece);
        out.keys += replies.take_keys(false);
    }
    out.keys += replies.take_keys(true);
    out.found = replies.found();
    out.complete = replies.complete();
    return out;
}

__attribute__((no_sanitize("coverage"))) bool in_order_within(const std::string& part,
                                                              const std::string& whole) {
    std::size_t at = 0;
    for (const char c : part) {
        at = whole.find(c, at);
        if (at == std::string::npos) return false;
        ++at;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kudocard::fuzzing::ByteReader reader(data, size);
    std::vector<std::string> pieces;
    std::string all;
    while (!reader.empty()) {
        // A piece's length, then its bytes: the rest of the answers' grammar is in the bytes.
        std::string piece;
        for (std::size_t n = reader.byte() % 24; n > 0 && !reader.empty(); --n)
            piece += static_cast<char>(reader.byte());
        all += piece;
        pieces.push_back(std::move(piece));
    }
    const Outcome in_pieces = take(pieces);
    const Outcome at_once = take({all});
    if (in_pieces.keys != at_once.keys || in_pieces.found != at_once.found ||
        in_pieces.complete != at_once.complete)
        fail("the outcome depends on how the bytes were read");
    if (!in_order_within(at_once.keys, all)) fail("keys that are not the input's, in its order");
    for (const auto& [slot, colour] : at_once.found) {
        if (slot < 0 || slot > 999) fail("a slot out of range", slot);
        if (colour.empty() || colour.size() > 64) fail("a colour of no or too great a length");
        for (const char c : colour)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != ':' && c != '/' && c != '#' &&
                c != '.')
                fail("a colour with a byte that cannot go back to the terminal", c);
    }
    return 0;
}
