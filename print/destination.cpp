// What a DEST names, and the printer for it: one copy of the text screen goes to a CUPS queue
// (cups_printer.cpp, in the CUPS module), is appended to a file or device (file_printer.cpp),
// or replaces a PDF or PNG file with the page (pages_module.cpp). Nothing goes through a shell.
#include "print/destination.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kudocard {
namespace {

// The user's home directory: $HOME, else the password database's entry.
std::string home_directory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "";
}

}  // namespace

DestinationKind destination_kind(const std::string& destination) {
    const auto starts = [&](std::string_view start) { return destination.starts_with(start); };
    const auto ends = [&](std::string_view end) {
        if (destination.size() < end.size()) return false;
        const std::string tail = destination.substr(destination.size() - end.size());
        return std::equal(tail.begin(), tail.end(), end.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
    };
    if (ends(".pdf")) return DestinationKind::pdf;
    if (ends(".png")) return DestinationKind::picture;
    if (ends(".txt") || starts("/") || starts("./") || starts("../") || starts("~/"))
        return DestinationKind::text;
    return DestinationKind::cups;
}

std::string destination_path(const std::string& destination) {
    if (destination.starts_with("~/")) return home_directory() + destination.substr(1);
    return destination;
}

std::unique_ptr<Printer> make_printer(std::optional<std::string> destination, PageLookSource look) {
    // An empty name, as an empty setting gives, means the default destination.
    if (!destination || destination->empty()) return make_cups_printer(std::nullopt, look);
    const DestinationKind kind = destination_kind(*destination);
    if (kind == DestinationKind::cups) return make_cups_printer(std::move(destination), look);
    std::string path = destination_path(*destination);
    if (!look) look = [] { return PageLook{}; };
    switch (kind) {
    case DestinationKind::pdf: return make_pdf_printer(std::move(path), std::move(look));
    case DestinationKind::picture: return make_png_printer(std::move(path), std::move(look));
    default: return make_file_printer(std::move(path));
    }
}

std::unique_ptr<Printer> make_row_printer(DestinationKind kind, std::string path,
                                          const PageLook& look) {
    if (kind == DestinationKind::pdf)
        return make_pdf_printer(std::move(path), [look] { return look; });
    if (kind == DestinationKind::picture)
        return make_png_printer(std::move(path), [look] { return look; });
    return make_whole_file_printer(std::move(path));
}

}  // namespace kudocard
