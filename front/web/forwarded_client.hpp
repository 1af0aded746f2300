// Who a served session is for, as the print queue records it: the session, and the client
// behind a proxy where a proxy the operator trusts (--trusted-proxy) says who it is. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kudocard {

// An IP address in its one written form (inet_ntop's; an IPv4 address mapped into IPv6 as
// IPv4), from an address alone or one in brackets; nullopt for anything else.
std::optional<std::string> canonical_address(std::string_view text);

// The client a trusted proxy forwarded the request for: the last address of the header's
// last X-Forwarded-For line (the one the proxy itself added after whatever the client sent),
// when peer, the connection's own address ("ADDRESS:PORT" or "[V6]:PORT"), is one of
// trusted. nullopt when the peer is no trusted proxy, or the proxy named no IP address.
std::optional<std::string> forwarded_client(std::string_view request_header, std::string_view peer,
                                            const std::vector<std::string>& trusted);

// The originating user of a session's print jobs: "kudocard-session-N", and "@CLIENT" after
// it where the client is known.
std::string session_job_owner(int number, const std::optional<std::string>& client);

}  // namespace kudocard
