// How long the console takes for the work a frame costs: drawing the main menu into the
// model, reading a graphics screen back as characters (the terminal does it for every
// frame), and writing a full page of 80-column text (the certificate).
//   build/bench/console_bench
#include <benchmark/benchmark.h>

#include <string>

#include "console/console.hpp"
#include "console/font.hpp"
#include "design/certificate_design.hpp"
#include "flow/main_menu.hpp"
#include "support/scripted_device.hpp"

namespace kudocard {
namespace {

using testing::ScriptedDevice;

// One pass of the main menu: reset pair, panel, frames, bars and texts, then the prompt's
// field entry, which ends at once as nothing is typed. Includes making the console.
void BM_MainMenuPass(benchmark::State& state) {
    for (auto _ : state) {
        ScriptedDevice device;
        device.keep_frames = 1;
        Console console(device);
        CertificateDesign design;
        try {
            run_main_menu(console, design);
        } catch (const ProgramEnd&) {
        }
        benchmark::DoNotOptimize(console.display().pixels.data());
    }
}
BENCHMARK(BM_MainMenuPass)->Unit(benchmark::kMicrosecond);

// The menu as drawn, for reading back.
Display menu_screen() {
    ScriptedDevice device;
    Console console(device);
    CertificateDesign design;
    try {
        run_main_menu(console, design);
    } catch (const ProgramEnd&) {
    }
    return device.frames.front();
}

// All 1000 cells of a 40 x 25 screen: the main menu (text, bars and frames) and a screen
// full of text, every cell a character.
void BM_RecogniseMenuScreen(benchmark::State& state) {
    const Display d = menu_screen();
    for (auto _ : state) {
        int text_cells = 0;
        for (int row = 1; row <= 25; ++row)
            for (int column = 1; column <= 40; ++column)
                text_cells += recognise_cell(d, row, column).has_value();
        benchmark::DoNotOptimize(text_cells);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_RecogniseMenuScreen)->Unit(benchmark::kMicrosecond);

void BM_RecogniseTextScreen(benchmark::State& state) {
    ScriptedDevice device;
    Console console(device);
    console.set_mode(ScreenMode::graphics320);
    for (int row = 1; row <= 25; ++row) {
        std::string line;
        for (int column = 0; column < 40; ++column)
            line.push_back(static_cast<char>(32 + (row * 40 + column) % 224));
        console.move_cursor(row, 1);
        console.write_text(line);
    }
    const Display& d = console.display();
    for (auto _ : state) {
        int sum = 0;
        for (int row = 1; row <= 25; ++row)
            for (int column = 1; column <= 40; ++column)
                sum += recognise_cell(d, row, column).value_or(0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_RecogniseTextScreen)->Unit(benchmark::kMicrosecond);

// A whole 80 x 25 text page written row by row by absolute positioning, as the
// certificate is: move_cursor, then one write_text of 80 characters (the 25th row with
// write_text too, so nothing scrolls).
void BM_WriteText80Page(benchmark::State& state) {
    ScriptedDevice device;
    Console console(device);
    console.set_mode(ScreenMode::graphics320);
    console.set_width(80);
    console.set_mode(ScreenMode::text80);
    std::string line(80, ' ');
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('A' + i % 26);
    for (auto _ : state) {
        for (int row = 1; row <= 25; ++row) {
            console.move_cursor(row, 1);
            console.write_text(line);
        }
        benchmark::DoNotOptimize(console.display().cells.data());
    }
    state.SetBytesProcessed(state.iterations() * 80 * 25);
}
BENCHMARK(BM_WriteText80Page)->Unit(benchmark::kMicrosecond);

// A 255-character field typed key by key in graphics320, each key echoed into its 8 x 8 cell
// (the line wraps over seven rows), then Enter.
void BM_TypeFullField(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        ScriptedDevice device;
        device.keep_frames = 1;
        device.type(std::string(255, 'w')).enter();
        Console console(device);
        console.set_mode(ScreenMode::graphics320);
        console.move_cursor(10, 1);
        state.ResumeTiming();
        benchmark::DoNotOptimize(console.read_field("", false));
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_TypeFullField)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kudocard

BENCHMARK_MAIN();
