// The terminal's colours: the model a terminal description gives, the colour number of each
// PC colour in each model, the palette entries redefined; and the palette given back: the
// terminal's answers told apart from keys typed meanwhile, and the bytes that give it back.
#include "front/terminal/terminal_colours.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kudocard {
namespace {

// The order of the tests matters: no colour support wins over a count of 256, and the direct flag
// wins over that same count. Without the flag, a very large count still means direct colour, and a
// count between 16 and 256, such as 88, falls back to the sixteen ANSI colours.
TEST(TerminalColours, TheDescriptionChoosesTheModel) {
    struct Case {
        ColourFacts facts;
        ColourModel want;
    };
    const Case cases[] = {
        {{false, false, 256}, ColourModel::none},        // has_colors() says no
        {{true, false, 2}, ColourModel::none},           // fewer than eight
        {{true, false, 8}, ColourModel::ansi8},          // xterm
        {{true, false, 16}, ColourModel::ansi16},        // xterm-16color
        {{true, false, 88}, ColourModel::ansi16},        // rxvt-88color: no 256-colour cube
        {{true, false, 256}, ColourModel::palette256},   // xterm-256color
        {{true, true, 256}, ColourModel::direct},        // the RGB flag
        {{true, false, 0x1000000}, ColourModel::direct}  // xterm-direct
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_colour_model(c.facts), c.want)
            << c.facts.has_colours << " " << c.facts.direct_flag << " " << c.facts.colours;
}

// PC numbers hold blue in bit 0 and red in bit 2, ANSI numbers the other way round, so 1 and 4
// change places, as do 3 and 6, while 0, 2, 5 and 7 stay. With eight colours the bright half folds
// onto the dark one: PC 9 is 12 in ansi16 but 4 in ansi8.
TEST(TerminalColours, EachPcColourHasItsNumberInEachModel) {
    struct Case {
        ColourModel model;
        std::vector<int> want;  // PC colours 0-15
    };
    // A cube entry is 16 + 36 * red + 6 * green + blue, in levels 0 to 5. Brown, AA5500, has
    // levels 3, 1 and 0, which gives 16 + 108 + 6 = 130.
    const Case cases[] = {
        // ANSI runs red, green, yellow, blue; the bright colours are 8 on.
        {ColourModel::ansi16, {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15}},
        {ColourModel::ansi8, {0, 4, 2, 6, 1, 5, 3, 7, 0, 4, 2, 6, 1, 5, 3, 7}},
        {ColourModel::none, {0, 4, 2, 6, 1, 5, 3, 7, 0, 4, 2, 6, 1, 5, 3, 7}},
        // The nearest entries: 0xAA is nearest 175 (level 3), 0x55 nearest 95 (level 1), and
        // the greys nearest the grey ramp (light grey 168, dark grey 88).
        {ColourModel::palette256,
         {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231}},
        {ColourModel::direct,
         {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA, 0x555555,
          0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF}},
    };
    for (const Case& c : cases) {
        std::vector<int> got;
        for (std::uint8_t pc = 0; pc < 16; ++pc) got.push_back(terminal_colour(c.model, pc));
        EXPECT_EQ(got, c.want) << static_cast<int>(c.model);
    }
}

// The levels run from 0 to 1000 and must survive rounding down on the way back. Shade 170 needs a
// level from 667 to 670: 667 * 255 / 1000 gives 170, but 666 gives 169.
TEST(TerminalColours, OnlyThe256ColourPaletteIsRedefinedEachEntryOnce) {
    const std::vector<PaletteEntry> entries = palette_entries(ColourModel::palette256);
    ASSERT_EQ(entries.size(), 16U);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The redefined slot must be the very number used for drawing, or text would show in an
        // entry that still has its old shade.
        EXPECT_EQ(entries[i].slot, terminal_colour(ColourModel::palette256, std::uint8_t(i)));
        EXPECT_EQ(entries[i].shade.r, pc_shades[i].r);
        EXPECT_EQ(entries[i].shade.b, pc_shades[i].b);
    }
    for (const ColourModel model :
         {ColourModel::none, ColourModel::ansi8, ColourModel::ansi16, ColourModel::direct})
        EXPECT_TRUE(palette_entries(model).empty());
    // initc's levels scale back (level * 255 / 1000, rounded down) to the exact shade.
    for (int shade = 0; shade < 256; ++shade)
        EXPECT_EQ(initc_level(std::uint8_t(shade)) * 255 / 1000, shade);
}

// The device attributes request comes last as an end mark: terminals answer in order, so once its
// answer is in, no colour answer is still to be waited for. It is sent even when no slot is asked
// about.
TEST(TerminalPalette, TheQuestionAsksEachSlotThenTheDeviceAttributes) {
    EXPECT_EQ(palette_query({16, 19}), "\x1b]4;16;?\a\x1b]4;19;?\a\x1b[c");
    EXPECT_EQ(palette_query({}), "\x1b[c");
}

// Bytes of an accepted answer disappear from the input and every other byte comes out as a key, in
// the order typed. Only the DA1 answer makes the replies complete; colours found without it do
// not, and a terminal that gives DA1 alone is complete with nothing found.
TEST(TerminalPalette, AnswersAreToldApartFromKeysTypedMeanwhile) {
    struct Case {
        const char* what;
        std::vector<std::string> reads;  // as the terminal's bytes came
        // The text after the slot is kept exactly as received, because palette_restore writes it
        // back to the terminal unchanged.
        std::map<int, std::string> found;
        std::string keys;
        bool complete;
    };
    // The ending is left off so that each case can add BEL or ST, the two ways a terminal may
    // close its answer.
    const std::string red = "\x1b]4;16;rgb:ffff/0000/0000";
    const std::string da1 = "\x1b[?64;1;2;6;9;15;18;21;22c";
    const Case cases[] = {
        {"answers ended by BEL, then DA1",
         {red + "\a" + da1},
         {{16, "rgb:ffff/0000/0000"}},
         "",
         true},
        {"answers ended by ST",
         {red + "\x1b\\" + "\x1b]4;19;rgb:0000/0000/afaf\x1b\\" + da1},
         {{16, "rgb:ffff/0000/0000"}, {19, "rgb:0000/0000/afaf"}},
         "",
         true},
        {"keys around and between the answers",
         {"ab" + red + "\a" + "c" + da1 + "d"},
         {{16, "rgb:ffff/0000/0000"}},
         "abcd",
         true},
        {"answers cut anywhere between reads",
         {"\x1b]4;1", "6;rgb:ffff/00", "00/0000\x1b", "\\\x1b", "[?6", "2;c"},
         {{16, "rgb:ffff/0000/0000"}},
         "",
         true},
        {"a terminal that answers only DA1", {"\x1b[?1;2c"}, {}, "", true},
        {"no answer at all: keys, a lone Esc kept to the end",
         {"q\r\x1b[A", "\x1b"},
         {},
         "q\r\x1b[A\x1b",
         false},
        {"keys with Esc sequences that look like neither answer",
         {"\x1b[1;5A\x1b]x\x1bOP"},
         {},
         "\x1b[1;5A\x1b]x\x1bOP",
         false},
        {"a colour with bytes no colour has is no answer: typed, never sent back",
         {"\x1b]4;16;rgb:ff\x1b[2J\a"},
         {},
         "\x1b]4;16;rgb:ff\x1b[2J\a",
         false},
        {"an answer with no slot or no colour is no answer",
         {"\x1b]4;;rgb:1/2/3\a\x1b]4;16;\a"},
         {},
         "\x1b]4;;rgb:1/2/3\a\x1b]4;16;\a",
         false},
    };
    for (const Case& c : cases) {
        PaletteReplies replies;
        std::string keys;
        for (const std::string& bytes : c.reads) {
            replies.feed(bytes);
            // Between reads an unfinished start of an answer stays held, so an answer cut in two
            // is not mistaken for typing.
            keys += replies.take_keys(false);
        }
        // At the end nothing more can complete a held start, so it is handed over as keys. This is
        // how the lone Esc comes out.
        keys += replies.take_keys(true);
        EXPECT_EQ(replies.found(), c.found) << c.what;
        EXPECT_EQ(keys, c.keys) << c.what;
        EXPECT_EQ(replies.complete(), c.complete) << c.what;
    }
}

// Holding back is limited to bytes that may still become an answer: "ab" goes out at once, while
// everything from the Esc on waits for the next feed.
TEST(TerminalPalette, KeysAreHandedOnAsSoonAsTheyAreSurelyKeys) {
    PaletteReplies replies;
    replies.feed("ab\x1b]4;16;rgb:ff");  // the start of an answer: held
    EXPECT_EQ(replies.take_keys(false), "ab");
    EXPECT_TRUE(replies.holding());
    replies.feed("ff/0000/0000\a");
    EXPECT_EQ(replies.take_keys(false), "");
    EXPECT_FALSE(replies.holding());
    EXPECT_EQ(replies.found().at(16), "rgb:ffff/0000/0000");
    // A start whose rest does not come in time is handed on as typed, and what follows is
    // looked at afresh.
    replies.feed("\x1b");
    // An Esc alone may be the key or the first byte of an answer, so only the caller's time limit
    // can settle it.
    EXPECT_TRUE(replies.holding());
    EXPECT_EQ(replies.take_keys(true), "\x1b");
    EXPECT_FALSE(replies.holding());
    // The Esc is already gone, so the first text here has no introducer and passes as typed keys,
    // its BEL included. The second has its own Esc and is taken as an answer.
    replies.feed("]4;19;rgb:1/2/3\a\x1b]4;19;rgb:1/2/3\a");
    EXPECT_EQ(replies.take_keys(false), "]4;19;rgb:1/2/3\a");
    EXPECT_EQ(replies.found().at(19), "rgb:1/2/3");
}

// The list of changed slots drives the output and its order; a found colour is only looked up for
// those slots. Each slot gets its old colour if that is known, otherwise a reset where the
// terminal has one.
TEST(TerminalPalette, EachEntryChangedIsGivenBackAsFoundOrReset) {
    const std::string xterm_reset = "\x1b]104\a";
    struct Case {
        const char* what;
        std::vector<int> changed;
        std::map<int, std::string> found;
        // The xterm form can be narrowed to one slot by adding its number. Another form resets the
        // whole palette, so it has to go out before the sets, which it would otherwise undo.
        std::string reset;
        std::string want;
    };
    // With 16 and 19 changed and only 19 found, the xterm form resets 16 and sets 19, the other
    // form resets all and then sets 19, and with no reset string 16 is left as it is.
    const Case cases[] = {
        {"every entry found: set back",
         {16, 19},
         {{16, "rgb:ffff/0000/0000"}, {19, "rgb:1/2/3"}},
         xterm_reset,
         "\x1b]4;16;rgb:ffff/0000/0000\a\x1b]4;19;rgb:1/2/3\a"},
        {"no answer: each reset alone", {16, 19}, {}, xterm_reset, "\x1b]104;16\a\x1b]104;19\a"},
        {"some found",
         {16, 19},
         {{19, "rgb:1/2/3"}},
         xterm_reset,
         "\x1b]104;16\a\x1b]4;19;rgb:1/2/3\a"},
        {"an answer for an entry not changed is not sent",
         {16},
         {{17, "rgb:1/2/3"}},
         xterm_reset,
         "\x1b]104;16\a"},
        {"a reset of another form: whole, before the sets",
         {16, 19},
         {{19, "rgb:1/2/3"}},
         "\x1b]R",
         "\x1b]R\x1b]4;19;rgb:1/2/3\a"},
        {"no reset: only the entries found",
         {16, 19},
         {{19, "rgb:1/2/3"}},
         "",
         "\x1b]4;19;rgb:1/2/3\a"},
        {"nothing changed", {}, {{16, "rgb:1/2/3"}}, xterm_reset, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(palette_restore(c.changed, c.found, c.reset), c.want) << c.what;
}

}  // namespace
}  // namespace kudocard
