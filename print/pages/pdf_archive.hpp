// What makes a page file fit to archive (PDF/A-1b) and to read aloud: its XMP metadata, the
// sRGB profile its output intent names, and its structure tree, a Document of a Part for
// each page, a P for each row with words, the P's content the row's marked words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "print/pages/pdf_object_map.hpp"
#include "print/pages/pdf_output.hpp"
#include "print/pages/pdf_page_content.hpp"

namespace kudocard::pdf {

// The sRGB profile the output intent embeds (Debian's icc-profiles-free); nullopt and why
// when it cannot be read.
std::optional<std::string> read_srgb_profile(std::string& why);

// A time in seconds since 1970 as UTC in the form format gives (strftime's).
std::string utc_time(std::int64_t seconds, const char* format);

// The catalog's entries of an archive file: its metadata, output intent and structure.
std::string archive_catalog_entries();

// A page's structure: its array of the elements of its marked contents, its Part, its P's.
void put_page_structure(PdfOutput& pdf, const ObjectMap& map, long page,
                        const PageContent& content);

// The document's: metadata (title in code page 437, date as the information's), the
// profile, the structure tree root, the Document element and the parent tree.
void put_archive_objects(PdfOutput& pdf, const ObjectMap& map, long pages, const std::string& title,
                         std::int64_t date, const std::string& profile);

}  // namespace kudocard::pdf
