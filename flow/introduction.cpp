#include "introduction.hpp"

#include <array>
#include <string_view>

namespace kudocard {
namespace {

// 24 lines, each followed by a line end; the last one's line end scrolls the text area once,
// so lines 2-24 stand on rows 1-23 while the program waits.
constexpr std::array<std::string_view, 24> introduction_lines{{
    "",
    "      Welcome to KUDOCARD, a utility for creating award certificates for",
    "    the people you wish to praise: family, friends, pupils and colleagues. It",
    "    is written in C++ and built with GCC and CMake on Debian GNU/Linux.",
    "",
    "    Written by the KUDOCARD contributors, who work on it together in the open.",
    "  Free software under the MIT licence. Send your comments through the project.",
    "                               Released 23 December 2026",
    "",
    "    The program should print on any IBM (tm) or Epson(tm) compatible printer",
    "  and uses only ASCII text characters. No graphics required. Your computer",
    "  must have a CGA or compatible video card to run the program.",
    "",
    "    The program is very easy to use and this screen is all the documentation",
    "  you should need. When you leave this screen you will see a menu with seven",
    "  possible choices on it. A through F and Q to quit the program. Just start ",
    "  with A and experiment with your printer OFF. In just a few minutes you will",
    "  be an expert at using KUDOCARD. When you are ready to print just put your ",
    "  printer on line and select option F on the menu and sit back while printing",
    "  takes place. When the printing is completed you will be returned to the main",
    "  menu. You may either select F to repeat printing the same certificate again",
    "  or use the other options on the menu to design another one. Enjoy. :-)",
    "",
    "                 Press any key to start KUDOCARD....................",
}};

}  // namespace

void show_introduction(Console& console) {
    console.clear_screen();
    console.set_mode(ScreenMode::text80);
    console.set_text_colour(3);
    for (std::string_view line : introduction_lines) console.write_line(line);
    // Any key goes on; it is used up here and never reaches the menu.
    while (console.poll_key().empty()) {
    }
}

}  // namespace kudocard
