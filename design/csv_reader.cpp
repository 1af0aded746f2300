/*
 * Turns CSV bytes into records, one character at a time. All progress is kept in members between
 * calls, so the input may be cut into feeds at any byte, even inside a quoted field or a line
 * ending. Finished records queue up for next, and finish must follow the last feed to release a
 * record that has no final newline. Malformed input does not stop the reading: the problem is
 * noted and the text is still taken.
 */
#include "csv_reader.hpp"

namespace kudocard {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

}  // namespace

CsvReader::CsvReader(std::size_t field_bytes, std::size_t max_fields)
    : field_bytes_(field_bytes), max_fields_(max_fields) {}

void CsvReader::feed(std::string_view bytes) {
    for (char ch : bytes) take(ch);
}

void CsvReader::take(char ch) {
    switch (state_) {
    case State::bom: return take_in_mark(ch);
    case State::record_start: return take_at_record_start(ch);
    case State::field_start:
        if (ch == '"') {
            // A quoted field may span lines, so the opening line is remembered for the report of a
            // missing closing quote.
            quote_line_ = line_;
            field_.quoted = true;
            state_ = State::quoted;
            return;
        }
        return take_unquoted(ch);
    case State::unquoted:
    case State::after_quoted: return take_unquoted(ch);
    case State::quoted:
        if (ch == '"') {
            state_ = State::quote_in_quoted;
            return;
        }
        if (ch == '\n') ++line_;
        add_to_field(ch);
        return;
    case State::quote_in_quoted: return take_after_quote(ch);
    // The CR was held back until now. Before a newline it vanishes and the newline is taken in the
    // earlier state, so "a\r\n" reads like "a\n"; in "a\rb" it is noted and the field becomes
    // "ab".
    case State::carriage_return:
        if (ch == '\n') state_ = before_cr_;
        else note_lone_carriage_return();
        take(ch);
        return;
    }
}

void CsvReader::take_in_mark(char ch) {
    bom_seen_.push_back(ch);
    if (byte_order_mark.starts_with(bom_seen_)) {
        if (bom_seen_.size() == byte_order_mark.size()) {
            bom_seen_.clear();
            state_ = State::record_start;
        }
        return;
    }
    replay_mark();
}

// Not a mark after all: its bytes are the start of the first record.
void CsvReader::replay_mark() {
    // The state changes first, or take would send the bytes straight back to the mark test.
    state_ = State::record_start;
    for (char seen : std::string(std::move(bom_seen_))) take(seen);
    bom_seen_.clear();
}

void CsvReader::take_at_record_start(char ch) {
    if (ch == '\n') {
        ++line_;  // an empty line: no record
        return;
    }
    if (ch == '\r') {
        before_cr_ = state_;
        state_ = State::carriage_return;
        return;
    }
    // The character is taken again as the start of a field, so a leading comma gives an empty
    // first field.
    in_record_ = true;
    record_.line = line_;
    start_field();
    state_ = State::field_start;
    take(ch);
}

// A field that did not open with a quote, or the rest after a quoted one.
void CsvReader::take_unquoted(char ch) {
    switch (ch) {
    case ',':
        // The next field opens at once, so "a," followed by a newline gives two fields, the second
        // empty.
        end_field();
        start_field();
        state_ = State::field_start;
        return;
    case '\n':
        end_field();
        end_record();
        ++line_;
        state_ = State::record_start;
        return;
    case '\r':
        before_cr_ = state_;
        state_ = State::carriage_return;
        return;
    case '"':
        // Once a field: the field is at fault, not each quote in it.
        if (state_ != State::after_quoted && !quote_noted_) {
            note(CsvProblem::quote_in_unquoted_field);
            quote_noted_ = true;
        }
        break;
    default: break;
    }
    add_to_field(ch);
    // after_quoted is kept to the end of the field, so later quotes in it are not noted again.
    if (state_ == State::field_start) state_ = State::unquoted;
}

// After a quote inside a quoted field: "" stands for one quote; anything else closes it.
void CsvReader::take_after_quote(char ch) {
    if (ch == '"') {
        add_to_field(ch);
        state_ = State::quoted;
        return;
    }
    state_ = State::after_quoted;
    if (ch != ',' && ch != '\n' && ch != '\r') note(CsvProblem::text_after_closing_quote);
    take(ch);
}

// The CR is dropped and reported with the record it stands in, which it starts if need be.
void CsvReader::note_lone_carriage_return() {
    state_ = before_cr_;
    if (state_ == State::record_start) {
        in_record_ = true;
        record_.line = line_;
        start_field();
        state_ = State::field_start;
    }
    note(CsvProblem::carriage_return_alone);
}

// A quote as the very last character closes its field, as the state is then quote_in_quoted and
// not quoted. Input that ended with a newline has no open record, so no empty one is added.
void CsvReader::finish() {
    if (state_ == State::bom) replay_mark();
    if (state_ == State::carriage_return) note_lone_carriage_return();
    if (state_ == State::quoted)
        record_.issues.push_back({quote_line_, CsvProblem::unterminated_quote});
    if (in_record_) {
        end_field();
        end_record();
    }
    state_ = State::record_start;
}

// False means that no record is complete yet; more may follow after another feed or finish.
bool CsvReader::next(CsvRecord& record) {
    if (ready_.empty()) return false;
    record = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

void CsvReader::start_field() {
    field_.text.clear();
    field_.size = 0;
    field_.line = line_;
    field_.quoted = false;
    quote_noted_ = false;
}

void CsvReader::add_to_field(char ch) {
    // The size counts bytes past the limit too: with a limit of 3, "abcde" keeps "abc" and size 5,
    // so a cut can be detected.
    if (field_.size++ < field_bytes_) field_.text.push_back(ch);
}

void CsvReader::end_field() {
    // Fields past the limit are dropped but still counted, so field_count can exceed the number
    // stored.
    if (record_.fields.size() < max_fields_) record_.fields.push_back(field_);
    ++record_.field_count;
}

void CsvReader::end_record() {
    ready_.push_back(std::move(record_));
    record_ = CsvRecord{};
    in_record_ = false;
}

}  // namespace kudocard
