// File names from a design's text: safe on every common file system, compared as the
// case-blind ones compare them.
#include "console/file_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kudocard {
namespace {

TEST(FileName, AFieldIsMadeSafeForAName) {
    struct Case {
        std::string field;
        bool keep_blanks;
        std::string part;
    };
    const Case cases[] = {
        {"Ann Lee", false, "Ann_Lee"},
        {"Ann Lee", true, "Ann Lee"},
        {"../x", false, "___x"},
        {"/etc/passwd", false, "_etc_passwd"},
        {".hidden", false, "_hidden"},
        {"-rf", false, "_rf"},
        {"a.b-c", false, "a.b-c"},  // only at the start
        {"", false, "_"},
        {"Chlo\xc3\xa9", false, "Chlo\xc3\xa9"},
        {"tab\there\x7f\xc2\x85", false, "tab_here__"},  // C0, DEL, C1
        {"bad\xff\xc3", false, "bad__"},                 // not UTF-8
        {"no\xc2\xa0"
         "break",
         false, "no_break"},  // a no-break space is a blank
        // What FAT, NTFS and SMB refuse in a name.
        {"Robert \"Bobby\" Tables", true, "Robert _Bobby_ Tables"},
        {"a\\b:c*d?e<f>g|h", false, "a_b_c_d_e_f_g_h"},
        // Nothing that hides itself or turns the name round: "Ann<U+202E>fdp.exe".
        {"Ann\xe2\x80\xae"
         "fdp.exe",
         false, "Ann_fdp.exe"},
        {"\xef\xbb\xbfZo\xe2\x80\x8b\xc3\xab", false, "_Zo_\xc3\xab"},  // BOM, zero width
    };
    for (const Case& c : cases)
        EXPECT_EQ(safe_name_part(c.field, c.keep_blanks), c.part) << c.field;
}

TEST(FileName, AWholeNameEndsAndIsNamedAsWindowsAllows) {
    struct Case {
        std::string name, safe;
    };
    const Case cases[] = {
        {"Ann.pdf", "Ann.pdf"},       {"Ann.", "Ann_"},          {"Ann ", "Ann_"},
        {"Ann\xc2\xa0", "Ann_"},      {"Jr..pdf", "Jr..pdf"},  // a dot inside is no trailing one
        {"CON.pdf", "CON_.pdf"},      {"con", "con_"},           {"Nul.tar.gz", "Nul_.tar.gz"},
        {"lpt9.txt", "lpt9_.txt"},    {"COM0.pdf", "COM0.pdf"},  // no such device
        {"Connor.pdf", "Connor.pdf"}, {"aux .png", "aux _.png"},
    };
    for (const Case& c : cases) EXPECT_EQ(safe_file_name(c.name), c.safe) << c.name;
}

TEST(FileName, ADeviceNameOfTheLongestLengthStaysWithinIt) {
    struct Case {
        std::string name, safe;
    };
    std::string e_acutes;
    for (int i = 0; i < 124; ++i) e_acutes += "\xc3\xa9";
    const Case cases[] = {
        // The character before the extension goes, so the name keeps its kind.
        {"CON." + std::string(247, 'x') + ".pdf", "CON_." + std::string(246, 'x') + ".pdf"},
        // Without one, the last character goes, whole.
        {"con.a" + e_acutes + "\xc3\xa9", "con_.a" + e_acutes},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.name.size(), file_name_bytes);
        EXPECT_EQ(safe_file_name(c.name), c.safe) << c.name;
    }
}

TEST(FileName, NamesOfOneKeyAreOneFileOnACaseBlindDisk) {
    struct Case {
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {"Ann.pdf", "ANN.PDF", true},
        {"ann", "Ann", true},
        {"Chlo\xc3\xa9", "CHLO\xc3\x89", true},          // é, É
        {"\xce\xa3\xce\xb1", "\xcf\x83\xce\x91", true},  // Σα, σΑ
        {"\xc3\x97", "\xc3\xb7", false},                 // × and ÷ are no pair
        {"Ann", "Anne", false},
        {"bad\xff", "BAD\xff", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(case_blind_key(c.a) == case_blind_key(c.b), c.same) << c.a << " " << c.b;
}

}  // namespace
}  // namespace kudocard
