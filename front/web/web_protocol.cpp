/*
 * Holds the decisions behind the browser front end: which listen addresses and requests are
 * accepted, how a page's messages become keys, and the text or bytes sent back. A request goes
 * through judge_request, which takes the Host, subprotocol and cookie headers apart with the small
 * parsers at the top and answers with a Verdict. A key message then goes through parse_key_message
 * and decode_page_key, a paste through parse_paste_message alone. Nothing is kept between calls.
 * Many results are views into the caller's text, so that text must outlive them.
 */
#include "front/web/web_protocol.hpp"

#include <arpa/inet.h>
#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "console/colours.hpp"
#include "console/cp437.hpp"
#include "console/fold.hpp"
#include "console/font.hpp"
#include "web_page_text.hpp"

namespace kudocard {

namespace {

// inet_pton wants a terminated string, hence the copy of the view. It takes four decimal parts
// only, so a short form such as "127.1" is no address here.
bool is_ipv4(std::string_view text) {
    in_addr a{};
    return inet_pton(AF_INET, std::string(text).c_str(), &a) == 1;
}

// Takes the bare address: brackets must be cut off by the caller.
bool is_ipv6(std::string_view text) {
    in6_addr a{};
    return inet_pton(AF_INET6, std::string(text).c_str(), &a) == 1;
}

// Accepts 0 to 65535 and writes port only on success. from_chars takes no blank or plus sign and
// fails on empty text, and the test of end refuses trailing characters, as in "80x".
bool parse_port(std::string_view text, unsigned short& port) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > 65535) return false;
    port = static_cast<unsigned short>(value);
    return true;
}

// The name part of a Host header ("127.0.0.1:8080" -> "127.0.0.1", "[::1]:8080" -> "::1").
std::optional<std::string_view> host_name(std::string_view host) {
    if (host.empty()) return std::nullopt;
    if (host.front() == '[') {
        const auto close = host.find(']');
        if (close == host.npos) return std::nullopt;
        const std::string_view rest = host.substr(close + 1);
        unsigned short port = 0;
        // After the bracket may come nothing or a colon and a valid port; "[::1]x" and "[::1]:"
        // are both refused.
        if (!rest.empty() && (rest.front() != ':' || !parse_port(rest.substr(1), port)))
            return std::nullopt;
        return host.substr(1, close - 1);
    }
    // The first colon ends the name, so an IPv6 address without brackets fails: "::1" leaves ":1"
    // as its port, which does not parse.
    const auto colon = host.find(':');
    if (colon == host.npos) return host;
    unsigned short port = 0;
    if (!parse_port(host.substr(colon + 1), port)) return std::nullopt;
    return host.substr(0, colon);
}

// Compares in time that does not depend on where the two differ.
bool same_secret(std::string_view a, std::string_view b) {
    // Unequal lengths return at once, so the time can tell a secret's length, though not its
    // content.
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    // Every differing bit is gathered and the loop has no early exit; leaving at the first
    // difference would let the time show how much of a guess was right.
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

Verdict refusal(unsigned status, std::string reason) {
    return {Verdict::Kind::refuse, status, std::move(reason), {}};
}

// The items of a header's list ("a, b", "a=1; b=2"), blanks around each cut off, in turn to
// take(item) until it returns true. Returns whether one did.
template <class Take>
bool find_item(std::string_view list, char separator, Take take) {
    // An empty list never reaches take, but an empty item between two separators does.
    while (!list.empty()) {
        const auto end = list.find(separator);
        std::string_view item = list.substr(0, end);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (take(item)) return true;
        // Without this stop the last item would loop for ever: npos + 1 wraps to 0, and
        // remove_prefix(0) takes nothing off.
        if (end == list.npos) break;
        list.remove_prefix(end + 1);
    }
    return false;
}

// The subprotocols of a Sec-WebSocket-Protocol header ("a, b"): whether page_protocol is
// among them, and the token the token's one carries (nullopt when none does).
struct OfferedProtocols {
    bool page = false;
    std::optional<std::string_view> token;
    // What follows the resume prefix. Like token, it is a view into the header, and may be empty
    // when nothing follows the prefix.
    std::optional<std::string_view> resume;
};
OfferedProtocols offered_protocols(std::string_view header) {
    OfferedProtocols offered;
    // The names are compared with their case. The sizes less 1 leave out each prefix's terminating
    // zero.
    find_item(header, ',', [&offered](std::string_view name) {
        if (name == page_protocol) offered.page = true;
        else if (name.starts_with(token_protocol_prefix))
            offered.token = name.substr(sizeof token_protocol_prefix - 1);
        else if (name.starts_with(resume_protocol_prefix))
            offered.resume = name.substr(sizeof resume_protocol_prefix - 1);
        // Returning false keeps find_item going to the end of the list, so all three kinds are
        // found in any order; of two tokens the later one counts.
        return false;
    });
    return offered;
}

// A key named by a word of letters and digits ("Enter", "F1", "Dead"), not a typed character.
bool names_a_key(std::string_view key) {
    // One byte is always a typed character. An accented letter is several bytes in UTF-8, which
    // isalnum refuses in the C locale, so it counts as typed too.
    return key.size() > 1 && std::all_of(key.begin(), key.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) != 0;
           });
}

// The search goes on behind the inserted text, so a replacement that contains what is not replaced
// again. what must not be empty: it would be found at every place and the loop would not end.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
    for (auto at = text.find(what); at != text.npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Splits the text into name and port_text, fills in defaults, then checks both. address and port
// are written only when everything is valid, so a false return leaves the caller's values as they
// were.
bool parse_listen_address(std::string_view text, std::string& address, unsigned short& port) {
    if (text.empty()) return false;
    std::string_view name = text;
    std::string_view port_text;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == text.npos) return false;
        name = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port_text = rest.substr(1);
        }
        if (!is_ipv6(name)) return false;
    } else if (const auto colon = text.rfind(':'); colon != text.npos) {
        // The last colon is not the first one, so there are several.
        if (text.find(':') != colon) return false;  // IPv6 needs its brackets
        name = text.substr(0, colon);
        port_text = text.substr(colon + 1);
    } else if (!text.empty() && std::all_of(text.begin(), text.end(), ::isdigit)) {
        name = {};
        port_text = text;
    }
    unsigned short parsed_port = 8080;
    if (!port_text.empty() || text.ends_with(':')) {
        if (!parse_port(port_text, parsed_port)) return false;
    }
    // The name is empty for a port alone and for ":9000"; both listen on this machine only.
    std::string parsed_address = name.empty() ? "127.0.0.1" : std::string(name);
    if (parsed_address == "localhost") parsed_address = "127.0.0.1";
    if (!is_ipv4(parsed_address) && !is_ipv6(parsed_address)) return false;
    address = parsed_address;
    port = parsed_port;
    return true;
}

bool is_loopback(std::string_view address) {
    if (address == "localhost") return true;
    in_addr a4{};
    if (inet_pton(AF_INET, std::string(address).c_str(), &a4) == 1)
        return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    if (inet_pton(AF_INET6, std::string(address).c_str(), &a6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&a6);
    return false;
}

std::string session_url(const ServeSettings& settings, bool shown_token) {
    const std::string fragment = shown_token ? "#token=" + settings.token : "";
    if (!settings.public_url.empty()) return settings.public_url + fragment;
    // settings.address holds no port, so a colon in it can only mean IPv6, which needs brackets
    // before the port is added.
    const bool v6 = settings.address.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + settings.address + "]" : settings.address) + ":" +
           std::to_string(settings.port) + "/" + fragment;
}

bool is_wildcard(std::string_view address) {
    return address.empty() || address == "0.0.0.0" || address == "::" || address == "[::]";
}

std::string make_token() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may return fewer bytes than asked for, so each call fills on from got.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) throw std::runtime_error("no random source for the token");
        got += static_cast<std::size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        // The high half of the byte goes first: 0x4f becomes "4f", and 16 bytes give 32 digits.
        token += hex[b >> 4];
        token += hex[b & 0x0F];
    }
    return token;
}

bool same_token(std::string_view a, std::string_view b) { return same_secret(a, b); }

std::optional<std::string_view> offered_resume_secret(std::string_view protocols) {
    return offered_protocols(protocols).resume;
}

std::string cookie_name(std::string_view host) {
    std::string name = "kudocard";
    const auto hostname = host_name(host);
    if (!hostname) return name;
    // host_name leaves the brackets out, so they are added back to find where the port starts. For
    // "[::1]:8080", used is 3 + 2 = 5, and the text from 6 on gives "kudocard-8080".
    const std::size_t used = hostname->size() + (host.front() == '[' ? 2 : 0);
    if (host.size() > used + 1) name.append("-").append(host.substr(used + 1));
    return name;
}

std::optional<std::string_view> cookie_in(std::string_view header, std::string_view name) {
    std::optional<std::string_view> value;
    find_item(header, ';', [&](std::string_view pair) {
        // A pair without "=" is passed over, and the first cookie of the name wins. An empty value
        // is still a value, not nullopt.
        const auto equals = pair.find('=');
        if (equals == pair.npos || pair.substr(0, equals) != name) return false;
        value = pair.substr(equals + 1);
        return true;
    });
    return value;
}

// The first test that fails decides the status. The Host is tested before the page is given out,
// so a foreign name gets neither page nor session.
Verdict judge_request(const RequestFacts& request, const ServeSettings& settings,
                      std::string_view tab_cookie) {
    const auto question = request.target.find('?');
    const std::string_view path = request.target.substr(0, question);
    if (path != "/" && path != "/ws") return refusal(404, "There is nothing here.");
    if (request.method != "GET") return refusal(405, "Only GET is answered here.");

    const auto name = host_name(request.host);
    const bool host_known =
        name && (is_ipv4(*name) || is_ipv6(*name) || equal_ignoring_case(*name, "localhost") ||
                 std::any_of(settings.allowed_hosts.begin(), settings.allowed_hosts.end(),
                             [&](const std::string& h) { return equal_ignoring_case(*name, h); }));
    if (!host_known) return refusal(421, "This server does not answer to that host name.");

    // The page needs no token; all tests below are for /ws only.
    if (path == "/") return {Verdict::Kind::page, 200, {}, {}};

    if (!request.upgrade) return refusal(426, "This address takes a WebSocket.");
    const OfferedProtocols offered = offered_protocols(request.protocols);
    const bool by_token = offered.token && same_secret(*offered.token, settings.token);
    const std::string cookie_named = cookie_name(request.host);
    const auto cookie = cookie_in(request.cookies, cookie_named);
    // The cookie counts only when no token was offered, so a wrong token is refused even from a
    // tab with a good cookie. An empty tab_cookie must never match, or an empty cookie would open
    // a session.
    const bool by_cookie =
        !offered.token && !tab_cookie.empty() && cookie && same_secret(*cookie, tab_cookie);
    if (!offered.page || !(by_token || by_cookie))
        return refusal(403,
                       "This address needs the token: open the whole URL that "
                       "kudocard --serve printed.");
    const bool https = equal_ignoring_case(request.origin, "https://" + std::string(request.host));
    const bool same_origin =
        https || equal_ignoring_case(request.origin, "http://" + std::string(request.host));
    if (!same_origin) return refusal(403, "A session starts only from this server's own page.");
    Verdict verdict{Verdict::Kind::session, 101, {}, {}};
    // A tab let in by its cookie is not given it again, so the lifetime runs from the last upgrade
    // that proved the token.
    if (by_token && !tab_cookie.empty()) {
        // 12 hours become Max-Age=43200.
        const auto seconds = std::chrono::seconds(cookie_lifetime).count();
        verdict.set_cookie.append(cookie_named).append("=").append(tab_cookie);
        verdict.set_cookie.append("; Max-Age=").append(std::to_string(seconds));
        verdict.set_cookie.append("; Path=/; HttpOnly; SameSite=Strict");
        // The page's own origin says https, or the TLS proxy does.
        if (https || equal_ignoring_case(request.forwarded_proto, "https"))
            verdict.set_cookie.append("; Secure");
    }
    return verdict;
}

// For example "k1", tab, "KeyA", tab, "A" gives shift set, name "KeyA", text "A" and letter 'a'.
std::optional<KeyPress> parse_key_message(std::string_view message) {
    if (message.size() < 2 || message.front() != 'k') return std::nullopt;
    message.remove_prefix(1);
    const auto tab1 = message.find('\t');
    if (tab1 == message.npos) return std::nullopt;
    unsigned flags = 0;
    const std::string_view flag_text = message.substr(0, tab1);
    const auto [end, error] =
        std::from_chars(flag_text.data(), flag_text.data() + flag_text.size(), flags);
    // 31 is all five flag bits together; a higher number has a bit with no meaning here.
    if (error != std::errc{} || end != flag_text.data() + flag_text.size() || flags > 31)
        return std::nullopt;
    const std::string_view rest = message.substr(tab1 + 1);
    const auto tab2 = rest.find('\t');
    if (tab2 == rest.npos) return std::nullopt;
    const std::string_view code = rest.substr(0, tab2);
    const std::string_view key = rest.substr(tab2 + 1);
    // code ends at the first tab after it and so holds none; the test of key refuses a third tab.
    if (code.find('\t') != code.npos || key.find('\t') != key.npos) return std::nullopt;

    KeyPress press;
    press.name = code;
    press.text = names_a_key(key) ? std::string_view{} : key;
    // A key types one character, or a letter and its accent: a page that sends more is
    // not a keyboard's.
    std::size_t characters = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), so a two-byte "é"
    // is one character.
    for (const char byte : press.text)
        characters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    if (characters > 2) return std::nullopt;
    press.shift = flags & 1;
    press.ctrl = flags & 2;
    press.alt = flags & 4;
    press.num_lock = flags & 8;
    press.repeat = flags & 16;
    // The typed character goes first, so the user's layout decides: the KeyQ place typing "a"
    // gives 'a'. Only when the text is not a single ASCII letter or digit does the key's place
    // stand in, as for a Cyrillic letter on KeyA.
    if (press.text.size() == 1 && std::isalnum(static_cast<unsigned char>(press.text[0])))
        press.letter = static_cast<char>(std::tolower(static_cast<unsigned char>(press.text[0])));
    else if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
        press.letter = static_cast<char>(code[3] - 'A' + 'a');
    else if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
        press.letter = code[5];
    return press;
}

std::string letters_message(std::string_view text) {
    while (!text.empty()) {
        const Utf8Step step = step_utf8(text);
        // At least one byte goes each time, so a step of length 0 cannot hold the loop in place.
        text.remove_prefix(std::max<std::size_t>(step.length, 1));
        if (step.status != Utf8Step::Status::ok) continue;
        // A combining accent goes with the letter before it, which the code page may have.
        if (step.ch >= 0x300 && step.ch <= 0x36F) continue;
        const CodePageTyping typed = type_on_code_page(step.ch);
        // The code page has this character as it is, so there is nothing to tell.
        if (!typed.bytes.empty() && !typed.folded) continue;
        std::string letter;
        append_utf8(letter, step.ch);
        if (typed.folded) return "folded " + letter + "\t" + cp437_to_utf8(typed.bytes);
        return "refused " + letter;
    }
    return {};
}

namespace {

// A destination as a tab may be told it: an address's user and password left out.
std::string shown_destination(std::string where) {
    const auto scheme = where.find("://");
    if (scheme == std::string::npos) return where;
    const auto host = scheme + 3;
    const auto at = where.find('@', host);
    if (at != std::string::npos && at < where.find('/', host)) where.erase(host, at + 1 - host);
    return where;
}

}  // namespace

std::string print_message(const PrintResult& result, std::string_view destination) {
    // Without a handover there is no destination to name, so only the cause is told.
    if (!result.handed_over) return std::string("unprinted ").append(cause_of(result));
    const std::string where =
        shown_destination(result.where.empty() ? std::string(destination) : result.where);
    return std::string("printed ").append(printed_where(where, result.job_id));
}

PageKeys decode_page_key(const KeyPress& press) {
    PageKeys out;
    // decode_key_press sorts the press into one kind; only the text kind can give several keys or
    // missing characters.
    const KeyAction action = decode_key_press(press);
    switch (action.kind) {
    case KeyAction::Kind::none: break;
    case KeyAction::Kind::event: out.keys.push_back(action.event); break;
    case KeyAction::Kind::full_screen: out.full_screen = true; break;
    case KeyAction::Kind::text:
        // One entry comes per character, empty where the code page lacks it. The others still
        // become keys, with the press's scan code.
        for (const auto code : decode_typed_text(press.text)) {
            if (code) out.keys.push_back(KeyEvent::character(*code, action.event.scan));
            else ++out.missing;
        }
        if (out.missing > 0) out.letters = letters_message(press.text);
        break;
    }
    return out;
}

std::optional<PageKeys> parse_paste_message(std::string_view message) {
    if (message.empty() || message.front() != 'p') return std::nullopt;
    message.remove_prefix(1);
    // With no line break this is npos and the whole text is taken. "pAnna", a line break and "Ben"
    // give the four keys of "Anna"; a lone "p" gives no keys but is still a valid paste.
    const auto line_break = message.find_first_of("\r\n");
    PageKeys out;
    for (const auto code : decode_typed_text(message.substr(0, line_break))) {
        if (code) out.keys.push_back(KeyEvent::character(*code));
        else ++out.missing;
    }
    // The same cut as above, so that no letter from behind the line break is reported.
    if (out.missing > 0) out.letters = letters_message(message.substr(0, line_break));
    return out;
}

std::string heartbeat_message(std::uint64_t taken) { return "h " + std::to_string(taken); }

std::string encode_download(std::string_view name, std::string_view bytes) {
    std::string out;
    out += '\x02';
    // The length has one byte on the wire, so the name is cut to 255 bytes; a longer one would
    // make the page read the file's bytes from the wrong place.
    const std::string_view kept = name.substr(0, 255);
    out += static_cast<char>(kept.size());
    out += kept;
    out += bytes;
    return out;
}

std::string page_html(std::string_view nonce) {
    std::string shades = "[";
    for (const Rgb& c : pc_shades) {
        // Beyond the opening bracket something is already there, so a comma is due. The result is
        // a list of triples such as [[0,0,0],[1,2,3]].
        if (shades.size() > 1) shades += ',';
        // Appended piece by piece: GCC 12 warns (-Wrestrict) of a false overlap in the sum.
        shades += '[';
        shades += std::to_string(c.r);
        shades += ',';
        shades += std::to_string(c.g);
        shades += ',';
        shades += std::to_string(c.b);
        shades += ']';
    }
    shades += "]";
    std::string page(web_page_template);
    // The order matters: text put in for the keys is searched again by the two calls below, so a
    // {{shades}} or {{nonce}} in it would be filled in as well.
    replace_all(page, "{{keys}}", key_names_script());
    replace_all(page, "{{shades}}", shades);
    replace_all(page, "{{nonce}}", nonce);
    return page;
}

// The nonce must be the one given to page_html for the same answer; with another, the browser runs
// neither the page's script nor its style. What no directive names falls back to default-src
// 'none', so a new kind of resource in the page needs its own entry here.
std::string page_security_policy(std::string_view nonce) {
    const std::string n(nonce);
    return "default-src 'none'; script-src 'nonce-" + n + "'; style-src 'nonce-" + n +
           "'; img-src data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
           "frame-ancestors 'none'";
}

}  // namespace kudocard
