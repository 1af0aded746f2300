#include <gtest/gtest.h>
#include <hb-ot.h>
#include <hb.h>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/cp437.hpp"
#include "print/pages/page_pdf.hpp"
#include "print/pages/page_png.hpp"
#include "picture/window_picture.hpp"
#include "tests/print/pages/page_files.hpp"

namespace kudocard {
namespace {

using testing::every_character_page;
using testing::PageFiles;
using testing::run;
namespace fs = std::filesystem;

bool have(const char* tool) { return !run(std::string("command -v ") + tool).empty(); }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The rows as a text extractor gives them back: UTF-8, trailing blanks dropped.
std::vector<std::string> expected_lines(const ScreenCopy& rows) {
    std::vector<std::string> lines;
    for (std::string row : rows) {
        for (char& c : row)
            if (c == '\0') c = ' ';
        std::string line = cp437_to_utf8(row);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

const SheetLayout a4_landscape =
    lay_out_sheet({595.276, 841.89, 18, 18, 18, 18}, PageOrientation::landscape);

TEST_F(PageFiles, PdfGivesBackEveryRowInOneEmbeddedFontOnALandscapeSheet) {
    if (!have("pdftotext") || !have("pdfinfo") || !have("pdffonts"))
        GTEST_SKIP() << "no poppler-utils";
    const std::string path = (dir_ / "c.pdf").string();
    const std::string name = "Jos\x82 Zo\x89 \x8Fngstr\x94m \xC9\xCD\xBB";
    PdfDocument pdf(path, "Award certificate for " + name, a4_landscape);
    pdf.add_page(every_character_page(name));
    ASSERT_EQ(pdf.finish(), std::nullopt);
    EXPECT_EQ(names(), std::vector<std::string>{"c.pdf"});

    const std::string info = run("pdfinfo '" + path + "'");
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Page size:       841.89 x 595.276 pts (A4)"), std::string::npos) << info;
    EXPECT_NE(info.find("Title:           Award certificate for José Zoë Ångström ╔═╗\n"),
              std::string::npos)
        << info;

    EXPECT_EQ(lines_of(run("pdftotext -layout -enc UTF-8 '" + path + "' -")), [&] {
        std::vector<std::string> want = expected_lines(every_character_page(name));
        want.push_back("\f");  // the page's end
        return want;
    }());

    // One font, embedded as a subset with its map back to Unicode, and no other font stood
    // in for a character.
    const std::vector<std::string> fonts = lines_of(run("pdffonts '" + path + "'"));
    ASSERT_GE(fonts.size(), 3u) << run("pdffonts '" + path + "'");
    const auto base_name = [](const std::string& line) {
        const std::string font = line.substr(0, line.find(' '));
        return font.substr(font.find('+') + 1);
    };
    for (std::size_t i = 2; i < fonts.size(); ++i) {
        EXPECT_EQ(base_name(fonts[i]), base_name(fonts[2]));
        EXPECT_NE(fonts[i].find(" yes yes yes "), std::string::npos) << fonts[i];
    }
}

TEST_F(PageFiles, PdfOfManyPagesHasEachPageInOrder) {
    if (!have("pdftotext") || !have("pdfinfo")) GTEST_SKIP() << "no poppler-utils";
    const std::string path = (dir_ / "many.pdf").string();
    PdfDocument pdf(path, "Award certificates", a4_landscape);
    const char* names[] = {"Ann", "Bo", "Cy"};
    for (const char* name : names) pdf.add_page(every_character_page(name));
    ASSERT_EQ(pdf.finish(), std::nullopt);
    EXPECT_NE(run("pdfinfo '" + path + "'").find("Pages:           3\n"), std::string::npos);
    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        std::vector<std::string> got =
            lines_of(run("pdftotext -layout -f " + std::to_string(page) + " -l " +
                         std::to_string(page) + " '" + path + "' -"));
        std::vector<std::string> want = expected_lines(every_character_page(names[page - 1]));
        want.push_back("\f");
        EXPECT_EQ(got, want);
    }
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The number written after key in text ("/Length 120" for "/Length"), -1 when there is none.
long number_after(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key + " ");
    if (at == std::string::npos) return -1;
    return std::strtol(text.c_str() + at + key.size() + 1, nullptr, 10);
}

// The bytes of the stream of object `object` in a PDF, inflated when they are deflated.
std::string stream_of(const std::string& pdf, long object) {
    const std::size_t start = pdf.find("\n" + std::to_string(object) + " 0 obj\n");
    if (start == std::string::npos) return {};
    const std::size_t data = pdf.find("stream\n", start) + 7;
    const std::string head = pdf.substr(start, data - start);
    const long length = number_after(head, "/Length");
    if (length < 0) return {};
    std::string raw = pdf.substr(data, static_cast<std::size_t>(length));
    if (head.find("/FlateDecode") == std::string::npos) return raw;
    std::string out(raw.size() * 20 + 4096, '\0');
    uLongf size = out.size();
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                   reinterpret_cast<const Bytef*>(raw.data()), raw.size()) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

// Every character is drawn with its own glyph: the font in the file, read with HarfBuzz,
// gives the glyph the file names for a code the same box and advance as the whole font's
// glyph for the code's character. A glyph map one off, or an outline lost, shows.
TEST_F(PageFiles, PdfDrawsEachCharacterWithTheFontsGlyphForIt) {
    const std::string path = (dir_ / "glyphs.pdf").string();
    PdfDocument pdf(path, "t", a4_landscape);
    pdf.add_page(every_character_page("Ann"));
    ASSERT_EQ(pdf.finish(), std::nullopt);
    const std::string bytes = file_bytes(path);
    const std::string map = stream_of(bytes, number_after(bytes, "/CIDToGIDMap"));
    const std::string font_file = stream_of(bytes, number_after(bytes, "/FontFile2"));
    ASSERT_EQ(map.size(), 512u);
    ASSERT_FALSE(font_file.empty());

    const std::optional<std::string> whole_file = page_font_file();
    ASSERT_TRUE(whole_file);
    hb_blob_t* whole_blob = hb_blob_create_from_file(whole_file->c_str());
    hb_face_t* whole_face = hb_face_create(whole_blob, 0);
    hb_font_t* whole = hb_font_create(whole_face);
    hb_blob_t* cut_blob = hb_blob_create(font_file.data(), static_cast<unsigned>(font_file.size()),
                                         HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* cut_face = hb_face_create(cut_blob, 0);
    hb_font_t* cut = hb_font_create(cut_face);
    EXPECT_LT(hb_face_get_glyph_count(cut_face), 300u);  // cut to the page's characters
    for (int code = 1; code < 256; ++code) {
        SCOPED_TRACE(code);
        hb_codepoint_t glyph = 0;
        ASSERT_TRUE(hb_font_get_nominal_glyph(
            whole, cp437_to_unicode(static_cast<std::uint8_t>(code)), &glyph));
        const auto in_file =
            static_cast<hb_codepoint_t>(static_cast<unsigned char>(map[2 * code]) << 8 |
                                        static_cast<unsigned char>(map[2 * code + 1]));
        ASSERT_NE(in_file, 0u);
        hb_glyph_extents_t want{};
        hb_glyph_extents_t got{};
        EXPECT_EQ(hb_font_get_glyph_extents(whole, glyph, &want),
                  hb_font_get_glyph_extents(cut, in_file, &got));
        EXPECT_EQ(std::tie(want.x_bearing, want.y_bearing, want.width, want.height),
                  std::tie(got.x_bearing, got.y_bearing, got.width, got.height));
        EXPECT_EQ(hb_font_get_glyph_h_advance(whole, glyph),
                  hb_font_get_glyph_h_advance(cut, in_file));
    }
    for (hb_font_t* f : {whole, cut}) hb_font_destroy(f);
    for (hb_face_t* f : {whole_face, cut_face}) hb_face_destroy(f);
    for (hb_blob_t* b : {whole_blob, cut_blob}) hb_blob_destroy(b);
}

// The cross-reference table at a PDF's end against its bytes: its entries, those in use,
// and those wrong (an object not where its entry says; a free entry not "0 65535 f").
struct XrefCheck {
    long count = -1;  // -1: no table at the end
    long used = 0;
    long wrong = 0;
};

XrefCheck check_xref(const std::string& bytes) {
    XrefCheck check;
    const std::size_t end = bytes.rfind("startxref\n");
    if (end == std::string::npos || bytes.substr(bytes.find('\n', end + 10)) != "\n%%EOF\n")
        return check;
    std::istringstream table(bytes.substr(std::stoul(bytes.substr(end + 10))));
    std::string word;
    long first = -1;
    long count = 0;
    table >> word >> first >> count;
    if (word != "xref" || first != 0) return check;
    check.count = count;
    for (long object = 0; object < count; ++object) {
        long offset = 0;
        int generation = 0;
        std::string kind;
        table >> offset >> generation >> kind;
        if (object == 0) continue;
        if (kind == "f") {
            check.wrong += offset != 0 || generation != 65535;
            continue;
        }
        ++check.used;
        check.wrong += kind != "n" || bytes.compare(static_cast<std::size_t>(offset),
                                                    std::to_string(object).size() + 6,
                                                    std::to_string(object) + " 0 obj") != 0;
    }
    return check;
}

// A reader that repairs nothing finds nothing to repair, in the tree or in any stream.
void expect_nothing_to_repair(const std::string& path) {
    if (!have("qpdf")) return;
    const std::string checked = run("qpdf --check '" + path + "' 2>&1");
    EXPECT_NE(checked.find("No syntax or stream encoding errors"), std::string::npos) << checked;
}

// The font descriptor's numbers are the font's, in thousandths of an em and rounded: the
// advance, and the cap height (the top of 'H' where the font gives none), not the ascent.
TEST_F(PageFiles, PdfDescribesTheFontWithItsOwnNumbers) {
    const std::string path = (dir_ / "font.pdf").string();
    PdfDocument pdf(path, "t", a4_landscape);
    pdf.add_page(every_character_page("Ann"));
    ASSERT_EQ(pdf.finish(), std::nullopt);
    const std::string bytes = file_bytes(path);

    const std::optional<std::string> whole_file = page_font_file();
    ASSERT_TRUE(whole_file);
    hb_blob_t* blob = hb_blob_create_from_file(whole_file->c_str());
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* font = hb_font_create(face);
    const double thousandths = 1000.0 / hb_face_get_upem(face);
    hb_codepoint_t glyph = 0;
    ASSERT_TRUE(hb_font_get_nominal_glyph(font, 'H', &glyph));
    hb_glyph_extents_t h{};
    ASSERT_TRUE(hb_font_get_glyph_extents(font, glyph, &h));
    hb_position_t cap = 0;
    const bool has_cap = hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_CAP_HEIGHT, &cap);
    EXPECT_EQ(number_after(bytes, "/CapHeight"),
              std::lround((has_cap && cap > 0 ? cap : h.y_bearing) * thousandths));
    EXPECT_NE(number_after(bytes, "/CapHeight"), number_after(bytes, "/Ascent"));
    EXPECT_EQ(number_after(bytes, "/DW"),
              std::lround(hb_font_get_glyph_h_advance(font, glyph) * thousandths));
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
}

// A document of thousands of pages, more objects than the writer keeps the offsets of in
// memory: the cross-reference table still points at every object, the pages are in order,
// and where the offsets cannot wait the document fails and leaves nothing.
TEST_F(PageFiles, PdfOfThousandsOfPagesIndexesEveryObjectInAFileOrInMemory) {
    if (!have("pdftotext") || !have("pdfinfo")) GTEST_SKIP() << "no poppler-utils";
    constexpr int pages = 2100;
    constexpr std::int64_t date = 1700000000;
    const auto write = [&](const std::string& path) {
        PdfDocument pdf(path, "Award certificates", a4_landscape, date);
        for (int page = 1; page <= pages; ++page)
            pdf.add_page(every_character_page("Pupil " + std::to_string(page)));
        return pdf.finish();
    };
    const std::string path = (dir_ / "long.pdf").string();
    ASSERT_EQ(write(path), std::nullopt);
    const std::string bytes = file_bytes(path);
    // Made in memory, it is the same bytes, and no file.
    std::string in_memory;
    {
        PdfDocument pdf(in_memory, "Award certificates", a4_landscape, date);
        for (int page = 1; page <= pages; ++page)
            pdf.add_page(every_character_page("Pupil " + std::to_string(page)));
        ASSERT_EQ(pdf.finish(), std::nullopt);
    }
    EXPECT_TRUE(in_memory == bytes) << in_memory.size() << " bytes in memory, " << bytes.size();
    EXPECT_EQ(names(), std::vector<std::string>{"long.pdf"});
    const XrefCheck xref = check_xref(bytes);
    ASSERT_GT(xref.count, 2 * pages);
    EXPECT_EQ(xref.wrong, 0);
    EXPECT_EQ(xref.used, xref.count - 1);
    EXPECT_NE(bytes.find("/Size " + std::to_string(xref.count) + " "), std::string::npos);
    EXPECT_NE(run("pdfinfo '" + path + "'").find("Pages:           2100\n"), std::string::npos);
    expect_nothing_to_repair(path);
    for (int page : {1, 513, pages}) {
        SCOPED_TRACE(page);
        std::vector<std::string> want =
            expected_lines(every_character_page("Pupil " + std::to_string(page)));
        want.push_back("\f");
        EXPECT_EQ(lines_of(run("pdftotext -layout -f " + std::to_string(page) + " -l " +
                               std::to_string(page) + " '" + path + "' -")),
                  want);
    }

    const char* was = std::getenv("TMPDIR");
    const std::string kept = was ? was : "";
    ::setenv("TMPDIR", (dir_ / "none").c_str(), 1);
    const WriteFailure failed = write((dir_ / "lost.pdf").string());
    was ? ::setenv("TMPDIR", kept.c_str(), 1) : ::unsetenv("TMPDIR");
    EXPECT_EQ(failed,
              "the PDF's index in " + (dir_ / "none").string() + ": " + std::strerror(ENOENT));
    EXPECT_EQ(names(), std::vector<std::string>{"long.pdf"});
}

// An archive file keeps a slot for a P element of every row and uses those of the rows with
// words: past the index's window of offsets too, every object the table lists is where it
// says, every slot left over a free entry, and a reader that repairs nothing finds nothing.
TEST_F(PageFiles, PdfArchiveIndexesEveryObjectAndFreesTheSlotsLeftOver) {
    const std::string path = (dir_ / "archive.pdf").string();
    PdfDocument pdf(path, "Award certificates", a4_landscape, 1700000000, PdfForm::archive);
    constexpr int pages = 300;  // 29 objects a page, beyond the 4,096 kept in memory
    for (int page = 1; page <= pages; ++page)
        pdf.add_page(every_character_page("Pupil " + std::to_string(page)));
    ASSERT_EQ(pdf.finish(), std::nullopt);
    const XrefCheck xref = check_xref(file_bytes(path));
    ASSERT_GT(xref.count, 29 * pages);
    EXPECT_EQ(xref.wrong, 0);
    EXPECT_LT(xref.used, xref.count - 1);  // some slots were free
    expect_nothing_to_repair(path);
}

TEST_F(PageFiles, FailedOrUnfinishedFileLeavesNothingBehind) {
    const ScreenCopy page = every_character_page("Ann");
    // A directory where the file should go: the rename fails and the temporary goes.
    fs::create_directory(dir_ / "taken.pdf");
    fs::create_directory(dir_ / "taken.png");
    {
        PdfDocument pdf((dir_ / "taken.pdf").string(), "t", a4_landscape);
        pdf.add_page(page);
        EXPECT_EQ(pdf.finish(), std::string(std::strerror(EISDIR)));
    }
    const Picture picture = paint_picture(text_screen(page, cyan, black));
    EXPECT_EQ(write_png((dir_ / "taken.png").string(), picture),
              std::string(std::strerror(EISDIR)));
    // A directory that is not there: nothing can be made, and the message says where.
    const std::string no_temporary =
        std::string("a temporary file beside it: ") + std::strerror(ENOENT);
    PdfDocument lost((dir_ / "no" / "c.pdf").string(), "t", a4_landscape);
    lost.add_page(page);
    EXPECT_EQ(lost.finish(), no_temporary);
    EXPECT_EQ(write_png((dir_ / "no" / "c.png").string(), picture), no_temporary);
    // Given up half-way: the pages written so far go with the temporary.
    {
        PdfDocument dropped((dir_ / "dropped.pdf").string(), "t", a4_landscape);
        dropped.add_page(page);
    }
    std::vector<std::string> left = names();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"taken.pdf", "taken.png"}));
    EXPECT_TRUE(fs::is_empty(dir_ / "taken.pdf"));
}

// A new file gets the usual mode (0666 less the umask), a replaced one keeps its own; a link
// is followed, its target replaced beside it, the link left as it was.
TEST_F(PageFiles, PdfReplacesAFileWholeKeepingItsModeAndLinks) {
    const std::string path = (dir_ / "c.pdf").string();
    const std::string kept = (dir_ / "kept.pdf").string();
    fs::create_directory(dir_ / "sub");
    const std::string target = (dir_ / "sub" / "t.pdf").string();
    for (const std::string& p : {path, kept, target})
        std::ofstream(p) << "an older certificate, much longer than nothing at all";
    ::chmod(path.c_str(), 0604);
    ::chmod(kept.c_str(), 0600);
    fs::create_symlink("sub/t.pdf", dir_ / "link.pdf");
    const std::string fresh = (dir_ / "new.pdf").string();
    const mode_t mask = ::umask(027);
    for (const std::string& p : {path, kept, fresh, (dir_ / "link.pdf").string()}) {
        PdfDocument pdf(p, "t", a4_landscape);
        pdf.add_page(every_character_page("Ann"));
        ASSERT_EQ(pdf.finish(), std::nullopt) << p;
    }
    ::umask(mask);
    for (const std::string& p : {path, kept, fresh, target}) {
        std::ifstream in(p, std::ios::binary);
        std::string start(5, '\0');
        in.read(start.data(), 5);
        EXPECT_EQ(start, "%PDF-") << p;
    }
    const auto mode = [](const std::string& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode(path), 0604u);
    EXPECT_EQ(mode(kept), 0600u);
    EXPECT_EQ(mode(fresh), 0640u);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.pdf"));
    EXPECT_EQ(fs::read_symlink(dir_ / "link.pdf"), "sub/t.pdf");
    std::vector<std::string> left = names();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"c.pdf", "kept.pdf", "link.pdf", "new.pdf", "sub"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "sub"), fs::directory_iterator{}), 1);
}

}  // namespace
}  // namespace kudocard
