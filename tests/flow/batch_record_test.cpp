// The record's CSV fields.
#include <gtest/gtest.h>

#include <string>

#include "flow/batch_record.hpp"

namespace kudocard {
namespace {

TEST(BatchRecord, FieldsAreQuotedOnlyWhenTheyMustBe) {
    struct Case {
        std::string text, field;
    };
    // A comma, a quote or a line break puts the field in quotes, with inner quotes doubled; a
    // blank alone does not, and empty text stays empty.
    const Case cases[] = {
        {"Ann Lee", "Ann Lee"},
        {"Lee, Ann", "\"Lee, Ann\""},
        {"Mr \"Bud\" Brown", "\"Mr \"\"Bud\"\" Brown\""},
        {"two\nlines", "\"two\nlines\""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(csv_field(c.text), c.field) << c.text;
}

}  // namespace
}  // namespace kudocard
