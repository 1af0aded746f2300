/*
 * Turns a destination such as out/{row}-{recipient}.pdf into a directory and a list of pieces, and
 * later joins those pieces with one row's values into a path. read_name_template comes first and
 * is where a bad destination is refused; row_path takes its template and has no way to report an
 * error. The two share the work of keeping a name short: fixed text is limited while reading,
 * fields are cut while filling. One table decides both which placeholders a use accepts and which
 * ones its error messages offer.
 */
#include "design/row_names.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "console/cp437.hpp"

namespace kudocard {
namespace {

struct PlaceholderName {
    std::string_view name;
    Placeholder field;
    bool batch, screen, served;  // where it means something
};
// The order here is the order in which the error messages list the names. A placeholder with a
// false flag is refused for that use just like an unknown one: {time} in a batch, {row} on the
// screen.
constexpr std::array<PlaceholderName, 7> placeholder_names{{
    {"row", Placeholder::row, true, false, false},
    {"recipient", Placeholder::recipient, true, true, true},
    {"presenter", Placeholder::presenter, true, true, true},
    {"reason", Placeholder::reason, true, true, true},
    {"border", Placeholder::border, true, true, true},
    {"time", Placeholder::time, false, true, true},
    {"session", Placeholder::session, false, false, true},
}};

bool used_in(const PlaceholderName& known, NameUse use) {
    switch (use) {
    case NameUse::batch: return known.batch;
    case NameUse::screen: return known.screen;
    case NameUse::served: return known.served;
    }
    return false;
}

// "the placeholders are {a}, {b} and {c}", those the use has.
std::string placeholders_known(NameUse use) {
    std::vector<std::string_view> names;
    for (const PlaceholderName& known : placeholder_names)
        if (used_in(known, use)) names.push_back(known.name);
    std::string text = "the placeholders are ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        // For a batch this gives "{row}, {recipient}, {presenter}, {reason} and {border}".
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += '{';
        text += names[i];
        text += '}';
    }
    return text;
}

// A fixed part longer than this leaves the fields too little room.
constexpr std::size_t fixed_bytes = 200;

// The longest start of text, at most bytes long, that ends on a character's boundary.
std::string_view cut_to(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    // text[end] is the first byte left out. While it is a UTF-8 continuation byte the cut would
    // split a character, so the end moves back: "né" (3 bytes) cut to 2 leaves "n".
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Pads with zeros to the width of the row count, so that names sort in row order: row 7 of 120 is
// "007". The inner min keeps the unsigned subtraction from wrapping when row has more digits than
// rows.
std::string row_number(long row, long rows) {
    const std::size_t digits = std::to_string(std::max(rows, 1L)).size();
    std::string n = std::to_string(row);
    n.insert(0, digits - std::min(digits, n.size()), '0');
    return n;
}

std::string_view field_text(Placeholder field, const NameFields& fields) {
    switch (field) {
    case Placeholder::recipient: return fields.recipient;
    case Placeholder::presenter: return fields.presenter;
    case Placeholder::reason: return fields.reason;
    case Placeholder::border: return fields.border;
    case Placeholder::time: return fields.time;
    case Placeholder::session: return fields.session;
    // A row is a number, which row_path formats with row_number instead of asking here.
    case Placeholder::row: break;
    }
    return {};
}

// Reads "{name}" at the front of text (text starts with '{'); the error when it is no
// placeholder.
std::optional<Placeholder> read_placeholder(std::string_view& text, NameUse use,
                                            std::string& error) {
    const std::size_t close = text.find('}');
    if (close == std::string_view::npos) {
        error = "a '{' with no '}' after it; " + placeholders_known(use);
        return std::nullopt;
    }
    const std::string_view name = text.substr(1, close - 1);
    // Moves the caller's view past the '}' so that its loop goes on from there. name stays valid,
    // since it points into the destination's own characters.
    text.remove_prefix(close + 1);
    for (const PlaceholderName& known : placeholder_names)
        if (known.name == name && used_in(known, use)) return known.field;
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) of the same sum in one.
    error.assign(1, '{');
    error += name;
    error += use == NameUse::batch ? "} is no column of the list; " : "} means nothing here; ";
    error += placeholders_known(use);
    return std::nullopt;
}

}  // namespace

TemplateReading read_name_template(std::string_view destination, NameUse use) {
    TemplateReading reading;
    // Neither a template nor an error: the whole list goes to one destination. A '}' alone is
    // plain text.
    if (destination.find('{') == std::string_view::npos) return reading;
    const std::size_t slash = destination.rfind('/');
    const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
    if (destination.substr(0, name_start).find('{') != std::string_view::npos) {
        reading.error = "placeholders go in the file's name, not in its directory";
        return reading;
    }
    NameTemplate name_template{std::string(destination.substr(0, name_start)), {}};
    std::string_view rest = destination.substr(name_start);
    std::size_t fixed = 0;
    bool any = false;
    while (!rest.empty()) {
        const std::size_t open = rest.find('{');
        // With no '{' left, open is npos and substr takes all the rest. "{row}-{recipient}.pdf"
        // becomes four pieces, {row}, "-", {recipient} and ".pdf", with fixed at 5.
        if (open != 0) {
            const std::string_view text = rest.substr(0, open);
            name_template.pieces.push_back({std::string(text), std::nullopt});
            fixed += text.size();
            rest.remove_prefix(text.size());
            continue;
        }
        const std::optional<Placeholder> field = read_placeholder(rest, use, reading.error);
        // read_placeholder has filled in reading.error by now; the half-built template is dropped.
        if (!field) return reading;
        name_template.pieces.push_back({"", field});
        any = true;
    }
    // Checked here because row_path shortens fields only, never the fixed text.
    if (fixed > fixed_bytes) {
        reading.error =
            "the file name's fixed text is longer than " + std::to_string(fixed_bytes) + " bytes";
        return reading;
    }
    if (any) reading.name_template = std::move(name_template);
    return reading;
}

std::string row_path(const NameTemplate& name_template, const NameFields& fields,
                     bool keep_blanks) {
    std::vector<std::string> parts;
    std::size_t fixed = 0;
    std::vector<std::size_t> cut;  // the parts that are fields, which may be cut
    for (const NamePiece& piece : name_template.pieces) {
        if (!piece.field) {
            parts.push_back(piece.text);
        } else if (*piece.field == Placeholder::row) {
            parts.push_back(row_number(fields.row, fields.rows));
        } else {
            cut.push_back(parts.size());
            parts.push_back(safe_name_part(field_text(*piece.field, fields), keep_blanks));
            continue;
        }
        // Counts fixed text and the row number, which are never cut; the other fields skip this by
        // the continue above.
        fixed += parts.back().size();
    }
    // The longest field is cut first, until the name fits.
    const std::size_t room = file_name_bytes - std::min(fixed, file_name_bytes);
    const auto total = [&] {
        std::size_t sum = 0;
        for (const std::size_t i : cut) sum += parts[i].size();
        return sum;
    };
    // A field keeps its first character, so that what follows it never starts the name.
    for (std::size_t sum = total(); sum > room; sum = total()) {
        const auto longest = *std::max_element(cut.begin(), cut.end(), [&](auto a, auto b) {
            return parts[a].size() < parts[b].size();
        });
        std::string& part = parts[longest];
        const std::size_t first = decode_utf8(part) ? decode_utf8(part)->length : 1;
        // The longest field is down to one character, so nothing more can be cut; without this the
        // loop would never end.
        if (part.size() <= first) break;
        // The longest field gives up the whole excess at once: with room for 100 bytes and fields
        // of 90 and 30, over is 20 and the 90 becomes 70.
        const std::size_t over = sum - room;
        part =
            std::string(cut_to(part, std::max(first, part.size() - std::min(over, part.size()))));
    }
    std::string name;
    for (const std::string& part : parts) name += part;
    // The directory is joined after the name is made safe, so its slashes stay as given.
    return name_template.directory + safe_file_name(std::move(name));
}

}  // namespace kudocard
