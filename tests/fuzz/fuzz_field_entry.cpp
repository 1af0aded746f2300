// Field entry under arbitrary keys: characters of every code, the editing and extended
// keys, unknown scan codes, Ctrl-Break, modifiers alone and time passing, fed to read_field
// until the input runs out. The console must keep its model sound and every value within
// the line's 255 characters; the run ends only by ProgramEnd.
#include <cstdint>

#include "console/console.hpp"
#include "console/field_editor.hpp"
#include "fuzz_support.hpp"

namespace kudocard::fuzzing {
namespace {

// Scan codes the editor gives a meaning to, so that the fuzzer meets them often.
constexpr std::uint8_t known_scans[] = {
    scan::home,       scan::up,         scan::page_up,   scan::left,      scan::right,
    scan::end,        scan::down,       scan::page_down, scan::insert,    scan::del,
    scan::ctrl_left,  scan::ctrl_right, scan::ctrl_end,  scan::ctrl_home, scan::f1,
    scan::f10,        scan::f11,        scan::f12,       scan::alt_1,     scan::alt_0,
    0x1E /* Alt-A */, 0x2C /* Alt-Z */,
};

// Characters with their own meaning to the editor.
constexpr std::uint8_t editing_chars[] = {
    chars::backspace, chars::tab,    chars::enter,  chars::escape, chars::ctrl_b,
    chars::ctrl_e,    chars::ctrl_f, chars::ctrl_k, chars::ctrl_n, chars::ctrl_r,
    chars::ctrl_u,    ',',           '"',           ' ',
};

FuzzDevice::Decoded decode_key(ByteReader& in) {
    const std::uint8_t b = in.byte();
    switch (b & 7) {
    case 0:
    case 1: return {KeyEvent::character(in.byte())};  // any code, controls and 0 included
    case 2: {
        // A character key held down: enough of them to reach the line's limit.
        const std::uint8_t ch = in.byte();
        return {KeyEvent::character(ch), 1 + (b >> 3) * 10};
    }
    case 3: return {KeyEvent::character(editing_chars[(b >> 3) % std::size(editing_chars)])};
    case 4: return {KeyEvent::character(chars::enter, scan::enter)};
    case 5:
        return {KeyEvent::extended((b & 0x80) ? in.byte()
                                              : known_scans[(b >> 3) % std::size(known_scans)])};
    case 6: return {KeyEvent::modifier_alone()};
    default:
        // Ctrl-Break ends the program, so it comes rarely; otherwise time passes.
        if ((b >> 3) == 0x1F) return {KeyEvent::break_pressed()};
        return {};
    }
}

}  // namespace
}  // namespace kudocard::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kudocard;
    using namespace kudocard::fuzzing;
    ByteReader in(data, size);
    // The first bytes: where the field starts, whether a line end follows, and the screen.
    const int row = in.byte() % screen_rows + 1;
    const int column = in.byte() % 40 + 1;
    const std::uint8_t flags = in.byte();
    FuzzDevice device(in, decode_key);
    Console console(device);
    try {
        console.set_mode(ScreenMode::graphics320);
        console.set_mode(ScreenMode::text80);
        console.set_mode(ScreenMode::graphics320);
        if (flags & 2) console.set_graphics_colours(1, 1);
        if (flags & 4) console.set_viewport(30, 10, 300, 180, 1, 2);
        for (;;) {
            console.move_cursor(row, column);
            const std::string value = console.read_field("", (flags & 1) != 0);
            check_display(console.display());
            check_contents(console.display());
            if (value.size() > field_limit)
                fail("field longer than the line", static_cast<int>(value.size()));
        }
    } catch (const ProgramEnd& end) {  // the only way out: end of input or Ctrl-Break
        check_program_ended(end, device, console.display());
        return 0;
    }
    fail("the program did not end");
}
