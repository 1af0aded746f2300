// The browser front end's rules without a socket: listening addresses, which requests get
// the page or a session, the page's key messages, and the frames and files it is sent.
#include "front/web/web_protocol.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kudocard {
namespace {

TEST(WebProtocol, ListenAddresses) {
    struct Case {
        const char* text;
        bool ok;
        const char* address;
        unsigned short port;
    };
    const Case cases[] = {
        {"8081", true, "127.0.0.1", 8081},
        {"0.0.0.0:80", true, "0.0.0.0", 80},
        {"192.0.2.7:8080", true, "192.0.2.7", 8080},
        {"localhost:9000", true, "127.0.0.1", 9000},
        {"[::1]:8080", true, "::1", 8080},
        {"[::]:81", true, "::", 81},
        {"[::1]", true, "::1", 8080},
        {"10.1.2.3", true, "10.1.2.3", 8080},
        {"127.0.0.1:0", true, "127.0.0.1", 0},
        {"::1:8080", false, "", 0},          // IPv6 without brackets
        {"example.org:8080", false, "", 0},  // a name: no resolving behind the user's back
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"127.0.0.1:80x", false, "", 0},
        {"[::1]x", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string address = "unchanged";
        unsigned short port = 1;
        EXPECT_EQ(parse_listen_address(c.text, address, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address, c.address) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        } else {
            EXPECT_EQ(address, "unchanged") << c.text;
        }
    }
}

TEST(WebProtocol, LoopbackAndTheUrl) {
    EXPECT_TRUE(is_loopback("127.0.0.1"));
    EXPECT_TRUE(is_loopback("127.3.2.1"));
    EXPECT_TRUE(is_loopback("::1"));
    EXPECT_FALSE(is_loopback("0.0.0.0"));
    EXPECT_FALSE(is_loopback("::"));
    EXPECT_FALSE(is_loopback("192.0.2.7"));
    ServeSettings s;
    s.token = "abc";
    EXPECT_EQ(session_url(s), "http://127.0.0.1:8080/?token=abc");
    s.address = "::1";
    s.port = 81;
    EXPECT_EQ(session_url(s), "http://[::1]:81/?token=abc");
}

TEST(WebProtocol, TokensAreRandomHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        const std::string token = make_token();
        EXPECT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        EXPECT_TRUE(seen.insert(token).second) << "the same token twice: " << token;
    }
}

TEST(WebProtocol, RequestsGetThePageASessionOrARefusal) {
    ServeSettings s;
    s.token = "0123456789abcdef0123456789abcdef";
    s.allowed_hosts = {"cards.example.org"};
    const std::string t = "?token=" + s.token;
    using K = Verdict::Kind;
    struct Case {
        const char* what;
        std::string method, target, host, origin;
        bool upgrade;
        K kind;
        unsigned status;
    };
    const std::string host = "127.0.0.1:8080", origin = "http://127.0.0.1:8080";
    const Case cases[] = {
        {"the page", "GET", "/" + t, host, "", false, K::page, 200},
        {"the page, other parameters too", "GET", "/?x=1&token=" + s.token + "&y", host, "", false,
         K::page, 200},
        {"a session", "GET", "/ws" + t, host, origin, true, K::session, 101},
        {"a session through a TLS proxy", "GET", "/ws" + t, "cards.example.org",
         "https://cards.example.org", true, K::session, 101},
        {"IPv6 and localhost", "GET", "/ws" + t, "[::1]:8080", "http://[::1]:8080", true,
         K::session, 101},
        {"localhost in any case", "GET", "/" + t, "LocalHost:8080", "", false, K::page, 200},
        {"no token", "GET", "/", host, "", false, K::refuse, 403},
        {"an empty token", "GET", "/?token=", host, "", false, K::refuse, 403},
        {"a wrong token", "GET", "/?token=0123456789abcdef0123456789abcdee", host, "", false,
         K::refuse, 403},
        {"a token one short", "GET", "/?token=0123456789abcdef0123456789abcde", host, "", false,
         K::refuse, 403},
        {"the token's name only", "GET", "/?xtoken=" + s.token, host, "", false, K::refuse, 403},
        {"a session without the token", "GET", "/ws", host, origin, true, K::refuse, 403},
        {"another origin", "GET", "/ws" + t, host, "http://127.0.0.1:9999", true, K::refuse, 403},
        {"another site", "GET", "/ws" + t, host, "http://attacker.example", true, K::refuse, 403},
        {"no origin", "GET", "/ws" + t, host, "", true, K::refuse, 403},
        {"the origin 'null'", "GET", "/ws" + t, host, "null", true, K::refuse, 403},
        {"no upgrade", "GET", "/ws" + t, host, origin, false, K::refuse, 426},
        {"a name that may rebind", "GET", "/" + t, "attacker.example:8080", "", false, K::refuse,
         421},
        {"a name that only ends like an allowed one", "GET", "/" + t, "evilcards.example.org", "",
         false, K::refuse, 421},
        {"no Host", "GET", "/" + t, "", "", false, K::refuse, 421},
        {"a bad port in Host", "GET", "/" + t, "127.0.0.1:80x", "", false, K::refuse, 421},
        {"POST", "POST", "/" + t, host, "", false, K::refuse, 405},
        {"HEAD", "HEAD", "/" + t, host, "", false, K::refuse, 405},
        {"another path", "GET", "/index.html" + t, host, "", false, K::refuse, 404},
        {"a path below", "GET", "/ws/x" + t, host, origin, true, K::refuse, 404},
    };
    for (const Case& c : cases) {
        const Verdict v = judge_request({c.method, c.target, c.host, c.origin, c.upgrade}, s);
        EXPECT_EQ(v.kind, c.kind) << c.what;
        EXPECT_EQ(v.status, c.status) << c.what;
        if (v.kind == K::refuse) {
            EXPECT_FALSE(v.reason.empty()) << c.what;
        }
    }
}

TEST(WebProtocol, KeyMessagesFromThePage) {
    struct Case {
        const char* message;
        bool ok;
        std::vector<KeyEvent> keys;
        int missing;
    };
    const Case cases[] = {
        {"k0\tKeyA\ta", true, {KeyEvent::character('a', 0x1E)}, 0},
        {"k1\tKeyA\tA", true, {KeyEvent::character('A', 0x1E)}, 0},
        {"k2\tKeyB\tb", true, {KeyEvent::character(chars::ctrl_b, 0x30)}, 0},
        {"k2\tPause\tCancel", true, {KeyEvent::break_pressed()}, 0},
        {"k4\tKeyA\ta", true, {KeyEvent::extended(0x1E)}, 0},
        {"k4\tKeyQ\t@",
         true,
         {KeyEvent::character('@', 0x10)},
         0},  // AltGr-Q as the browser says it
        {"k0\tEnter\tEnter", true, {KeyEvent::character(chars::enter, scan::enter)}, 0},
        {"k0\tF1\tF1", true, {KeyEvent::extended(scan::f1)}, 0},
        {"k0\tNumpad7\tHome", true, {KeyEvent::extended(scan::home)}, 0},
        {"k8\tNumpad7\t7", true, {KeyEvent::character('7', scan::home)}, 0},
        {"k1\tShiftLeft\tShift", true, {KeyEvent::modifier_alone()}, 0},
        {"k17\tShiftLeft\tShift", true, {}, 0},
        {"k0\tKeyE\t\xE2\x82\xAC", true, {}, 1},  // the euro sign: a beep
        {"k0\tKeyE\t\xC3\xA9", true, {KeyEvent::character(0x82, 0x12)}, 0},
        {"k0\tBracketLeft\tDead", true, {}, 0},  // a dead key: its character comes with the next
        {"k0\t\t\xC3\xA9", true, {KeyEvent::character(0x82, 0)}, 0},  // a key with no code
        {"k0\tKeyA\tab!", false, {}, 0},  // no key types three characters
        {"k0\tKeyE\te\xCC\x81", true, {KeyEvent::character(0x82, 0x12)}, 0},  // e and its accent
        {"k0\tKeyA", false, {}, 0},
        {"k\tKeyA\ta", false, {}, 0},
        {"k32\tKeyA\ta", false, {}, 0},
        {"kx\tKeyA\ta", false, {}, 0},
        {"k0\tKeyA\ta\tb", false, {}, 0},
        {"x0\tKeyA\ta", false, {}, 0},
        {"", false, {}, 0},
    };
    for (const Case& c : cases) {
        const auto press = parse_key_message(c.message);
        ASSERT_EQ(press.has_value(), c.ok) << c.message;
        if (!press) continue;
        const PageKeys got = decode_page_key(*press);
        EXPECT_EQ(got.keys, c.keys) << c.message;
        EXPECT_EQ(got.missing, c.missing) << c.message;
    }
}

int u16(const std::string& s, std::size_t at) {
    return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}

TEST(WebProtocol, FramesCarryThePictureAndTheMarkApart) {
    Display d;
    d.kind = DisplayKind::graphics320;
    d.columns = 40;
    d.background = blue;
    d.palette = 1;
    d.pixel(319, 199) = 2;
    d.mark = CursorMark{true, true, 21, 35};  // insert mode: the lower half of the cell
    const std::string frame = encode_frame(d);
    ASSERT_EQ(frame[0], '\x01');
    EXPECT_EQ(u16(frame, 1), 320);
    EXPECT_EQ(u16(frame, 3), 200);
    EXPECT_EQ(u16(frame, 5), 34 * 8);
    EXPECT_EQ(u16(frame, 7), 20 * 8 + 4);
    EXPECT_EQ(u16(frame, 9), 8);
    EXPECT_EQ(u16(frame, 11), 4);
    const std::size_t pixels = 13 + 8 * 4;
    ASSERT_EQ(frame.size(), pixels + 320 * 200);
    EXPECT_EQ(frame[13], static_cast<char>(light_grey));  // colour 0 inverted: 3, white
    EXPECT_EQ(frame[pixels], static_cast<char>(blue));
    EXPECT_EQ(frame[pixels + 320 * 200 - 1], static_cast<char>(magenta));
    // The picture itself is the window's, without the mark.
    const Picture p = paint_picture(d);
    EXPECT_EQ(frame.substr(pixels), std::string(p.pixels.begin(), p.pixels.end()));

    d.mark.shown = false;
    const std::string plain = encode_frame(d);
    EXPECT_EQ(u16(plain, 9), 0);
    EXPECT_EQ(plain.size(), 13u + 320 * 200);

    Display t;  // 80-column text
    const std::string text = encode_frame(t);
    EXPECT_EQ(u16(text, 1), 640);
    EXPECT_EQ(text.size(), 13u + 640 * 200);
}

TEST(WebProtocol, DownloadsAndThePage) {
    const std::string d = encode_download("certificate.txt", std::string("ab\0c", 4));
    EXPECT_EQ(d, std::string("\x02\x0F"
                             "certificate.txtab\0c",
                             2 + 15 + 4));

    const std::string page = page_html("n0nce");
    EXPECT_EQ(page.find("{{"), std::string::npos) << "a placeholder left in the page";
    EXPECT_NE(page.find("<script nonce=\"n0nce\">"), std::string::npos);
    EXPECT_NE(page.find("\"Pause\":1"), std::string::npos);
    EXPECT_NE(page.find("[170,85,0]"), std::string::npos);  // brown among the shades
    const std::string policy = page_security_policy("n0nce");
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
    EXPECT_NE(policy.find("script-src 'nonce-n0nce'"), std::string::npos);
    EXPECT_EQ(policy.find("unsafe"), std::string::npos);
}

}  // namespace
}  // namespace kudocard
