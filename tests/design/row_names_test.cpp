// A destination per row: reading the template, and the names rows' fields give its files.
#include "design/row_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kudocard {
namespace {

TEST(RowNames, TemplatesAreReadOrRefusedWithTheReason) {
    struct Case {
        std::string destination;
        bool is_template;
        const char* error;  // a part of the error, empty for none
        NameUse use = NameUse::batch;
    };
    const Case cases[] = {
        {"./class.pdf", false, ""},
        {"office", false, ""},
        {"out/{row}-{recipient}.pdf", true, ""},
        {"{recipient}", true, ""},
        {"/tmp/{presenter}/{reason}.png", false, "not in its directory"},
        {"out/{name}.pdf", false, "{name} is no column"},
        {"out/{row.pdf", false, "a '{' with no '}'"},
        {"out/" + std::string(201, 'x') + "{row}.pdf", false, "longer than 200"},
        // A print from the screen has its time, a served one its session too; a batch
        // neither, and only the batch has rows.
        {"out/{time}.pdf", false, "{time} is no column", NameUse::batch},
        {"out/{recipient}-{time}.pdf", true, "", NameUse::screen},
        {"out/{session}.pdf", false, "{session} means nothing here", NameUse::screen},
        {"out/{row}.pdf", false, "are {recipient}, {presenter}, {reason}, {border} and {time}",
         NameUse::screen},
        {"pages/{session}-{recipient}-{time}.pdf", true, "", NameUse::served},
    };
    for (const Case& c : cases) {
        const TemplateReading reading = read_name_template(c.destination, c.use);
        EXPECT_EQ(reading.name_template.has_value(), c.is_template) << c.destination;
        if (*c.error == '\0') EXPECT_EQ(reading.error, "") << c.destination;
        else EXPECT_NE(reading.error.find(c.error), std::string::npos) << reading.error;
    }
    const NameTemplate t = *read_name_template("out/{row}-{recipient}.pdf").name_template;
    EXPECT_EQ(t.directory, "out/");
    ASSERT_EQ(t.pieces.size(), 4u);
    EXPECT_EQ(t.pieces[0].field, Placeholder::row);
    EXPECT_EQ(t.pieces[1].text, "-");
    EXPECT_EQ(t.pieces[2].field, Placeholder::recipient);
    EXPECT_EQ(t.pieces[3].text, ".pdf");
}

TEST(RowNames, RowsAreNumberedToTheCountsDigitsAndNamesFit) {
    const NameTemplate t = *read_name_template("out/{row}-{recipient}.pdf").name_template;
    EXPECT_EQ(row_path(t, {7, 150, "Ann Lee", "", "", ""}, false), "out/007-Ann_Lee.pdf");
    EXPECT_EQ(row_path(t, {7, 9, "Ann Lee", "", "", ""}, false), "out/7-Ann_Lee.pdf");
    EXPECT_EQ(row_path(t, {12, 12, "", "", "", ""}, false), "out/12-_.pdf");
    // The whole name is made safe too: a device's name, a trailing dot.
    const NameTemplate bare = *read_name_template("./{recipient}").name_template;
    EXPECT_EQ(row_path(bare, {1, 1, "Con", "", "", ""}, false), "./Con_");
    EXPECT_EQ(row_path(bare, {1, 1, "Jr.", "", "", ""}, false), "./Jr_");
    // 150 two-byte letters: cut on a letter's boundary, the number and the ending kept.
    std::string long_name;
    for (int i = 0; i < 150; ++i) long_name += "\xc3\xa9";
    const std::string path = row_path(t, {3, 9, long_name, "", "", ""}, false);
    const std::string name = path.substr(4);
    EXPECT_LE(name.size(), file_name_bytes);
    EXPECT_GE(name.size(), file_name_bytes - 1);
    EXPECT_TRUE(name.starts_with("3-\xc3\xa9"));
    EXPECT_TRUE(name.ends_with("\xc3\xa9.pdf"));
    // Two long fields share the room, the longer cut first.
    const NameTemplate two = *read_name_template("{recipient}{reason}.txt").name_template;
    const std::string both =
        row_path(two, {1, 1, std::string(300, 'a'), "", std::string(100, 'b'), ""}, false);
    EXPECT_EQ(both.size(), file_name_bytes);
    EXPECT_NE(both.find(std::string(100, 'b')), std::string::npos);
    // A served print: its session and time in their places, a hostile name in the directory.
    const NameTemplate served =
        *read_name_template("pages/{session}-{recipient}-{time}.pdf", NameUse::served)
             .name_template;
    EXPECT_EQ(
        row_path(served,
                 {0, 0, "../../etc/passwd", "", "", "", "20270104-114803", "kudocard-session-12"},
                 false),
        "pages/kudocard-session-12-______etc_passwd-20270104-114803.pdf");
}

}  // namespace
}  // namespace kudocard
