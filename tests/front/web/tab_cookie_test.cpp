// The tab's cookie: an HMAC-SHA256 keyed by the token, which a new token changes whole.
#include <gtest/gtest.h>

#include <string>

#include "front/web/tab_cookie.hpp"

namespace kudocard::web {
namespace {

TEST(TabCookie, AnHmacOfTheTokenThatANewTokenChanges) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    // Python's hmac.new(token, b"kudocard tab cookie v1", hashlib.sha256).hexdigest().
    EXPECT_EQ(tab_cookie_value(token),
              "09be267a90a4b098f6a0b26ce15f2b96c3a713de5e917e55cbb02e29649a4492");
    EXPECT_EQ(tab_cookie_value(token), tab_cookie_value(token));
    std::string other = token;
    other.back() = 'e';
    const std::string changed = tab_cookie_value(other);
    EXPECT_EQ(changed.size(), 64U);
    EXPECT_NE(changed, tab_cookie_value(token));
    EXPECT_EQ(tab_cookie_value(token).find(token.substr(0, 8)), std::string::npos);
}

}  // namespace
}  // namespace kudocard::web
