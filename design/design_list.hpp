// Reading a list of designs: a CSV file in UTF-8 whose first line names the columns
// recipient, presenter, reason and, if wanted, border, and whose every other row is one
// certificate. Pure: bytes go in as they come, designs and problems come out in file order.
//
// A field is taken as it stands (no trimming, no value rules of the entry panels), turned
// into code page 437, and must fit an entry: at most 255 characters, each with a code page
// 437 form, no line break. A border field is what the border panel makes of an entry: A-F
// choose a pattern, other text is upper-cased, empty means no pattern. A row of nothing but
// commas and blanks is skipped, as an empty line is. With folding, a letter the code page
// lacks is taken as its nearest (console/fold.hpp) and the row says so.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificate_design.hpp"
#include "csv_reader.hpp"

namespace kudocard {

struct ListProblem {
    long line;
    std::string message;  // one line of UTF-8 without control characters
    // For a letter that the code page has no form for: the first such letter of the field,
    // the field's column, and the code page's nearest (UTF-8), empty when it has none; else
    // letter is 0.
    char32_t letter = 0;
    std::string column;
    std::string fold;
};

struct ListedDesign {
    long line = 0;  // the line its row starts on
    CertificateDesign design;
    // The letters folded, in UTF-8, by column ("recipient Ł as L, ą as a; presenter ř as r");
    // empty for none.
    std::string folded;
    // The recipient as the list wrote it (UTF-8, composed) when a letter of it was folded or
    // has no form; else empty, and the design's recipient is the list's.
    std::string listed_recipient;
    // Why the row cannot be printed (its letters with no form), for a reader that keeps such
    // rows; else empty.
    std::string unprintable;
};

class DesignListReader {
public:
    // fold: letters the code page lacks are folded to its nearest, not refused. keep: a row
    // whose only problems are letters with no form is given as a design too, marked
    // unprintable (its problems reported still).
    explicit DesignListReader(bool fold = false, bool keep = false);

    void feed(std::string_view bytes);
    void finish();  // the end of the file

    // The oldest design or problem not yet taken, each in file order. A row with a problem
    // gives no design.
    bool next_design(ListedDesign& design);
    bool next_problem(ListProblem& problem);

    long rows() const { return rows_; }  // rows after the header, good or not
    // False when the file breaks the rules in more places than are counted (a header of
    // more columns than are read): its problems are at least those reported.
    bool counted_all() const { return counted_all_; }

private:
    enum class Column { recipient, presenter, reason, border, unknown };

    bool refuse_encoding(std::string_view bytes);
    void take_records();
    void read_header(const CsvRecord& record);
    void read_row(const CsvRecord& record, std::size_t reported_before);
    std::optional<std::string> entry_text(const CsvField& field, Column column);
    void report(long line, std::string message);
    void report_letter(long line, const std::string& column, const struct Unshown& unshown);
    void note_fold(const std::string& column, char32_t ch, const std::string& folded);

    // What the first line said.
    struct Header {
        bool read = false;
        bool ok = false;
        long line = 1;
        std::vector<Column> columns;
        std::size_t fields = 0;
    };
    // What the first bytes said of the file's encoding.
    struct Encoding {
        bool checked = false;
        bool refused = false;  // not a file of text in UTF-8: nothing more is read
    };

    CsvReader csv_;
    const bool fold_;
    const bool keep_;
    std::size_t letter_problems_ = 0;   // of the problems found so far
    std::string first_letter_problem_;  // of the row being read
    Encoding encoding_;
    bool counted_all_ = true;
    std::string row_folds_;
    Header header_;
    bool open_quote_ = false;            // a quoted field ran to the end of the file
    bool field_folded_ = false;          // a letter of the last field read was folded
    std::string fold_column_;            // the column of the last fold noted in the row
    std::size_t fold_column_start_ = 0;  // where its notes start in row_folds_
    long rows_ = 0;
    std::size_t reported_ = 0;  // problems found so far
    std::deque<ListedDesign> designs_;
    std::deque<ListProblem> problems_;
};

}  // namespace kudocard
