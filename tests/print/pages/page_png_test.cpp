#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "picture/window_picture.hpp"
#include "print/pages/page_png.hpp"
#include "tests/print/pages/page_files.hpp"

namespace kudocard {
namespace {

using testing::every_character_page;
using testing::PageFiles;

// A PNG decoded by libpng, into 0xAARRGGBB pixels.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

Decoded read_png(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_BGRA;  // little-endian 0xAARRGGBB
    Decoded p;
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    p.pixels.resize(static_cast<std::size_t>(p.width) * p.height);
    if (!png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr)) return {};
    return p;
}

// The picture read back at the display's resolution: each display pixel at the centre of the
// rectangle it was scaled to.
std::vector<std::uint32_t> sample_back(const Decoded& big, int width, int height) {
    std::vector<std::uint32_t> p;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.push_back(big.pixels[static_cast<std::size_t>(
                static_cast<int>((y + 0.5) * big.height / height) * big.width +
                static_cast<int>((x + 0.5) * big.width / width))]);
    return p;
}

TEST_F(PageFiles, PngIsTheWindowsPictureScaledSharplyToFourByThree) {
    // Every character, in the page's colours; then every colour pair, so a channel swapped or
    // a row or column off by one shows.
    ScreenCopy rows = every_character_page("Jos\x82");
    Display screen = text_screen(rows, cyan, black);
    ASSERT_EQ(screen.cell(10, 21).ch, 'J');
    ASSERT_EQ(screen.cell(10, 21).fg, cyan);
    for (int column = 1; column <= 80; ++column) {
        screen.cell(24, column) = Cell{0xDB, static_cast<std::uint8_t>(column % 16),
                                       static_cast<std::uint8_t>(column / 16)};
        screen.cell(25, column) = Cell{'A', static_cast<std::uint8_t>(15 - column % 16), blue};
    }
    const Picture window = paint_picture(screen);
    ASSERT_EQ(window.width, 640);
    ASSERT_EQ(window.height, 200);

    const PictureSize sizes[] = {{}, {640, 480}, {2560, 1920}};
    for (const PictureSize& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const std::string path = (dir_ / "c.png").string();
        ASSERT_EQ(write_png(path, window, size), std::nullopt);
        const Decoded png = read_png(path);
        ASSERT_EQ(png.width, size.width);
        ASSERT_EQ(png.height, size.height);
        EXPECT_EQ(png.width * 3, png.height * 4);
        EXPECT_TRUE(sample_back(png, 640, 200) == shade_pixels(window));
        // Sharp: no pixel blends two of the display's shades.
        const std::vector<std::uint32_t> shaded = shade_pixels(window);
        const std::set<std::uint32_t> shades(shaded.begin(), shaded.end());
        EXPECT_TRUE(std::all_of(png.pixels.begin(), png.pixels.end(),
                                [&](std::uint32_t p) { return shades.count(p) == 1; }));
    }
    EXPECT_EQ(PictureSize{}.width, 1280);
    EXPECT_EQ(PictureSize{}.height, 960);
}

}  // namespace
}  // namespace kudocard
