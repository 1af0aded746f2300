// A certificate page as a picture: the text screen as the window shows it, scaled to a PNG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/device.hpp"
#include "picture/window_picture.hpp"

namespace kudocard {

// 4:3, as the display's picture is shown; each display pixel a whole number of picture
// pixels across (2) and nearly five down.
struct PictureSize {
    int width = 1280;
    int height = 960;
};

// The text screen that holds the rows, every cell in the given colours.
Display text_screen(const ScreenCopy& rows, std::uint8_t foreground, std::uint8_t background);

// Replaces path with the picture scaled to size, each pixel taken from the picture pixel it
// falls in (so the edges stay sharp), as a PNG. Written under a temporary name and
// renamed into place: a failure leaves nothing behind. nullopt when written, else why not.
// The picture's colour numbers are kept, the colour adapter's shades as the palette.
std::optional<std::string> write_png(const std::string& path, const Picture& picture,
                                     PictureSize size = {});

}  // namespace kudocard
