// The channels that hand a connection from one process to another.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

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

// The server's ends never wait: a writer whose peer reads nothing queues up to its bound and
// refuses the next message at once; once the peer reads, what was queued arrives whole, in
// order, its descriptor with it, and the reader takes each message only when it is whole.
TEST_F(ChannelPair, TheServersEndsQueueWithABoundAndNeverWait) {
    for (const int fd : ends_) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ChannelWriter writer(3);
    const std::string big(max_channel_text, 'h');  // more than the socket takes at once
    ASSERT_TRUE(writer.queue('c', "request", {pipe_ends[1]}));
    ::close(pipe_ends[1]);  // the queue holds a copy of its own
    ASSERT_TRUE(writer.queue('s', big));
    ASSERT_TRUE(writer.queue('d', "25"));
    EXPECT_FALSE(writer.queue('d', "25")) << "a full queue refuses at once";
    EXPECT_TRUE(writer.flush(ends_[0]));
    EXPECT_FALSE(writer.empty()) << "the peer has not read: the rest waits";

    // The peer (a process of its own) reads as the server's writer flushes.
    std::vector<ChannelMessage> got;
    std::thread peer([&] {
        for (int i = 0; i < 3; ++i)
            if (std::optional<ChannelMessage> message = receive_message(ends_[1], 2000))
                got.push_back(std::move(*message));
    });
    for (int round = 0; round < 2000 && !writer.empty(); ++round) {
        EXPECT_TRUE(writer.flush(ends_[0]));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    peer.join();
    ASSERT_EQ(got.size(), 3U);
    EXPECT_EQ(got[0].kind, 'c');
    ASSERT_EQ(got[0].fds.size(), 1U);
    ASSERT_EQ(::write(got[0].fds[0], "x", 1), 1) << "the descriptor is the pipe's";
    char byte = 0;
    EXPECT_EQ(::read(pipe_ends[0], &byte, 1), 1);
    EXPECT_EQ(got[1].text, big);
    EXPECT_EQ(got[2].text, "25");
    for (const ChannelMessage& m : got)
        for (const int fd : m.fds) ::close(fd);
    ::close(pipe_ends[0]);

    // A message the reader has in part is not taken until the rest comes.
    ChannelReader reader;
    ASSERT_TRUE(send_message(ends_[1], 'x', "tab_closed"));
    ASSERT_TRUE(send_message(ends_[1], 'P', "handed_over"));
    ASSERT_TRUE(reader.read_some(ends_[0]));
    std::optional<ChannelMessage> first = reader.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, "tab_closed");
    std::optional<ChannelMessage> second = reader.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind, 'P');
    EXPECT_FALSE(reader.next());
    const char head[] = {12, 0, 0};  // a length's first bytes only
    ASSERT_EQ(::send(ends_[1], head, sizeof head, 0), 3);
    EXPECT_TRUE(reader.read_some(ends_[0]));
    EXPECT_FALSE(reader.next());
    ::close(ends_[1]);
    ends_[1] = -1;
    EXPECT_FALSE(reader.read_some(ends_[0])) << "the peer's end is news";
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
