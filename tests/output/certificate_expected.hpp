// The certificate page as its reader should find it, written out row by row independently of
// the page's own tables, and the few helpers its tests share.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "console/display.hpp"
#include "output/certificate_page.hpp"

namespace kudocard::testing {

using PageRows = std::array<std::string, 25>;

inline constexpr std::string_view expected_frame_row =
    "()                                                                            ()";

inline constexpr std::array<std::string_view, 5> expected_banner_rows{{
    "()             ###   ##            ##   ###      #######    #######           ()",
    "()            ## ##   ##          ##   ## ##     ##    ##   ##    ##          ()",
    "()           #######   ##   ##   ##   #######    #######    ##    ##          ()",
    "()          ##     ##   ## #### ##   ##     ##   ##    ##   ##    ##          ()",
    "()         ##       ##   ###  ###   ##       ##  ##     ##  #######           ()",
}};

// Rows 12 to 18 with the emblem where the preview shows it: hash sign in columns 54-66,
// digit in columns 71-76.
inline constexpr std::array<std::string_view, 7> expected_preview_emblem{{
    "()                                                      ##   ##         ##    ()",  // 12
    "()                                                      ##   ##        ###    ()",  // 13
    "()                                                   #############      ##    ()",  // 14
    "()                                                      ##   ##         ##    ()",  // 15
    "()                                                   #############      ##    ()",  // 16
    "()                                                      ##   ##         ##    ()",  // 17
    "()                                                      ##   ##       ######  ()",  // 18
}};

// The printed emblem is the preview's moved one column right: one more blank before it, one
// fewer between it and the right-hand "()".
inline std::string shifted_right(std::string_view preview_row) {
    return "() " + std::string(preview_row.substr(2, 75)) + "()";
}

inline std::string emblem_row(EmblemVariant variant, int screen_row) {
    const std::string_view preview = expected_preview_emblem.at(screen_row - 12);
    return variant == EmblemVariant::print_emblem ? shifted_right(preview) : std::string(preview);
}

// Rows 3 to 21 before any labelled line is written, top down (index 0 is row 3).
inline std::array<std::string, 19> expected_template(EmblemVariant variant) {
    std::array<std::string, 19> rows;
    rows.fill(std::string(expected_frame_row));
    for (int i = 0; i < 5; ++i) rows[1 + i] = expected_banner_rows[i];
    for (int row = 12; row <= 18; ++row) rows[row - 3] = emblem_row(variant, row);
    return rows;
}

// Puts text into the rows from (row, column) on, running on into the following rows past
// column 80, as a write that starts in an empty area of the page does. No row beyond 25.
inline void put(PageRows& page, int row, int column, std::string_view text) {
    for (char ch : text) {
        if (column > 80) {
            ++row;
            column = 1;
        }
        page.at(row - 1).at(column - 1) = ch;
        ++column;
    }
}

// The usual page: a band row is band_row_text on rows 1, 2, 22 and 23; the three texts
// follow their labels on rows 10, 13 and 18 (each short enough for its row).
inline PageRows usual_page(EmblemVariant variant, std::string_view band_row_text,
                           std::string_view recipient = "", std::string_view reason = "",
                           std::string_view presenter = "") {
    PageRows page;
    page.fill(std::string(80, ' '));
    for (int row : {1, 2, 22, 23}) page[row - 1] = std::string(band_row_text);
    const auto rows = expected_template(variant);
    for (int i = 0; i < 19; ++i) page[3 + i - 1] = rows[i];
    put(page, 10, 7, "Presented to: " + std::string(recipient));
    put(page, 13, 7, "Reason: " + std::string(reason));
    put(page, 18, 7, "Presented by: " + std::string(presenter));
    return page;
}

// The 25 rows of a text80 display, one byte per column.
inline PageRows page_of(const Display& d) {
    PageRows page;
    for (int row = 1; row <= 25; ++row) {
        std::string s;
        for (int c = 1; c <= d.columns; ++c) s.push_back(static_cast<char>(d.cell(row, c).ch));
        page[row - 1] = s;
    }
    return page;
}

// Row-by-row comparison that names the first rows that differ.
inline ::testing::AssertionResult same_page(const PageRows& got, const PageRows& want) {
    std::string faults;
    for (int row = 1; row <= 25; ++row)
        if (got[row - 1] != want[row - 1])
            faults += "\nrow " + std::to_string(row) + "\n   got  [" + got[row - 1] +
                      "]\n   want [" + want[row - 1] + "]";
    if (faults.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << faults;
}

// n characters cycling through letters and digits, none of which the page's template uses,
// so every character's column can be checked.
inline std::string sample_text(std::size_t n, char first = 'a') {
    constexpr std::string_view pool = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    const std::size_t start = pool.find(first);
    for (std::size_t i = 0; i < n; ++i) s.push_back(pool[(start + i) % pool.size()]);
    return s;
}

}  // namespace kudocard::testing
