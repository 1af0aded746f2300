// The browser front end's rules without a socket: listening addresses, which requests get
// the page or a session, the page's key messages, and the frames and files it is sent.
#include "front/web/web_protocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "console/font.hpp"
#include "picture/window_picture.hpp"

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
        // Both outputs start with values that no accepted case expects, so an output left unset
        // would show. A refusal must leave the address as it was.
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
    EXPECT_EQ(session_url(s), "http://127.0.0.1:8080/#token=abc");
    EXPECT_EQ(session_url(s, false), "http://127.0.0.1:8080/");
    // Behind a proxy, the address the tablets open, as given.
    ServeSettings proxied = s;
    proxied.public_url = "https://cards.example.org/room/";
    EXPECT_EQ(session_url(proxied), "https://cards.example.org/room/#token=abc");
    EXPECT_EQ(session_url(proxied, false), "https://cards.example.org/room/");
    for (const char* wildcard : {"0.0.0.0", "::", ""}) EXPECT_TRUE(is_wildcard(wildcard));
    for (const char* own : {"127.0.0.1", "192.0.2.2", "::1"}) EXPECT_FALSE(is_wildcard(own));
    s.address = "::1";
    s.port = 81;
    EXPECT_EQ(session_url(s), "http://[::1]:81/#token=abc");
}

TEST(WebProtocol, TokensAreRandomHex) {
    // insert() reports false for a token already in the set, so one set compares each new token
    // with all earlier ones.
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
    const std::string t = "kudocard, kudocard-token." + s.token;
    using K = Verdict::Kind;
    struct Case {
        const char* what;
        std::string method, target, host, origin;
        bool upgrade;
        std::string protocols;
        K kind;
        unsigned status;
    };
    const std::string host = "127.0.0.1:8080", origin = "http://127.0.0.1:8080";
    const Case cases[] = {
        {"the page", "GET", "/", host, "", false, "", K::page, 200},
        {"the page from an older link", "GET", "/?token=" + s.token, host, "", false, "", K::page,
         200},
        {"a session", "GET", "/ws", host, origin, true, t, K::session, 101},
        {"a resume", "GET", "/ws?resume=3", host, origin, true, t, K::session, 101},
        {"the token's protocol first, spaces", "GET", "/ws", host, origin, true,
         "kudocard-token." + s.token + " ,\tkudocard ", K::session, 101},
        {"a session through a TLS proxy", "GET", "/ws", "cards.example.org",
         "https://cards.example.org", true, t, K::session, 101},
        {"IPv6 and localhost", "GET", "/ws", "[::1]:8080", "http://[::1]:8080", true, t, K::session,
         101},
        {"localhost in any case", "GET", "/", "LocalHost:8080", "", false, "", K::page, 200},
        {"a session without the token", "GET", "/ws", host, origin, true, "kudocard", K::refuse,
         403},
        {"the token in the query only", "GET", "/ws?token=" + s.token, host, origin, true,
         "kudocard", K::refuse, 403},
        {"an empty token", "GET", "/ws", host, origin, true, "kudocard, kudocard-token.", K::refuse,
         403},
        {"a wrong token", "GET", "/ws", host, origin, true,
         "kudocard, kudocard-token.0123456789abcdef0123456789abcdee", K::refuse, 403},
        {"a token one short", "GET", "/ws", host, origin, true,
         "kudocard, kudocard-token.0123456789abcdef0123456789abcde", K::refuse, 403},
        {"the token without the page's protocol", "GET", "/ws", host, origin, true,
         "kudocard-token." + s.token, K::refuse, 403},
        {"another origin", "GET", "/ws", host, "http://127.0.0.1:9999", true, t, K::refuse, 403},
        {"another site", "GET", "/ws", host, "http://attacker.example", true, t, K::refuse, 403},
        {"no origin", "GET", "/ws", host, "", true, t, K::refuse, 403},
        {"the origin 'null'", "GET", "/ws", host, "null", true, t, K::refuse, 403},
        {"no upgrade", "GET", "/ws", host, origin, false, t, K::refuse, 426},
        {"a name that may rebind", "GET", "/", "attacker.example:8080", "", false, "", K::refuse,
         421},
        {"a name that only ends like an allowed one", "GET", "/", "evilcards.example.org", "",
         false, "", K::refuse, 421},
        {"no Host", "GET", "/", "", "", false, "", K::refuse, 421},
        {"a bad port in Host", "GET", "/", "127.0.0.1:80x", "", false, "", K::refuse, 421},
        {"a session to a name that may rebind", "GET", "/ws", "attacker.example:8080",
         "http://attacker.example:8080", true, t, K::refuse, 421},
        {"POST", "POST", "/", host, "", false, "", K::refuse, 405},
        {"HEAD", "HEAD", "/", host, "", false, "", K::refuse, 405},
        {"another path", "GET", "/index.html", host, "", false, "", K::refuse, 404},
        {"a path below", "GET", "/ws/x", host, origin, true, t, K::refuse, 404},
    };
    for (const Case& c : cases) {
        const Verdict v = judge_request(
            {c.method, c.target, c.host, c.origin, c.upgrade, c.protocols, {}, {}}, s);
        EXPECT_EQ(v.kind, c.kind) << c.what;
        EXPECT_EQ(v.status, c.status) << c.what;
        if (v.kind == K::refuse) {
            EXPECT_FALSE(v.reason.empty()) << c.what;
        }
        EXPECT_EQ(v.set_cookie, "") << c.what << ": a cookie without one to give";
    }
}

// A tab that proved the token is given the cookie; an upgrade without the token gets a session
// by the cookie alone, from the server's own page, and only with the value derived for this
// token under the name for the port it came to.
TEST(WebProtocol, TheCookieStandsInForTheTokenOnTheSameDevice) {
    ServeSettings s;
    s.token = "0123456789abcdef0123456789abcdef";
    s.allowed_hosts = {"cards.example.org"};
    const std::string derived = std::string(64, 'c');
    const std::string t = "kudocard, kudocard-token." + s.token;
    const std::string host = "127.0.0.1:8080", origin = "http://127.0.0.1:8080";
    const std::string given =
        "kudocard-8080=" + derived + "; Max-Age=43200; Path=/; HttpOnly; SameSite=Strict";
    using K = Verdict::Kind;
    struct Case {
        const char* what;
        std::string host, origin, protocols, cookies, forwarded_proto;
        K kind;
        std::string set_cookie;
    };
    const Case cases[] = {
        {"the token: the cookie given", host, origin, t, "", "", K::session, given},
        {"the token and the cookie: given again", host, origin, t, "kudocard-8080=" + derived, "",
         K::session, given},
        {"through a TLS proxy: Secure", "cards.example.org", "https://cards.example.org", t, "",
         "https", K::session,
         "kudocard=" + derived + "; Max-Age=43200; Path=/; HttpOnly; SameSite=Strict; Secure"},
        {"the proxy's word alone: Secure", host, origin, t, "", "HTTPS", K::session,
         given + "; Secure"},
        {"IPv6", "[::1]:8080", "http://[::1]:8080", t, "", "", K::session, given},
        {"the cookie alone", host, origin, "kudocard", "kudocard-8080=" + derived, "", K::session,
         ""},
        {"the cookie among others", host, origin, "kudocard",
         "a=1; kudocard-8080=" + derived + ";b=2", "", K::session, ""},
        {"the cookie with a resume", host, origin,
         "kudocard, kudocard-resume.00112233445566778899aabbccddeeff", "kudocard-8080=" + derived,
         "", K::session, ""},
        {"no cookie", host, origin, "kudocard", "", "", K::refuse, ""},
        {"a forged cookie", host, origin, "kudocard", "kudocard-8080=" + std::string(64, 'd'), "",
         K::refuse, ""},
        {"the token itself as the cookie", host, origin, "kudocard", "kudocard-8080=" + s.token, "",
         K::refuse, ""},
        {"the cookie one short", host, origin, "kudocard", "kudocard-8080=" + derived.substr(1), "",
         K::refuse, ""},
        {"another port's cookie", host, origin, "kudocard", "kudocard-8081=" + derived, "",
         K::refuse, ""},
        {"a name that only begins like it", host, origin, "kudocard", "kudocard-80800=" + derived,
         "", K::refuse, ""},
        {"the cookie with a wrong token", host, origin,
         "kudocard, kudocard-token.0123456789abcdef0123456789abcdee", "kudocard-8080=" + derived,
         "", K::refuse, ""},
        {"the cookie from another origin", host, "http://127.0.0.1:9999", "kudocard",
         "kudocard-8080=" + derived, "", K::refuse, ""},
        {"the cookie without an origin", host, "", "kudocard", "kudocard-8080=" + derived, "",
         K::refuse, ""},
        {"the cookie without the page's protocol", host, origin, "", "kudocard-8080=" + derived, "",
         K::refuse, ""},
    };
    for (const Case& c : cases) {
        const RequestFacts r{"GET", "/ws",       c.host,    c.origin,
                             true,  c.protocols, c.cookies, c.forwarded_proto};
        const Verdict v = judge_request(r, s, derived);
        EXPECT_EQ(v.kind, c.kind) << c.what;
        EXPECT_EQ(v.set_cookie, c.set_cookie) << c.what;
    }
    // With no cookie to give (none derived), a cookie is never taken either.
    const RequestFacts bare{"GET", "/ws", host, origin, true, "kudocard", "kudocard-8080=", {}};
    EXPECT_EQ(judge_request(bare, s).kind, K::refuse);
}

TEST(WebProtocol, CookieNamesAndValues) {
    EXPECT_EQ(cookie_name("127.0.0.1:8080"), "kudocard-8080");
    EXPECT_EQ(cookie_name("[::1]:9000"), "kudocard-9000");
    EXPECT_EQ(cookie_name("cards.example.org"), "kudocard");
    EXPECT_EQ(cookie_name("[::1]"), "kudocard");
    const std::string_view header = "a=1;  kudocard=x=y ; kudocard-1=2;kudocard=second";
    EXPECT_EQ(cookie_in(header, "kudocard"), "x=y");
    EXPECT_EQ(cookie_in(header, "kudocard-1"), "2");
    EXPECT_EQ(cookie_in(header, "a"), "1");
    EXPECT_EQ(cookie_in(header, "kudo"), std::nullopt);
    EXPECT_EQ(cookie_in("", "kudocard"), std::nullopt);
    EXPECT_EQ(cookie_in("kudocard", "kudocard"), std::nullopt);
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
        // A letter the code page lacks is typed as its fold, with a beep; one with none is not.
        {"k1\tKeyA\t\xC3\x81", true, {KeyEvent::character('A', 0x1E)}, 1},  // Á
        {"k1\tKeyT\t\xC3\x9E",
         true,
         {KeyEvent::character('T', 0x14), KeyEvent::character('H', 0x14)},
         1},
        {"k0\t\t\xE7\x8E\x8B", true, {}, 1},  // 王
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

// Reads a 16-bit number, low byte first. The casts matter where char is signed: 200 is the bytes
// C8 00, and C8 would otherwise count as -56. Both bytes must lie inside the string.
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
    // Row 21 and column 35 count from 1, so the cell starts at x = 34 * 8 = 272 and y = 20 * 8 =
    // 160. The lower half starts 4 pixels further down, at 164, and is 8 by 4.
    d.mark = CursorMark{true, true, 21, 35};  // insert mode: the lower half of the cell
    const std::string frame = encode_frame(d);
    ASSERT_EQ(frame[0], '\x01');
    EXPECT_EQ(u16(frame, 1), 320);
    EXPECT_EQ(u16(frame, 3), 200);
    EXPECT_EQ(u16(frame, 5), 34 * 8);
    EXPECT_EQ(u16(frame, 7), 20 * 8 + 4);
    EXPECT_EQ(u16(frame, 9), 8);
    EXPECT_EQ(u16(frame, 11), 4);
    // The head is one byte for the kind and six 16-bit numbers, 13 bytes in all: picture size,
    // then the mark's place and size. The mark's 32 pixels follow, so the picture starts at byte
    // 45.
    const std::size_t pixels = 13 + 8 * 4;
    ASSERT_EQ(frame.size(), pixels + 320 * 200);
    EXPECT_EQ(frame[13], static_cast<char>(light_grey));  // colour 0 inverted: 3, white
    EXPECT_EQ(frame[pixels], static_cast<char>(blue));
    // The last pixel was set to colour 2, which is magenta in palette 1; colour 0 is the
    // background, blue.
    EXPECT_EQ(frame[pixels + 320 * 200 - 1], static_cast<char>(magenta));
    // The picture itself is the window's, without the mark.
    const Picture p = paint_picture(d);
    // The mark inverts pixels only in its own block. Were it drawn into the picture as well, the
    // page could not hide or move it without new pixels.
    EXPECT_EQ(frame.substr(pixels), std::string(p.pixels.begin(), p.pixels.end()));

    d.mark.shown = false;
    const std::string plain = encode_frame(d);
    // A hidden mark has width 0 and takes no bytes, so the picture follows the head directly.
    EXPECT_EQ(u16(plain, 9), 0);
    EXPECT_EQ(plain.size(), 13u + 320 * 200);

    Display t;  // 80-column text
    const std::string text = encode_frame(t);
    EXPECT_EQ(u16(text, 1), 640);
    EXPECT_EQ(text.size(), 13u + 640 * 200);
}

// The page's side of the frames: the whole picture, or the rectangles of a change laid on it.
struct TabPicture {
    // Kept from one message to the next, since a change carries only the pixels that differ and
    // has to be laid on the picture already there.
    int width = 0, height = 0;
    std::string pixels;
    int mark_w = 0;
    // Returns false for a message that does not fit the picture or its own length. The size must
    // already be known from a whole picture before a change can be applied.
    bool apply(const std::string& m) {
        if (m[0] == '\x01') {
            width = u16(m, 1), height = u16(m, 3);
            mark_w = u16(m, 9);
            // The mark's pixels stand between head and picture and are skipped: with an 8 by 8
            // mark the picture starts at 13 + 64 = 77.
            pixels = m.substr(13 + static_cast<std::size_t>(mark_w * u16(m, 11)));
            return pixels.size() == static_cast<std::size_t>(width * height);
        }
        // A change is valid only for a picture of the same size; after a switch of mode the whole
        // picture has to come first.
        if (m[0] != '\x03' || u16(m, 1) != width || u16(m, 3) != height) return false;
        mark_w = u16(m, 9);
        std::size_t at = 13 + static_cast<std::size_t>(mark_w * u16(m, 11));
        // The number of rectangles comes after the mark's pixels. Each rectangle is 8 bytes of
        // place and size followed by its w * h pixels, row by row.
        const int count = u16(m, at);
        at += 2;
        for (int n = 0; n < count; ++n) {
            const int x = u16(m, at), y = u16(m, at + 2), w = u16(m, at + 4), h = u16(m, at + 6);
            at += 8;
            // Checked before any pixel is written, so that a rectangle past the edge or past the
            // message's end fails the test instead of writing outside the string.
            if (x + w > width || y + h > height || at + static_cast<std::size_t>(w * h) > m.size())
                return false;
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c)
                    pixels[static_cast<std::size_t>((y + r) * width + x + c)] = m[at++];
        }
        // Bytes left over mean that a count or a size does not agree with what was sent.
        return at == m.size();
    }
};

TEST(WebProtocol, FramesCarryOnlyWhatChanged) {
    Display d;
    d.kind = DisplayKind::graphics320;
    d.columns = 40;
    d.background = blue;
    TabFrames frames;
    TabPicture tab;
    const std::string first = frames.frame(d);
    ASSERT_EQ(first[0], '\x01') << "the start: the whole picture";
    ASSERT_TRUE(tab.apply(first));
    EXPECT_EQ(frames.frame(d), "") << "nothing changed: nothing goes out";

    struct Step {
        const char* what;
        std::function<void(Display&)> change;
        char kind;            // 1 whole, 3 change
        // An upper bound rather than an exact size, so a tighter encoding would still pass; what
        // it excludes is sending more than the change needs.
        std::size_t at_most;  // bytes of the message
        int rectangles;       // for a change
    };
    // The steps build on one display, so the mark shown in the second adds its 64 bytes to each
    // message until the mode step resets the display. A rectangle costs 8 bytes and its pixels:
    // two single pixels far apart take 2 * 9 = 18 bytes as two rectangles, where one around both
    // would be the whole picture.
    const Step steps[] = {
        {"a character painted",
         [](Display& x) {
             for (int i = 0; i < 8; ++i) x.pixel(100 + i, 40) = 3;
         },
         '\x03', 13 + 2 + 8 + 8, 1},
        {"the mark shown",
         [](Display& x) {
             // Showing or moving the mark changes no picture pixel, so the message has 0
             // rectangles and only the mark's own 64 bytes.
             x.mark = {true, false, 21, 35};
         },
         '\x03', 13 + 64 + 2, 0},
        {"the mark moved", [](Display& x) { x.mark.column = 36; }, '\x03', 13 + 64 + 2, 0},
        {"two rows apart", [](Display& x) { x.pixel(0, 0) = 1, x.pixel(319, 199) = 2; }, '\x03',
         13 + 64 + 2 + 2 * 9, 2},
        {"a bar across rows alike",
         [](Display& x) {
             // The 40 rows change in the same columns and must be joined into one rectangle of 10
             // by 40, 8 + 400 bytes; a rectangle for each row would cost 40 * 18 = 720.
             for (int y = 50; y < 90; ++y)
                 for (int c = 10; c < 20; ++c) x.pixel(c, y) = 2;
         },
         '\x03', 13 + 64 + 2 + 8 + 10 * 40, 1},
        {"the colours: every pixel", [](Display& x) { x.background = green; }, '\x01',
         13 + 64 + 64000, 0},
        {"the mode", [](Display& x) { x = Display{}; }, '\x01', 13 + 640 * 200, 0},
        {"a text cell", [](Display& x) { x.cell(3, 5).ch = 'A'; }, '\x03', 13 + 2 + 8 + 64, 1},
    };
    for (const Step& step : steps) {
        step.change(d);
        const std::string m = frames.frame(d);
        ASSERT_FALSE(m.empty()) << step.what;
        EXPECT_EQ(m[0], step.kind) << step.what;
        EXPECT_LE(m.size(), step.at_most) << step.what;
        ASSERT_TRUE(tab.apply(m)) << step.what;
        if (m[0] == '\x03') {
            // The place of the count depends on the mark, so it is worked out from this message:
            // byte 13 without a mark, byte 77 with one of 8 by 8.
            const std::size_t at = 13 + static_cast<std::size_t>(u16(m, 9) * u16(m, 11));
            EXPECT_EQ(u16(m, at), step.rectangles) << step.what;
        }
        // The tab's picture is the display's, whatever came whole or in pieces.
        const Picture p = paint_picture(d);
        EXPECT_EQ(tab.pixels, std::string(p.pixels.begin(), p.pixels.end())) << step.what;
        // Asking for a frame also records it as sent, so a second call without a change has
        // nothing to give.
        EXPECT_EQ(frames.frame(d), "") << step.what << ": sent twice";
    }
    frames.restart();
    EXPECT_EQ(frames.frame(d)[0], '\x01') << "a restarted tab gets the whole picture";
    // Called directly, the encoder still writes a message for no change: the head and a count of
    // 0. Leaving it unsent is up to TabFrames.
    EXPECT_EQ(encode_frame_change(paint_picture(d), d).size(), 13u + 2) << "no change at all";
}

TEST(WebProtocol, TheScreensTextForAssistiveTechnology) {
    Display d;  // 80-column text
    for (int c = 0; c < 5; ++c) d.cell(1, 3 + c).ch = static_cast<std::uint8_t>("Hello"[c]);
    d.cell(2, 1).ch = 0x82;  // é in code page 437
    TabFrames frames;
    const std::string first = frames.text(d);
    // The first line is t with the cursor's row and column, 0 0 while no mark is shown. Each row
    // then has its number, a space and its text without trailing blanks: Hello starts in column 3,
    // hence two more spaces.
    EXPECT_TRUE(first.starts_with("t0 0\n1   Hello\n2 \xC3\xA9\n3 \n")) << first;
    // The first line and 25 rows make 26 lines, joined by 25 line breaks with none after the last.
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 25);
    EXPECT_EQ(frames.text(d), "");
    d.cell(4, 1).ch = 'x';
    d.mark = {true, false, 4, 2};
    EXPECT_EQ(frames.text(d), "t4 2\n4 x") << "only the row that changed, and the field's place";
    d.mark.column = 3;
    EXPECT_EQ(frames.text(d), "t4 3") << "the cursor moved";

    Display g;  // graphics320: a cell's character read back from its pixels
    g.kind = DisplayKind::graphics320;
    g.columns = 40;
    const auto& glyph = font8x8()['K'];
    // The highest bit of a glyph's byte is its leftmost pixel. Drawn from x = 16 and y = 8, the
    // letter fills the third cell of the second row, which is rows[1] with two blanks before the
    // K.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (glyph[static_cast<std::size_t>(y)] & (0x80 >> x)) g.pixel(16 + x, 8 + y) = 3;
    // Pixel row 100 lies in text row 100 / 8 = 12. Its cells hold pixels but match no character,
    // so the row reads as empty.
    for (int x = 0; x < 320; ++x) g.pixel(x, 100) = 1;  // a line: no character
    const auto rows = screen_text_rows(g);
    EXPECT_EQ(rows[1], "  K");
    EXPECT_EQ(rows[12], "");
}

TEST(WebProtocol, PastesTypeTheirFirstLine) {
    struct Case {
        const char* message;
        std::string keys;  // code page 437
        int missing;
    };
    const Case cases[] = {
        {"pZo\xC3\xAB \xC3\x85ngstr\xC3\xB6m\nsecond line", "Zo\x89 \x8Fngstr\x94m", 0},
        {"pone\r\ntwo", "one", 0},
        {"p\nafter a break", "", 0},
        {"pJos\x65\xCC\x81", "Jos\x82", 0},  // a letter and its combining accent
        {"pa\xE2\x82\xAC"
         "b\xE2\x82\xAC",
         "ab", 2},  // the euro sign: not in the code page
        {"pJos\xC3\xA9 \xC3\x81lvarez", "Jos\x82 Alvarez", 1},  // Á folded
        {"pS\xC3\xB8ren", "Soren", 1},
        {"p\xC5\x81ukasz", "Lukasz", 1},
        {"p\xE7\x8E\x8B", "", 1},  // no fold: refused
        {"p", "", 0},
    };
    for (const Case& c : cases) {
        const auto keys = parse_paste_message(c.message);
        ASSERT_TRUE(keys) << c.message;
        std::string typed;
        for (const KeyEvent& k : keys->keys) typed += static_cast<char>(k.ch);
        EXPECT_EQ(typed, c.keys) << c.message;
        EXPECT_EQ(keys->missing, c.missing) << c.message;
    }
    EXPECT_FALSE(parse_paste_message("k0\tKeyA\ta"));
}

// The status line's words for the first letter the code page lacks: its fold, or none.
TEST(WebProtocol, LettersTheCodePageLacksAreNamed) {
    const std::pair<const char*, std::string> cases[] = {
        {"S\xC3\xB8ren", "folded \xC3\xB8\to"},
        {"\xC3\x9E\xC3\xB3r", "folded \xC3\x9E\tTH"},
        {"Zo\xC3\xAB", ""},                                 // ë is in the code page
        {"Jose\xCC\x81", ""},                               // an accent that composes
        {"\xE7\x8E\x8B", "refused \xE7\x8E\x8B"},           // 王
        {"a\xE2\x82\xAC\xC5\x81", "refused \xE2\x82\xAC"},  // the first of two
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(letters_message(text), want) << text;
    EXPECT_EQ(parse_paste_message("pS\xC3\xB8ren")->letters, "folded \xC3\xB8\to");
    EXPECT_EQ(decode_page_key(*parse_key_message("k0\tKeyO\t\xC3\xB8")).letters,
              "folded \xC3\xB8\to");
}

TEST(WebProtocol, APrintsEndToldToTheTab) {
    const auto taken = [](std::string where, int job_id) {
        PrintResult result;
        result.where = std::move(where);
        result.job_id = job_id;
        return result;
    };
    struct Case {
        PrintResult result;
        const char* destination;
        const char* told;
    };
    const Case cases[] = {
        {taken("room", 37), "room", "printed room, job 37"},
        {taken("room/draft", 4), "room/draft", "printed room/draft, job 4"},
        {taken("", 0), "room", "printed room"},  // a server that names no job
        {taken("pages/Zo\xC3\xAB.pdf", 0), "pages/{recipient}.pdf", "printed pages/Zo\xC3\xAB.pdf"},
        {taken("", 0), "ipp://ann:secret@host:631/printers/room",
         "printed ipp://host:631/printers/room"},
        {PrintResult{false, "Not printed: queue room is stopped", "queue room is stopped"}, "room",
         "unprinted queue room is stopped"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(print_message(c.result, c.destination), c.told) << c.destination;
}

TEST(WebProtocol, DownloadsAndThePage) {
    // The content has a zero byte, so its length is given explicitly; built from the literal alone
    // it would end after "ab". The message is the kind 2, the name's length 15, the name and then
    // the bytes untouched, 2 + 15 + 4 = 21.
    const std::string d = encode_download("certificate.txt", std::string("ab\0c", 4));
    EXPECT_EQ(d, std::string("\x02\x0F"
                             "certificate.txtab\0c",
                             2 + 15 + 4));

    const std::string page = page_html("n0nce");
    EXPECT_EQ(page.find("{{"), std::string::npos) << "a placeholder left in the page";
    EXPECT_NE(page.find("<script nonce=\"n0nce\">"), std::string::npos);
    EXPECT_NE(page.find("\"Pause\":1"), std::string::npos);
    EXPECT_NE(page.find("[170,85,0]"), std::string::npos);  // brown among the shades
    // The policy has to name the same nonce as the script tag, or the browser would not run the
    // page's script.
    const std::string policy = page_security_policy("n0nce");
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
    EXPECT_NE(policy.find("script-src 'nonce-n0nce'"), std::string::npos);
    // The keywords that would allow inline or evaluated script without a nonce all contain this
    // word, so one search covers them.
    EXPECT_EQ(policy.find("unsafe"), std::string::npos);
}

}  // namespace
}  // namespace kudocard
