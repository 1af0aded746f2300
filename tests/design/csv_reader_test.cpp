/*
 * Feeds small CSV texts to the reader and checks the records, line numbers and problems that come
 * out. Each table case is read twice, whole and byte by byte, and both readings are flattened by
 * render into one string and compared with the same expected text. Input goes in through feed,
 * finish marks its end, and next then hands out records until it returns false. The last two tests
 * look into the record itself for what the flattened form leaves out: sizes, counts beyond the
 * limits and the line of each field.
 */
#include "design/csv_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kudocard {
namespace {

// Records written out as "LINE:field|field" joined by " / ", each issue as " !LINE:what"
// after its record; line ends and quotes inside fields as \n, \r and \".
std::string render(CsvReader& reader) {
    std::string out;
    CsvRecord record;
    while (reader.next(record)) {
        if (!out.empty()) out += " / ";
        out += std::to_string(record.line) + ":";
        for (std::size_t i = 0; i < record.fields.size(); ++i) {
            if (i > 0) out += "|";
            for (char c : record.fields[i].text) {
                if (c == '\n') out += "\\n";
                else if (c == '\r') out += "\\r";
                else out.push_back(c);
            }
        }
        for (const CsvIssue& issue : record.issues) {
            // Indexed by the numeric value of the problem, so the order here has to follow the
            // enumeration: 0 is an open quote, 3 a lone CR. A new kind of problem needs its name
            // added, or the index runs past the end.
            static constexpr const char* names[] = {"open quote", "quote in field", "after quote",
                                                    "lone CR"};
            out += " !" + std::to_string(issue.line) + ":" + names[static_cast<int>(issue.problem)];
        }
    }
    return out;
}

// The limits, 1024 bytes kept per field and 8 fields per record, are far above what the table's
// cases need, so nothing is cut short here.
std::string read_whole(std::string_view input) {
    CsvReader reader(1024, 8);
    reader.feed(input);
    reader.finish();
    return render(reader);
}

// The same input one byte at a time: no state may depend on where a chunk ends.
std::string read_bytewise(std::string_view input) {
    CsvReader reader(1024, 8);
    // The view covers the loop's own copy of one byte and is good only during this call; a reader
    // that kept the view instead of the byte would fail here.
    for (char c : input) reader.feed(std::string_view(&c, 1));
    reader.finish();
    return render(reader);
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct CsvCase {
    const char* name;
    std::string_view input;
    std::string_view records;
};

// Found by GoogleTest through the namespace of CsvCase; without it a failure would show the raw
// bytes of the struct.
void PrintTo(const CsvCase& c, std::ostream* os) { *os << c.name; }

class CsvReading : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvReading, GivesTheRecordsTheirLinesAndTheirProblems) {
    const CsvCase& c = GetParam();
    EXPECT_EQ(read_whole(c.input), c.records);
    EXPECT_EQ(read_bytewise(c.input), c.records);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsvReading,
    ::testing::Values(CsvCase{"plain", "a,b,c\nd,e,f\n", "1:a|b|c / 2:d|e|f"},
                      CsvCase{"no_final_line_end", "a,b\nc,d", "1:a|b / 2:c|d"},
                      CsvCase{"crlf", "a,b\r\nc,d\r\n", "1:a|b / 2:c|d"},
                      CsvCase{"crlf_without_final", "a,b\r\nc,d", "1:a|b / 2:c|d"},
                      CsvCase{"quoted_comma", "\"a,b\",c\n", "1:a,b|c"},
                      CsvCase{"doubled_quotes", "\"say \"\"hi\"\"\",\"\"\"\"\n", "1:say \"hi\"|\""},
                      CsvCase{"empty_fields", ",,\n\"\",x,\n", "1:|| / 2:|x|"},
                      CsvCase{"blanks_kept", " a , b \n", "1: a | b "},
                      CsvCase{"byte_order_mark", "\xEF\xBB\xBFrecipient,x\n", "1:recipient|x"},
                      CsvCase{"mark_only_at_start", "a\n\xEF\xBB\xBF\n", "1:a / 2:\xEF\xBB\xBF"},
                      CsvCase{"not_quite_a_mark", "\xEF\xBBx,y", "1:\xEF\xBBx|y"},
                      CsvCase{"short_input_like_a_mark", "\xEF\xBB", "1:\xEF\xBB"},
                      CsvCase{"empty_input", "", ""}, CsvCase{"mark_alone", "\xEF\xBB\xBF", ""},
                      CsvCase{"empty_lines_skipped", "a\n\n\r\nb\n\n", "1:a / 4:b"},
                      CsvCase{"line_ends_in_quotes", "\"one\ntwo\",\"x\r\ny\"\nnext\n",
                              "1:one\\ntwo|x\\r\\ny / 4:next"},
                      // Problems: each with the line of the character at fault; reading goes on.
                      CsvCase{"open_quote", "a\n\"b,c\nd\n", "1:a / 2:b,c\\nd\\n !2:open quote"},
                      CsvCase{"open_quote_late", "x\ny\nz,\"w", "1:x / 2:y / 3:z|w !3:open quote"},
                      CsvCase{"quote_in_unquoted", "a,b\"c\"\nd\n",
                              "1:a|b\"c\" !1:quote in field / 2:d"},
                      CsvCase{"blank_before_quote", "a, \"b,c\"\n",
                              "1:a| \"b|c\" !1:quote in field !1:quote in field"},
                      CsvCase{"text_after_quote", "\"ab\"c,d\n\"x\"\"\ny\"z\n",
                              "1:abc|d !1:after quote / 2:x\"\\nyz !3:after quote"},
                      CsvCase{"lone_cr", "a\rb,c\nd\n", "1:ab|c !1:lone CR / 2:d"},
                      CsvCase{"lone_cr_at_end", "a,b\r", "1:a|b !1:lone CR"},
                      CsvCase{"lone_cr_alone", "x\n\r\r\ny\n", "1:x / 2: !2:lone CR / 3:y"},
                      CsvCase{"cr_after_closing_quote", "\"a\"\r\nb", "1:a / 2:b"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CsvReader, KeepsNoMoreThanItsLimitsButCountsEverything) {
    CsvReader reader(4, 3);
    // With 4 bytes per field and 3 fields kept, the first record has five fields, two of which are
    // dropped, and its third is longer than the limit.
    reader.feed("abcdefgh,12,\"xy\"\"z1234\",4,5\nabc\n");
    reader.finish();
    CsvRecord record;
    ASSERT_TRUE(reader.next(record));
    EXPECT_EQ(record.field_count, 5u);
    ASSERT_EQ(record.fields.size(), 3u);
    EXPECT_EQ(record.fields[0].text, "abcd");
    EXPECT_EQ(record.fields[0].size, 8u);
    EXPECT_EQ(record.fields[1].text, "12");
    EXPECT_EQ(record.fields[1].size, 2u);
    EXPECT_EQ(record.fields[2].text, "xy\"z");
    // The doubled quote counts as one character: x, y, the quote, z and four digits make 8, of
    // which the first four are kept.
    EXPECT_EQ(record.fields[2].size, 8u);
    // The same record object is filled again, so nothing of the five fields before may be left in
    // it.
    ASSERT_TRUE(reader.next(record));
    EXPECT_EQ(record.line, 2);
    EXPECT_EQ(record.fields[0].text, "abc");
    EXPECT_FALSE(reader.next(record));
}

TEST(CsvReader, GivesEachFieldTheLineItStartsOn) {
    CsvReader reader(64, 8);
    reader.feed("a,\"b\n\nc\",d\ne\n");
    reader.finish();
    CsvRecord record;
    ASSERT_TRUE(reader.next(record));
    ASSERT_EQ(record.fields.size(), 3u);
    EXPECT_EQ(record.fields[0].line, 1);
    EXPECT_EQ(record.fields[1].line, 1);
    EXPECT_EQ(record.fields[2].line, 3);
    ASSERT_TRUE(reader.next(record));
    EXPECT_EQ(record.line, 4);
    EXPECT_EQ(record.fields[0].line, 4);
}

}  // namespace
}  // namespace kudocard
