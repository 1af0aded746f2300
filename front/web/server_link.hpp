// The link the server prints for a room: an address a tablet can open, and its QR code, on a
// terminal and as a picture to put on the board.
#pragma once

#include <cstdio>
#include <string>

namespace kudocard::web {

// An address of this machine that others reach it by, for a server that listens on every
// address: the first up interface's that is not the loopback (IPv4 first, then IPv6 of global
// scope); empty when it has none.
std::string machine_address();

// The QR code of text as rows of half blocks, two rows of modules a line, black on white,
// with its quiet zone; empty when it cannot be made.
std::string qr_text(const std::string& text);

// Writes the QR code of text as a PNG picture to file; false, with why, when it cannot.
bool write_qr_png(const std::string& text, const std::string& file, std::string& error);

}  // namespace kudocard::web
