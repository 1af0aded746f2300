/*
 * Spells numbers, references and hex digits by appending to the caller's string, whose earlier
 * contents stay.
 */
#include "print/pages/pdf_syntax.hpp"

#include <charconv>
#include <cstdio>

namespace kudocard::pdf {

void put(std::string& out, long n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

void put(std::string& out, double v) {
    char digits[40];
    int n = std::snprintf(digits, sizeof digits, "%.4f", v);
    while (n > 0 && digits[n - 1] == '0') --n;
    if (n > 0 && digits[n - 1] == '.') --n;
    // A tiny negative such as -0.00001 prints as -0.0000 and is trimmed to -0.
    if (n == 2 && digits[0] == '-' && digits[1] == '0') return out.push_back('0');
    out.append(digits, static_cast<std::size_t>(n));
}

void put_reference(std::string& out, long object) {
    put(out, object);
    out += " 0 R";
}

void put_hex(std::string& out, unsigned value, int digits) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // For 0xA5 in two digits the shifts are 4 and 0, giving A5; higher bits are dropped.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out.push_back(hex[(value >> shift) & 0xF]);
}

}  // namespace kudocard::pdf
