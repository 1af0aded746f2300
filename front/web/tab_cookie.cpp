#include "front/web/tab_cookie.hpp"

#include <nettle/hmac.h>

#include <array>
#include <cstdint>

namespace kudocard::web {

namespace {

// What the HMAC is of: it names the cookie's use, so that the same token keyed for anything
// else gives another value.
constexpr std::string_view cookie_label = "kudocard tab cookie v1";

}  // namespace

std::string tab_cookie_value(std::string_view token) {
    hmac_sha256_ctx context{};
    hmac_sha256_set_key(&context, token.size(),
                        reinterpret_cast<const std::uint8_t*>(token.data()));
    hmac_sha256_update(&context, cookie_label.size(),
                       reinterpret_cast<const std::uint8_t*>(cookie_label.data()));
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
    hmac_sha256_digest(&context, digest.size(), digest.data());
    static constexpr char hex[] = "0123456789abcdef";
    std::string value;
    value.reserve(digest.size() * 2);
    for (const std::uint8_t b : digest) {
        value += hex[b >> 4];
        value += hex[b & 0x0F];
    }
    return value;
}

}  // namespace kudocard::web
