// What a browser or anyone on the network can send the server: a request's method, target,
// Host, Origin, WebSocket subprotocols and cookies, and a page's key messages. Whatever comes,
// a request gets the page only on its path and a session only with the token among its
// subprotocols or the tab's cookie among its cookies, from a host and origin the rules accept;
// the cookie is given only for the token, and never holds it; and a key message gives only
// keys the console knows.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "front/web/web_protocol.hpp"

namespace {

using namespace kudocard;
using kudocard::fuzzing::fail;

constexpr std::string_view token = "0123456789abcdef0123456789abcdef";
constexpr std::string_view tab_cookie =
    "09be267a90a4b098f6a0b26ce15f2b96c3a713de5e917e55cbb02e29649a4492";

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Splits the input at NUL bytes into up to seven fields.
std::string_view field(std::string_view& rest) {
    const auto end = rest.find('\0');
    const std::string_view f = rest.substr(0, end);
    rest = end == rest.npos ? std::string_view{} : rest.substr(end + 1);
    return f;
}

__attribute__((no_sanitize("coverage"))) void check_request(const RequestFacts& r,
                                                            const Verdict& v) {
    if (v.kind == Verdict::Kind::refuse) {
        if (v.reason.empty() || v.status < 400 || v.status > 499)
            fail("a refusal without its reason or status", v.status);
        if (!v.set_cookie.empty()) fail("a cookie given with a refusal");
        return;
    }
    if (r.method != "GET") fail("answered a method other than GET");
    const std::string_view path = r.target.substr(0, r.target.find('?'));
    if (v.kind == Verdict::Kind::page && path != "/") fail("the page on another path");
    if (v.kind == Verdict::Kind::session) {
        if (path != "/ws" || !r.upgrade) fail("a session without the upgrade on /ws");
        const bool with_token = r.protocols.find(std::string(token_protocol_prefix) +
                                                 std::string(token)) != std::string_view::npos;
        if (!with_token && r.cookies.find("=" + std::string(tab_cookie)) == std::string_view::npos)
            fail("a session without the token or the cookie");
        if (!v.set_cookie.empty() && !with_token) fail("a cookie given without the token");
        if (v.set_cookie.find(token) != std::string::npos) fail("the token in the cookie");
        const std::string origin = lower(r.origin), host = lower(r.host);
        if (origin != "http://" + host && origin != "https://" + host)
            fail("a session from another origin");
    }
}

__attribute__((no_sanitize("coverage"))) void check_keys(const PageKeys& keys) {
    if (keys.missing < 0) fail("a negative count of missing characters");
    for (const KeyEvent& key : keys.keys) {
        if (key.kind == KeyEvent::Kind::end_of_input) fail("a page's key that ends the input");
        if (key.kind == KeyEvent::Kind::key && key.ch == 0 && key.scan == 0)
            fail("a key with neither character nor scan code");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool upgrade = data[0] & 1;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    ServeSettings settings;
    settings.token = std::string(token);
    settings.allowed_hosts = {"cards.example.org"};

    const std::string_view message = rest;
    RequestFacts r;
    r.method = field(rest);
    r.target = field(rest);
    r.host = field(rest);
    r.origin = field(rest);
    r.protocols = field(rest);
    r.cookies = field(rest);
    r.upgrade = upgrade;
    check_request(r, judge_request(r, settings, tab_cookie));

    if (const auto press = parse_key_message(message)) check_keys(decode_page_key(*press));

    std::string address;
    unsigned short port = 0;
    if (parse_listen_address(message, address, port) && address.empty())
        fail("an address parsed empty");
    return 0;
}
