#include "front/web/server_link.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <png.h>
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace kudocard::web {

namespace {

// The modules of a code, dark or light, with the quiet zone of four modules the standard asks.
struct QrModules {
    int size = 0;  // modules a side, the quiet zone included
    std::vector<bool> dark;
    bool at(int x, int y) const { return dark[static_cast<std::size_t>(y * size + x)]; }
};

constexpr int quiet_zone = 4;

QrModules qr_modules(const std::string& text) {
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    QrModules modules;
    if (!code) return modules;
    modules.size = code->width + 2 * quiet_zone;
    modules.dark.assign(static_cast<std::size_t>(modules.size * modules.size), false);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            modules.dark[static_cast<std::size_t>((y + quiet_zone) * modules.size + x +
                                                  quiet_zone)] =
                (code->data[y * code->width + x] & 1) != 0;
    return modules;
}

}  // namespace

std::string machine_address() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owned(list, &freeifaddrs);
    std::string v6;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return text;
        } else if (a->ifa_addr->sa_family == AF_INET6 && v6.empty()) {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            if (IN6_IS_ADDR_LINKLOCAL(&in->sin6_addr)) continue;
            if (inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text)) v6 = text;
        }
    }
    return v6;
}

std::string qr_text(const std::string& text) {
    const QrModules modules = qr_modules(text);
    if (modules.size == 0) return {};
    // A cell shows two modules: the upper one in its foreground (the half block), the lower in
    // its background; black on white, however the terminal's own colours are.
    std::string out;
    for (int y = 0; y < modules.size; y += 2) {
        for (int x = 0; x < modules.size; ++x) {
            const bool top = modules.at(x, y);
            const bool bottom = y + 1 < modules.size && modules.at(x, y + 1);
            out += top ? "\x1b[30" : "\x1b[97";
            out += bottom ? ";40m" : ";107m";
            out += "\u2580";
        }
        out += "\x1b[0m\n";
    }
    return out;
}

bool write_qr_png(const std::string& text, const std::string& file, std::string& error) {
    const QrModules modules = qr_modules(text);
    if (modules.size == 0) {
        error = "the link is too long for a QR code";
        return false;
    }
    constexpr int scale = 8;  // pixels a module
    const int side = modules.size * scale;
    const std::unique_ptr<FILE, decltype(&std::fclose)> out(std::fopen(file.c_str(), "wb"),
                                                            &std::fclose);
    if (!out) {
        error = std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "no memory for the picture";
        return false;
    }
    std::vector<png_byte> row(static_cast<std::size_t>(side));
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "the picture could not be written";
        return false;
    }
    png_init_io(png, out.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side), 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x)
            row[static_cast<std::size_t>(x)] = modules.at(x / scale, y / scale) ? 0 : 255;
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fflush(out.get()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace kudocard::web
