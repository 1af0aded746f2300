// The 16 PC colours in a terminal's colour numbers, and the palette entries the program sets
// to the PC's exact shades and gives back at the end. Pure: the terminal's facts come in as
// values, its answers as bytes; nothing is read or written here.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "console/colours.hpp"

namespace kudocard {

// How the terminal's colours are chosen for the 16 PC colours.
enum class ColourModel : std::uint8_t {
    none,        // no colours
    ansi8,       // 8 colours: the nearest of the eight
    ansi16,      // the 16 ANSI colours, nearest to the PC's
    palette256,  // the 256-colour palette: the nearest entries, redefined to the exact shades
                 // where the terminal can change colours
    direct,      // direct colour: the exact shades
};

// What the terminal description says of its colours.
struct ColourFacts {
    bool has_colours = false;  // has_colors()
    bool direct_flag = false;  // the RGB flag
    int colours = 0;           // COLORS
};

ColourModel choose_colour_model(const ColourFacts& facts);

// The xterm 256-colour palette entry (16-255) nearest to a shade; these slots are what the
// terminal shows even if it ignores a request to redefine them.
int nearest_256(Rgb shade);

// The colour number a terminal of the model shows the PC colour (0-15) as: an ANSI colour,
// a palette entry, or 0xRRGGBB in direct colour.
int terminal_colour(ColourModel model, std::uint8_t pc);

// A palette entry the program redefines, and the shade it takes.
struct PaletteEntry {
    int slot;
    Rgb shade;
};

// The palette entries the program redefines (palette256 only), each once, with the shade of
// the first PC colour that takes it.
std::vector<PaletteEntry> palette_entries(ColourModel model);

// initc's level (0-1000) for an 8-bit shade: initc scales levels back to 0-255 rounding
// down, so the level that gives back exactly the shade is the one rounded up.
constexpr int initc_level(std::uint8_t shade) { return (shade * 1000 + 254) / 255; }

// --- The palette given back ---------------------------------------------------------------
//
// Where the terminal answers xterm's palette query (OSC 4 with "?"), the entries the program
// will change are asked for at the start and set back to the colours found; an entry with no
// answer is reset to the terminal's default (OSC 104), as a terminal that answers nothing is.
// A device-attributes request (DA1) goes after the questions: every terminal in common use
// answers it, in order, so its answer says that no palette answer is still on its way.

// The questions for the slots, then the DA1 request.
std::string palette_query(const std::vector<int>& slots);

// Takes the bytes the terminal sends after the questions: the palette answers and the DA1
// answer are taken out, and every other byte (keys typed meanwhile) is kept, in order.
class PaletteReplies {
public:
    void feed(std::string_view bytes);
    // Bytes that are surely keys, taken out of what was fed; with held_too (the answers are
    // all in, the time is up, or the rest of an answer has not come in time) the bytes held
    // as the start of an answer too.
    std::string take_keys(bool held_too);
    // Whether bytes are held as the start of an answer, waiting for its rest.
    bool holding() const { return !pending_.empty(); }
    // Whether the DA1 answer has come: nothing more to wait for.
    bool complete() const { return complete_; }
    // The colour found for each slot, as the terminal reported it ("rgb:ffff/0000/0000").
    const std::map<int, std::string>& found() const { return found_; }

private:
    void scan();
    std::string pending_;  // fed, not yet told apart
    std::string keys_;
    std::map<int, std::string> found_;
    bool complete_ = false;
};

// What gives the changed entries back: each found one set to its colour; the others reset
// each alone where the terminal's reset (oc) is OSC 104, else by that reset whole, ahead of
// the sets. Empty where nothing was changed or nothing can give it back.
std::string palette_restore(const std::vector<int>& changed,
                            const std::map<int, std::string>& found, std::string_view reset);

}  // namespace kudocard
