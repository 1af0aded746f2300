// The picture writer, through libpng.
#include "print/pages/page_png.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "console/colours.hpp"
#include "system/replaced_file.hpp"

namespace kudocard {
namespace {

// Writes a picture of colour numbers as a palette PNG, scaled to the wanted size by repeating or
// skipping pixels, and also turns a screen copy into a text display. write_png checks the sizes,
// opens the file and makes the buffers and libpng structures; encode_rows then drives libpng,
// whose bytes reach the file through write_out. An error in there jumps back to the setjmp in
// encode_rows, with its message kept in Failure for write_png to return. The file is committed
// only after all of it was written.
void write_out(png_structp png, png_bytep data, png_size_t length) {
    auto* file = static_cast<ReplacedFile*>(png_get_io_ptr(png));
    if (!file->write(data, length)) png_error(png, "write failed");
}

// Has to exist although it does nothing: given a null flush function, libpng would use its own,
// which takes the io pointer for a FILE.
void flush_nothing(png_structp) {}

struct Failure {
    std::string why;
};

// libpng does not allow an error handler to return, hence the jump. The first message is the one
// kept.
void report_error(png_structp png, png_const_charp message) {
    auto* failure = static_cast<Failure*>(png_get_error_ptr(png));
    if (failure->why.empty()) failure->why = std::string("PNG: ") + message;
    png_longjmp(png, 1);
}

void ignore_warning(png_structp, png_const_charp) {}

// The libpng part, with nothing in it that a longjmp out of libpng could skip destroying:
// the row buffer is made by the caller.
bool encode_rows(png_structp png, png_infop info, const Picture& picture, PictureSize size,
                 const int* source_x, png_bytep row) {
    // Returns 0 when first passed and 1 when report_error jumps back, so it must come before the
    // libpng calls below.
    if (setjmp(png_jmpbuf(png))) return false;
    // The picture's own colour numbers, with the adapter's 16 shades as the palette.
    png_set_IHDR(png, info, static_cast<png_uint_32>(size.width),
                 static_cast<png_uint_32>(size.height), 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[pc_shades.size()];
    for (std::size_t i = 0; i < pc_shades.size(); ++i)
        palette[i] = {pc_shades[i].r, pc_shades[i].g, pc_shades[i].b};
    png_set_PLTE(png, info, palette, static_cast<int>(pc_shades.size()));
    png_write_info(png, info);
    for (int y = 0; y < size.height; ++y) {
        // Rounds down, so the last row stays inside the picture: from 400 rows to 800, y = 799
        // gives 399. The product is made in long long because it could overflow an int.
        const int sy = static_cast<int>(static_cast<long long>(y) * picture.height / size.height);
        const std::uint8_t* in = &picture.pixels[static_cast<std::size_t>(sy) * picture.width];
        // The mask keeps the number within a palette of 16 entries.
        for (int x = 0; x < size.width; ++x) row[x] = in[source_x[x]] & 0x0F;
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

Display text_screen(const ScreenCopy& rows, std::uint8_t foreground, std::uint8_t background) {
    Display d;
    d.kind = DisplayKind::text;
    d.columns = 80;
    // Starting from blanks means a row shorter than 80 characters is filled out; characters past
    // column 80 are dropped. rows must hold at least screen_rows entries, as the loop does not
    // check.
    d.cells.assign(static_cast<std::size_t>(screen_rows * d.columns),
                   Cell{' ', foreground, background});
    for (int row = 1; row <= screen_rows; ++row) {
        const std::string& text = rows[static_cast<std::size_t>(row - 1)];
        for (int column = 1; column <= d.columns && column <= static_cast<int>(text.size());
             ++column)
            d.cell(row, column).ch =
                static_cast<std::uint8_t>(text[static_cast<std::size_t>(column - 1)]);
    }
    return d;
}

std::optional<std::string> write_png(const std::string& path, const Picture& picture,
                                     PictureSize size) {
    // encode_rows indexes the pixels unchecked and divides by the wanted size, so the pixel count
    // must match exactly and no side may be 0.
    if (size.width <= 0 || size.height <= 0 || picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height)
        return "PNG: no picture";
    ReplacedFile file(path);
    if (file.error() != 0) return file.failure();

    // The source column for each output column, worked out once for all rows: from 640 wide to
    // 1280, x = 1279 gives 639.
    std::vector<int> source_x(static_cast<std::size_t>(size.width));
    for (int x = 0; x < size.width; ++x)
        source_x[static_cast<std::size_t>(x)] =
            static_cast<int>(static_cast<long long>(x) * picture.width / size.width);
    std::vector<png_byte> row(static_cast<std::size_t>(size.width));

    Failure failure;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, report_error, ignore_warning);
    if (png == nullptr) return "PNG: out of memory";
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return "PNG: out of memory";
    }
    png_set_write_fn(png, &file, write_out, flush_nothing);
    const bool written = encode_rows(png, info, picture, size, source_x.data(), row.data());
    // Reached after a jump as well as after success, so both structures are freed either way.
    png_destroy_write_struct(&png, &info);

    // The file's own error tells more than libpng's message about it.
    if (file.error() != 0) return file.failure();
    if (!written) return failure.why.empty() ? "PNG: not written" : failure.why;
    // Returns above this point leave the file uncommitted.
    if (const int error = file.commit(); error != 0) return std::strerror(error);
    return std::nullopt;
}

}  // namespace kudocard
