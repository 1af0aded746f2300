// The server's parts apart from Asio: the token file, the log lines, the counts for Prometheus
// and the channels that hand a connection from one process to another.
#include <fcntl.h>
#include <endian.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "front/web/server_log.hpp"
#include "front/web/server_metrics.hpp"
#include "front/web/session_channel.hpp"
#include "front/web/token_file.hpp"

namespace kudocard {
namespace {

// Tests four parts that share nothing but this binary. For the token file, a scratch directory
// supplies one file per case, set_acl may add an ACL to it, and read_token_file then judges it.
// Log lines and metrics are compared as strings built from values set in the test. The channel
// tests send messages through a connected socket pair, with a descriptor among them, and check
// what arrives at the other end and what is refused.
class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp writes the name it picks over the X's in place, so it needs a string that can be
        // changed.
        std::string name =
            (std::filesystem::temp_directory_path() / "kudocard-token-XXXXXX").string();
        path_ = ::mkdtemp(name.data());
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& text, mode_t mode) const {
        std::string name = path_ + "/token";
        // A file left by the case before may be 0400, which an ordinary user cannot open for
        // writing, and may carry that case's ACL. Removing it gives the new case a fresh file.
        std::filesystem::remove(name);
        // The unnamed stream is flushed and closed at the end of this statement, so the text is on
        // disk before anyone reads it. The mode is set afterwards by chmod, which the umask does
        // not trim and which may take away the right to write.
        std::ofstream(name) << text;
        ::chmod(name.c_str(), mode);
        return name;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(TokenFile, OnlyAStrongTokenInAPrivateFileIsTaken) {
    struct Case {
        const char* text;
        mode_t mode;
        bool taken;
        const char* said;  // part of the reason
    };
    // 32 hex digits make 128 bits and are enough; 30 make 120 and are not. Upper case is taken,
    // and only the first line counts. In the rows on modes the token is a strong one, so the mode
    // alone decides.
    const Case cases[] = {
        {"8ae5b3d1c9f193b8a67f0faa3f06c487\n", 0600, true, ""},
        {"8AE5B3D1C9F193B8A67F0FAA3F06C487\r\n", 0400, true, ""},
        {"8ae5b3d1c9f193b8a67f0faa3f06c4870123\nsecond line\n", 0600, true, ""},
        {"8ae5b3d1c9f193b8a67f0faa3f06c487\n", 0640, true, ""},  // the file's group is ours
        {"8ae5b3d1c9f193b8a67f0faa3f06c487\n", 0660, false, "chmod 600"},
        {"8ae5b3d1c9f193b8a67f0faa3f06c487\n", 0604, false, "chmod 600"},
        {"8ae5b3d1c9f193b8a67f0faa3f06c487\n", 0620, false, "chmod 600"},
        {"8ae5b3d1c9f193b8a67f0faa3f06c4\n", 0600, false, "weak"},    // 120 bits
        {"00000000000000000000000000000000\n", 0600, false, "weak"},  // not random
        {"abababababababababababababababab\n", 0600, false, "weak"},
        {"8ae5b3d1c9f193b8-a67f0faa3f06c487\n", 0600, false, "weak"},  // not hex
        {"correct horse battery staple here\n", 0600, false, "weak"},
        {"", 0600, false, "weak"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string name = dir.file(c.text, c.mode);
        // The mark shows that a refusal leaves the caller's token as it was.
        std::string token = "unchanged", error;
        EXPECT_EQ(read_token_file(name, token, error), c.taken) << error;
        if (c.taken) {
            std::string expected = c.text;
            // Cutting at the first \r or \n drops a Windows line end whole, and the second line
            // too. The case of the letters is kept.
            expected = expected.substr(0, expected.find_first_of("\r\n"));
            EXPECT_EQ(token, expected);
        } else {
            EXPECT_EQ(token, "unchanged");
            EXPECT_NE(error.find(c.said), std::string::npos) << error;
            // The reason names the file, never what it holds.
            EXPECT_NE(error.find(name), std::string::npos) << error;
            // Searching for an empty string succeeds at position 0, so a text too short to give
            // eight characters is left out of this check.
            if (std::string(c.text).size() > 8) {
                EXPECT_EQ(error.find(std::string(c.text).substr(0, 8)), std::string::npos) << error;
            }
        }
    }
    std::string token, error;
    EXPECT_FALSE(read_token_file(dir.path() + "/missing", token, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
    // A path that exists but is no plain file must be refused too; the wording is left open here.
    EXPECT_FALSE(read_token_file(dir.path(), token, error));  // a directory
}

// An access ACL as setfacl writes it: the owner, the group and others from mode, then the
// named entries and their mask.
struct AclEntry {
    // The tag says how to read id: a uid for ACL_USER, a gid for ACL_GROUP. The other tags have no
    // id and carry ~0U.
    unsigned tag, perm, id;
};
// Builds the attribute's bytes by hand, so the test needs no ACL library. False means that
// setxattr failed, with the cause in errno.
bool set_acl(const std::string& name, mode_t mode, const std::vector<AclEntry>& named,
             unsigned mask) {
    // Each digit of the mode is shifted down to its three bits: 0400 gives the owner 4, and the
    // group and others 0.
    std::vector<AclEntry> entries = {{ACL_USER_OBJ, (mode >> 6) & 7U, ~0U}};
    // The kernel wants the tags in a fixed order: owner, named users, group, named groups, mask,
    // others. Hence the two passes over named, which may itself be in any order.
    for (const AclEntry& e : named)
        if (e.tag == ACL_USER) entries.push_back(e);
    entries.push_back({ACL_GROUP_OBJ, (mode >> 3) & 7U, ~0U});
    for (const AclEntry& e : named)
        if (e.tag == ACL_GROUP) entries.push_back(e);
    // An ACL with named entries is not valid without a mask, so one is written in every case.
    entries.push_back({ACL_MASK, mask, ~0U});
    entries.push_back({ACL_OTHER, mode & 7U, ~0U});
    std::string bytes(sizeof(posix_acl_xattr_header), '\0');
    // The attribute is little-endian on every machine, hence the htole calls here and on the
    // entries.
    const posix_acl_xattr_header header{htole32(POSIX_ACL_XATTR_VERSION)};
    std::memcpy(bytes.data(), &header, sizeof header);
    for (const AclEntry& e : entries) {
        const posix_acl_xattr_entry x{static_cast<__le16>(htole16(e.tag)),
                                      static_cast<__le16>(htole16(e.perm)), htole32(e.id)};
        // Entries follow the header without gaps: 4 bytes and then 8 for each, so one named entry
        // gives 4 + 5 * 8 = 44 bytes.
        bytes.append(reinterpret_cast<const char*>(&x), sizeof x);
    }
    // Once the ACL is set, stat shows the mask in the group's place: 0400 with a mask of 4 reads
    // as 0440. The mode alone thus cannot tell who was granted what.
    return ::setxattr(name.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) ==
           0;
}

// A file of our own with an ACL: the server's own user and group may be granted reading, no
// one else anything; what the mask takes away is granted to no one.
TEST(TokenFile, AnAclMayGrantTheServerAloneReading) {
    const unsigned us = ::geteuid(), our_group = ::getegid();
    // The offset only has to give ids that differ from ours; no such user or group need exist.
    const unsigned other = us + 4242, other_group = our_group + 4242;
    struct Case {
        const char* what;
        mode_t mode;
        std::vector<AclEntry> named;
        unsigned mask;
        bool taken;
    };
    // What counts is perm & mask: 4 & 0 leaves another user nothing, so that file is taken, while
    // 6 & 6 lets our group write, so that one is not. One foreign entry spoils the file even
    // beside our own.
    const Case cases[] = {
        {"the server's own user", 0400, {{ACL_USER, ACL_READ, us}}, ACL_READ, true},
        {"the server's own group", 0400, {{ACL_GROUP, ACL_READ, our_group}}, ACL_READ, true},
        {"another user", 0400, {{ACL_USER, ACL_READ, other}}, ACL_READ, false},
        {"another group", 0400, {{ACL_GROUP, ACL_READ, other_group}}, ACL_READ, false},
        {"another user, masked out", 0400, {{ACL_USER, ACL_READ, other}}, 0, true},
        {"the server's own group writing", 0400, {{ACL_GROUP, ACL_READ | ACL_WRITE, our_group}},
         ACL_READ | ACL_WRITE, false},
        {"ours and another's", 0400, {{ACL_USER, ACL_READ, us}, {ACL_USER, ACL_READ, other}},
         ACL_READ, false},
        {"others in the mode", 0404, {{ACL_USER, ACL_READ, us}}, ACL_READ, false},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The token is a strong one throughout, so a refusal can only come from the rights.
        const std::string name = dir.file("8ae5b3d1c9f193b8a67f0faa3f06c487\n", c.mode);
        // Not every file system keeps ACLs. The skip returns from the whole test, not just from
        // this case.
        if (!set_acl(name, c.mode, c.named, c.mask)) GTEST_SKIP() << "no ACLs here: " << errno;
        std::string token, error;
        EXPECT_EQ(read_token_file(name, token, error), c.taken) << error;
        if (!c.taken) {
            EXPECT_NE(error.find("setfacl -b"), std::string::npos) << error;
        }
    }
}

// Checks log_line on whole lines, in both forms, with the time fixed as "T".
TEST(ServerLog, TextAsItWasAndJsonOneObjectALine) {
    struct Case {
        LogEvent event;
        const char* text;
        const char* json;
    };
    // The draining row has session 0 and no client, and both forms leave them out, so its counts
    // stand inside the reason as plain words. The last row tells the forms apart: text keeps the
    // raw line break and control byte, JSON escapes them.
    const Case cases[] = {
        {{"session_started", 3, "127.0.0.1:5000", {}},
         "kudocard: session 3 from 127.0.0.1:5000 started",
         R"({"time":"T","event":"session_started","session":3,"client":"127.0.0.1:5000"})"},
        {{"session_ended", 3, "[::1]:5000", "the tab was closed", 1.25},
         "kudocard: session 3 from [::1]:5000 ended after 1.2 s: the tab was closed",
         R"({"time":"T","event":"session_ended","session":3,"client":"[::1]:5000","reason":"the tab was closed","seconds":1.250})"},
        {{"session_not_started", 4, "10.0.0.1:1", "cannot fork"},
         "kudocard: session 4 from 10.0.0.1:1 not started: cannot fork",
         R"({"time":"T","event":"session_not_started","session":4,"client":"10.0.0.1:1","reason":"cannot fork"})"},
        {{"draining", 0, {}, "2 sessions, ending in 25 s"},
         "kudocard: draining: 2 sessions, ending in 25 s",
         R"({"time":"T","event":"draining","reason":"2 sessions, ending in 25 s"})"},
        {{"session_ended", 1, "a", "quote \" back\\slash \n\x01"},
         "kudocard: session 1 from a ended: quote \" back\\slash \n\x01",
         R"({"time":"T","event":"session_ended","session":1,"client":"a","reason":"quote \" back\\slash \u000a\u0001"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(log_line(c.event, false, "T"), c.text);
        EXPECT_EQ(log_line(c.event, true, "T"), c.json);
    }
}

// Checks the rendered counts piece by piece, then the way back from a name to a SessionEnd.
TEST(ServerMetrics, CountsInPrometheusTextWithCumulativeBuckets) {
    ServerCounts counts;
    counts.sessions_active = 2;
    // Started is set by hand and stays 5 though three ends are counted below; neither is worked
    // out from the other.
    counts.sessions_started = 5;
    counts.count_end(SessionEnd::tab_closed, 5);    // le 10
    counts.count_end(SessionEnd::idle, 600);        // le 600 exactly
    counts.count_end(SessionEnd::crashed, 100000);  // +Inf only
    counts.count_refusal(Refusal::flood);
    counts.count_refusal(Refusal::flood);
    counts.count_refusal(refusal_of_status(403));
    counts.draining = true;
    const std::string text = metrics_text(counts);
    // The bucket at 300 still holds only the 5 s session; 600 s is counted at its own bound, since
    // le means at most. A reason with no ends is still written, with 0.
    const char* expected[] = {
        "# TYPE kudocard_sessions_active gauge\nkudocard_sessions_active 2\n",
        "kudocard_sessions_started_total 5\n",
        "kudocard_sessions_ended_total{reason=\"tab_closed\"} 1\n",
        "kudocard_sessions_ended_total{reason=\"crashed\"} 1\n",
        "kudocard_sessions_ended_total{reason=\"program_ended\"} 0\n",
        "kudocard_session_duration_seconds_bucket{le=\"10\"} 1\n",
        "kudocard_session_duration_seconds_bucket{le=\"300\"} 1\n",
        "kudocard_session_duration_seconds_bucket{le=\"600\"} 2\n",
        "kudocard_session_duration_seconds_bucket{le=\"14400\"} 2\n",
        "kudocard_session_duration_seconds_bucket{le=\"+Inf\"} 3\n",
        "kudocard_session_duration_seconds_sum 100605\n",
        "kudocard_session_duration_seconds_count 3\n",
        "kudocard_requests_refused_total{reason=\"flood\"} 2\n",
        "kudocard_requests_refused_total{reason=\"no_token\"} 1\n",
        "kudocard_draining 1\n",
    };
    for (const char* line : expected) EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(session_end_named("idle"), SessionEnd::idle);
    EXPECT_EQ(session_end_named("nonsense"), SessionEnd::failed);
}

// Gives each test a fresh connected pair. A stream socket keeps no message bounds, so any bounds
// seen come from the channel code.
class ChannelPair : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
    }
    void TearDown() override {
        // A test that closes an end itself sets it to -1, so that it is not closed twice; -1 also
        // stands for a pair that was never made.
        for (const int fd : ends_)
            if (fd >= 0) ::close(fd);
    }
    int ends_[2] = {-1, -1};
};

// Sends three messages back to back and takes them one by one.
TEST_F(ChannelPair, MessagesKeepTheirBoundsAndCarryDescriptors) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const std::string big(max_channel_text, 'r');  // more than the socket holds at once
    // Sending needs a thread of its own: the big message does not fit in the socket, so its sender
    // must wait until this side reads.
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
    // The pipe was made without close-on-exec, and that flag does not travel with a descriptor, so
    // it must have been set on receipt.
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
    // The descriptor belongs to the first message alone and must not turn up again here.
    EXPECT_TRUE(second->fds.empty());
    std::optional<ChannelMessage> third = receive_message(ends_[1], 2000);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->kind, 'x');
    EXPECT_EQ(third->text, "");
    // The sender uses ends_[0], so it must be done before that end is closed below.
    sender.join();
    ::close(first->fds[0]);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    // Nothing more within the time; then the peer's end.
    EXPECT_FALSE(receive_message(ends_[1], 50));
    ::close(ends_[0]);
    ends_[0] = -1;
    // No message within the time and the peer's end give the same empty result.
    EXPECT_FALSE(receive_message(ends_[1], 1000));
}

TEST_F(ChannelPair, ACutOrOversizedMessageIsNeverTaken) {
    EXPECT_FALSE(send_message(ends_[0], 's', std::string(max_channel_text + 1, 'r')));
    // One descriptor goes through in the test above; three are refused. The numbers 0, 1 and 2
    // merely serve as descriptors.
    EXPECT_FALSE(send_message(ends_[0], 's', "", {0, 1, 2}));
    // A head that promises 10 bytes, 3 sent, then the end.
    const char cut[] = {11, 0, 0, 0, 's', 'a', 'b', 'c'};
    // The length comes first in four bytes, lowest first, and counts the kind: 11 is 's' and 10 of
    // text, of which only "abc" follows.
    ASSERT_EQ(::write(ends_[0], cut, sizeof cut), static_cast<ssize_t>(sizeof cut));
    ::close(ends_[0]);
    ends_[0] = -1;
    EXPECT_FALSE(receive_message(ends_[1], 1000));
}

// The last field takes all that is left, separators included, so a request with its own line
// breaks stays whole. Too few separators give no result rather than a shorter list.
TEST(ChannelFields, SplitIntoExactlyTheFieldsAsked) {
    EXPECT_EQ(split_fields("1\npeer\nGET / HTTP/1.1\r\nHost: x\n", 3),
              (std::vector<std::string>{"1", "peer", "GET / HTTP/1.1\r\nHost: x\n"}));
    EXPECT_EQ(split_fields("12 345", 2, ' '), (std::vector<std::string>{"12", "345"}));
    EXPECT_FALSE(split_fields("12", 2, ' '));
    EXPECT_EQ(split_fields("", 1), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace kudocard
