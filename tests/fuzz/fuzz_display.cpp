// The display operations in any order with any arguments, invalid ones included: those end
// the program through the "Illegal function call" report, which must unwind by ProgramEnd
// like any other end. After every operation the model must be sound.
#include <cstdint>

#include "console/console.hpp"
#include "fuzz_support.hpp"

namespace kudocard::fuzzing {
namespace {

// The display fuzzer types nothing: a key wait ends the run, time passes for a deadline.
FuzzDevice::Decoded no_keys(ByteReader&) { return {}; }

std::optional<int> colour_or_none(ByteReader& in) {
    const std::uint8_t b = in.byte();
    if (b & 0x80) return std::nullopt;
    return (b & 0x40) ? in.argument() : (b & 3);  // mostly 0-3, sometimes anything
}

void run_one(Console& console, ByteReader& ops) {
    switch (ops.byte() % 12) {
    case 0: {
        const std::uint8_t m = ops.byte();
        // Mostly the two modes, now and then a value that is no ScreenMode.
        console.set_mode(static_cast<ScreenMode>(m < 0xF0 ? m & 1 : m & 0x0F));
        break;
    }
    case 1:
        console.set_width((ops.byte() & 0x80) ? ops.argument() : (ops.byte() & 1) ? 80 : 40);
        break;
    case 2: console.set_text_colour(ops.argument()); break;
    case 3: {
        const int background = ops.argument();
        console.set_graphics_colours(background, ops.argument());
        break;
    }
    case 4: console.clear_screen(); break;
    case 5: {
        const int row = ops.argument();
        console.move_cursor(row, ops.argument());
        break;
    }
    case 6: console.write_text(ops.text(100)); break;
    case 7: console.write_line(ops.text(100)); break;
    case 8:
    case 9: {
        const int x1 = ops.argument(), y1 = ops.argument();
        const int x2 = ops.argument(), y2 = ops.argument();
        const std::optional<int> fill = colour_or_none(ops);
        console.set_viewport(x1, y1, x2, y2, fill, colour_or_none(ops));
        break;
    }
    case 10: console.print_screen(); break;
    default:
        // The reset pair, as every screen starts.
        console.set_mode(ScreenMode::text80);
        console.set_mode(ScreenMode::graphics320);
        break;
    }
}

}  // namespace
}  // namespace kudocard::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kudocard;
    using namespace kudocard::fuzzing;
    ByteReader ops(data, size);
    ByteReader no_input(nullptr, 0);
    FuzzDevice device(no_input, no_keys);
    Console console(device);
    try {
        while (!ops.empty()) {
            run_one(console, ops);
            check_display(console.display());
            check_contents(console.display());
        }
        console.end_program();
    } catch (const ProgramEnd& end) {
        check_program_ended(end, device, console.display());
        return 0;
    }
    fail("the program did not end");
}
