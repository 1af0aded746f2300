// The value of the cookie a tab is given once it has proved the token (web_protocol.hpp): an
// HMAC-SHA256 of a fixed label keyed by the token, in hex. Whoever holds the cookie cannot
// work the token out of it, so it cannot be turned back into the printed link; a new token
// makes every cookie of the old one worthless.
#pragma once

#include <string>
#include <string_view>

namespace kudocard::web {

std::string tab_cookie_value(std::string_view token);

}  // namespace kudocard::web
