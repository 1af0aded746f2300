// The key table the window and the browser page share: key presses in, the program's key
// events (or text, or the full screen switch) out.
#include "keyboard/key_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kudocard {
namespace {

using Kind = KeyAction::Kind;

// Wraps a finished key event as the expected action, for presses the table decodes completely.
KeyAction event(KeyEvent e) { return {Kind::event, e}; }
// A typing press is expected to carry only its scan code, with character 0. The typed string is
// not part of the expected value; decode_typed_text, tested further down, turns text into code
// page bytes.
KeyAction text(std::uint8_t scan_code) { return {Kind::text, KeyEvent::character(0, scan_code)}; }
// A default KeyAction is the expected answer for a press that gives no key, such as Alt-Esc.
constexpr KeyAction nothing{};
constexpr KeyAction full_screen{Kind::full_screen, {}};

// One bit each, so that a row can combine them with |: alt | repeat is 20, which sets alt and
// repeat and nothing else.
enum Mods : unsigned { none = 0, shift = 1, ctrl = 2, alt = 4, num = 8, repeat = 16 };

// The key's name, the text it types and the layout's letter are given separately because they can
// disagree: on a layout where KeyQ is labelled A, the press is "KeyQ" with text "a" and letter
// 'a'. A letter of 0 means the press has no letter or digit of its own.
KeyPress press(std::string_view name, std::string_view typed, char letter, unsigned mods) {
    KeyPress p;
    p.name = name;
    p.text = typed;
    p.letter = letter;
    p.shift = mods & shift;
    p.ctrl = mods & ctrl;
    p.alt = mods & alt;
    p.num_lock = mods & num;
    p.repeat = mods & repeat;
    return p;
}

// Each row is one press with the whole action it must give. The rows don't depend on each other,
// so a new one can go anywhere.
TEST(KeyTable, KeyPressesDecodeToThePcKeys) {
    struct Case {
        const char* what;
        KeyPress press;
        KeyAction want;
    };
    // The rows that are easiest to break are those where inputs compete. With Ctrl or Alt the
    // layout's letter decides, not the key's name: KeyQ with letter 'a' and Ctrl gives character 1
    // and scan code 0x1E, that of A, not 0x10. With Alt, text that differs from the letter by more
    // than case, as "@" on 'q', is typed, while "a", "A" or no text on 'a' is Alt-A. Keypad keys
    // move the cursor without Num Lock and type with it.
    const Case cases[] = {
        {"a letter types", press("KeyA", "a", 'a', none), text(0x1E)},
        {"a digit types, with its key's scan code", press("Digit7", "7", '7', shift), text(0x08)},
        {"space types", press("Space", " ", 0, none), text(0x39)},
        {"Enter", press("Enter", "", 0, none), event(KeyEvent::character(13, scan::enter))},
        {"keypad Enter", press("NumpadEnter", "", 0, num),
         event(KeyEvent::character(13, scan::enter))},
        {"Ctrl-Enter is Enter", press("Enter", "", 0, ctrl),
         event(KeyEvent::character(13, scan::enter))},
        {"Backspace", press("Backspace", "", 0, none),
         event(KeyEvent::character(8, scan::backspace))},
        {"Esc", press("Escape", "", 0, none), event(KeyEvent::character(27, scan::escape))},
        {"Tab", press("Tab", "", 0, none), event(KeyEvent::character(9, scan::tab))},
        {"Shift-Tab has no character", press("Tab", "", 0, shift),
         event(KeyEvent::extended(scan::tab))},
        {"Alt-Enter switches full screen", press("Enter", "", 0, alt), full_screen},
        {"held Alt-Enter switches once", press("Enter", "", 0, alt | repeat), nothing},
        {"Alt-Backspace is no key", press("Backspace", "", 0, alt), nothing},
        {"Alt-Esc is no key", press("Escape", "", 0, alt), nothing},
        {"Left", press("ArrowLeft", "", 0, none), event(KeyEvent::extended(scan::left))},
        {"Ctrl-Left", press("ArrowLeft", "", 0, ctrl), event(KeyEvent::extended(scan::ctrl_left))},
        {"Ctrl-Right", press("ArrowRight", "", 0, ctrl),
         event(KeyEvent::extended(scan::ctrl_right))},
        {"Ctrl-Home", press("Home", "", 0, ctrl), event(KeyEvent::extended(scan::ctrl_home))},
        {"Ctrl-End", press("End", "", 0, ctrl), event(KeyEvent::extended(scan::ctrl_end))},
        {"Ctrl-Up is Up", press("ArrowUp", "", 0, ctrl), event(KeyEvent::extended(scan::up))},
        {"Del", press("Delete", "", 0, none), event(KeyEvent::extended(scan::del))},
        {"Ins", press("Insert", "", 0, none), event(KeyEvent::extended(scan::insert))},
        {"F1", press("F1", "", 0, none), event(KeyEvent::extended(0x3B))},
        {"F10", press("F10", "", 0, none), event(KeyEvent::extended(0x44))},
        {"F11", press("F11", "", 0, none), event(KeyEvent::extended(0x85))},
        {"F12", press("F12", "", 0, shift), event(KeyEvent::extended(0x86))},
        {"keypad 7 without Num Lock is Home", press("Numpad7", "", 0, none),
         event(KeyEvent::extended(scan::home))},
        {"keypad 4 with Ctrl, no Num Lock", press("Numpad4", "", 0, ctrl),
         event(KeyEvent::extended(scan::ctrl_left))},
        {"keypad point without Num Lock is Del", press("NumpadDecimal", "", 0, none),
         event(KeyEvent::extended(scan::del))},
        {"keypad 7 with Num Lock types", press("Numpad7", "7", '7', num), text(scan::home)},
        {"keypad 5 without Num Lock", press("Numpad5", "", 0, none), text(0x4C)},
        {"Shift alone", press("ShiftLeft", "", 0, shift), event(KeyEvent::modifier_alone())},
        {"right Ctrl alone", press("ControlRight", "", 0, ctrl), event(KeyEvent::modifier_alone())},
        {"Alt alone", press("AltLeft", "", 0, alt), event(KeyEvent::modifier_alone())},
        {"a held modifier goes down once", press("ShiftLeft", "", 0, shift | repeat), nothing},
        {"Ctrl-C is character 3", press("KeyC", "c", 'c', ctrl),
         event(KeyEvent::character(3, 0x2E))},
        {"Ctrl-Break is the break key", press("Pause", "", 0, ctrl),
         event(KeyEvent::break_pressed())},
        {"Pause alone is nothing", press("Pause", "", 0, none), nothing},
        {"Ctrl-B", press("KeyB", "b", 'b', ctrl), event(KeyEvent::character(chars::ctrl_b, 0x30))},
        {"Ctrl-Shift-U", press("KeyU", "U", 'u', ctrl | shift),
         event(KeyEvent::character(chars::ctrl_u, 0x16))},
        {"Ctrl by the layout's letter (KeyQ labelled A)", press("KeyQ", "a", 'a', ctrl),
         event(KeyEvent::character(1, 0x1E))},
        {"Alt-A", press("KeyA", "a", 'a', alt), event(KeyEvent::extended(0x1E))},
        {"Alt-A without text", press("KeyA", "", 'a', alt), event(KeyEvent::extended(0x1E))},
        {"Alt-Shift-A", press("KeyA", "A", 'a', alt | shift), event(KeyEvent::extended(0x1E))},
        {"Alt by the layout's letter (KeyQ labelled A)", press("KeyQ", "a", 'a', alt),
         event(KeyEvent::extended(0x1E))},
        {"Alt-1", press("Digit1", "1", '1', alt), event(KeyEvent::extended(scan::alt_1))},
        {"Alt-0", press("Digit0", "", '0', alt), event(KeyEvent::extended(scan::alt_0))},
        {"AltGr-Q typing @ types @", press("KeyQ", "@", 'q', alt), text(0x10)},
        {"Alt with a key that is no letter", press("Minus", "", 0, alt), nothing},
        {"Ctrl-Alt-A", press("KeyA", "a", 'a', ctrl | alt), nothing},
        {"Ctrl-1", press("Digit1", "1", '1', ctrl), nothing},
        {"Ctrl with a Cyrillic letter", press("KeyF", "\xD0\xB0", 0, ctrl), nothing},
        {"a key the table lacks still types", press("Lang1", "\xC3\xA9", 0, none), text(0)},
        {"a key the table lacks, with Ctrl", press("Lang1", "x", 0, ctrl), nothing},
    };
    // EXPECT lets the remaining rows run after a mismatch, and c.what names the row that failed.
    for (const Case& c : cases) EXPECT_EQ(decode_key_press(c.press), c.want) << c.what;
}

TEST(KeyTable, NamesAreUniqueAndLettersCarryTheirScanCodes) {
    std::set<std::string_view> names;
    for (const KeyName& key : key_table()) {
        // The insert fails on a name already seen, so a duplicated row is reported by its name.
        EXPECT_TRUE(names.insert(key.name).second) << key.name << " twice";
        // Addresses are compared, not contents: find_key must return the table's own row, not a
        // copy or an earlier row of the same name.
        EXPECT_EQ(find_key(key.name), &key);
    }
    for (char c = 'A'; c <= 'Z'; ++c) {
        const KeyName* key = find_key(std::string("Key") + c);
        // ASSERT, because the next line dereferences the pointer and a missing row must end the
        // test here.
        ASSERT_NE(key, nullptr) << c;
        EXPECT_EQ(key->scan, scan::of_letter(c)) << c;
    }
    EXPECT_EQ(find_key("MetaLeft"), nullptr);  // no such key on the PC: left to the browser
    // The PC's own codes for keys at the corners of the letter rows, in the one table.
    const std::pair<const char*, std::uint8_t> corners[] = {{"KeyQ", 0x10}, {"KeyP", 0x19},
                                                            {"KeyA", 0x1E}, {"KeyL", 0x26},
                                                            {"KeyZ", 0x2C}, {"KeyM", 0x32}};
    // These literal codes check the table independently of scan::of_letter, which the loop above
    // compares it with. The result is dereferenced unchecked, since that loop has already ended
    // the test if a letter had no row.
    for (const auto& [name, code] : corners) EXPECT_EQ(find_key(name)->scan, code) << name;
}

TEST(KeyTable, TypedTextBecomesCodePage437OrNothing) {
    // Nine bytes of UTF-8 give four entries: the result has one per character here, not one per
    // byte.
    const auto typed = decode_typed_text("a\xC3\xA9\xE2\x82\xAC\xE2\x96\x91");  // a é € ░
    // ASSERT, as the lines below index up to 3.
    ASSERT_EQ(typed.size(), 4u);
    EXPECT_EQ(typed[0], std::optional<std::uint8_t>('a'));
    EXPECT_EQ(typed[1], std::optional<std::uint8_t>(0x82));
    EXPECT_EQ(typed[2], std::nullopt);  // the euro sign: not on the PC
    EXPECT_EQ(typed[3], std::optional<std::uint8_t>(0xB0));
    // A letter the code page lacks, typed as its fold, then the beep that says so.
    const auto folded = decode_typed_text("\xC5\x81u\xC3\x9E");  // Ł u Þ
    // A fold may be longer than its letter, and the empty entry comes once, after the whole fold:
    // Ł gives L and a beep, Þ gives T, H and a single beep, so three characters become six
    // entries.
    const TypedCharacters want{'L', std::nullopt, 'u', 'T', 'H', std::nullopt};
    EXPECT_EQ(folded, want);
}

TEST(KeyTable, TypedTextIsComposedWithinAndAcrossPieces) {
    using Typed = TypedCharacters;
    // Gives letters and code page numbers such as 0x82 the same optional byte type, so that the
    // expected lists can mix them with std::nullopt.
    const auto code = [](int c) {
        return std::optional<std::uint8_t>(static_cast<std::uint8_t>(c));
    };
    // The e and the combining acute accent after it (U+0301) become one entry, 0x82, which is é in
    // code page 437.
    EXPECT_EQ(decode_typed_text("Jose\xCC\x81"),
              (Typed{code('J'), code('o'), code('s'), code(0x82)}));
    // The accent is composed first and the fold applied after: Á has no place in the code page, so
    // it gives A and a beep, and the ! that follows is unaffected.
    EXPECT_EQ(decode_typed_text("A\xCC\x81!"),
              (Typed{code('A'), std::nullopt, code('!')}));  // Á: not on the PC
    // 0xFF can't occur in UTF-8; it costs one empty entry and decoding goes on with the b. The
    // literal is split because "\xFFb" would take the b as another hex digit.
    EXPECT_EQ(decode_typed_text("a\xFF"
                                "b"),
              (Typed{code('a'), std::nullopt, code('b')}));

    // One text event a key, as the window has them: the letter waits for its accent.
    TypedText text;
    // The calls from here on share one TypedText, so their order matters: each result depends on
    // what the call before left held. An x is given at once, with nothing held.
    EXPECT_EQ(text.type("x"), (Typed{code('x')}));
    EXPECT_EQ(text.type("e"), Typed{});
    EXPECT_TRUE(text.holding());
    // The accent arrives in a piece of its own and joins the held e, so one entry comes out for
    // the two calls.
    EXPECT_EQ(text.type("\xCC\x88"), (Typed{code(0x89)}));  // ë
    EXPECT_EQ(text.type("n"), Typed{});
    // The o is no accent, so it releases the held n as it stands and is then held itself.
    EXPECT_EQ(text.type("o"), (Typed{code('n')}));
    // With no more text to come, settle gives out the held letter, which would otherwise stay
    // waiting.
    EXPECT_EQ(text.settle(), (Typed{code('o')}));
    EXPECT_FALSE(text.holding());
}

TEST(KeyTable, PageScriptNamesEveryKey) {
    const std::string script = key_names_script();
    EXPECT_EQ(script.front(), '{');
    EXPECT_EQ(script.back(), '}');
    // The quotes and the colon are part of the search, so that "F1" isn't found inside "F10" or
    // "F11".
    for (const KeyName& key : key_table())
        EXPECT_NE(script.find(std::string("\"").append(key.name).append("\":1")), std::string::npos)
            << key.name;
}

}  // namespace
}  // namespace kudocard

namespace kudocard {
namespace {

// The names of the keys in runs are the table's own, and nothing else has one.
TEST(KeyTable, LetterDigitAndFunctionKeyNamesAreRowsOfTheTable) {
    // Each name that letter_key_name builds must lead to a row of the table, and one in the
    // printable group, so the naming rule and the table can't drift apart.
    for (const char c : std::string_view("abcdefghijklmnopqrstuvwxyz0123456789")) {
        const KeyName* key = find_key(letter_key_name(c));
        ASSERT_NE(key, nullptr) << c;
        EXPECT_EQ(key->group, KeyGroup::printable) << c;
    }
    EXPECT_EQ(letter_key_name('q'), "KeyQ");
    EXPECT_EQ(letter_key_name('0'), "Digit0");
    for (int n = 1; n <= 12; ++n) {
        const KeyName* key = find_key(function_key_name(n));
        ASSERT_NE(key, nullptr) << n;
        // Comparing the row's name as well catches a function key name that exists but belongs to
        // another number.
        EXPECT_EQ(key->name, "F" + std::to_string(n));
    }
    // The length of 6 is given so that the NUL at the end is tested too; without it the view would
    // stop before it. Capitals are refused: the function takes 'a', not 'A'.
    for (const char c : std::string_view("AZ-@ \0", 6)) EXPECT_TRUE(letter_key_name(c).empty());
    // 0 and 13 lie just outside the range of 1 to 12, and -1 covers negative numbers; all give an
    // empty name.
    for (const int n : {0, 13, -1}) EXPECT_TRUE(function_key_name(n).empty()) << n;
}

}  // namespace
}  // namespace kudocard
