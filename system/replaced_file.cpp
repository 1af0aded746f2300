#include "system/replaced_file.hpp"

#include "system/write_all.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace kudocard {
namespace {

// ".NAME.XXXXXX" beside NAME: hidden, and never a name a user would have chosen.
std::string temporary_name(const std::string& path, unsigned number) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string tail;
    for (int i = 0; i < 6; ++i, number /= 36) tail.push_back(digits[number % 36]);
    return dir + "." + name + "." + tail;
}

}  // namespace

ReplacedFile::ReplacedFile(std::string path) : path_(std::move(path)) {
    std::random_device seed;
    std::minstd_rand numbers(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = temporary_name(path_, static_cast<unsigned>(numbers()));
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd_ >= 0 || (errno != EEXIST && errno != EINTR)) break;
    }
    if (fd_ < 0) {
        error_ = errno;
        temporary_.clear();
    }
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

}  // namespace kudocard
