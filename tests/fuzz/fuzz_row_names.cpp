// The name a row's fields give a file, on arbitrary bytes in every field and a template
// taken from the input too: the path is the template's directory and one name in it, that
// name valid UTF-8 without control characters, no '/', neither "." nor "..", at most 255
// bytes, and starting with neither '.' nor '-' where a field begins it.
#include <cstdint>
#include <string>
#include <string_view>

#include "console/cp437.hpp"
#include "design/row_names.hpp"
#include "fuzz_support.hpp"

namespace kudocard::fuzzing {
namespace {

// Takes a piece of the input up to a NUL byte (or its end).
std::string take_piece(std::string_view& input) {
    const std::size_t end = input.find('\0');
    std::string piece(input.substr(0, end));
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return piece;
}

__attribute__((no_sanitize("coverage"))) void check_name(const std::string& path,
                                                         const NameTemplate& name_template,
                                                         bool starts_with_field) {
    if (!path.starts_with(name_template.directory)) fail("the path left the directory");
    const std::string_view name = std::string_view(path).substr(name_template.directory.size());
    if (name.empty() || name == "." || name == "..") fail("no name of a file");
    if (name.size() > file_name_bytes) fail("name too long", static_cast<int>(name.size()));
    if (name.find('/') != std::string_view::npos) fail("a slash in the name");
    if (starts_with_field && (name.front() == '.' || name.front() == '-'))
        fail("a field begins the name with a dot or a dash");
    for (std::string_view rest = name; !rest.empty();) {
        const auto ch = decode_utf8(rest);
        if (!ch) fail("not UTF-8");
        if (ch->ch < 0x20 || (ch->ch >= 0x7F && ch->ch < 0xA0))
            fail("a control character", static_cast<int>(ch->ch));
        rest.remove_prefix(ch->length);
    }
}

}  // namespace
}  // namespace kudocard::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kudocard;
    using namespace kudocard::fuzzing;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const bool keep_blanks = !input.empty() && (input.front() & 1);
    if (!input.empty()) input.remove_prefix(1);
    // The fixed text of the template is the user's own (printable ASCII here, no slash),
    // around every placeholder; the fields are anything at all.
    const std::string fixed = take_piece(input);
    std::string fixed_name;
    for (char c : fixed)
        if (c > ' ' && c < 0x7F && c != '/' && c != '{' && c != '}') fixed_name += c;
    fixed_name = fixed_name.substr(0, 40);
    const std::string destination =
        "out/sub/{recipient}" + fixed_name + "{presenter}-{row}-" + "{reason}{border}.pdf";
    const TemplateReading reading = read_name_template(destination);
    if (!reading.error.empty() || !reading.name_template) fail("the template was refused");
    const std::string recipient = take_piece(input), presenter = take_piece(input),
                      reason = take_piece(input), border(input);
    const long row = static_cast<long>(size % 1000) + 1;
    const std::string path = row_path(
        *reading.name_template, {row, row * 7, recipient, presenter, reason, border}, keep_blanks);
    check_name(path, *reading.name_template, true);
    // A field alone is a name of its own too.
    const TemplateReading alone = read_name_template("{recipient}");
    check_name(row_path(*alone.name_template, {row, row, recipient, {}, {}, {}}, keep_blanks),
               *alone.name_template, true);
    return 0;
}
