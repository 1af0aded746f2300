#include "console/compose.hpp"

#include <algorithm>
#include <iterator>

namespace kudocard {
namespace {

constexpr char32_t grave = 0x0300, acute = 0x0301, circumflex = 0x0302, tilde = 0x0303,
                   diaeresis = 0x0308, ring = 0x030A, cedilla = 0x0327;

struct Composition {
    char32_t base, mark, composed;
};

// The accented letters of code page 437 and what they are composed of.
constexpr Composition compositions[] = {
    {U'A', diaeresis, U'\u00C4'},  {U'A', ring, U'\u00C5'},       {U'C', cedilla, U'\u00C7'},
    {U'E', acute, U'\u00C9'},      {U'N', tilde, U'\u00D1'},      {U'O', diaeresis, U'\u00D6'},
    {U'U', diaeresis, U'\u00DC'},  {U'a', grave, U'\u00E0'},      {U'a', acute, U'\u00E1'},
    {U'a', circumflex, U'\u00E2'}, {U'a', diaeresis, U'\u00E4'},  {U'a', ring, U'\u00E5'},
    {U'c', cedilla, U'\u00E7'},    {U'e', grave, U'\u00E8'},      {U'e', acute, U'\u00E9'},
    {U'e', circumflex, U'\u00EA'}, {U'e', diaeresis, U'\u00EB'},  {U'i', grave, U'\u00EC'},
    {U'i', acute, U'\u00ED'},      {U'i', circumflex, U'\u00EE'}, {U'i', diaeresis, U'\u00EF'},
    {U'n', tilde, U'\u00F1'},      {U'o', grave, U'\u00F2'},      {U'o', acute, U'\u00F3'},
    {U'o', circumflex, U'\u00F4'}, {U'o', diaeresis, U'\u00F6'},  {U'u', grave, U'\u00F9'},
    {U'u', acute, U'\u00FA'},      {U'u', circumflex, U'\u00FB'}, {U'u', diaeresis, U'\u00FC'},
    {U'y', diaeresis, U'\u00FF'},
};

// Characters that the composed form always replaces by another, where that one matters here:
// a character of the code page, or a combining mark of the table above.
constexpr std::pair<char32_t, char32_t> singletons[] = {
    {U'\u0340', grave}, {U'\u0341', acute},     {U'\u037E', U';'}, {U'\u0387', U'\u00B7'},
    {U'\u1FEF', U'`'},  {U'\u2126', U'\u03A9'}, {U'\u212A', U'K'}, {U'\u212B', U'\u00C5'},
};

constexpr bool takes_marks(char32_t ch) {
    return std::any_of(std::begin(compositions), std::end(compositions),
                       [&](const Composition& c) { return c.base == ch; });
}

}  // namespace

char32_t compose_pair(char32_t base, char32_t mark) {
    mark = canonical_character(mark);
    for (const Composition& c : compositions)
        if (c.base == base && c.mark == mark) return c.composed;
    return 0;
}

char32_t canonical_character(char32_t ch) {
    for (const auto& [from, to] : singletons)
        if (from == ch) return to;
    return ch;
}

void Composer::push(char32_t ch, std::u32string& out) {
    ch = canonical_character(ch);
    if (held_ != 0) {
        if (const char32_t composed = compose_pair(held_, ch)) {
            // No letter of the code page takes a second accent.
            out.push_back(composed);
            held_ = 0;
            return;
        }
        out.push_back(held_);
        held_ = 0;
    }
    if (takes_marks(ch)) held_ = ch;
    else out.push_back(ch);
}

void Composer::settle(std::u32string& out) {
    if (held_ == 0) return;
    out.push_back(held_);
    held_ = 0;
}

}  // namespace kudocard
