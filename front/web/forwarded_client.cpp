// Who a served session is for (forwarded_client.hpp).
#include "front/web/forwarded_client.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include "front/web/web_protocol.hpp"

namespace kudocard {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The address of "ADDRESS:PORT" or "[V6]:PORT".
std::string_view peer_address(std::string_view peer) {
    // The last colon is the one before the port, even in an IPv6 peer: "[::1]:8080" is cut to
    // "[::1]", and canonical_address takes the brackets off. An IPv6 address must therefore come
    // with its port, or its last group would be cut.
    const std::size_t colon = peer.rfind(':');
    if (colon == std::string_view::npos) return peer;
    return peer.substr(0, colon);
}

}  // namespace

std::optional<std::string> canonical_address(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    // INET6_ADDRSTRLEN is 46 and counts the closing null, so text of 45 characters still passes.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    // inet_pton reads up to a null, which a string_view need not have after it.
    const std::string plain(text);
    char shown[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (inet_pton(AF_INET, plain.c_str(), &v4) == 1)
        return inet_ntop(AF_INET, &v4, shown, sizeof shown);
    in6_addr v6{};
    if (inet_pton(AF_INET6, plain.c_str(), &v6) != 1) return std::nullopt;
    // An IPv6 socket shows an IPv4 client as "::ffff:a.b.c.d"; written as "a.b.c.d" it equals the
    // same address given plainly.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        // The IPv4 address is the last 4 of the 16 bytes, already in network order.
        std::copy_n(v6.s6_addr + 12, 4, reinterpret_cast<unsigned char*>(&v4.s_addr));
        return inet_ntop(AF_INET, &v4, shown, sizeof shown);
    }
    return inet_ntop(AF_INET6, &v6, shown, sizeof shown);
}

std::optional<std::string> forwarded_client(std::string_view request_header, std::string_view peer,
                                            const std::vector<std::string>& trusted) {
    const std::optional<std::string> proxy = canonical_address(peer_address(peer));
    // Both sides are compared in canonical form. An entry of trusted that is no address gives
    // nullopt, which cannot equal proxy, since proxy holds a value here; an empty list trusts no
    // peer.
    if (!proxy || std::none_of(trusted.begin(), trusted.end(),
                               [&](const std::string& t) { return canonical_address(t) == proxy; }))
        return std::nullopt;
    std::optional<std::string_view> last;
    // The search starts at the first line feed, so the request line is passed over.
    for (std::size_t at = request_header.find('\n'); at != std::string_view::npos;) {
        const std::size_t end = request_header.find('\n', at + 1);
        std::string_view line = request_header.substr(
            at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (const std::size_t colon = line.find(':');
            colon != std::string_view::npos &&
            equal_ignoring_case(line.substr(0, colon), "X-Forwarded-For"))
            last = line.substr(colon + 1);
        at = end;
    }
    if (!last) return std::nullopt;
    // With "A, B" only B is used; an empty value, or an empty part after the last comma, ends as
    // nullopt in canonical_address.
    const std::size_t comma = last->rfind(',');
    return canonical_address(
        trimmed(comma == std::string_view::npos ? *last : last->substr(comma + 1)));
}

std::string session_job_owner(int number, const std::optional<std::string>& client) {
    std::string owner = "kudocard-session-" + std::to_string(number);
    if (client) owner.append("@").append(*client);
    return owner;
}

}  // namespace kudocard
