// The code page conversions on arbitrary bytes, read both as UTF-8 and as code page 437.
#include <cstdint>
#include <string>
#include <string_view>

#include "console/cp437.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kudocard;
    using kudocard::fuzzing::fail;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // As UTF-8: one byte per character at most, never a NUL, and a fixed point after one
    // trip through Unicode.
    const std::string bytes = utf8_to_cp437(input);
    if (bytes.size() > input.size()) fail("more bytes than the UTF-8 had");
    if (bytes.find('\0') != std::string::npos) fail("NUL from UTF-8");
    const std::string shown = cp437_to_utf8(bytes);
    if (utf8_to_cp437(shown) != bytes) fail("code page bytes changed through Unicode");

    // What cp437_to_utf8 makes is strict UTF-8 throughout, each character in its one form.
    std::string_view rest = shown;
    while (!rest.empty()) {
        const auto ch = decode_utf8(rest);
        if (!ch) fail("cp437_to_utf8 made invalid UTF-8");
        std::string again;
        append_utf8(again, ch->ch);
        if (again != rest.substr(0, ch->length)) fail("decoded character encodes differently");
        rest.remove_prefix(ch->length);
    }

    // The longest valid start of the input converts character by character, the rest on
    // its own, beginning with a '?' for the broken sequence.
    rest = input;
    std::string valid_part;
    while (const auto ch = decode_utf8(rest)) {
        if (ch->ch > 0x10FFFF || (ch->ch >= 0xD800 && ch->ch <= 0xDFFF))
            fail("decoded a non-scalar value", static_cast<int>(ch->ch));
        const auto code = unicode_to_cp437(ch->ch);
        valid_part.push_back(code ? static_cast<char>(*code) : '?');
        rest.remove_prefix(ch->length);
    }
    if (bytes.compare(0, valid_part.size(), valid_part) != 0)
        fail("character converted unlike its code point");
    if (bytes.substr(valid_part.size()) != utf8_to_cp437(rest))
        fail("conversion after a character depends on what came before");
    if (!rest.empty() && bytes[valid_part.size()] != '?') fail("invalid UTF-8 not shown as '?'");

    // As code page bytes: every byte comes back after a trip through UTF-8, 0 as a blank.
    std::string expected(input);
    for (char& c : expected)
        if (c == '\0') c = ' ';
    if (utf8_to_cp437(cp437_to_utf8(input)) != expected) fail("code page bytes lost in UTF-8");
    return 0;
}
