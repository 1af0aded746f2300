// Comma-separated values as RFC 4180 has them, read as a stream: bytes go in as they come,
// whole records come out, each with the lines it was found on.
//
// Fields are separated by commas; a field that opens with a double quote runs to the
// closing quote and may hold commas, line ends and "" for a quote. A record ends at LF or
// CR LF outside quotes. A UTF-8 byte-order mark at the very start is skipped. An empty line
// is no record. What breaks these rules is reported with the record, and reading goes on.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace kudocard {

enum class CsvProblem {
    unterminated_quote,        // a quoted field still open at the end of the input
    quote_in_unquoted_field,   // ab"c: the quote is taken as a character
    text_after_closing_quote,  // "ab"c: the characters are taken as part of the field
    carriage_return_alone,     // a CR outside quotes that no LF follows: dropped
};

struct CsvIssue {
    long line;  // where the offending character is (or the quote opened, for an open quote)
    CsvProblem problem;
};

struct CsvField {
    std::string text;     // its bytes, quotes and "" undone, at most the reader's field limit
    std::size_t size;     // bytes the field really has; more than text.size() when cut
    long line;            // the line the field starts on
    bool quoted = false;  // it opened with a double quote
};

struct CsvRecord {
    long line = 0;                 // the line the record starts on
    std::vector<CsvField> fields;  // at most the reader's field count limit
    std::size_t field_count = 0;   // fields the record really has
    std::vector<CsvIssue> issues;
};

class CsvReader {
public:
    // A field keeps at most field_bytes of its bytes and a record at most max_fields of
    // its fields, so that no input, however long its lines, makes the reader grow.
    CsvReader(std::size_t field_bytes, std::size_t max_fields);

    // The next bytes of the input.
    void feed(std::string_view bytes);
    // The end of the input: a last record without a line end is complete.
    void finish();

    // The oldest complete record not yet taken; false when none is waiting.
    bool next(CsvRecord& record);

    long lines_read() const { return line_; }

private:
    enum class State {
        bom,           // within the first three bytes, which may be a byte-order mark
        record_start,  // nothing of the record yet
        field_start,   // after a comma
        unquoted,
        quoted,
        quote_in_quoted,  // a quote inside a quoted field: the closing one, or the first of ""
        after_quoted,     // text after the closing quote
        carriage_return,  // a CR outside quotes, which an LF may follow
    };

    void take(char ch);  // one byte, by the state it comes in
    void take_in_mark(char ch);
    void replay_mark();
    void take_at_record_start(char ch);
    void take_unquoted(char ch);
    void take_after_quote(char ch);
    void start_field();
    void add_to_field(char ch);
    void end_field();
    void end_record();
    void note_lone_carriage_return();
    void note(CsvProblem problem) { record_.issues.push_back({line_, problem}); }

    std::size_t field_bytes_;
    std::size_t max_fields_;
    State state_ = State::bom;
    State before_cr_ = State::record_start;  // what a CR interrupted
    std::string bom_seen_;                   // bytes of a possible byte-order mark so far
    long line_ = 1;
    long quote_line_ = 1;  // where the open quoted field started
    bool in_record_ = false;
    bool quote_noted_ = false;  // the field's stray quote is reported
    CsvField field_{};
    CsvRecord record_;
    std::deque<CsvRecord> ready_;
};

}  // namespace kudocard
