// File names made from a design's text, safe on every common file system: Linux's, FAT and
// exFAT (USB sticks), NTFS and SMB shares, a Mac's. What a name may hold is the strictest of
// them; names are compared as the case-blind ones compare them. Pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kudocard {

// The longest name a file may have, in bytes, on the usual file systems.
inline constexpr std::size_t file_name_bytes = 255;

// What a field puts into a name: each byte that is not UTF-8, each control, invisible or
// direction-changing character (is_unshown), '/',
// each of \ : * ? " < > | (which FAT, NTFS and SMB refuse), and (unless keep_blanks) each
// blank made '_'; a leading '.' or '-' made '_'; an empty field "_".
std::string safe_name_part(std::string_view text, bool keep_blanks);

// A whole file name (no directory), made safe where its parts alone cannot tell: a trailing
// dot or blank, which Windows drops, made '_'; a name that Windows reserves for a device
// (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in any case, with any extension) given '_'
// after its stem ("CON.pdf" becomes "CON_.pdf").
std::string safe_file_name(std::string name);

// The name as a case-blind file system compares it: every letter that has two cases (those
// of the PC code page, which is what a design holds) in its small form. Two names with one
// key are one file on FAT, exFAT, NTFS, SMB and a Mac's disk.
std::string case_blind_key(std::string_view name);

}  // namespace kudocard
