// A destination per row: a path whose file name holds placeholders, such as
// out/{row}-{recipient}.pdf. Each row's fields fill them in, made safe for a file name, so
// that no row can name a file outside the directory the path gives. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/file_name.hpp"

namespace kudocard {

enum class Placeholder { row, recipient, presenter, reason, border, time, session };

// Where a name is made, which says what the placeholders can mean: a batch's row ({row} and
// the list's columns); a print from the screen ({time}, the print's local time, beside the
// design's fields); a served session's print ({session} too, the session's name).
enum class NameUse { batch, screen, served };

struct NamePiece {
    std::string text;                  // fixed text, when field is empty
    std::optional<Placeholder> field;  // the placeholder this piece stands for
};

struct NameTemplate {
    std::string directory;          // up to and including its last '/', as given; empty for none
    std::vector<NamePiece> pieces;  // the file's name
};

// What a destination holds: no placeholder at all (nullopt, no error), a template, or an
// error that says what is wrong with it (an unknown placeholder, one in the directory).
struct TemplateReading {
    std::optional<NameTemplate> name_template;
    std::string error;
};
TemplateReading read_name_template(std::string_view destination, NameUse use = NameUse::batch);

// One row's values for the placeholders: UTF-8 as the list gave them (or any bytes).
struct NameFields {
    long row = 0;   // the data row's number in the whole list, from 1
    long rows = 0;  // the rows in the whole list, for {row}'s digits
    std::string_view recipient, presenter, reason, border;
    // A print from the screen's, as {time} and {session}.
    std::string_view time = {};
    std::string_view session = {};
};

// The row's path: the template's directory and a name that every common file system takes
// (safe_name_part for each field, safe_file_name for the whole), at most file_name_bytes
// long (the fields cut to fit, the fixed text kept). keep_blanks: blanks in a field stay
// blanks, rather than '_'.
std::string row_path(const NameTemplate& name_template, const NameFields& fields, bool keep_blanks);

}  // namespace kudocard
