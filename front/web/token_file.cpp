/*
 * Reads a server's token from a file and accepts it only when the file and the token both pass.
 * read_token_file opens the path, checks type and permissions on the open descriptor, reads a
 * bounded amount, then tests the first line for hex, length and variety. The caller's token is set
 * only on success; each refusal fills error instead, naming the path but not the token.
 */
#include "front/web/token_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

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

}  // namespace

bool read_token_file(const std::string& path, std::string& token, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot read the token file " + path + ": " + std::strerror(errno);
        return false;
    }
    // Zeroed, so that the type test below has defined bits to look at even when fstat fails.
    struct stat facts {};
    std::string text;
    // The checks use the descriptor that is then read, so a file swapped in at the same path
    // cannot slip between check and read.
    if (::fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode) && private_to_us(facts)) {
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
    if (!private_to_us(facts)) {
        error = "the token file " + path + " may be read or changed by others: chmod 600 " + path;
        return false;
    }
    // Without a line break find gives npos and the whole text is kept. A carriage return left by a
    // CRLF file is dropped next.
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const bool hex = !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) {
        return std::isxdigit(static_cast<unsigned char>(ch)) != 0;
    });
    // The hex test must stay first: it shields is_weak from characters it cannot index.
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
