// The terminal's key decoding: what each terminal sends for the keys of the field editor
// with Shift, Ctrl and Alt, split and unknown sequences, UTF-8 cut between reads, composed
// input. The sequences come from the terminals' own descriptions in the terminfo database
// where it has them, and from a table for what the descriptions leave out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "keyboard/terminal_keys.hpp"

// Last: the terminfo header defines a macro for every capability name.
#define NCURSES_NOMACROS 1
#include <curses.h>
#include <term.h>

namespace kudocard {
namespace {

using namespace std::chrono_literals;
using Kind = TerminalInput::Kind;

// What the console receives: a PC key (c: a character with its scan code, e: an extended
// key), a refusal (the terminal beeps), in order.
TerminalInput c(std::uint8_t ch, std::uint8_t scan_code = 0) {
    return {Kind::key, KeyEvent::character(ch, scan_code)};
}
TerminalInput e(std::uint8_t scan_code) { return {Kind::key, KeyEvent::extended(scan_code)}; }
const TerminalInput refused{Kind::refused, {}};
using Inputs = std::vector<TerminalInput>;

std::string shown(const std::string& bytes) {
    std::string s;
    for (unsigned char b : bytes) {
        char buffer[8];
        if (b == 0x1B) s += "\\E";
        else if (b < 0x20 || b >= 0x7F)
            std::snprintf(buffer, sizeof buffer, "\\x%02X", b), s += buffer;
        else s += static_cast<char>(b);
    }
    return s;
}

std::string shown(const Inputs& inputs) {
    std::string s;
    for (const TerminalInput& in : inputs) {
        char buffer[32];
        if (in.kind == Kind::refused) std::snprintf(buffer, sizeof buffer, " refused");
        else if (in.key.ch != 0)
            std::snprintf(buffer, sizeof buffer, " c%02X/%02X", in.key.ch, in.key.scan);
        else std::snprintf(buffer, sizeof buffer, " e%02X", in.key.scan);
        s += buffer;
    }
    return s.empty() ? " nothing" : s;
}

// Pieces of the byte stream, each read at its time.
struct Piece {
    std::chrono::milliseconds at;
    std::string bytes;
};

// Everything the pieces decode to, once enough time has passed after the last one.
Inputs decode(const std::vector<Piece>& pieces) {
    TerminalKeys keys;
    const Instant start = Instant{} + 1h;
    Inputs out;
    for (const Piece& piece : pieces) {
        // What the device takes between reads, at the time of the next one.
        while (const auto in = keys.next(start + piece.at)) out.push_back(*in);
        keys.feed(piece.bytes, start + piece.at);
        while (const auto in = keys.next(start + piece.at)) out.push_back(*in);
    }
    const Instant later = start + pieces.back().at + 1s;
    while (const auto in = keys.next(later)) out.push_back(*in);
    EXPECT_EQ(keys.decision_time(), std::nullopt) << "bytes still held after a second";
    return out;
}
Inputs decode(const std::string& bytes) { return decode({{0ms, bytes}}); }

// The PC key each terminal key capability stands for, as the window gives the same key:
// Ctrl makes the word moves, Ctrl-Home and Ctrl-End; Shift and Alt leave these keys as they
// are; F13-F63 are F1-F12 with modifiers.
std::optional<TerminalInput> key_of_capability(const std::string& name) {
    struct Base {
        const char* plain;     // the standard capability
        const char* extended;  // the stem of the modified ones (kLFT, kLFT3 ... kLFT8)
        std::uint8_t scan, ctrl_scan;
    };
    const Base bases[] = {
        {"kcuu1", "kUP", 0x48, 0x48},  {"kcud1", "kDN", 0x50, 0x50},  {"kcub1", "kLFT", 0x4B, 0x73},
        {"kcuf1", "kRIT", 0x4D, 0x74}, {"khome", "kHOM", 0x47, 0x77}, {"kend", "kEND", 0x4F, 0x75},
        {"kpp", "kPRV", 0x49, 0x49},   {"knp", "kNXT", 0x51, 0x51},   {"kich1", "kIC", 0x52, 0x52},
        {"kdch1", "kDC", 0x53, 0x53},
    };
    for (const Base& b : bases) {
        if (name == b.plain || name == b.extended) return e(b.scan);  // kLFT alone is Shift
        if (name.rfind(b.extended, 0) == 0 && name.size() == std::string(b.extended).size() + 1) {
            const int modifier = name.back() - '0';  // xterm's 2-8
            if (modifier < 2 || modifier > 8) return std::nullopt;
            const bool ctrl = ((modifier - 1) & 4) != 0;
            return e(ctrl ? b.ctrl_scan : b.scan);
        }
    }
    if (name == "kri") return e(0x48);   // Shift-Up
    if (name == "kind") return e(0x50);  // Shift-Down
    if (name == "kfnd") return e(0x47);  // Find, where Home is
    if (name == "kslt") return e(0x4F);  // Select, where End is
    if (name == "kcbt") return e(0x0F);  // Shift-Tab
    if (name == "kbs") return c(0x08, 0x0E);
    if (name == "kent") return c(0x0D, 0x1C);
    if (name.rfind("kf", 0) == 0 && name.size() > 2) {
        const int n = std::stoi(name.substr(2));
        const std::uint8_t f[12] = {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40,
                                    0x41, 0x42, 0x43, 0x44, 0x85, 0x86};
        if (n >= 1 && n <= 63) return e(f[(n - 1) % 12]);
    }
    return std::nullopt;
}

TEST(TerminalKeys, EveryEditingKeyAsEachTerminalsDescriptionSaysItIsSent) {
    std::vector<std::string> capabilities = {"kcuu1", "kcud1", "kcub1", "kcuf1", "khome", "kend",
                                             "kpp",   "knp",   "kich1", "kdch1", "kri",   "kind",
                                             "kfnd",  "kslt",  "kcbt",  "kbs",   "kent"};
    for (const char* stem :
         {"kUP", "kDN", "kLFT", "kRIT", "kHOM", "kEND", "kPRV", "kNXT", "kIC", "kDC"}) {
        capabilities.emplace_back(stem);
        for (char m = '2'; m <= '8'; ++m) capabilities.push_back(std::string(stem) + m);
    }
    for (int n = 1; n <= 63; ++n) capabilities.push_back("kf" + std::to_string(n));

    // xterm and the terminals that follow it, tmux and screen, rxvt-unicode, the Linux
    // console, the CSI-u terminals (kitty, foot) and a few more of the common ones.
    const char* terminals[] = {
        "xterm-256color", "tmux-256color", "screen",  "rxvt-unicode-256color", "linux", "kitty",
        "foot+base",      "alacritty",     "konsole", "vte-256color"};
    std::FILE* null_output = std::fopen("/dev/null", "w");
    ASSERT_NE(null_output, nullptr);
    for (const char* terminal : terminals) {
        SCOPED_TRACE(terminal);
        int error = 0;
        ASSERT_EQ(setupterm(terminal, fileno(null_output), &error), OK)
            << "no terminfo entry (ncurses-base, ncurses-term)";
        const char* left = tigetstr("kcub1");
        ASSERT_TRUE(left != nullptr && left != reinterpret_cast<char*>(-1)) << "no cursor keys";
        for (const std::string& name : capabilities) {
            const char* sequence = tigetstr(name.c_str());
            if (sequence == nullptr || sequence == reinterpret_cast<char*>(-1)) continue;
            const std::optional<TerminalInput> want = key_of_capability(name);
            ASSERT_TRUE(want) << name;
            EXPECT_EQ(shown(decode(sequence)), shown(Inputs{*want}))
                << name << " = " << shown(sequence);
        }
        del_curterm(cur_term);
    }
    std::fclose(null_output);
}

// What the descriptions leave out: the cursor keys in the terminals' normal mode, Alt as an
// Esc before the key, Ctrl and Alt with letters, keys sent by their code (CSI u, xterm's
// modifyOtherKeys), rxvt's Ctrl and Shift forms.
TEST(TerminalKeys, KeysWithModifiersAsTerminalsSendThem) {
    struct Case {
        const char* terminal;
        const char* key;
        std::string bytes;
        Inputs want;
    };
    const Case cases[] = {
        // xterm (and tmux, the Linux console) in normal cursor mode
        {"xterm", "Up", "\x1b[A", {e(0x48)}},
        {"xterm", "Left", "\x1b[D", {e(0x4B)}},
        {"xterm", "Home", "\x1b[H", {e(0x47)}},
        {"xterm", "End", "\x1b[F", {e(0x4F)}},
        {"xterm", "Shift-Left", "\x1b[1;2D", {e(0x4B)}},
        {"xterm", "Ctrl-Right", "\x1b[1;5C", {e(0x74)}},
        {"xterm", "Ctrl-End", "\x1b[1;5F", {e(0x75)}},
        {"xterm", "Ctrl-Home", "\x1b[1;5H", {e(0x77)}},
        {"xterm", "Alt-Left", "\x1b[1;3D", {e(0x4B)}},
        {"xterm", "Ctrl-Alt-Left", "\x1b[1;7D", {e(0x73)}},
        {"xterm", "Meta-Left", "\x1b[1;9D", {e(0x4B)}},
        {"kitty", "Super-Ctrl-Left", "\x1b[1;13D", {e(0x73)}},
        {"xterm", "Ctrl-Del", "\x1b[3;5~", {e(0x53)}},
        {"xterm", "Ctrl-F5", "\x1b[15;5~", {e(0x3F)}},
        {"xterm", "Alt-F12", "\x1b[24;3~", {e(0x86)}},
        {"xterm", "Shift-Tab", "\x1b[Z", {e(0x0F)}},
        {"xterm", "Enter", "\r", {c(0x0D, 0x1C)}},
        {"xterm", "Ctrl-Backspace", "\x08", {c(0x08, 0x0E)}},
        {"xterm", "Tab", "\t", {c(0x09, 0x0F)}},
        {"xterm", "a", "a", {c('a', 0x1E)}},
        {"xterm", "Shift-a", "A", {c('A', 0x1E)}},
        {"xterm", "Ctrl-A", "\x01", {c(0x01, 0x1E)}},
        {"xterm", "Ctrl-C", "\x03", {c(0x03, 0x2E)}},
        {"xterm", "Ctrl-K", "\x0b", {c(0x0B, 0x25)}},
        {"xterm", "Ctrl-Space", std::string(1, '\0'), {}},
        {"xterm", "Ctrl-\\", "\x1c", {}},
        {"xterm", "space", " ", {c(' ', 0x39)}},
        {"xterm", "7", "7", {c('7', 0x08)}},
        {"xterm", "keypad 5", "\x1b[E", {}},
        // Alt as Esc before the key (xterm's metaSendsEscape, rxvt, tmux, the Linux console)
        {"xterm",
         "Alt-a",
         "\x1b"
         "a",
         {e(0x1E)}},
        {"xterm",
         "Alt-Shift-A",
         "\x1b"
         "A",
         {e(0x1E)}},
        {"xterm",
         "Alt-1",
         "\x1b"
         "1",
         {e(0x78)}},
        {"xterm",
         "Alt-0",
         "\x1b"
         "0",
         {e(0x81)}},
        {"xterm", "Alt-Enter", "\x1b\r", {}},
        {"xterm", "Alt-Backspace", "\x1b\x7f", {}},
        {"xterm", "Alt-Tab, the Linux console's Shift-Tab", "\x1b\t", {e(0x0F)}},
        {"xterm", "Alt-Esc", "\x1b\x1b", {}},
        {"xterm", "Alt-.", "\x1b.", {}},
        {"xterm", "Alt-é", "\x1b\xc3\xa9", {}},
        {"xterm", "Ctrl-Alt-a", "\x1b\x01", {}},
        {"xterm", "Esc", "\x1b", {c(0x1B, 0x01)}},
        // rxvt-unicode
        {"rxvt", "Shift-Up", "\x1b[a", {e(0x48)}},
        {"rxvt", "Shift-Right", "\x1b[c", {e(0x4D)}},
        {"rxvt", "Ctrl-Left", "\x1bOd", {e(0x73)}},
        {"rxvt", "Ctrl-Up", "\x1bOa", {e(0x48)}},
        {"rxvt", "Alt-Left", "\x1b\x1b[D", {e(0x4B)}},
        {"rxvt", "Alt-Ctrl-Left", "\x1b\x1bOd", {e(0x73)}},
        {"rxvt", "Shift-Home", "\x1b[7$", {e(0x47)}},
        {"rxvt", "Ctrl-Home", "\x1b[7^", {e(0x77)}},
        {"rxvt", "Ctrl-Shift-End", "\x1b[8@", {e(0x75)}},
        {"rxvt", "Ctrl-F1", "\x1b[11^", {e(0x3B)}},
        {"rxvt", "Shift-F12", "\x1b[24$", {e(0x86)}},
        {"rxvt", "Alt-F1", "\x1b\x1b[11~", {e(0x3B)}},
        {"rxvt", "keypad 7 (application mode)", "\x1bOw", {c('7', 0x08)}},
        {"rxvt", "keypad Enter", "\x1bOM", {c(0x0D, 0x1C)}},
        // the Linux console
        {"linux", "F1", "\x1b[[A", {e(0x3B)}},
        {"linux", "F5", "\x1b[[E", {e(0x3F)}},
        {"linux", "Home", "\x1b[1~", {e(0x47)}},
        {"linux", "End", "\x1b[4~", {e(0x4F)}},
        {"linux", "Backspace", "\x7f", {c(0x08, 0x0E)}},
        {"linux", "keypad 5", "\x1b[G", {}},
        // tmux with its extended keys
        {"tmux", "Ctrl-Enter", "\x1b[27;5;13~", {c(0x0D, 0x1C)}},
        {"tmux", "Alt-Enter", "\x1b[27;3;13~", {}},
        {"tmux", "Ctrl-Shift-A", "\x1b[27;6;65~", {c(0x01, 0x1E)}},
        // kitty and foot, keys by their code
        {"kitty", "Esc", "\x1b[27u", {c(0x1B, 0x01)}},
        {"kitty", "Enter", "\x1b[13u", {c(0x0D, 0x1C)}},
        {"kitty", "Alt-Enter", "\x1b[13;3u", {}},
        {"kitty", "Ctrl-Enter", "\x1b[13;5u", {c(0x0D, 0x1C)}},
        {"kitty", "Shift-Tab", "\x1b[9;2u", {e(0x0F)}},
        {"kitty", "Backspace", "\x1b[127u", {c(0x08, 0x0E)}},
        {"kitty", "Alt-Backspace", "\x1b[127;3u", {}},
        {"kitty", "Ctrl-C", "\x1b[99;5u", {c(0x03, 0x2E)}},
        {"kitty", "Ctrl-C with Caps Lock", "\x1b[99;69u", {c(0x03, 0x2E)}},
        {"kitty", "Ctrl-C, key press event", "\x1b[99;5:1u", {c(0x03, 0x2E)}},
        {"kitty", "Alt-x", "\x1b[120;3u", {e(0x2D)}},
        {"kitty", "Alt-Shift-X with its shifted key", "\x1b[120:88;4u", {e(0x2D)}},
        {"kitty", "Alt-7", "\x1b[55;3u", {e(0x7E)}},
        {"kitty", "Shift-a by code", "\x1b[97;2u", {c('A', 0x1E)}},
        {"kitty", "é by code", "\x1b[233u", {c(0x82)}},
        {"kitty", "keypad Enter", "\x1b[57414u", {c(0x0D, 0x1C)}},
        {"kitty", "keypad Left", "\x1b[57417u", {e(0x4B)}},
        {"kitty", "keypad 4", "\x1b[57403u", {c('4', 0x05)}},
        {"kitty", "Caps Lock alone", "\x1b[57358u", {}},
        {"kitty", "F1 with Ctrl", "\x1b[1;5P", {e(0x3B)}},
        {"kitty", "F3", "\x1b[13~", {e(0x3D)}},
        // konsole puts the modifier straight after SS3
        {"konsole", "Ctrl-F1", "\x1bO5P", {e(0x3B)}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(shown(decode(k.bytes)), shown(k.want))
            << k.terminal << " " << k.key << " = " << shown(k.bytes);
}

// A sequence or a character is put together when its rest comes within 25 ms of its last
// byte; later, the part that came is decided alone. Unknown sequences go whole, with one
// refusal, and what follows them is read as usual.
// Pieces read at their times, and what they decode to.
struct PiecesCase {
    const char* name;
    std::vector<Piece> pieces;
    Inputs want;
};

TEST(TerminalKeys, SplitUnknownAndBrokenInput) {
    const PiecesCase cases[] = {
        {"Esc alone, decided by time", {{0ms, "\x1b"}}, {c(0x1B, 0x01)}},
        {"Esc, then a key after 25 ms",
         {{0ms, "\x1b"}, {25ms, "a"}},
         {c(0x1B, 0x01), c('a', 0x1E)}},
        {"Esc and a key within 25 ms: Alt", {{0ms, "\x1b"}, {24ms, "a"}}, {e(0x1E)}},
        {"a sequence in three reads", {{0ms, "\x1b"}, {10ms, "[1;"}, {30ms, "5D"}}, {e(0x73)}},
        {"a sequence whose rest came too late",
         {{0ms, "\x1b[1;5"}, {26ms, "D"}},
         {refused, c('D', 0x20)}},
        {"Esc [ alone: Alt with [", {{0ms, "\x1b["}}, {}},
        {"Esc O alone: Alt-O", {{0ms, "\x1bO"}}, {e(0x18)}},
        {"Esc Esc alone: Alt-Esc", {{0ms, "\x1b\x1b"}}, {}},
        {"Alt-Left in two reads", {{0ms, "\x1b\x1b"}, {5ms, "[D"}}, {e(0x4B)}},
        {"unknown sequence, then typing",
         {{0ms, "\x1b[99~xy"}},
         {refused, c('x', 0x2D), c('y', 0x15)}},
        {"unknown final byte", {{0ms, "\x1b[1;5Y"}}, {refused}},
        {"an answer to a query nobody sent", {{0ms, "\x1b[?62;22c"}}, {refused}},
        {"intermediate bytes", {{0ms, "\x1b[2 q!"}}, {refused, c('!')}},
        {"pasted brackets", {{0ms, "\x1b[200~"}}, {refused}},
        {"a sequence broken by a control", {{0ms, "\x1b[1;\r"}}, {refused, c(0x0D, 0x1C)}},
        {"a sequence broken by Esc", {{0ms, "\x1b[1\x1b[A"}}, {refused, e(0x48)}},
        {"a sequence that never ends", {{0ms, "\x1b[" + std::string(80, '1')}}, {refused}},
        {"UTF-8 in two reads", {{0ms, "\xc3"}, {10ms, "\xa9"}}, {c(0x82)}},
        {"UTF-8 in three reads", {{0ms, "\xe2"}, {10ms, "\x96"}, {20ms, "\x91"}}, {c(0xB0)}},
        {"UTF-8 whose rest came too late", {{0ms, "\xc3"}, {30ms, "\xa9"}}, {refused, refused}},
        {"a byte that starts nothing",
         {{0ms,
           "a\x80"
           "b"}},
         {c('a', 0x1E), refused, c('b', 0x30)}},
        {"a byte UTF-8 never has", {{0ms, "\xff"}}, {refused}},
        {"an encoded surrogate", {{0ms, "\xed\xa0\x80"}}, {refused, refused, refused}},
        {"an overlong form", {{0ms, "\xc0\xaf"}}, {refused, refused}},
        {"a character the code page lacks", {{0ms, "\xe2\x82\xac!"}}, {refused, c('!')}},
        {"a C1 control", {{0ms, "\xc2\x85"}}, {refused}},
        {"Alt with a character cut in two", {{0ms, "\x1b\xc3"}, {5ms, "\xa9"}}, {}},
    };
    for (const PiecesCase& k : cases) EXPECT_EQ(shown(decode(k.pieces)), shown(k.want)) << k.name;
}

// Decomposed input (a letter, then its combining accent) is composed before the code page:
// within one read, across reads within 25 ms, and not once the letter has been decided.
TEST(TerminalKeys, DecomposedAccentsAreComposed) {
    const PiecesCase cases[] = {
        {"José pasted decomposed",
         {{0ms, "Jose\xcc\x81"}},
         {c('J', 0x24), c('o', 0x18), c('s', 0x1F), c(0x82)}},
        {"Ångström",
         {{0ms, "A\xcc\x8angstro\xcc\x88m"}},
         {c(0x8F), c('n', 0x31), c('g', 0x22), c('s', 0x1F), c('t', 0x14), c('r', 0x13), c(0x94),
          c('m', 0x32)}},
        {"the accent in the next read", {{0ms, "e"}, {20ms, "\xcc\x81"}}, {c(0x82)}},
        {"the accent itself cut in two", {{0ms, "e\xcc"}, {20ms, "\x81"}}, {c(0x82)}},
        {"the accent too late for the letter",
         {{0ms, "e"}, {30ms, "\xcc\x81"}},
         {c('e', 0x12), refused}},
        {"a letter held until time decides it", {{0ms, "n"}}, {c('n', 0x31)}},
        {"a key after the letter", {{0ms, "e\x1b[D"}}, {c('e', 0x12), e(0x4B)}},
        {"Enter after the letter", {{0ms, "e\r"}}, {c('e', 0x12), c(0x0D, 0x1C)}},
        {"an accent the code page has no letter for",
         {{0ms, "A\xcc\x81"}},
         {c('A', 0x1E), refused}},
        {"an accent alone", {{0ms, "\xcc\x88"}}, {refused}},
        {"a second accent", {{0ms, "e\xcc\x81\xcc\x81"}}, {c(0x82), refused}},
        {"the angstrom sign", {{0ms, "\xe2\x84\xab"}}, {c(0x8F)}},
        {"ç with its cedilla", {{0ms, "c\xcc\xa7"}}, {c(0x87)}},
        // A letter the code page lacks is typed as its fold, with a beep; one with none is not.
        {"ø as its fold",
         {{0ms, "S\xc3\xb8ren"}},
         {c('S', 0x1F), c('o', 0x18), refused, c('r', 0x13), c('e', 0x12), c('n', 0x31)}},
        {"Ł as its fold", {{0ms, "\xc5\x81u"}}, {c('L', 0x26), refused, c('u', 0x16)}},
        {"王 has none", {{0ms, "\xe7\x8e\x8b"}}, {refused}},
    };
    for (const PiecesCase& k : cases) EXPECT_EQ(shown(decode(k.pieces)), shown(k.want)) << k.name;
}

TEST(TerminalKeys, HeldBytesAreDecidedAtTheirTime) {
    TerminalKeys keys;
    const Instant t = Instant{} + 1h;
    EXPECT_EQ(keys.decision_time(), std::nullopt);
    keys.feed("x\x1b", t);
    EXPECT_EQ(keys.next(t), c('x', 0x2D));
    EXPECT_EQ(keys.next(t), std::nullopt);
    EXPECT_EQ(keys.decision_time(), t + 25ms);
    EXPECT_EQ(keys.next(t + 24ms), std::nullopt);
    EXPECT_EQ(keys.next(t + 25ms), c(0x1B, 0x01));
    EXPECT_EQ(keys.decision_time(), std::nullopt);
}

}  // namespace
}  // namespace kudocard
