#include "console/file_name.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "console/cp437.hpp"
#include "console/shown_text.hpp"

namespace kudocard {
namespace {

bool is_blank(char32_t ch) { return ch == ' ' || ch == 0xA0; }
bool is_refused_somewhere(char32_t ch) {
    return ch == '/' || std::u32string_view(U"\\:*?\"<>|").find(ch) != std::u32string_view::npos;
}

// Windows' device names: a file of that stem, whatever its extension, is the device.
constexpr std::array<std::string_view, 4> devices{"con", "prn", "aux", "nul"};
constexpr std::array<std::string_view, 2> numbered_devices{"com", "lpt"};

bool is_device_name(std::string_view stem) {
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
    std::string lower(stem);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (std::find(devices.begin(), devices.end(), lower) != devices.end()) return true;
    return lower.size() == 4 && lower[3] >= '1' && lower[3] <= '9' &&
           std::find(numbered_devices.begin(), numbered_devices.end(),
                     std::string_view(lower).substr(0, 3)) != numbered_devices.end();
}

// The small form of a letter with two cases in the code page's repertoire: ASCII, the
// Latin-1 letters, the Greek capitals.
char32_t small_form(char32_t ch) {
    if (ch >= 'A' && ch <= 'Z') return ch + 0x20;
    if (ch >= 0xC0 && ch <= 0xDE && ch != 0xD7) return ch + 0x20;
    if (ch >= 0x391 && ch <= 0x3A9 && ch != 0x3A2) return ch + 0x20;
    return ch;
}

}  // namespace

std::string safe_name_part(std::string_view text, bool keep_blanks) {
    std::string out;
    bool leading = true;  // no character but '_' yet
    while (!text.empty()) {
        const std::optional<Utf8Char> ch = decode_utf8(text);
        const std::size_t length = ch ? ch->length : 1;
        const bool replaced = !ch || is_unshown(ch->ch) || is_refused_somewhere(ch->ch) ||
                              (is_blank(ch->ch) && !keep_blanks) ||
                              (leading && (ch->ch == '.' || ch->ch == '-'));
        if (replaced) {
            out.push_back('_');
        } else {
            out.append(text.substr(0, length));
            leading = false;
        }
        text.remove_prefix(length);
    }
    return out.empty() ? "_" : out;
}

std::string safe_file_name(std::string name) {
    // A no-break space ends in 0xA0, and is a blank to Windows too.
    if (!name.empty() && (name.back() == '.' || name.back() == ' ' || name.ends_with("\xc2\xa0"))) {
        if (name.back() == '\xa0') name.pop_back();
        name.back() = '_';
    }
    const std::size_t stem = std::min(name.find('.'), name.size());
    if (!is_device_name(std::string_view(name).substr(0, stem))) return name;
    // Built in pieces: GCC 12 warns falsely (-Wrestrict) of an insert in place.
    std::string safe = name.substr(0, stem);
    safe += '_';
    safe += std::string_view(name).substr(stem);
    // The '_' may take the name past the longest a file may have: a character goes from the
    // end of the stem's tail, before the extension, so the name keeps its kind.
    while (safe.size() > file_name_bytes) {
        const std::size_t dot = safe.rfind('.');
        std::size_t end = dot != std::string::npos && dot > stem + 1 ? dot : safe.size();
        std::size_t start = end - 1;
        while (start > stem + 1 && (static_cast<unsigned char>(safe[start]) & 0xC0) == 0x80)
            --start;
        if (start <= stem) break;  // nothing left to take but the device name itself
        safe.erase(start, end - start);
    }
    return safe;
}

std::string case_blind_key(std::string_view name) {
    std::string key;
    key.reserve(name.size());
    while (!name.empty()) {
        const std::optional<Utf8Char> ch = decode_utf8(name);
        if (!ch) {
            key.push_back(name.front());
            name.remove_prefix(1);
            continue;
        }
        append_utf8(key, small_form(ch->ch));
        name.remove_prefix(ch->length);
    }
    return key;
}

}  // namespace kudocard
