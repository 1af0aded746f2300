#include "front/web/server_link.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <qrencode.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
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
            modules
                .dark[static_cast<std::size_t>((y + quiet_zone) * modules.size + x + quiet_zone)] =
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

// The picture is written by hand, a few lines of PNG (its deflate stream in stored blocks),
// so that the web module needs no picture library: the program's own package has none.
namespace {

std::uint32_t crc32(const std::string& bytes, std::size_t from) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFU;
    for (std::size_t i = from; i < bytes.size(); ++i)
        c = table[(c ^ static_cast<unsigned char>(bytes[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFU;
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typed_at = out.size();
    out += type;
    out += data;
    put_u32(out, crc32(out, typed_at));
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::string stored_zlib(const std::string& raw) {
    std::string out = "\x78\x01";
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
        const bool last = at + n == raw.size();
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(n & 0xFF);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(~n & 0xFF);
        out += static_cast<char>((~n >> 8) & 0xFF);
        out.append(raw, at, n);
        at += n;
    } while (at < raw.size());
    std::uint32_t a = 1, b = 0;
    for (const char c : raw) {
        a = (a + static_cast<unsigned char>(c)) % 65521;
        b = (b + a) % 65521;
    }
    put_u32(out, (b << 16) | a);
    return out;
}

}  // namespace

bool write_qr_png(const std::string& text, const std::string& file, std::string& error) {
    const QrModules modules = qr_modules(text);
    if (modules.size == 0) {
        error = "the link is too long for a QR code";
        return false;
    }
    constexpr int scale = 8;  // pixels a module
    const int side = modules.size * scale;
    std::string raw;  // each row: its filter (none), then one grey byte a pixel
    raw.reserve(static_cast<std::size_t>(side) * static_cast<std::size_t>(side + 1));
    for (int y = 0; y < side; ++y) {
        raw += '\0';
        for (int x = 0; x < side; ++x) raw += modules.at(x / scale, y / scale) ? '\0' : '\xFF';
    }
    std::string header;
    put_u32(header, static_cast<std::uint32_t>(side));
    put_u32(header, static_cast<std::uint32_t>(side));
    header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, deflate, no interlace
    std::string png = "\x89PNG\r\n\x1a\n";
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", stored_zlib(raw));
    put_chunk(png, "IEND", "");
    const std::unique_ptr<FILE, decltype(&std::fclose)> out(std::fopen(file.c_str(), "wb"),
                                                            &std::fclose);
    if (!out || std::fwrite(png.data(), 1, png.size(), out.get()) != png.size() ||
        std::fflush(out.get()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace kudocard::web
