#!/usr/bin/env python3
"""Writes console/fold_table.cpp: for each letter that code page 437 lacks, the code page's
nearest, as --fold prints it.

From Unicode's decompositions: the letter without its marks, or with its first mark where
the code page has the letter with it (a double acute taken as a diaeresis: Ő as Ö); where
there is no canonical decomposition, the compatibility one (ǆ as dz). A small table of its
own for what has neither (Ł as L, Œ as OE, curly quotes as straight ones). Run from the
source tree's top: scripts/fold_table.py
"""
import unicodedata as ud

OWN = {
    "Ł": "L", "ł": "l", "Đ": "D", "đ": "d", "Ħ": "H", "ħ": "h", "ı": "i", "ĸ": "k",
    "Ŋ": "N", "ŋ": "n", "Œ": "OE", "œ": "oe", "Ŧ": "T", "ŧ": "t", "Ø": "O", "ø": "o",
    "Þ": "TH", "þ": "th", "Ð": "D", "ð": "d", "ẞ": "SS", "Ɓ": "B", "ƀ": "b", "Ƈ": "C",
    "ƈ": "c", "Ɗ": "D", "Ƒ": "F", "Ɠ": "G", "Ɨ": "I", "ɨ": "i", "Ƙ": "K", "ƙ": "k",
    "ƚ": "l", "Ɲ": "N", "ƞ": "n", "Ƥ": "P", "ƥ": "p", "ƫ": "t", "Ƭ": "T", "ƭ": "t",
    "Ʈ": "T", "Ʋ": "V", "Ƴ": "Y", "ƴ": "y", "Ƶ": "Z", "ƶ": "z", "Ǥ": "G", "ǥ": "g",
    "Ȼ": "C", "ȼ": "c", "Ƚ": "L", "Ɍ": "R", "ɍ": "r", "Ɏ": "Y", "ɏ": "y", "Ʉ": "U",
    "Ɇ": "E", "ɇ": "e", "Ɉ": "J", "ɉ": "j", "ȸ": "db", "ȹ": "qp", "Ə": "E", "ə": "e",
    "Ǝ": "E", "ǝ": "e", "Ɛ": "E", "Ɔ": "O", "Ɣ": "G", "Ɩ": "I", "Ʃ": "S", "Ʊ": "U",
    "Ʒ": "Z", "ʒ": "z",
    "\u2018": "'", "\u2019": "'", "\u201A": "'", "\u201B": "'", "\u201C": '"',
    "\u201D": '"', "\u201E": '"', "\u201F": '"', "\u2010": "-", "\u2011": "-",
    "\u2012": "-", "\u2013": "-", "\u2014": "-", "\u2015": "-", "\u2026": "...",
    "\u2032": "'", "\u2033": '"', "\u02BC": "'", "\u00B4": "'", "\u2039": "<",
    "\u203A": ">",
}
MARK_AS = {"\u030B": "\u0308"}  # double acute as diaeresis
RANGES = [range(0xC0, 0x250), range(0x1E00, 0x1F00), range(0x2C60, 0x2C80), range(0xA720, 0xA800)]


def in_code_page(text: str) -> bool:
    try:
        text.encode("cp437")
        return True
    except UnicodeEncodeError:
        return False


def nearest(ch: str):
    nfd = ud.normalize("NFD", ch)
    if len(nfd) > 1 and in_code_page(nfd[0]) and nfd[0].isalpha():
        marked = ud.normalize("NFC", nfd[0] + MARK_AS.get(nfd[1], nfd[1]))
        return marked if len(marked) == 1 and in_code_page(marked) else nfd[0]
    nfkd = "".join(c for c in ud.normalize("NFKD", ch) if not ud.combining(c))
    if nfkd and nfkd != ch and in_code_page(nfkd) and nfkd.isalpha():
        return nfkd
    return None


def main() -> None:
    table = {}
    for r in RANGES:
        for code in r:
            ch = chr(code)
            if ud.name(ch, "") and not in_code_page(ch) and ch not in OWN:
                if (near := nearest(ch)) is not None:
                    table[code] = near
    table.update({ord(k): v for k, v in OWN.items()})
    items = []
    for code in sorted(table):
        text = table[code].replace("\\", "\\\\").replace('"', '\\"')
        items.append(f'{{0x{code:04X}, "{text}"}}')
    lines, line = [], "   "
    for item in items:
        if len(line) + len(item) + 2 > 96:
            lines.append(line.rstrip())
            line = "   "
        line += " " + item + ","
    lines.append(line.rstrip())
    head = open("console/fold_table.cpp", encoding="utf-8").read().split("constexpr FoldEntry")[0]
    body = "\n".join(lines)
    with open("console/fold_table.cpp", "w", encoding="utf-8") as out:
        out.write(f"{head}constexpr FoldEntry entries[] = {{\n{body}\n}};\n\n}}  // namespace\n\n"
                  "std::span<const FoldEntry> fold_table() { return entries; }\n\n"
                  "}  // namespace kudocard\n")


if __name__ == "__main__":
    main()
