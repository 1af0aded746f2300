// The channels between the server process, its session maker and its sessions: unix stream
// sockets carrying messages of a kind (one letter), a text and up to two descriptors, such as
// a tab's connection handed from the server to the session that is to serve it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kudocard {

struct ChannelMessage {
    char kind = 0;
    std::string text;
    std::vector<int> fds;  // received descriptors, close-on-exec, the receiver's to close
};

// The largest text a message carries: a request header at its largest, and room to spare.
inline constexpr std::size_t max_channel_text = (std::size_t{1} << 20) + 4096;

// Sends a message whole (the descriptors are duplicated into the peer); false on failure
// (errno says why), also for a text over max_channel_text or more than two descriptors.
bool send_message(int socket, char kind, std::string_view text, const std::vector<int>& fds = {});

// The next message; nullopt at the peer's end, on a failure, or when nothing whole came within
// timeout_ms (-1: no limit). A message cut short is never returned in part.
std::optional<ChannelMessage> receive_message(int socket, int timeout_ms = -1);

// Splits text at each separator into exactly count fields (the last takes the rest), or none.
std::optional<std::vector<std::string>> split_fields(std::string_view text, std::size_t count,
                                                     char separator = '\n');

}  // namespace kudocard
