// The channels that hand a connection from one process to another.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "front/web/session_channel.hpp"

namespace kudocard {
namespace {

class ChannelPair : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
    }
    void TearDown() override {
        for (const int fd : ends_)
            if (fd >= 0) ::close(fd);
    }
    int ends_[2] = {-1, -1};
};

TEST_F(ChannelPair, MessagesKeepTheirBoundsAndCarryDescriptors) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const std::string big(max_channel_text, 'r');  // more than the socket holds at once
    std::thread sender([&] {
        EXPECT_TRUE(send_message(ends_[0], 'c', "1\npeer\nGET /ws", {pipe_ends[1]}));
        EXPECT_TRUE(send_message(ends_[0], 's', big));
        EXPECT_TRUE(send_message(ends_[0], 'x', ""));
    });
    std::optional<ChannelMessage> first = receive_message(ends_[1], 2000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, 'c');
    EXPECT_EQ(first->text, "1\npeer\nGET /ws");
    ASSERT_EQ(first->fds.size(), 1u);
    EXPECT_EQ(::fcntl(first->fds[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // The descriptor received is the pipe's: what goes in comes out of the sender's pipe.
    ASSERT_EQ(::write(first->fds[0], "z", 1), 1);
    char got = 0;
    ASSERT_EQ(::read(pipe_ends[0], &got, 1), 1);
    EXPECT_EQ(got, 'z');
    std::optional<ChannelMessage> second = receive_message(ends_[1], 2000);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind, 's');
    EXPECT_EQ(second->text, big);
    EXPECT_TRUE(second->fds.empty());
    std::optional<ChannelMessage> third = receive_message(ends_[1], 2000);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->kind, 'x');
    EXPECT_EQ(third->text, "");
    sender.join();
    ::close(first->fds[0]);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    // Nothing more within the time; then the peer's end.
    EXPECT_FALSE(receive_message(ends_[1], 50));
    ::close(ends_[0]);
    ends_[0] = -1;
    EXPECT_FALSE(receive_message(ends_[1], 1000));
}

TEST_F(ChannelPair, ACutOrOversizedMessageIsNeverTaken) {
    EXPECT_FALSE(send_message(ends_[0], 's', std::string(max_channel_text + 1, 'r')));
    EXPECT_FALSE(send_message(ends_[0], 's', "", {0, 1, 2}));
    // A head that promises 10 bytes, 3 sent, then the end.
    const char cut[] = {11, 0, 0, 0, 's', 'a', 'b', 'c'};
    ASSERT_EQ(::write(ends_[0], cut, sizeof cut), static_cast<ssize_t>(sizeof cut));
    ::close(ends_[0]);
    ends_[0] = -1;
    EXPECT_FALSE(receive_message(ends_[1], 1000));
}

TEST(ChannelFields, SplitIntoExactlyTheFieldsAsked) {
    EXPECT_EQ(split_fields("1\npeer\nGET / HTTP/1.1\r\nHost: x\n", 3),
              (std::vector<std::string>{"1", "peer", "GET / HTTP/1.1\r\nHost: x\n"}));
    EXPECT_EQ(split_fields("12 345", 2, ' '), (std::vector<std::string>{"12", "345"}));
    EXPECT_FALSE(split_fields("12", 2, ' '));
    EXPECT_EQ(split_fields("", 1), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace kudocard
