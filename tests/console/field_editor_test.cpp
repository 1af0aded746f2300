// read_field: the editor's keys, the value rules, "Redo from start", the 255 limit and the
// echo on the screen.
#include <optional>
#include <string>
#include <vector>

#include "console/field_editor.hpp"
#include "console_fixture.hpp"

namespace kudocard::testing {
namespace {

using namespace std::chrono_literals;

// The cast keeps a character above 127 from turning negative where char is signed.
KeyEvent ch(char c) { return KeyEvent::character(static_cast<std::uint8_t>(c)); }
KeyEvent ext(std::uint8_t scan_code) { return KeyEvent::extended(scan_code); }
// Builds the same kind of event as ch, since a control key is just a character with a low code;
// keys without a character go through ext.
KeyEvent ctrl(std::uint8_t code) { return KeyEvent::character(code); }

// Both constructors are implicit on purpose, so that one call of seq can mix plain strings with
// braced lists of events.
struct Keys {
    std::vector<KeyEvent> events;
    Keys(std::initializer_list<KeyEvent> list) : events(list) {}
    Keys(const char* text) {  // NOLINT: a typed string reads best as a plain literal
        for (const char* p = text; *p; ++p) events.push_back(ch(*p));
    }
};
// Takes the left side by value and extends that copy, so the caller's list stays as it was.
std::vector<KeyEvent> operator+(std::vector<KeyEvent> a, const Keys& b) {
    a.insert(a.end(), b.events.begin(), b.events.end());
    return a;
}
std::vector<KeyEvent> seq(std::initializer_list<Keys> parts) {
    std::vector<KeyEvent> out;
    for (const Keys& k : parts) out = out + k;
    return out;
}

// Blanks and tabs around the value are dropped, and a comma outside quotes refuses the line. A
// quote counts only as the first character after the blanks; it then protects commas and blanks up
// to the closing quote, after which only blanks may follow. Without a closing quote the value runs
// to the end of the line.
TEST(FieldValue, RulesForBlanksQuotesAndCommas) {
    struct Case {
        const char* line;
        // No value means that the line is refused, which differs from the empty value of a blank
        // line.
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"", ""},
        {"    ", ""},
        {"  Ann Lee  ", "Ann Lee"},
        {"\t \tindented", "indented"},
        {"Mixed  Case", "Mixed  Case"},
        {"a,b", std::nullopt},
        {"trailing,", std::nullopt},
        {"\"a, b\"", "a, b"},
        {"  \"  kept  \" \t", "  kept  "},
        {"\"closed\" then", std::nullopt},
        {"\"closed\",", std::nullopt},
        {"\"never closed, at all", "never closed, at all"},
        {"\"\"", ""},
        {"say \"hi\"", "say \"hi\""},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_field_value(c.line), c.value) << c.line;
}

using FieldEditing = ConsoleTest;

TEST_F(FieldEditing, EachKeyOfTheEditor) {
    struct Case {
        const char* name;
        std::vector<KeyEvent> keys;
        std::string value;
        // Defaults to zero, so cases that name no count also check that the editor stays silent.
        int beeps = 0;
    };
    const auto left = ext(scan::left), right = ext(scan::right), home = ext(scan::home),
               end = ext(scan::end), ins = ext(scan::insert), del = ext(scan::del);
    const auto bs = ctrl(chars::backspace);
    // Most cases end with a typed letter because the place where it lands shows the edit position
    // and the mode. In "a move ends insert", X goes in before a, Right steps past the a and ends
    // insert mode, and Y then overwrites b: XaYc. In "Ctrl-Right to the next word" the X lands on
    // the t, so the hyphen isn't part of a word.
    const Case cases[] = {
        {"typed", seq({"abc"}), "abc"},
        {"overwrite", seq({"abc", {left, left}, "X"}), "aXc"},
        {"insert", seq({"abc", {left, left, ins}, "XY"}), "aXYbc"},
        {"Ctrl-R toggles insert", seq({"abc", {home, ctrl(chars::ctrl_r)}, "X"}), "Xabc"},
        {"a move ends insert", seq({"abc", {home, ins}, "X", {right}, "Y"}), "XaYc"},
        {"Backspace", seq({"abc", {bs}}), "ab"},
        {"Backspace at position 0 deletes at it", seq({"abc", {home, bs}}), "bc"},
        {"Backspace keeps insert on", seq({"abcd", {left, ins, bs}, "X"}), "abXd"},
        {"Del", seq({"abc", {home, del}}), "bc"},
        {"Del at the end does nothing", seq({"abc", {del}}), "abc"},
        {"Right at the end adds a blank", seq({"ab", {right}, "c"}), "ab c"},
        {"Right inside moves", seq({"ab", {home, right}, "X"}), "aX"},
        {"Home and End", seq({"bc", {home}, "X", {end}, "d"}), "Xcd"},
        {"Ctrl-K and Ctrl-N", seq({"bc", {ctrl(chars::ctrl_k)}, "X", {ctrl(chars::ctrl_n)}, "d"}),
         "Xcd"},
        {"Ctrl-Left to the start of the word", seq({"one two3", {ext(scan::ctrl_left)}, "X"}),
         "one Xwo3"},
        {"Ctrl-B twice", seq({"one  two", {ctrl(chars::ctrl_b), ctrl(chars::ctrl_b)}, "X"}),
         "Xne  two"},
        {"Ctrl-Right to the next word", seq({"one -two", {home, ext(scan::ctrl_right)}, "X"}),
         "one -Xwo"},
        {"Ctrl-F past the last word", seq({"one", {home, ctrl(chars::ctrl_f)}, "X"}), "oneX"},
        {"Ctrl-End deletes to the end", seq({"abcdef", {home, right, right, ext(scan::ctrl_end)}}),
         "ab"},
        {"Ctrl-E", seq({"abcdef", {left, left, ctrl(chars::ctrl_e)}}), "abcd"},
        {"Esc erases the line", seq({"abc", {ctrl(chars::escape)}, "d"}), "d"},
        {"Ctrl-U", seq({"abc", {ctrl(chars::ctrl_u)}}), ""},
        {"Tab to the next multiple of 8", seq({"ab", {ctrl(chars::tab)}, "c"}), "ab      c"},
        {"Tab at a multiple of 8 gives 8", seq({"abcdefgh", {ctrl(chars::tab)}, "i"}),
         "abcdefgh        i"},
        {"function keys are ignored", seq({"a", {ext(scan::f1), ext(scan::f12)}, "b"}), "ab"},
        {"cursor keys that go nowhere beep",
         seq({"a",
              {ext(scan::up), ext(scan::down), ext(scan::page_up), ext(scan::page_down),
               ext(scan::ctrl_home)},
              "b"}),
         "ab", 5},
        {"Alt with a letter or digit beeps",
         seq({{ext(scan::of_letter('x')), ext(scan::of_alt_digit('0'))}, "z"}), "z", 2},
        {"other control codes do nothing", seq({"a", {ctrl(20), ctrl(1)}, "b"}), "ab"},
        {"codes above 127 are characters", seq({{ctrl(0x82), ctrl(0xFF)}}), "\x82\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A device and console for each case, in place of the fixture's, start the beep count at
        // zero and leave no keys over from the case before.
        ScriptedDevice dev;
        Console con{dev};
        // Typed one at a time, so that each key is a burst of its own and beeps.
        std::chrono::milliseconds when{0};
        for (const KeyEvent& k : c.keys) dev.at(when += 50ms, k);
        // The whole script, Enter included, is in place before read_field is called, since the
        // call returns only after an accepted line.
        dev.enter();
        con.set_mode(ScreenMode::graphics320);
        con.move_cursor(21, 1);
        EXPECT_EQ(con.read_field("", false), c.value);
        EXPECT_EQ(dev.beeps, c.beeps);
    }
}

TEST_F(FieldEditing, TheWatchSeesEachValueTheLineWouldGive) {
    // Six keys give five reports. Deleting the comma reports a once more, although that was the
    // last value heard, and the quote after a letter is an ordinary character.
    for (const KeyEvent& k : seq({" a,", {ctrl(chars::backspace)}, "\"x"})) device.at(50ms, k);
    device.enter();
    start_graphics();
    std::vector<std::string> seen;
    EXPECT_EQ(console.read_field("", false, [&](const std::string& v) { seen.push_back(v); }),
              "a\"x");
    // A blank gives the empty value; "a," gives none, so the watch hears nothing of it.
    EXPECT_EQ(seen, (std::vector<std::string>{"", "a", "a", "a\"", "a\"x"}));
}

TEST_F(FieldEditing, TheLineHoldsAtMost255Characters) {
    // The first 255 characters fill the line. The one at 100 ms is refused with a beep, and Enter
    // at 200 ms still accepts the line.
    device.type(std::string(255, 'x')).at(100ms, ch('x')).at(200ms, ch('\r'));
    start_graphics();
    EXPECT_EQ(console.read_field("", false), std::string(255, 'x'));
    EXPECT_EQ(device.beeps, 1);

    // Overwriting inside a full line is not lengthening it.
    device.type(std::string(255, 'y')).key(ext(scan::home)).type("z").enter();
    EXPECT_EQ(console.read_field("", false), std::string("z").append(254, 'y'));
    // The device counts over both reads, so an unchanged 1 means that the second gave no beep.
    EXPECT_EQ(device.beeps, 1);
}

// Keys typed ahead or pasted are handled without a frame between them; the screen is shown
// when the console is about to wait with nothing waiting, and a burst of refused keys beeps
// once.
TEST_F(FieldEditing, ABurstOfKeysIsShownOnceAndBeepsOnce) {
    start_graphics();
    console.move_cursor(3, 1);
    device.type(std::string(400, 'p'));                  // 145 of them refused
    // The refused q and the Up key arrive at the same moment, so they form one burst and share one
    // beep; with the first burst's that makes two.
    device.at(100ms, ch('q')).at(100ms, ext(scan::up));  // refused, and a beep
    device.at(200ms, ch('\r'));
    EXPECT_EQ(console.read_field("", false), std::string(255, 'p'));
    // One frame before the wait for the keys at 100 ms and one before the wait for Enter. The
    // assertion also guards the access to the first frame below.
    ASSERT_EQ(device.presents, 2);
    EXPECT_EQ(device.beeps, 2);
    // The first frame already shows the whole line ("? " and 255 characters on rows 3-9),
    // the mark after its end.
    const Display& first = device.frames[0];
    // The question mark, its blank and 255 characters make 257 cells: six full rows of 40, rows 3
    // to 8, then 17 on row 9. The mark is therefore in column 18.
    EXPECT_EQ(graphics_row_text(first, 3), "? " + std::string(38, 'p'));
    EXPECT_EQ(graphics_row_text(first, 9), std::string(17, 'p') + std::string(23, ' '));
    EXPECT_EQ(std::make_pair(first.mark.row, first.mark.column), std::make_pair(9, 18));
}

TEST_F(FieldEditing, RedoFromStartBelowTheRefusedLine) {
    struct Case {
        bool line_end;
        // With the line end, the cursor has already gone down to row 6 when the line is refused,
        // and the message starts one row further down. Without it, the message follows directly on
        // row 6.
        int message_row, prompt_row;
    };
    for (const Case c : {Case{true, 7, 8}, Case{false, 6, 7}}) {
        SCOPED_TRACE(c.line_end);
        start_text80();
        // Both answers are typed ahead: the bare comma refuses the first, and the quotes let the
        // second through.
        device.type("a,b").enter().type("\"a,b\"").enter();
        console.move_cursor(5, 1);
        // The value comes back without its quotes, while the screen keeps them as typed.
        EXPECT_EQ(console.read_field("", c.line_end), "a,b");
        EXPECT_EQ(trimmed_row(5), "? a,b");
        EXPECT_EQ(trimmed_row(c.message_row), "Redo from start");
        EXPECT_EQ(trimmed_row(c.prompt_row), "? \"a,b\"");
        if (c.line_end) {
            EXPECT_EQ(trimmed_row(6), "");
        }
        // Two cells of prompt and the five characters of the quoted answer end in column 7, so
        // without a line end the cursor stays in column 8.
        EXPECT_EQ(cursor(), c.line_end ? std::make_pair(c.prompt_row + 1, 1)
                                       : std::make_pair(c.prompt_row, 8));
    }
}

TEST_F(FieldEditing, EchoWrapsAndDeletionRedrawsTheRest) {
    start_graphics();
    device.type("abcdefghij").key(ext(scan::home)).key(ext(scan::del)).enter();
    console.move_cursor(21, 33);
    EXPECT_EQ(console.read_field("", true), "bcdefghij");
    // The prompt takes columns 33 and 34, which leaves six cells on row 21. After the deletion the
    // g moves up from row 22 to fill the last of them.
    EXPECT_EQ(graphics_row_text(shown(), 21).substr(32), "? bcdefg");
    // The fourth cell held the j before the deletion, so the redraw has to blank the cell after
    // the new end as well.
    EXPECT_EQ(graphics_row_text(shown(), 22).substr(0, 5), "hij  ");
    // Enter left the cursor at the edit position (the start), then the line end.
    EXPECT_EQ(cursor(), std::make_pair(22, 1));
}

TEST_F(FieldEditing, ALineThatScrollsIsStillEditedInItsCells) {
    start_text80();
    // The 78 letters end in column 80 of row 24, so the b scrolls the screen and the start of the
    // field moves up to row 23. Home and Del have to work there, not on the row where the field
    // began.
    device.type(std::string(78, 'a') + "bcdefg").key(ext(scan::home)).key(ext(scan::del));
    device.key(ext(scan::end)).type("!").enter();
    console.move_cursor(24, 1);
    console.write_text("? ");  // a prompt written by hand, so the field starts at column 3
    // Back to column 1, so that the prompt read_field writes itself covers the same two cells.
    console.move_cursor(24, 1);
    EXPECT_EQ(console.read_field("", false), std::string(77, 'a') + "bcdefg!");
    // Deleting one a pulls the b up from row 24 into column 80.
    EXPECT_EQ(row(23), "? " + std::string(77, 'a') + "b");
    EXPECT_EQ(trimmed_row(24), "cdefg!");
    // Six characters are left on row 24, counting the exclamation mark added at the end, so the
    // cursor stands in column 7.
    EXPECT_EQ(cursor(), std::make_pair(24, 7));
}

TEST_F(FieldEditing, TheMarkFollowsTheEditPositionAndItsMode) {
    start_graphics();
    // The pause before the c makes the console show a frame with insert mode already on.
    device.type("ab").key(ext(scan::insert)).at(std::chrono::milliseconds(100), ch('c'));
    device.at(std::chrono::milliseconds(200), ch('\r'));
    console.move_cursor(3, 5);
    console.read_field("", false);
    // The frame shown while waiting for 'c': edit position after "ab", insert mode.
    ASSERT_GE(device.frames.size(), 2u);
    // The last frame belongs to the wait for Enter, so the one before it is wanted. The check
    // above keeps the unsigned subtraction from wrapping round.
    const CursorMark mark = device.frames[device.frames.size() - 2].mark;
    EXPECT_TRUE(mark.shown);
    EXPECT_TRUE(mark.insert);
    EXPECT_EQ(mark.row, 3);
    // From column 5 the prompt takes two cells and ab two more, which puts the edit position in
    // column 9.
    EXPECT_EQ(mark.column, 9);
    EXPECT_FALSE(shown().mark.shown);  // gone after Enter
}

}  // namespace
}  // namespace kudocard::testing
