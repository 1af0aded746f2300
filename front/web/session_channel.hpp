// The channels between the server process, its session maker and its sessions: unix stream
// sockets carrying messages of a kind (one letter), a text and up to two descriptors, such as
// a tab's connection handed from the server to the session that is to serve it.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// True when the peer of a connection that is not to send anything now has closed or reset it.
bool connection_gone(int fd);

// Splits text at each separator into exactly count fields (the last takes the rest), or none.
std::optional<std::vector<std::string>> split_fields(std::string_view text, std::size_t count,
                                                     char separator = '\n');

// A field as a whole number: digits alone, within an int; none otherwise.
std::optional<int> whole_number(std::string_view text);

// A channel's end the holder owns: closed with it, or handed on with release().
class ChannelEnd {
public:
    ChannelEnd() = default;
    explicit ChannelEnd(int fd) : fd_(fd) {}
    ~ChannelEnd() { reset(); }
    ChannelEnd(ChannelEnd&& other) noexcept : fd_(other.release()) {}
    ChannelEnd& operator=(ChannelEnd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ChannelEnd(const ChannelEnd&) = delete;
    ChannelEnd& operator=(const ChannelEnd&) = delete;

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// The server's ends of its channels, which never wait: what the peer has sent is read as it
// comes and taken a whole message at a time; what is sent waits in a bounded queue and goes as
// the socket takes it. The socket is non-blocking.
class ChannelReader {
public:
    // Reads what the socket holds now; false once the peer is gone or sent what is no message.
    // Descriptors are not taken this way: any that come are closed.
    bool read_some(int socket);
    // The next whole message that has come, if any.
    std::optional<ChannelMessage> next();

private:
    std::string bytes_;
    bool broken_ = false;
};

class ChannelWriter {
public:
    explicit ChannelWriter(std::size_t max_messages) : max_messages_(max_messages) {}
    ~ChannelWriter();
    ChannelWriter(const ChannelWriter&) = delete;
    ChannelWriter& operator=(const ChannelWriter&) = delete;

    // Queues a message, its descriptors duplicated now; false (nothing queued) when
    // max_messages wait already, or for a text over max_channel_text.
    bool queue(char kind, std::string_view text, const std::vector<int>& fds = {});
    // Sends what the socket takes now; false once the peer is gone.
    bool flush(int socket);
    bool empty() const { return out_.empty(); }
    std::size_t size() const { return out_.size(); }
    // Every message queued and not yet sent dropped, its descriptors closed.
    void clear();

private:
    struct Outgoing {
        std::string bytes;
        std::vector<int> fds;  // duplicates, closed once sent
        std::size_t sent = 0;
    };
    std::size_t max_messages_;
    std::deque<Outgoing> out_;
};

}  // namespace kudocard
