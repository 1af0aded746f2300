#include "system/replaced_file.hpp"

#include "system/write_all.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

namespace kudocard {
namespace {

// ".NAME.XXXXXX" beside NAME: hidden, and never a name a user would have chosen. A long
// NAME is cut, so that the temporary's name is no longer than the file's may be.
std::string temporary_name(const std::string& path, unsigned number) {
    constexpr std::size_t name_kept = 240;
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name =
        (slash == std::string::npos ? path : path.substr(slash + 1)).substr(0, name_kept);
    static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string tail;
    for (int i = 0; i < 6; ++i, number /= 36) tail.push_back(digits[number % 36]);
    return dir + "." + name + "." + tail;
}

// The file a path names once its links are followed, as far as they go; a link that may not
// be followed, or more links than the kernel would follow, give ELOOP.
std::string followed(std::string path, int& error) {
    for (int links = 0; links < 40; ++links) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        if (!link_may_be_followed(path, st)) break;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) break;
        const std::string to(target, static_cast<std::size_t>(n));
        path = to.front() == '/' ? to : parent_directory(path) + "/" + to;
    }
    error = ELOOP;
    return path;
}

}  // namespace

std::string parent_directory(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool link_may_be_followed(const std::string& path, const struct stat& link) {
    struct stat dir {};
    if (::stat(parent_directory(path).c_str(), &dir) != 0) return false;
    const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid;
}

ReplacedFile::ReplacedFile(std::string path) : path_(followed(std::move(path), error_)) {
    if (error_ != 0) {
        refused_link_ = true;
        return;
    }
    struct stat old {};
    const bool exists = ::stat(path_.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // Seeded once for each thread: a random device opened for every file costs more than
    // the file.
    thread_local std::minstd_rand numbers(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = temporary_name(path_, static_cast<unsigned>(numbers()));
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd_ >= 0 || (errno != EEXIST && errno != EINTR)) break;
    }
    if (fd_ < 0) {
        error_ = errno;
        temporary_.clear();
        return;
    }
    made_ = true;
    if (exists) ::fchmod(fd_, old.st_mode & 07777);
}

ReplacedFile::~ReplacedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool ReplacedFile::write(const void* data, std::size_t size) {
    if (error_ != 0) return false;
    error_ = write_all(fd_, data, size);
    return error_ == 0;
}

int ReplacedFile::commit() {
    if (error_ != 0) return error_;
    // A file system may report a failed write only at the close.
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 && errno != EINTR) return error_ = errno;
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) return error_ = errno;
    temporary_.clear();
    return 0;
}

std::string ReplacedFile::failure() const {
    if (error_ == 0) return {};
    if (refused_link_) return "another user's link, or too many links, not followed";
    if (!made_) return std::string("a temporary file beside it: ") + std::strerror(error_);
    return std::strerror(error_);
}

}  // namespace kudocard
