// What a new frame changes: the picture, the mark, both or neither, from the first frame on.
#include "picture/frame_change.hpp"

#include <gtest/gtest.h>

namespace kudocard {
namespace {

// Runs a table of shown and next displays through frame_change and checks which of picture and
// mark it reports as changed. The shown side is an optional, empty before the first frame. This
// helper makes a default display with a visible mark, so two displays built by it can differ only
// in the mark.
Display marked(int row, int column, bool insert) {
    Display d;
    d.mark = CursorMark{true, insert, row, column};
    return d;
}

TEST(FrameChange, PictureAndMarkApart) {
    Display hidden_elsewhere;  // a hidden mark's place and shape do not count
    hidden_elsewhere.mark = CursorMark{false, true, 7, 9};
    Display drawn;
    drawn.cell(1, 1).ch = 'A';
    // Copied after the letter is set and before the mark is, so against a blank display this one
    // differs in both.
    Display drawn_and_marked = drawn;
    drawn_and_marked.mark = CursorMark{true, false, 2, 3};
    struct Case {
        const char* name;
        std::optional<Display> shown;
        Display next;
        bool picture, mark;
    };
    // A first frame counts as a new picture even when it is blank, but as a new mark only if the
    // mark is visible: nullopt against Display{} gives true and false.
    const Case cases[] = {
        {"the first frame", std::nullopt, Display{}, true, false},
        {"the first frame, marked", std::nullopt, marked(2, 3, false), true, true},
        {"nothing", Display{}, Display{}, false, false},
        {"a hidden mark moved", Display{}, hidden_elsewhere, false, false},
        {"the mark appeared", Display{}, marked(2, 3, false), false, true},
        {"the mark went", marked(2, 3, false), Display{}, false, true},
        {"the mark stood", marked(2, 3, false), marked(2, 3, false), false, false},
        {"the mark's row", marked(2, 3, false), marked(4, 3, false), false, true},
        {"the mark's column", marked(2, 3, false), marked(2, 4, false), false, true},
        {"the mark's shape", marked(2, 3, false), marked(2, 3, true), false, true},
        {"a cell", Display{}, drawn, true, false},
        {"a cell and the mark", Display{}, drawn_and_marked, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameChange change = frame_change(c.shown, c.next);
        EXPECT_EQ(change.picture, c.picture);
        EXPECT_EQ(change.mark, c.mark);
        EXPECT_EQ(change.any(), c.picture || c.mark);
    }
}

}  // namespace
}  // namespace kudocard
