// Who a served session's jobs are for: the client a trusted proxy names, and only then.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "front/web/forwarded_client.hpp"

namespace kudocard {
namespace {

// Each header passed in must bring its own CRLF, because the blank line that ends the request is
// added straight after them; an empty string gives a request with no forwarding header.
std::string upgrade(const std::string& headers) {
    return "GET /ws HTTP/1.1\r\nHost: cards.example.org\r\nUpgrade: websocket\r\n" + headers +
           "\r\n";
}

TEST(ForwardedClient, OnlyATrustedProxysLastWordNamesTheClient) {
    // Listed without ports, while the peers below carry one, and brackets too for IPv6:
    // "[2001:db8::7]:443" has to match "2001:db8::7".
    const std::vector<std::string> trusted = {"127.0.0.1", "2001:db8::7"};
    struct Case {
        const char* name;
        std::string headers;
        const char* peer;
        // Empty when no client may be named, whether the peer is not listed or the header is
        // missing or unreadable.
        std::optional<std::string> client;
    };
    const Case cases[] = {
        {"the proxy's", "X-Forwarded-For: 192.0.2.40\r\n", "127.0.0.1:40000", "192.0.2.40"},
        {"from anyone else, ignored", "X-Forwarded-For: 192.0.2.40\r\n", "192.0.2.40:40000",
         std::nullopt},
        {"from a loopback address not named", "X-Forwarded-For: 192.0.2.40\r\n", "127.0.0.2:40000",
         std::nullopt},
        // HAProxy's option forwardfor adds a line of its own after whatever the client sent.
        {"the client's own before it",
         "X-Forwarded-For: 203.0.113.9\r\nX-Forwarded-For: 192.0.2.40\r\n", "127.0.0.1:1",
         "192.0.2.40"},
        {"a list's last", "x-forwarded-for: 203.0.113.9, 198.51.100.3 ,192.0.2.41\r\n",
         "127.0.0.1:1", "192.0.2.41"},
        {"none said", "", "127.0.0.1:1", std::nullopt},
        {"not an address", "X-Forwarded-For: kudocard-session-1\r\n", "127.0.0.1:1", std::nullopt},
        {"an address with more after it", "X-Forwarded-For: 192.0.2.40\x1b[2J\r\n", "127.0.0.1:1",
         std::nullopt},
        {"a look-alike header", "X-Forwarded-For-Real: 192.0.2.40\r\n", "127.0.0.1:1",
         std::nullopt},
        {"IPv6, written one way", "X-Forwarded-For: 2001:DB8:0:0::1\r\n", "[2001:db8::7]:443",
         "2001:db8::1"},
        {"a proxy on a dual-stack socket", "X-Forwarded-For: 192.0.2.40\r\n",
         "[::ffff:127.0.0.1]:5", "192.0.2.40"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(forwarded_client(upgrade(c.headers), c.peer, trusted), c.client) << c.name;
    // With an empty list even a loopback peer's header is ignored.
    EXPECT_EQ(forwarded_client(upgrade("X-Forwarded-For: 192.0.2.40\r\n"), "127.0.0.1:1", {}),
              std::nullopt)
        << "no proxy trusted";
}

TEST(ForwardedClient, TheOwnerIsTheSessionAndTheClientWhereKnown) {
    EXPECT_EQ(session_job_owner(12, std::nullopt), "kudocard-session-12");
    EXPECT_EQ(session_job_owner(12, "192.0.2.40"), "kudocard-session-12@192.0.2.40");
    // Brackets are dropped, a host name is not looked up, and an IPv4 address needs all four
    // parts.
    EXPECT_EQ(canonical_address("[::1]"), "::1");
    EXPECT_EQ(canonical_address("localhost"), std::nullopt);
    EXPECT_EQ(canonical_address("1.2.3"), std::nullopt);
}

}  // namespace
}  // namespace kudocard
