// The CSV reader and the list of designs on arbitrary bytes. The records must not depend on
// where the input is cut into chunks, must keep to the reader's limits and lines, and must
// come back the same when written out again; the list must give only designs an entry could
// hold and messages a terminal can show safely.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/cp437.hpp"
#include "design/csv_reader.hpp"
#include "design/design_list.hpp"
#include "fuzz_support.hpp"

namespace kudocard::fuzzing {
namespace {

// A field of 17 bytes or a record of 7 fields is already over the limit, so even short inputs
// reach the reader's cutting paths.
constexpr std::size_t field_bytes = 16;
constexpr std::size_t max_fields = 6;

// The line count is taken once the reader has finished, which lets it serve as the upper bound for
// every field and issue line in check_records.
struct Read {
    std::vector<CsvRecord> records;
    long lines = 0;
};

// The input fed in pieces of the given lengths, cycled; 0 means all at once.
Read read_csv(std::string_view input, const std::vector<std::size_t>& pieces) {
    CsvReader reader(field_bytes, max_fields);
    Read out;
    std::size_t next = 0;
    while (!input.empty()) {
        std::size_t n = pieces.empty() ? input.size() : pieces[next++ % pieces.size()];
        // The last piece is clipped to what is left: with lengths 3, 1, 1 and 7 bytes of input the
        // pieces are 3, 1, 1 and 2. A zero length has to be replaced too, since it would never
        // shorten the input and the loop would not end.
        if (n == 0 || n > input.size()) n = input.size();
        reader.feed(input.substr(0, n));
        input.remove_prefix(n);
        CsvRecord record;
        while (reader.next(record)) out.records.push_back(record);
    }
    // Finishing may complete a record that had no line end, so the records are drained once more
    // afterwards.
    reader.finish();
    CsvRecord record;
    while (reader.next(record)) out.records.push_back(record);
    out.lines = reader.lines_read();
    return out;
}

// Compares the records only, not Read::lines. The sizes are compared before the loops because b is
// indexed by a's counts.
bool same_records(const std::vector<CsvRecord>& a, const std::vector<CsvRecord>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].line != b[i].line || a[i].field_count != b[i].field_count ||
            a[i].fields.size() != b[i].fields.size() || a[i].issues.size() != b[i].issues.size())
            return false;
        for (std::size_t f = 0; f < a[i].fields.size(); ++f)
            if (a[i].fields[f].text != b[i].fields[f].text ||
                a[i].fields[f].size != b[i].fields[f].size ||
                a[i].fields[f].line != b[i].fields[f].line)
                return false;
        for (std::size_t k = 0; k < a[i].issues.size(); ++k)
            if (a[i].issues[k].line != b[i].issues[k].line ||
                a[i].issues[k].problem != b[i].issues[k].problem)
                return false;
    }
    return true;
}

__attribute__((no_sanitize("coverage"))) void check_records(const Read& read) {
    long previous = 0;
    for (const CsvRecord& r : read.records) {
        // Line numbers must rise strictly from 1, so two records can never start on the same line.
        if (r.line <= previous) fail("records out of line order", static_cast<int>(r.line));
        previous = r.line;
        if (r.fields.size() > max_fields || r.field_count < r.fields.size() || r.field_count == 0)
            fail("field count", static_cast<int>(r.field_count));
        // field_count also counts fields that were not kept. A record of 9 may hold 6 or fewer,
        // but one of 5 must hold all 5.
        if (r.field_count <= max_fields && r.field_count != r.fields.size())
            fail("a field lost under the limit");
        for (const CsvField& f : r.fields) {
            if (f.text.size() > field_bytes || f.size < f.text.size()) fail("field limit");
            // size is the field's full length and text the part kept: 20 bytes may be cut to 16,
            // while a field of 16 or fewer must be whole.
            if (f.size <= field_bytes && f.size != f.text.size()) fail("field bytes lost");
            if (f.line < r.line || f.line > read.lines)
                fail("field line", static_cast<int>(f.line));
        }
        for (const CsvIssue& issue : r.issues)
            if (issue.line < r.line || issue.line > read.lines) fail("issue line");
    }
}

// Written out again as RFC 4180, every field quoted, and read back: the same fields.
__attribute__((no_sanitize("coverage"))) void check_round_trip(const Read& read) {
    std::string again;
    // Holds only the rows that are written, so row i here matches record i read back, whatever was
    // skipped.
    std::vector<std::vector<std::string>> fields;
    for (const CsvRecord& r : read.records) {
        // A record with an issue, a missing field or a cut field is left out, as it no longer
        // holds everything that was read.
        if (!r.issues.empty() || r.field_count != r.fields.size()) continue;
        bool cut = false;
        for (const CsvField& f : r.fields) cut = cut || f.size != f.text.size();
        if (cut) continue;
        std::vector<std::string>& row = fields.emplace_back();
        for (std::size_t i = 0; i < r.fields.size(); ++i) {
            if (i > 0) again += ',';
            again += '"';
            for (char c : r.fields[i].text) {
                // A quote inside a field is doubled, so a"b is written as "a""b".
                if (c == '"') again += '"';
                again += c;
            }
            again += '"';
            row.push_back(r.fields[i].text);
        }
        again += "\r\n";
    }
    const Read back = read_csv(again, {});
    // fail does not return, so once this passes, indexing back.records by i stays in range.
    if (back.records.size() != fields.size()) fail("records lost writing them out again");
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const CsvRecord& r = back.records[i];
        if (!r.issues.empty()) fail("a written record reads with a problem");
        if (r.fields.size() != fields[i].size()) fail("fields lost writing them out again");
        for (std::size_t f = 0; f < fields[i].size(); ++f)
            if (r.fields[f].text != fields[i][f]) fail("a field changed writing it out again");
    }
}

__attribute__((no_sanitize("coverage"))) void check_list(std::string_view input) {
    DesignListReader reader;
    reader.feed(input);
    reader.finish();
    ListProblem problem;
    while (reader.next_problem(problem)) {
        if (problem.line < 1) fail("problem line", static_cast<int>(problem.line));
        std::string_view rest = problem.message;
        while (!rest.empty()) {
            const auto ch = decode_utf8(rest);
            if (!ch) fail("a message that is not UTF-8");
            // Refuses 0x00-0x1F, 0x7F and 0x80-0x9F as code points, line breaks and tabs included;
            // U+00A0 is the first allowed above that gap.
            if (ch->ch < 0x20 || (ch->ch >= 0x7F && ch->ch < 0xA0))
                fail("a control character in a message", static_cast<int>(ch->ch));
            rest.remove_prefix(ch->length);
        }
    }
    ListedDesign listed;
    long designs = 0;
    while (reader.next_design(listed)) {
        ++designs;
        for (const std::string* text : {&listed.design.recipient, &listed.design.presenter,
                                        &listed.design.reason, &listed.design.border_pattern}) {
            if (text->size() > 255) fail("a design text longer than an entry");
            // The bytes are taken as unsigned because a signed char of 0x80 or more would be
            // negative and fail the test below. Such bytes are accepted here.
            for (unsigned char c : *text)
                if (c < 0x20 || c == 0x7F) fail("a control byte in a design", c);
        }
    }
    if (designs > reader.rows()) fail("more designs than rows");
}

}  // namespace
}  // namespace kudocard::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kudocard::fuzzing;
    // The first byte chooses how the rest is cut into pieces.
    ByteReader in(data, size);
    const std::uint8_t cut = in.byte();
    // With no input there is no first byte to skip, and size - 1 would wrap round to a huge
    // length.
    const std::string_view input(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0),
                                 size > 0 ? size - 1 : 0);
    // The lengths are 1-7, 1-5 and 1, never zero. A first byte of 100 gives 100 % 7 + 1 = 3 and 14
    // % 5 + 1 = 5, so the cuts cycle through 3, 5, 1.
    std::vector<std::size_t> pieces{1u + cut % 7u, 1u + cut / 7u % 5u, 1u};

    const Read whole = read_csv(input, {});
    check_records(whole);
    if (!same_records(whole.records, read_csv(input, pieces).records))
        fail("records depend on where the input is cut");
    check_round_trip(whole);
    check_list(input);
    return 0;
}
