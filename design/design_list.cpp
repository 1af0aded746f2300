/*
 * Turns the bytes of a CSV list into checked designs and a queue of problems. feed passes each
 * chunk to the CSV reader, and take_records drains the finished records: the first becomes the
 * header, which maps positions to known columns, and later ones go through read_row and entry_text
 * into designs_. The running totals reported_ and letter_problems_, compared before and after a
 * record, decide whether its row gives a design. Chunks must come in file order, followed by
 * finish, which handles the last record and an empty list; designs and problems may be taken
 * between calls.
 */
#include "design_list.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "border_panel.hpp"
#include "console/cp437.hpp"
#include "console/field_editor.hpp"
#include "console/compose.hpp"
#include "console/fold.hpp"
#include "console/shown_text.hpp"

namespace kudocard {
namespace {

// A field of more bytes than this has more characters than an entry holds, however wide its
// characters are in UTF-8; the reader keeps no more of it.
constexpr std::size_t field_bytes = 4 * field_limit + 4;
// The header may name this many columns; the CSV reader is built with one more, and columns past
// this number are not looked at.
constexpr std::size_t max_columns = 64;

struct ColumnName {
    std::string_view name;
    bool required;
};
// The order must match DesignListReader::Column: read_header casts an index here to a Column, and
// entry_text casts a Column back to an index. Column::unknown lies one past the end, so it must
// not be used as an index.
constexpr std::array<ColumnName, 4> column_names{{
    {"recipient", true},
    {"presenter", true},
    {"reason", true},
    {"border", false},
}};
constexpr std::string_view columns_wanted =
    "the columns are recipient, presenter, reason and, if wanted, border";

// Takes an unsigned char so that a byte such as 0xE9 is not sign-extended into a longer number;
// the four characters and the NUL fit the buffer.
std::string hex_byte(unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

// Text from the file as a message may show it (shown_text), cut at 40 characters.
std::string shown(std::string_view text) {
    constexpr std::size_t most = 40;
    std::size_t end = 0;
    // end moves by whole characters, so the cut never splits one. A byte that does not decode
    // counts as one character, which keeps the loop moving. Text of exactly 40 characters ends the
    // loop by its condition and gets no dots; a 41st brings them.
    for (std::size_t count = 0; end < text.size(); ++count) {
        if (count == most) return shown_text(text.substr(0, end)) + "...";
        const std::optional<Utf8Char> ch = decode_utf8(text.substr(end));
        end += ch ? ch->length : 1;
    }
    return shown_text(text);
}

// "€" (U+20AC), or U+0009 alone for a character that cannot be shown.
std::string described(char32_t ch) {
    if (is_unshown(ch)) return code_point(ch);
    std::string glyph;
    append_utf8(glyph, ch);
    return "\"" + glyph + "\" (" + code_point(ch) + ")";
}

// Changes A-Z alone and ignores the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The result is a view into the caller's text, so that text must outlive it. Text of blanks alone
// gives an empty view.
std::string_view trimmed_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The Levenshtein distance, counted in bytes, with one row of the table kept instead of all of it.
// For example "reson" to "reason" is 1, for the one inserted letter.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    // Against an empty prefix of a, the first j letters of b cost j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // diagonal keeps the previous row's value at j - 1, which the loop below has already
        // overwritten by the time it is needed.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The three choices are dropping a letter of a, adding a letter of b, and replacing
            // one, which costs nothing when the two letters are equal.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string fields(std::size_t n) { return std::to_string(n) + (n == 1 ? " field" : " fields"); }

std::string problem_text(CsvProblem problem) {
    switch (problem) {
    case CsvProblem::unterminated_quote:
        return "the quoted field that starts here is never closed (a missing \")";
    case CsvProblem::quote_in_unquoted_field:
        return "a double quote inside a field that does not start with one (quote the whole "
               "field, with no blank before the quote, and write \"\" for each quote in it)";
    case CsvProblem::text_after_closing_quote:
        return "text after a field's closing quote (write \"\" for a quote inside a quoted "
               "field)";
    case CsvProblem::carriage_return_alone:
        return "a carriage return that does not end a line (lines end in LF or CR LF)";
    }
    // Reached only by a value that is none of the cases above.
    return "";
}

// The characters of a field that have no code page form: the first, and how many more.
}  // namespace

// Stands outside the unnamed namespace because the class declares report_letter with "const struct
// Unshown&", which names a type of kudocard itself; inside the unnamed namespace it would be a
// different type.
struct Unshown {
    std::string first;  // described(), empty while there is none
    char32_t first_letter = 0;
    std::string fold;  // what --fold would print for the first
    // at counts composed characters from 1; more counts the later ones, repeats of the same letter
    // included.
    std::size_t at = 0, more = 0;

    void add(char32_t ch, std::size_t character, const std::optional<std::string>& folded) {
        // A filled first doubles as the mark that a letter was already found; from then on letters
        // are counted, not described.
        if (!first.empty()) {
            ++more;
            return;
        }
        first = described(ch);
        first_letter = ch;
        // entry_text comes here with a folded form only when folding is off, so the --fold hint is
        // not given to someone already using it.
        if (folded) fold = cp437_to_utf8(*folded);
        at = character;
    }
    // For Ł as the third character and one more after it: the recipient holds "Ł" (U+0141) at
    // character 3 and 1 more such character, then the code page remark and, if there is a fold,
    // the hint.
    std::string message(const std::string& name) const {
        std::string text =
            "the " + name + " holds " + first + " at character " + std::to_string(at);
        if (more > 0)
            text += " and " + std::to_string(more) +
                    (more == 1 ? " more such character" : " more such characters");
        text += ", which code page 437 has no form for";
        if (!fold.empty()) text += " (--fold prints it as " + fold + ")";
        return text;
    }
};

namespace {

// Valid UTF-8 text's characters composed as typed text is (a letter and its combining
// accent, as a Mac's export writes é, as the one letter).
std::u32string composed_chars(std::string_view text) {
    std::u32string chars;
    Composer composer;
    while (!text.empty()) {
        const std::optional<Utf8Char> ch = decode_utf8(text);
        // A byte that does not decode is skipped alone. read_row can pass a recipient that
        // entry_text refused for bad UTF-8, so the loop has to get past such bytes.
        text.remove_prefix(ch ? ch->length : 1);
        if (ch) composer.push(ch->ch, chars);
    }
    // The composer writes to chars here as well as in push, so this must follow the last
    // character.
    composer.settle(chars);
    return chars;
}

std::string composed_text(std::string_view text) {
    std::string out;
    for (const char32_t ch : composed_chars(text)) append_utf8(out, ch);
    return out;
}

// Where text first breaks UTF-8, if it does.
std::optional<std::size_t> not_utf8_at(std::string_view text) {
    // The offset returned counts bytes from 0; the messages add 1 to it.
    for (std::size_t at = 0; at < text.size();) {
        const std::optional<Utf8Char> ch = decode_utf8(text.substr(at));
        if (!ch) return at;
        at += ch->length;
    }
    return std::nullopt;
}

// For a header that is one unknown column: a spreadsheet's export where the decimal mark is
// a comma (semicolons between the fields), or its "text" export (tabs).
std::string separator_hint(std::string_view name) {
    // std::pair deduces const char* for both words, which gives the two entries the one type the
    // list needs. Semicolons are tried first, so a name holding both marks is called
    // semicolon-separated.
    for (const auto& [mark, what] : {std::pair{';', "semicolons"}, std::pair{'\t', "tabs"}})
        if (name.find(mark) != std::string_view::npos)
            return std::string(" (this file's fields are separated by ") + what +
                   ": export it again as CSV with commas between the fields)";
    return {};
}

// A row of nothing but commas and blanks, as spreadsheets leave at a list's end; a quoted
// field, even an empty one, is something.
bool is_blank_row(const CsvRecord& record) {
    // A row with CSV issues, or with more fields than were kept, cannot be called blank, since
    // part of it would go unseen. For the same reason each field's size must equal that of its
    // kept text.
    if (!record.issues.empty() || record.field_count != record.fields.size()) return false;
    return std::all_of(record.fields.begin(), record.fields.end(), [](const CsvField& f) {
        return !f.quoted && f.size == f.text.size() && trimmed_blanks(f.text).empty();
    });
}

}  // namespace

DesignListReader::DesignListReader(bool fold, bool keep)
    : csv_(field_bytes, max_columns + 1), fold_(fold), keep_(keep) {}

// A file in UTF-16 or UTF-32 (a spreadsheet's "Unicode text") is named as such, once, rather
// than reported byte by byte: its byte-order mark or the NUL bytes of its first letters.
bool DesignListReader::refuse_encoding(std::string_view bytes) {
    // The first chunk that is not empty settles the encoding; later calls return the stored
    // verdict, so the problem is reported once.
    if (encoding_.checked || bytes.empty()) return encoding_.refused;
    encoding_.checked = true;
    const std::string_view start = bytes.substr(0, 4);
    // The explicit length 4 is needed because the marks hold NUL bytes: without it the first would
    // end after FF FE, and the second would be empty and match every file.
    const bool utf32 = start.starts_with(std::string_view("\xFF\xFE\0\0", 4)) ||
                       start.starts_with(std::string_view("\0\0\xFE\xFF", 4));
    // Also true for the UTF-32 mark FF FE 00 00, which begins with the UTF-16 one; the message
    // therefore asks utf32 first. A NUL among the first four bytes counts as UTF-16 when no mark
    // is there.
    const bool utf16 = start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF") ||
                       start.find('\0') != std::string_view::npos;
    if (!utf32 && !utf16) return false;
    encoding_.refused = true;
    report(1, std::string("the file is in ") + (utf32 ? "UTF-32" : "UTF-16") +
                  " (as a spreadsheet saves \"Unicode text\"), not UTF-8: save it as CSV in "
                  "UTF-8");
    return true;
}

// Once the encoding is refused, further bytes are dropped. Otherwise each call leaves no finished
// record waiting in the CSV reader.
void DesignListReader::feed(std::string_view bytes) {
    if (refuse_encoding(bytes)) return;
    csv_.feed(bytes);
    take_records();
}

void DesignListReader::finish() {
    if (encoding_.refused) return;
    // Ending the input can complete a last record that has no line break, so the records are taken
    // once more before the checks below look at header_ and rows_.
    csv_.finish();
    take_records();
    if (!header_.read) {
        report(1, "the file is empty: its first line must name the columns (" +
                      std::string(columns_wanted) + ")");
    } else if (rows_ == 0 && !open_quote_) {
        report(header_.line, "the header is not followed by any rows");
    }
}

// Moves the oldest design out of the queue; when there is none, design is left as it was.
bool DesignListReader::next_design(ListedDesign& design) {
    if (designs_.empty()) return false;
    design = std::move(designs_.front());
    designs_.pop_front();
    return true;
}

bool DesignListReader::next_problem(ListProblem& problem) {
    if (problems_.empty()) return false;
    problem = std::move(problems_.front());
    problems_.pop_front();
    return true;
}

// reported_ is a running total that does not fall when next_problem takes a problem away, so
// differences of it stay right across calls.
void DesignListReader::report(long line, std::string message) {
    problems_.push_back({line, std::move(message), 0, {}, {}});
    ++reported_;
}

// Raises both totals, which is how read_row tells letter problems from the others.
void DesignListReader::report_letter(long line, const std::string& column, const Unshown& unshown) {
    std::string message = unshown.message(column);
    // Copied before the move below; a row's first letter problem becomes its unprintable text.
    if (first_letter_problem_.empty()) first_letter_problem_ = message;
    problems_.push_back({line, std::move(message), unshown.first_letter, column, unshown.fold});
    ++reported_;
    ++letter_problems_;
}

// "recipient Ł as L, ą as a; presenter ř as r": each letter once, by column.
void DesignListReader::note_fold(const std::string& column, char32_t ch,
                                 const std::string& folded) {
    std::string note;
    append_utf8(note, ch);
    note += " as " + cp437_to_utf8(folded);
    // The first fold of a column starts a new group. Entries are read one column after another,
    // and a column named twice counts once, so a group is never reopened.
    if (column != fold_column_) {
        if (!row_folds_.empty()) row_folds_ += "; ";
        row_folds_ += column + " " + note;
        fold_column_ = column;
        // Points at the note, past the column's name: for "recipient Ł as L" the text is 17 bytes
        // and the note 7, so the start is 10.
        fold_column_start_ = row_folds_.size() - note.size();
        return;
    }
    // Searching from this column's start lets the same letter be noted again under another column.
    if (row_folds_.find(note, fold_column_start_) != std::string::npos) return;
    row_folds_ += ", " + note;
}

void DesignListReader::take_records() {
    CsvRecord record;
    while (csv_.next(record)) {
        // Taken before the CSV issues are reported, so that these count against the record too.
        const std::size_t reported_before = reported_;
        for (const CsvIssue& issue : record.issues) {
            report(issue.line, problem_text(issue.problem));
            open_quote_ = open_quote_ || issue.problem == CsvProblem::unterminated_quote;
        }
        if (open_quote_) {
            // The rest of the file is one field: nothing more in it is worth a message.
            if (header_.read) ++rows_;
            // Marks even a header with an open quote as read, so finish does not call the file
            // empty; ok stays false, and such a file gives no design.
            header_.read = true;
        } else if (!header_.read) {
            read_header(record);
            header_.ok = reported_ == reported_before;
        } else {
            read_row(record, reported_before);
        }
        // A record's problems in the order of their lines.
        const auto record_problems = static_cast<std::ptrdiff_t>(reported_ - reported_before);
        // Quoted fields can span lines, so a field's problem may carry a later line than one
        // reported after it. The record's problems are still the last in the queue, since none can
        // be taken during this call. The stable sort keeps the order found within one line.
        std::stable_sort(
            problems_.end() - record_problems, problems_.end(),
            [](const ListProblem& x, const ListProblem& y) { return x.line < y.line; });
    }
}

// Pushes one Column for each field looked at, known or not, so that header_.columns[i] stays in
// step with field i of each row. After a problem it goes on, to report the rest in one pass.
void DesignListReader::read_header(const CsvRecord& record) {
    header_.read = true;
    header_.line = record.line;
    header_.fields = record.field_count;
    if (record.field_count > max_columns) {
        counted_all_ = false;  // the columns past those read are not looked at
        report(record.line, "the header names " + std::to_string(record.field_count) +
                                " columns; " + std::string(columns_wanted));
    }
    std::array<std::size_t, column_names.size()> found{};  // column number from 1; 0 none
    for (std::size_t i = 0; i < record.fields.size() && i < max_columns; ++i) {
        const CsvField& field = record.fields[i];
        // Case and outer blanks do not matter here: " Recipient " matches recipient.
        const std::string name = lower_ascii(trimmed_blanks(field.text));
        const std::string number = std::to_string(i + 1);
        if (const std::optional<std::size_t> bad = not_utf8_at(field.text)) {
            header_.columns.push_back(Column::unknown);
            report(field.line,
                   "column " + number + " of the header holds bytes that are not UTF-8 (" +
                       hex_byte(static_cast<unsigned char>(field.text[*bad])) + " at byte " +
                       std::to_string(*bad + 1) + "); save the file as UTF-8");
            continue;
        }
        const auto known = std::find_if(column_names.begin(), column_names.end(),
                                        [&](const ColumnName& c) { return c.name == name; });
        if (known == column_names.end()) {
            header_.columns.push_back(Column::unknown);
            if (name.empty()) {
                report(field.line, "column " + number + " of the header has no name; " +
                                       std::string(columns_wanted));
                continue;
            }
            std::string message = "unknown column \"" + shown(trimmed_blanks(field.text)) + "\"";
            message += separator_hint(name);
            // The first column within two edits is suggested, on the lower-cased name: "boarder"
            // is one edit from "border".
            for (const ColumnName& c : column_names)
                if (edit_distance(name, c.name) <= 2) {
                    message += " (did you mean \"" + std::string(c.name) + "\"?)";
                    break;
                }
            report(field.line, message + "; " + std::string(columns_wanted));
            continue;
        }
        const auto index = static_cast<std::size_t>(known - column_names.begin());
        // The first column of a name wins and a repeat is ignored in the rows: "reason" in columns
        // 2 and 5 is reported with both numbers, and column 2 is used.
        if (found[index] != 0) {
            report(field.line, "column \"" + std::string(known->name) +
                                   "\" is named twice (columns " + std::to_string(found[index]) +
                                   " and " + number + ")");
            header_.columns.push_back(Column::unknown);
            continue;
        }
        found[index] = i + 1;
        header_.columns.push_back(static_cast<Column>(index));
    }
    for (std::size_t index = 0; index < column_names.size(); ++index)
        if (column_names[index].required && found[index] == 0)
            report(record.line, "the header has no \"" + std::string(column_names[index].name) +
                                    "\" column; " + std::string(columns_wanted));
}

// A row is checked to its end even after a problem, and even under a bad header, so that one run
// shows as much as it can. reported_before is the total from before the record's CSV issues.
void DesignListReader::read_row(const CsvRecord& record, std::size_t reported_before) {
    if (is_blank_row(record)) return;
    ++rows_;
    // These hold notes about one row; row_folds_ may also have been moved into the previous
    // design.
    row_folds_.clear();
    fold_column_.clear();
    first_letter_problem_.clear();
    const std::size_t letters_before = letter_problems_;
    if (record.field_count != header_.fields)
        report(record.line, fields(record.field_count) + " where the header names " +
                                std::to_string(header_.fields) + " columns");

    CertificateDesign design;
    std::string listed_recipient;
    // Stops at the shorter of the two, since a row may have fewer or more fields than the header.
    for (std::size_t i = 0; i < record.fields.size() && i < header_.columns.size(); ++i) {
        const Column column = header_.columns[i];
        if (column == Column::unknown) continue;
        std::optional<std::string> text = entry_text(record.fields[i], column);
        // A refused recipient leaves the design's own one empty, so a kept row needs the list's
        // wording to say whose it is.
        if (!text && column == Column::recipient && keep_)
            listed_recipient = composed_text(record.fields[i].text);  // for the record's row
        if (!text) continue;
        switch (column) {
        case Column::recipient:
            design.recipient = std::move(*text);
            // field_folded_ speaks of the entry_text call just made, so it must be read before the
            // next field.
            if (field_folded_) listed_recipient = composed_text(record.fields[i].text);
            break;
        case Column::presenter: design.presenter = std::move(*text); break;
        case Column::reason: design.reason = std::move(*text); break;
        case Column::border:
            if (std::optional<std::string> pattern = border_pattern_for(*text)) {
                design.border_pattern = std::move(*pattern);
            } else {
                report(record.fields[i].line,
                       "border \"" + shown(record.fields[i].text) +
                           "\" is no pattern (at the border panel, Q ends the program); use "
                           "A-F or the pattern itself");
            }
            break;
        case Column::unknown: break;
        }
    }
    // Kept, marked, when its only problems are letters with no form.
    const bool only_letters = reported_ - reported_before == letter_problems_ - letters_before;
    if (!header_.ok || (reported_ != reported_before && !(keep_ && only_letters))) return;
    std::string unprintable = reported_ == reported_before ? "" : first_letter_problem_;
    designs_.push_back({record.line, std::move(design), std::move(row_folds_),
                        std::move(listed_recipient), std::move(unprintable)});
}

// The field as the code page 437 bytes an entry would hold, or nullopt after reporting why
// it cannot be one.
std::optional<std::string> DesignListReader::entry_text(const CsvField& field, Column column) {
    // column must be a known one, since it indexes column_names; read_row skips the unknown ones.
    const std::string name(column_names[static_cast<std::size_t>(column)].name);
    const std::string too_long = "the " + name + " is longer than the " +
                                 std::to_string(field_limit) + " characters an entry holds";
    // The reader kept only part of the field. This comes before the UTF-8 check because a cut text
    // could end inside a character and be blamed for bad bytes.
    if (field.size > field.text.size()) {
        report(field.line, too_long);
        return std::nullopt;
    }
    if (const std::optional<std::size_t> bad = not_utf8_at(field.text)) {
        report(field.line, "the " + name + " holds bytes that are not UTF-8 (" +
                               hex_byte(static_cast<unsigned char>(field.text[*bad])) +
                               " at byte " + std::to_string(*bad + 1) +
                               "); save the file as UTF-8");
        return std::nullopt;
    }
    const std::u32string chars = composed_chars(field.text);
    field_folded_ = false;
    std::string bytes;
    std::size_t characters = 0;
    Unshown unshown;
    bool line_break = false;
    // Goes by index because folding is also given the next character, or 0 at the end.
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t ch = chars[i];
        ++characters;
        // A line break counts as a character but adds no byte; the flag makes several of them, or
        // a CR LF, one message.
        if (ch == '\n' || ch == '\r') {
            line_break = true;
            continue;
        }
        // A character with its own form in the code page takes it, so folding never touches one
        // that can be printed as it is.
        if (const std::optional<std::uint8_t> code = unicode_to_cp437(ch)) {
            bytes.push_back(static_cast<char>(*code));
        } else if (const std::optional<std::string> folded =
                       fold_to_cp437(ch, i + 1 < chars.size() ? chars[i + 1] : 0);
                   folded && fold_) {
            // A fold may add more than one byte, which is why bytes and characters are measured
            // apart below.
            bytes += *folded;
            note_fold(name, ch, *folded);
            field_folded_ = true;
        } else {
            unshown.add(ch, characters, folded);
        }
    }
    // The checks below run on after a failure, so a field with both a line break and an
    // unprintable letter gets both messages.
    bool good = true;
    if (line_break) {
        report(field.line, "the " + name + " holds a line break, which an entry cannot");
        good = false;
    }
    if (!unshown.first.empty()) {
        report_letter(field.line, name, unshown);
        good = false;
    }
    // Possible only through folding, as other characters give at most one byte each. With a limit
    // of 255, 250 characters that fold to 260 bytes are reported here with 260; 256 characters are
    // left to the next check, so a field gets one length message.
    if (bytes.size() > field_limit && characters <= field_limit) {
        report(field.line, too_long + " once folded (it has " + std::to_string(bytes.size()) + ")");
        good = false;
    }
    if (characters > field_limit) {
        report(field.line, too_long + " (it has " + std::to_string(characters) + ")");
        good = false;
    }
    if (!good) return std::nullopt;
    return bytes;
}

}  // namespace kudocard
