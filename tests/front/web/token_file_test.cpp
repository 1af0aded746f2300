// The token file: a token is taken only when it is strong and only the server may read the
// file.
#include <endian.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "front/web/token_file.hpp"

namespace kudocard {
namespace {

// Checks which token files read_token_file takes, by writing one file per case and asking it. The
// scratch directory makes the file with its text and mode; for the second test set_acl then adds
// an ACL, which has to come after the file is made and before it is read. Both tests look at the
// answer and at the advice in the error, and the first also at the token handed back. The
// directory and what is in it go when the test ends.
class ScratchDir {
public:
    ScratchDir() {
        // The string must be writable, as mkdtemp replaces the X's in it with the name it made.
        std::string name =
            (std::filesystem::temp_directory_path() / "kudocard-token-XXXXXX").string();
        path_ = ::mkdtemp(name.data());
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& text, mode_t mode) const {
        std::string name = path_ + "/token";
        // Writing over the old file would fail for an ordinary user after a 0400 case, and would
        // keep its ACL.
        std::filesystem::remove(name);
        // The temporary stream closes here, so the whole text is written before chmod narrows the
        // rights.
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
    // The good token has 32 digits of 4 bits, 128 in all. Length alone is not enough: a single
    // repeated digit or pair is weak at the same 32. For the group, reading (0640) passes and
    // writing (0620, 0660) does not; for others even reading (0604) is too much.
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
        // A value that no file holds, so that a token written before a refusal would show.
        std::string token = "unchanged", error;
        EXPECT_EQ(read_token_file(name, token, error), c.taken) << error;
        if (c.taken) {
            std::string expected = c.text;
            // The expected token is the first line without its end, be it \n or \r\n, and with its
            // letters unchanged.
            expected = expected.substr(0, expected.find_first_of("\r\n"));
            EXPECT_EQ(token, expected);
        } else {
            EXPECT_EQ(token, "unchanged");
            EXPECT_NE(error.find(c.said), std::string::npos) << error;
            // The reason names the file, never what it holds.
            EXPECT_NE(error.find(name), std::string::npos) << error;
            // An empty search string would be found in any error, so short texts skip the check
            // for a leaked beginning.
            if (std::string(c.text).size() > 8) {
                EXPECT_EQ(error.find(std::string(c.text).substr(0, 8)), std::string::npos) << error;
            }
        }
    }
    std::string token, error;
    EXPECT_FALSE(read_token_file(dir.path() + "/missing", token, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
    EXPECT_FALSE(read_token_file(dir.path(), token, error));  // a directory
}

// An access ACL as setfacl writes it: the owner, the group and others from mode, then the
// named entries and their mask.
struct AclEntry {
    // id holds a uid or a gid by the tag, and ~0U where the tag names no one.
    unsigned tag, perm, id;
};
// Writes the ACL straight into the file's extended attribute; on false, errno tells why.
bool set_acl(const std::string& name, mode_t mode, const std::vector<AclEntry>& named,
             unsigned mask) {
    std::vector<AclEntry> entries = {{ACL_USER_OBJ, (mode >> 6) & 7U, ~0U}};
    // Users go before the owning group and named groups after it, because the kernel refuses tags
    // in another order.
    for (const AclEntry& e : named)
        if (e.tag == ACL_USER) entries.push_back(e);
    entries.push_back({ACL_GROUP_OBJ, (mode >> 3) & 7U, ~0U});
    for (const AclEntry& e : named)
        if (e.tag == ACL_GROUP) entries.push_back(e);
    // The mask limits named entries and the owning group, but not the owner or others.
    entries.push_back({ACL_MASK, mask, ~0U});
    entries.push_back({ACL_OTHER, mode & 7U, ~0U});
    std::string bytes(sizeof(posix_acl_xattr_header), '\0');
    const posix_acl_xattr_header header{htole32(POSIX_ACL_XATTR_VERSION)};
    std::memcpy(bytes.data(), &header, sizeof header);
    for (const AclEntry& e : entries) {
        // Fields are turned to little-endian, the attribute's form on any machine; tag and perm
        // take 16 bits, id 32.
        const posix_acl_xattr_entry x{static_cast<__le16>(htole16(e.tag)),
                                      static_cast<__le16>(htole16(e.perm)), htole32(e.id)};
        bytes.append(reinterpret_cast<const char*>(&x), sizeof x);
    }
    return ::setxattr(name.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0;
}

// A file of our own with an ACL: the server's own user and group may be granted reading, no
// one else anything; what the mask takes away is granted to no one.
TEST(TokenFile, AnAclMayGrantTheServerAloneReading) {
    const unsigned us = ::geteuid(), our_group = ::getegid();
    // Ids that are surely not ours; the kernel does not ask whether they exist.
    const unsigned other = us + 4242, other_group = our_group + 4242;
    struct Case {
        const char* what;
        mode_t mode;
        std::vector<AclEntry> named;
        unsigned mask;
        bool taken;
    };
    // The owner's digit stays 4, so the named entries, the mask and others decide. With a mask of
    // 0 another user's 4 comes to nothing and the file is taken; with a mask of 4 it is refused,
    // even when our own entry stands beside it.
    const Case cases[] = {
        {"the server's own user", 0400, {{ACL_USER, ACL_READ, us}}, ACL_READ, true},
        {"the server's own group", 0400, {{ACL_GROUP, ACL_READ, our_group}}, ACL_READ, true},
        {"another user", 0400, {{ACL_USER, ACL_READ, other}}, ACL_READ, false},
        {"another group", 0400, {{ACL_GROUP, ACL_READ, other_group}}, ACL_READ, false},
        {"another user, masked out", 0400, {{ACL_USER, ACL_READ, other}}, 0, true},
        {"the server's own group writing",
         0400,
         {{ACL_GROUP, ACL_READ | ACL_WRITE, our_group}},
         ACL_READ | ACL_WRITE,
         false},
        {"ours and another's",
         0400,
         {{ACL_USER, ACL_READ, us}, {ACL_USER, ACL_READ, other}},
         ACL_READ,
         false},
        {"others in the mode", 0404, {{ACL_USER, ACL_READ, us}}, ACL_READ, false},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = dir.file("8ae5b3d1c9f193b8a67f0faa3f06c487\n", c.mode);
        // Without ACLs on the temporary directory's file system there is nothing to test, and the
        // skip leaves the test at once.
        if (!set_acl(name, c.mode, c.named, c.mask)) GTEST_SKIP() << "no ACLs here: " << errno;
        std::string token, error;
        EXPECT_EQ(read_token_file(name, token, error), c.taken) << error;
        if (!c.taken) {
            // The advice differs from the "chmod 600" of the plain modes: setfacl -b removes the
            // ACL itself.
            EXPECT_NE(error.find("setfacl -b"), std::string::npos) << error;
        }
    }
}

}  // namespace
}  // namespace kudocard
