#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "print/hand_over.hpp"

namespace kudocard {
namespace {

std::uint64_t kernel_bytes_received(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
    return info.tcpi_bytes_received;
}

// A peer that sent three bytes and then stays silent is still one that sent three bytes
// once stopped, however soon it answers the stop's shutdown by closing: the kernel counts
// the FIN it closes with as a byte received, and that byte is no answer of the peer's.
TEST(HandOver, BytesReceivedAfterAStopAreThoseBeforeIt) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    HandOver hand(std::chrono::seconds(30));
    hand.watch_socket(client);
    ASSERT_EQ(::send(peer, "abc", 3, 0), 3);
    // Waited for as the condition, however long a busy machine takes.
    while (hand.bytes_received() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(hand.bytes_received(), 3u);

    hand.request_stop(HandOver::Stop::stalled);
    char byte;
    ASSERT_EQ(::recv(peer, &byte, 1, 0), 0);  // the stop's shutdown arrived
    ::close(peer);
    // The peer's FIN counted by the kernel: three bytes and one.
    while (kernel_bytes_received(client) < 4)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(hand.bytes_received(), 3u);

    hand.unwatch_socket();
    ::close(client);
    ::close(listener);
}

}  // namespace
}  // namespace kudocard
