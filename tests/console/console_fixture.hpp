// A console on a scripted device, with the helpers the console tests share.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "console/console.hpp"
#include "support/scripted_device.hpp"

namespace kudocard::testing {

class ConsoleTest : public ::testing::Test {
protected:
    ScriptedDevice device;
    Console console{device};

    const Display& shown() const { return console.display(); }

    // The graphics320 screen from the reset pair, as every menu and panel starts.
    void start_graphics() {
        console.set_mode(ScreenMode::graphics320);
        console.set_mode(ScreenMode::text80);
        console.set_mode(ScreenMode::graphics320);
    }
    // An 80 x 25 text screen, cleared.
    void start_text80() {
        start_graphics();
        console.set_width(80);
        console.set_mode(ScreenMode::text80);
        console.clear_screen();
    }
    std::string row(int r) const { return row_text(shown(), r); }
    // A text row without its trailing blanks.
    std::string trimmed_row(int r) const {
        std::string s = row(r);
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
    std::pair<int, int> cursor() const { return {shown().cursor_row, shown().cursor_column}; }
};

}  // namespace kudocard::testing
