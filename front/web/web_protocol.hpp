// The browser front end's rules, apart from any socket: where the server listens, which
// requests it answers and how, the messages a page sends for its keys, and the frames it is
// sent. Pure, so that each rule has table tests of its own.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/device.hpp"
#include "console/display.hpp"
#include "keyboard/key_table.hpp"
#include "picture/window_picture.hpp"

namespace kudocard {

// Whether two ASCII texts are the same but for case (header names, schemes, host names).
bool equal_ignoring_case(std::string_view a, std::string_view b);

// How `kudocard --serve` runs, each limit with its default.
struct ServeSettings {
    std::string address = "127.0.0.1";
    unsigned short port = 8080;
    std::string token;       // the secret every session is opened with
    std::string token_file;  // where the token was read, empty when made here
    std::string public_url;  // the address the tablets open (a proxy's), printed as given
    std::string qr_file;     // where the printed link is written as a QR code (PNG)
    std::vector<std::string> allowed_hosts;  // names besides IP literals and localhost
    // The proxies whose X-Forwarded-For names a tab's client (--trusted-proxy).
    std::vector<std::string> trusted_proxies;
    // A room of 30 tablets, each with a tab that may wait to resume beside a new one, and the
    // teacher's: 64 sessions of about 0.7 MiB each (bench/serve_many.py), 45 MiB in all.
    int max_sessions = 64;
    std::chrono::seconds idle_time{600};
    std::chrono::seconds resume_time{120};  // a session waits this long for its tab to come back
    std::size_t header_size = 8192;
    std::chrono::seconds header_time{10};
    std::size_t message_size = 512;
    std::size_t key_queue = 256;
    // The server's own bounds and ways.
    std::chrono::seconds drain_time{25};  // from the first SIGTERM to the sessions' end
    int max_pending = 256;                // connections not yet sessions, all told
    int max_pending_per_address = 32;     // and from one client address
    std::string metrics_address;          // where /metrics is served; empty for nowhere
    unsigned short metrics_port = 0;
    bool json_log = false;   // log lines as JSON objects
    std::string printer;     // the destination F prints to, empty for a download
    bool offer_pdf = false;  // with a destination, F offers the tab the PDF too (--offer-pdf)
};

// "[ADDRESS:]PORT", "[V6-ADDRESS]:PORT" or ADDRESS alone (port 8080): the address must be an
// IP literal or localhost; port 0 takes any free port. Returns false for anything else.
bool parse_listen_address(std::string_view text, std::string& address, unsigned short& port);

// True for 127.0.0.0/8, ::1 and localhost: only this machine can connect.
bool is_loopback(std::string_view address);

// The URL to open: http://ADDRESS:PORT/#token=TOKEN (IPv6 in brackets). The token is in the
// fragment, which a browser never sends: no server's or proxy's log can hold it. With
// shown_token false, the address alone, ending in "/".
std::string session_url(const ServeSettings& settings, bool shown_token = true);

// True for an address that stands for every address of the machine (0.0.0.0, ::): no tablet
// can open it, so the link names one of the machine's own instead.
bool is_wildcard(std::string_view address);

// A token of 128 random bits in hex, from the system's random source.
std::string make_token();

// True when two secrets are the same, found in a time that does not tell where they differ.
bool same_token(std::string_view a, std::string_view b);

// The WebSocket subprotocols of a session: the page offers page_protocol and
// token_protocol_prefix + TOKEN (Sec-WebSocket-Protocol), so that the token never is in an
// address a proxy logs; every upgrade the server or a session answers names page_protocol.
inline constexpr char page_protocol[] = "kudocard";
inline constexpr char token_protocol_prefix[] = "kudocard-token.";
// A tab that comes back to its session offers resume_protocol_prefix + SECRET too: the server
// checks the secret before the connection is handed to the session.
inline constexpr char resume_protocol_prefix[] = "kudocard-resume.";

// The resume secret a Sec-WebSocket-Protocol header offers, if any.
std::optional<std::string_view> offered_resume_secret(std::string_view protocols);

// What a request gets.
struct Verdict {
    enum class Kind : std::uint8_t { page, session, refuse };
    Kind kind = Kind::refuse;
    unsigned status = 0;     // for refuse: the HTTP status
    std::string reason;      // for refuse: one line for the browser
    std::string set_cookie;  // for session: the upgrade's Set-Cookie, empty for none
};

struct RequestFacts {
    std::string_view method;
    std::string_view target;           // path and query as sent
    std::string_view host;             // the Host header, empty when absent
    std::string_view origin;           // the Origin header, empty when absent
    bool upgrade = false;              // a WebSocket upgrade
    std::string_view protocols;        // the Sec-WebSocket-Protocol header, empty when absent
    std::string_view cookies;          // the Cookie header, empty when absent
    std::string_view forwarded_proto;  // X-Forwarded-Proto, as a TLS proxy sets it
};

// The cookie a tab is given once its upgrade has proved the token, so that the bare address
// opened later on the same device (a second tab, an address copied from the bar) gets a session
// too. Its value is derived from the token by the server (tab_cookie_value) and cannot be
// turned back into it: it ends with the token, and at the latest after a school day. HttpOnly
// (no script reads it), SameSite=Strict, Path=/, Secure when the page came through https.
inline constexpr std::chrono::hours cookie_lifetime{12};
// Its name for the Host a tab reached the server by: a browser sends a host's cookies to every
// port of it, so the servers of two rooms on one machine name theirs apart by their ports.
std::string cookie_name(std::string_view host);
// The value of the cookie named name in a Cookie header ("a=1; b=2"), if there is one.
std::optional<std::string_view> cookie_in(std::string_view header, std::string_view name);

// GET /: the page, which holds no secret (the tab brings the token in its address's fragment).
// GET /ws as a WebSocket upgrade from a page of this server's own origin, offering page_protocol
// and the token's subprotocol: a session, whose answer gives the tab the cookie; or offering
// page_protocol alone, with the cookie holding tab_cookie: a session too (an offered token must
// be the right one). Anything else is refused; a token in /ws's query is not looked at. The
// Host must name this server as a browser reaches it: an IP literal, localhost, or an allowed
// name (a name that resolves elsewhere could otherwise reach the server through a page of
// another site). tab_cookie empty: no cookie is given or taken.
Verdict judge_request(const RequestFacts& request, const ServeSettings& settings,
                      std::string_view tab_cookie = {});

// A key message from the page: "k" FLAGS TAB CODE TAB KEY, where FLAGS is a decimal number of
// bits (1 Shift, 2 Ctrl, 4 Alt, 8 Num Lock, 16 repeat), CODE is KeyboardEvent.code and KEY is
// KeyboardEvent.key. The press's views point into the message; KEY is its text unless it names
// a key ("Enter", "Dead"); the letter is KEY's when it is one, else that of the key's place.
// nullopt for anything else.
std::optional<KeyPress> parse_key_message(std::string_view message);

// The keys the program gets for a press from the page, in order, and how many characters of
// it the code page lacks (folded or refused; one beep each). letters is the message that
// tells the page's status line of the first such letter: "folded" LETTER TAB FOLD, or
// "refused" LETTER; empty for none.
struct PageKeys {
    std::vector<KeyEvent> keys;
    int missing = 0;
    bool full_screen = false;
    std::string letters;
};

// The status line's message for the first letter of text (UTF-8) that the code page lacks.
std::string letters_message(std::string_view text);
PageKeys decode_page_key(const KeyPress& press);

// What the tab's status line is told of a copy's end: "printed" WHERE, with its job where
// the destination numbers it ("printed office, job 37", "printed pages/Zoë.pdf"), or
// "unprinted" CAUSE. WHERE is the result's own where it has one, else destination; an
// address's user and password are left out.
std::string print_message(const PrintResult& result, std::string_view destination);

// Resuming a session. The session tells its tab "resume NUMBER SECRET" at the start; a tab
// whose connection broke connects again with "resume=NUMBER" in the query and sends "r" SECRET
// as its first message. The session takes it up, or closes it with close_resume_refused (the
// session has ended, or the secret is wrong); a tab taken over by another is closed with
// close_taken_over. A page that goes (closed or reloaded, which it cannot tell apart) closes
// with close_page_going, and its session waits as long as a reload takes; a page put away
// (frozen, or kept in the back-forward cache) closes with close_page_away, and so does the
// browser's own close as a page is left (going away, before the page could say a word): its
// session waits the whole resume time. Any other close from the tab ends the session at once.
inline constexpr std::uint16_t close_resume_refused = 4000;
inline constexpr std::uint16_t close_taken_over = 4001;
inline constexpr std::uint16_t close_page_going = 4002;
inline constexpr std::uint16_t close_page_away = 4003;

// The heartbeat. The page sends "h" every few seconds; the session answers "h" TAKEN, the
// number of key and paste messages it has taken from the tab in the whole session, and sends
// the same at the start of every connection, before anything else of it. A page holds every
// key message until a count covers it, and on a new connection sends again the ones the count
// does not cover: a key typed while the connection was silently lost is taken once, in order.
// Once a page has sent "h", a connection of its from which nothing came for tab_silent_time
// is dead: "the tab stopped answering", and the session waits for the tab to come back.
inline constexpr std::chrono::seconds tab_silent_time{10};
std::string heartbeat_message(std::uint64_t taken);

// One frame for the page, a binary message: byte 0 = 1; width (2 bytes, little-endian); height
// (2 bytes); the mark's rectangle x, y, w, h (2 bytes each, w = 0 for no mark) and its w x h
// pixels as shown while lit; then the picture's pixels, one PC colour number a byte.
std::string encode_frame(const Display& display);

// A frame of only what changed on a picture the tab already shows, a binary message: byte 0 =
// 3; width and height (those of the picture shown); the mark as in the whole frame; the count
// of rectangles (2 bytes); then each rectangle's x, y, w, h (2 bytes each) and its w x h pixels.
// The rectangles are those of the rows of cells (8 pixel rows each) that changed, from the
// first changed column to the last, rows that change alike taken together.
std::string encode_frame_change(const Picture& shown, const Display& display);

// The screen's text for assistive technology, a text message: "t" ROW " " COLUMN of the field
// being edited (its mark; 0 0 when none), then for each row given "\n" ROW " " and the row's
// text as Unicode, trailing blanks cut. Cells of graphics320 read as the character they show,
// a blank where they show none.
std::string encode_screen_text(const Display& display, const std::vector<int>& rows);
std::array<std::string, screen_rows> screen_text_rows(const Display& display);

// The frames and the text of one tab: what the tab shows, so that each frame carries only what
// changed since the last one. The whole picture goes out at the start, after restart() (a tab
// that shows nothing, as a resumed one) and when the display's kind or size changes.
class TabFrames {
public:
    // The message that brings the tab to display: a whole frame, a change, or "" when the
    // tab shows it already (the mark included).
    std::string frame(const Display& display);
    // The text message for the rows whose text changed since the last, and the field's place;
    // "" when none did.
    std::string text(const Display& display);
    void restart();

private:
    std::optional<Picture> shown_;  // without the mark
    DisplayKind kind_ = DisplayKind::text;
    int columns_ = 0;
    CursorMark mark_;
    std::optional<std::array<std::string, screen_rows>> rows_;
    CursorMark text_mark_;
};

// A paste from the page: "p" and the text pasted, UTF-8, within the message size the session
// tells the page at the start ("limit BYTES"). Its keys are its characters up to the
// first line break (a pasted list does not press Enter at each name), and the characters the
// code page lacks are counted (one beep for them all). nullopt for anything else.
std::optional<PageKeys> parse_paste_message(std::string_view message);

// A file offered to the page as a download, a binary message: byte 0 = 2; the name's length
// (1 byte) and the name; then the file's bytes.
std::string encode_download(std::string_view name, std::string_view bytes);

// The page with its data filled in: the key table, the shades, and the nonce the page's
// Content-Security-Policy allows its script and style by.
std::string page_html(std::string_view nonce);
std::string page_security_policy(std::string_view nonce);

}  // namespace kudocard
