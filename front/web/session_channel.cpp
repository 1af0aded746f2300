/*
 * Frames messages on a byte stream, so that the receiving end can tell where each one stops: a
 * length, a kind and a text, with any descriptors attached to the first bytes. There are two ways
 * through it, sharing one layout. send_message and receive_message wait, within time limits, until
 * a message is through whole or has failed. ChannelReader and ChannelWriter return as soon as the
 * socket would block and keep the unfinished part in memory: the holder calls read_some and then
 * next until it gives none, or queue and then flush until the queue is empty. Small helpers for
 * text fields, closed connections and descriptor ownership follow.
 */
#include "front/web/session_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kudocard {
namespace {

constexpr std::size_t max_fds = 2;
// A message's head: the length of kind and text (4 bytes, little-endian), then the kind.
constexpr std::size_t head_size = 5;

// Waits for the socket to be readable for up to timeout_ms; false when the time is up.
bool poll_readable(int socket, int timeout_ms) {
    // A hang-up or socket error also makes poll return above zero, so true means only that the
    // next receive will not block; that call then reports the end or the error.
    pollfd watched{socket, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&watched, 1, timeout_ms);
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

// Gives a full socket two seconds to take more, so that a peer that has stopped reading cannot
// hold the sender for good.
bool poll_writable(int socket) {
    pollfd watched{socket, POLLOUT, 0};
    for (;;) {
        const int ready = ::poll(&watched, 1, 2000);
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

std::string message_bytes(char kind, std::string_view text) {
    const auto length = static_cast<std::uint32_t>(text.size() + 1);
    std::string bytes(head_size, '\0');
    // The length counts the kind as well as the text: a text of 300 bytes gives 301, written as
    // the bytes 2D 01 00 00, and the whole message takes 305.
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    bytes[4] = kind;
    bytes.append(text);
    return bytes;
}

void close_all(const std::vector<int>& fds) {
    for (const int fd : fds) ::close(fd);
}

}  // namespace

bool send_message(int socket, char kind, std::string_view text, const std::vector<int>& fds) {
    if (text.size() > max_channel_text || fds.size() > max_fds) {
        errno = EMSGSIZE;
        return false;
    }
    std::string bytes = message_bytes(kind, text);

    // The descriptors travel with the message's first bytes.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * max_fds)> control{};
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        iovec part{bytes.data() + sent, bytes.size() - sent};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        // Only the first successful send carries the descriptors. After a partial send, sent is
        // above zero and the rest goes as plain bytes, or the peer would receive them twice.
        if (sent == 0 && !fds.empty()) {
            message.msg_control = control.data();
            message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
        }
        // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE, which by
        // default ends the process; this way it is an ordinary EPIPE failure.
        const ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN && poll_writable(socket)) continue;
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<ChannelMessage> receive_message(int socket, int timeout_ms) {
    ChannelMessage received;
    std::array<char, head_size> head{};
    std::size_t got = 0;
    // The head, and with its first bytes the descriptors.
    while (got < head_size) {
        if (!poll_readable(socket, got == 0 ? timeout_ms : 1000)) break;
        // Asks for no more than the rest of the head: nothing is buffered between calls, so bytes
        // taken beyond this message would be lost to the next one.
        iovec part{head.data() + got, head_size - got};
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * max_fds)> control{};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        // The close-on-exec flag is set as the descriptors arrive, leaving no moment in which
        // another thread's fork and exec could inherit them.
        const ssize_t n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                received.fds.push_back(fd);
            }
        }
        got += static_cast<std::size_t>(n);
    }
    std::uint32_t length = 0;
    // The cast through unsigned char matters where char is signed: a byte of C8 would otherwise
    // widen to FFFFFFC8 and spoil the higher bytes.
    for (std::size_t i = 0; i < 4; ++i)
        length |= static_cast<std::uint32_t>(static_cast<unsigned char>(head[i])) << (8 * i);
    // A length of 1 is a kind with an empty text, so 0 can't be a message. The upper bound is
    // checked before the resize below, so a bad length can't ask for gigabytes. Descriptors
    // already received are closed here, since the caller gets no message to close them from.
    if (got < head_size || length == 0 || length > max_channel_text + 1 ||
        received.fds.size() > max_fds) {
        close_all(received.fds);
        return std::nullopt;
    }
    received.kind = head[4];
    received.text.resize(length - 1);
    got = 0;
    while (got < received.text.size()) {
        // The rest of a message the peer has begun is on its way: a second at most.
        if (!poll_readable(socket, 1000)) break;
        const ssize_t n = ::recv(socket, received.text.data() + got, received.text.size() - got, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < received.text.size()) {
        close_all(received.fds);
        return std::nullopt;
    }
    return received;
}

// Drains the socket until it would block. Bytes that came before the peer's end stay in bytes_, so
// next can still give whole messages after this has returned false.
bool ChannelReader::read_some(int socket) {
    while (!broken_) {
        char buffer[16384];
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * max_fds)> control{};
        iovec part{buffer, sizeof buffer};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        const ssize_t n = ::recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        // The control data is filled in only by a successful receive, hence the test of n before
        // each header is looked at.
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); n > 0 && c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                ::close(fd);
            }
        }
        if (n > 0) {
            bytes_.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        broken_ = true;  // the peer's end, or a failure
    }
    return false;
}

std::optional<ChannelMessage> ChannelReader::next() {
    if (bytes_.size() < head_size) return std::nullopt;
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < 4; ++i)
        length |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[i])) << (8 * i);
    // With a bad length the start of the next message can't be found either, so the reader is
    // broken for good: the bytes are dropped and read_some returns false from then on.
    if (length == 0 || length > max_channel_text + 1) {
        broken_ = true;
        bytes_.clear();
        return std::nullopt;
    }
    // A text of two bytes has length 3, so 7 bytes must be there: 4 for the length field and 3 for
    // kind and text. Until then nothing is removed, and a later call starts again from the same
    // head.
    if (bytes_.size() < 4 + std::size_t{length}) return std::nullopt;
    ChannelMessage message;
    message.kind = bytes_[4];
    message.text = bytes_.substr(head_size, length - 1);
    bytes_.erase(0, 4 + std::size_t{length});
    return message;
}

ChannelWriter::~ChannelWriter() { clear(); }

void ChannelWriter::clear() {
    for (Outgoing& o : out_) close_all(o.fds);
    out_.clear();
}

// The caller keeps its own descriptors and may close them at once. If a duplication fails, the
// copies made before it are closed and the queue is left as it was.
bool ChannelWriter::queue(char kind, std::string_view text, const std::vector<int>& fds) {
    if (out_.size() >= max_messages_ || text.size() > max_channel_text || fds.size() > max_fds)
        return false;
    Outgoing o;
    o.bytes = message_bytes(kind, text);
    for (const int fd : fds) {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) {
            close_all(o.fds);
            return false;
        }
        o.fds.push_back(copy);
    }
    out_.push_back(std::move(o));
    return true;
}

// True means the peer is still there, not that everything went: when the socket is full, the front
// message keeps its place in sent and the next call goes on from there. Messages leave in the
// order they were queued.
bool ChannelWriter::flush(int socket) {
    while (!out_.empty()) {
        Outgoing& o = out_.front();
        iovec part{o.bytes.data() + o.sent, o.bytes.size() - o.sent};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * max_fds)> control{};
        if (o.sent == 0 && !o.fds.empty()) {
            // The descriptors travel with the message's first bytes.
            message.msg_control = control.data();
            message.msg_controllen = CMSG_SPACE(sizeof(int) * o.fds.size());
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * o.fds.size());
            std::memcpy(CMSG_DATA(header), o.fds.data(), sizeof(int) * o.fds.size());
        }
        const ssize_t n = ::sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        close_all(o.fds);  // the peer has its own now
        o.fds.clear();
        o.sent += static_cast<std::size_t>(n);
        if (o.sent == o.bytes.size()) out_.pop_front();
    }
    return true;
}

// Peeks, so a waiting byte stays for whoever reads next. Waiting data counts as still connected,
// even if a close follows behind it.
bool connection_gone(int fd) {
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

std::optional<int> whole_number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end must be reached: "12x" parses as 12 but stops early and gives none, as does
    // 2147483648, which is over a 32-bit int.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// With count 3, "a\nb\nc\nd" gives "a", "b" and "c\nd"; "a\nb" has too few separators and gives
// none.
std::optional<std::vector<std::string>> split_fields(std::string_view text, std::size_t count,
                                                     char separator) {
    std::vector<std::string> fields;
    while (fields.size() + 1 < count) {
        const std::size_t at = text.find(separator);
        if (at == std::string_view::npos) return std::nullopt;
        fields.emplace_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    fields.emplace_back(text);
    return fields;
}

// Closes the descriptor held before taking the new one, so fd must not be the one already held.
// The default of -1 leaves the end empty.
void ChannelEnd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace kudocard
