#include "front/web/token_file.hpp"

#include <endian.h>
#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace kudocard {
namespace {

constexpr std::size_t min_hex_digits = 32;
// 32 random hex digits show 14 different ones on average; fewer than 8 is a made-up token.
constexpr int min_distinct_digits = 8;
// The read loop stops once the text is longer than this, so a huge file cannot fill memory.
constexpr std::size_t max_file_size = 4096;

constexpr const char* make_one =
    "; make one with: od -An -N16 -tx1 /dev/urandom | tr -d ' \\n' > FILE";

// The token must already be known to be hex: another character would give an index outside the 16
// slots. Upper and lower case count as one digit. "deadbeef" repeated four times is long enough
// but shows only d, e, a, b and f, so it is weak.
bool is_weak(const std::string& token) {
    std::array<bool, 16> seen{};
    for (const char ch : token) {
        const int digit = std::isdigit(static_cast<unsigned char>(ch))
                              ? ch - '0'
                              : std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10;
        seen[static_cast<std::size_t>(digit)] = true;
    }
    return std::count(seen.begin(), seen.end(), true) < min_distinct_digits;
}

// Only the owner may read or change it, and, for a secret mounted for a group (Kubernetes'
// fsGroup), the server's own group may read it.
bool private_to_us(const struct stat& facts) {
    // With mode 0640 the file passes when its group is the server's effective group; with another
    // group S_IRGRP joins the forbidden bits and it fails.
    const bool group_ours = facts.st_gid == ::getegid();
    const mode_t others = S_IRWXO | S_IWGRP | S_IXGRP | (group_ours ? 0 : S_IRGRP);
    return (facts.st_mode & others) == 0;
}

// With an access ACL (systemd's LoadCredential= grants the service's user a root-owned file
// that way), the mode's group bits are the ACL's mask, and the entries say who may read: the
// owner, the server's own user, and its own group (for reading) may; no one else may at all.
// nullopt when the file has no ACL of its own, and its mode alone says.
std::optional<bool> private_by_acl(int fd, const struct stat& facts) {
    std::array<char, 1024> bytes{};
    const ssize_t n = ::fgetxattr(fd, "system.posix_acl_access", bytes.data(), bytes.size());
    if (n < 0) {
        // No ACL, or none possible here; an ACL too long to read here is no one's own.
        if (errno == ERANGE) return false;
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(n);
    posix_acl_xattr_header header{};
    if (size < sizeof header || (size - sizeof header) % sizeof(posix_acl_xattr_entry) != 0)
        return false;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (le32toh(header.a_version) != POSIX_ACL_XATTR_VERSION) return false;
    if ((facts.st_mode & S_IRWXO) != 0) return false;
    std::vector<posix_acl_xattr_entry> entries((size - sizeof header) /
                                               sizeof(posix_acl_xattr_entry));
    std::memcpy(entries.data(), bytes.data() + sizeof header, size - sizeof header);
    unsigned mask = ACL_READ | ACL_WRITE | ACL_EXECUTE;
    for (const auto& e : entries)
        if (le16toh(e.e_tag) == ACL_MASK) mask = le16toh(e.e_perm);
    for (const auto& e : entries) {
        const unsigned granted = le16toh(e.e_perm) & mask;
        const unsigned id = le32toh(e.e_id);
        switch (le16toh(e.e_tag)) {
        case ACL_USER:
            if (id != ::geteuid() && granted != 0) return false;
            break;
        case ACL_GROUP_OBJ:
        case ACL_GROUP: {
            const gid_t group = le16toh(e.e_tag) == ACL_GROUP ? id : facts.st_gid;
            const unsigned allowed = group == ::getegid() ? ACL_READ : 0;
            if ((granted & ~allowed) != 0) return false;
            break;
        }
        case ACL_OTHER:
            if (le16toh(e.e_perm) != 0) return false;
            break;
        default: break;  // the owner, and the mask itself
        }
    }
    return true;
}

}  // namespace

bool read_token_file(const std::string& path, std::string& token, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot read the token file " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat facts {};
    std::string text;
    const bool known = ::fstat(fd, &facts) == 0;
    const bool private_file = known && private_by_acl(fd, facts).value_or(private_to_us(facts));
    if (known && S_ISREG(facts.st_mode) && private_file) {
        char buffer[max_file_size + 1];
        ssize_t n = 0;
        while (text.size() <= max_file_size && (n = ::read(fd, buffer, sizeof buffer)) != 0) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (!S_ISREG(facts.st_mode)) {
        error = "the token file " + path + " is not a plain file";
        return false;
    }
    if (!private_file) {
        error = "the token file " + path + " may be read or changed by others: chmod 600 " + path +
                " (and setfacl -b " + path + " where it has an ACL)";
        return false;
    }
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const bool hex = !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) {
        return std::isxdigit(static_cast<unsigned char>(ch)) != 0;
    });
    if (!hex || text.size() < min_hex_digits || text.size() > 256 || is_weak(text)) {
        error = "the token in " + path +
                " is weak: it needs at least 32 hex digits (128 bits) from a random source" +
                make_one;
        return false;
    }
    token = text;
    return true;
}

}  // namespace kudocard
