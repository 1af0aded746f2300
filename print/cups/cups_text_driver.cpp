// A queue whose driver passes text on as text (cups_text_driver.hpp).
#include "print/cups/cups_text_driver.hpp"

#include <iconv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string_view>

#include "console/cp437.hpp"

namespace kudocard {

// Reads a queue's PPD to learn whether its driver passes text on as text and in which character
// set, and fits rows of CP437 bytes to such a set. text_driver copies the PPD through an in-memory
// file into a string and scans it line by line. The encoding it returns is the kind of name
// rows_for_encoding takes, which tries each byte value once with iconv and then replaces those
// that failed.
TextDriver text_driver(http_t* http, const cups_dest_t& dest) {
    const int fd = ::memfd_create("kudocard-ppd", MFD_CLOEXEC);
    if (fd < 0) return {};
    const std::string resource = std::string("/printers/") + dest.name + ".ppd";
    std::string ppd;
    // The download leaves the offset at the end of the data, so without the rewind the read would
    // get nothing. If either step fails, ppd stays empty and the result says no text driver.
    if (cupsGetFd(http, resource.c_str(), fd) == HTTP_STATUS_OK && ::lseek(fd, 0, SEEK_SET) == 0) {
        char buffer[65536];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) ppd.append(buffer, n);
    }
    ::close(fd);
    bool text_filter = false;
    std::string encoding = "UTF-8";
    std::size_t start = 0;
    while (start < ppd.size()) {
        std::size_t end = ppd.find('\n', start);
        if (end == std::string::npos) end = ppd.size();
        const std::string_view line(ppd.data() + start, end - start);
        if (line.starts_with("*cupsFilter") && line.find("texttotext") != std::string_view::npos)
            text_filter = true;
        if (constexpr std::string_view key = "*DefaultPrinterEncoding:"; line.starts_with(key)) {
            std::string_view value = line.substr(key.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            // A PPD with CRLF line ends leaves a '\r' here, which would spoil the encoding's name:
            // " ISO-8859-1\r" becomes "ISO-8859-1".
            while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
                value.remove_suffix(1);
            encoding = value;
        }
        start = end + 1;
    }
    // Comes after the scan so that the user's choice overrides the PPD's default.
    if (const char* chosen = cupsGetOption("PrinterEncoding", dest.num_options, dest.options))
        encoding = chosen;
    if (!text_filter) return {};
    if (encoding == "UTF-8" || encoding == "UTF8" || encoding == "utf-8")
        return {true, std::nullopt};
    return {true, encoding};
}

ScreenCopy rows_for_encoding(const ScreenCopy& rows, const std::string& encoding) {
    // Bytes below 0x20 are never tried and stay false, as does the whole table when iconv does not
    // know the encoding; those bytes all go through cp437_to_ascii.
    bool keep[256] = {};
    if (const iconv_t convert = ::iconv_open(encoding.c_str(), "UTF-8");
        convert != reinterpret_cast<iconv_t>(-1)) {
        for (int code = 0x20; code < 256; ++code) {
            std::string in = cp437_to_utf8(std::string(1, static_cast<char>(code)));
            char out[16];
            char* in_at = in.data();
            char* out_at = out;
            std::size_t in_left = in.size(), out_left = sizeof out;
            ::iconv(convert, nullptr, nullptr, nullptr, nullptr);
            // For ISO-8859-1, 0x82 (é) converts and is kept, while 0xC9 (╔) has no counterpart and
            // is replaced.
            keep[code] = ::iconv(convert, &in_at, &in_left, &out_at, &out_left) !=
                             static_cast<std::size_t>(-1) &&
                         in_left == 0;
        }
        ::iconv_close(convert);
    }
    // One byte replaces one byte, so columns hold, and the rows remain CP437.
    ScreenCopy plain = rows;
    for (std::string& row : plain)
        for (char& c : row)
            if (!keep[static_cast<unsigned char>(c)])
                c = cp437_to_ascii(static_cast<unsigned char>(c));
    return plain;
}

}  // namespace kudocard
