// The page font in a PDF: a composite font whose character codes are the code page's bytes,
// its TrueType program cut to the characters the document uses, and its ToUnicode map that
// turns the codes back into Unicode.
#pragma once

#include "print/pages/page_font.hpp"
#include "print/pages/pdf_output.hpp"

namespace kudocard::pdf {

// Writes the font's objects (font_object to font_file_object of the object map, and with
// cid_set the CID set, the subset's characters, that an archive file lists) for a document
// that uses these characters; a font that cannot be cut fails the output.
void put_font_objects(PdfOutput& pdf, const PageFont& font, const UsedCharacters& used,
                      bool cid_set);

}  // namespace kudocard::pdf
