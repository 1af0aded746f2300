// What a browser or anyone on the network can send the server: a request's method, target,
// Host, Origin and WebSocket subprotocols, and a page's key messages. Whatever comes, a request
// gets the page only on its path and a session only with the token among its subprotocols,
// from a host and origin the rules accept; and a key message gives only keys the console knows.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "front/web/web_protocol.hpp"

namespace {

using namespace kudocard;
using kudocard::fuzzing::fail;

constexpr std::string_view token = "0123456789abcdef0123456789abcdef";

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Splits the input at NUL bytes into up to six fields.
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
        return;
    }
    if (r.method != "GET") fail("answered a method other than GET");
    const std::string_view path = r.target.substr(0, r.target.find('?'));
    if (v.kind == Verdict::Kind::page && path != "/") fail("the page on another path");
    if (v.kind == Verdict::Kind::session) {
        if (path != "/ws" || !r.upgrade) fail("a session without the upgrade on /ws");
        if (r.protocols.find(std::string(token_protocol_prefix) + std::string(token)) ==
            std::string_view::npos)
            fail("a session without the token");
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
    r.upgrade = upgrade;
    check_request(r, judge_request(r, settings));

    if (const auto press = parse_key_message(message)) check_keys(decode_page_key(*press));

    std::string address;
    unsigned short port = 0;
    if (parse_listen_address(message, address, port) && address.empty())
        fail("an address parsed empty");
    return 0;
}
