/*
 * Feeds a list to its caller in chunks and can start it over, choosing the source for the second
 * pass by what open finds. A regular file has its status kept, which later serves to recognise it
 * and to notice a change; for other input read twice, each chunk of the first pass is also
 * appended to a spool. The calls go open, read until got is 0, rewind, read again: a spool holds
 * only what the first pass took.
 */
#include "system/list_input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system/end_signals.hpp"
#include "system/unnamed_file.hpp"
#include "system/write_all.hpp"

namespace kudocard {

// Descriptors 0 to 2 are left open, so standard input outlives the object.
ListInput::~ListInput() {
    if (input_ > STDERR_FILENO) ::close(input_);
    if (spool_ >= 0) ::close(spool_);
}

std::string ListInput::open(const std::string& path) {
    if (path == "-") {
        input_ = STDIN_FILENO;
    } else {
        do {
            input_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        } while (input_ < 0 && errno == EINTR);
        if (input_ < 0) return std::strerror(errno);
    }
    struct stat st {};
    if (::fstat(input_, &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (S_ISREG(st.st_mode)) {
        list_ = st;
        return {};
    }
    // The spool is made before any byte is read, so an unusable temporary directory is reported at
    // once.
    return read_twice_ ? open_spool() : std::string();
}

// Compares device and inode, not names, so a hard or symbolic link to the list matches too; input
// that is not a regular file never does.
bool ListInput::is_read_from(const std::string& path) const {
    struct stat st {};
    return list_ && ::stat(path.c_str(), &st) == 0 && st.st_dev == list_->st_dev &&
           st.st_ino == list_->st_ino;
}

std::optional<std::int64_t> ListInput::modified() const {
    if (!list_) return std::nullopt;
    return static_cast<std::int64_t>(list_->st_mtim.tv_sec);
}

std::string ListInput::read(std::span<char> buffer, std::size_t& got) {
    got = 0;
    const int fd = second_reading_ && spool_ >= 0 ? spool_ : input_;
    ssize_t n = 0;
    do {
        n = ::read(fd, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR && end_signal() == 0);
    // Bytes just read are dropped here and got stays 0, so only end_signal() tells this from the
    // real end.
    if (end_signal() != 0) return {};  // the run ends: no more input wanted
    if (n < 0) return std::strerror(errno);
    got = static_cast<std::size_t>(n);
    read_ += got;
    if (!second_reading_ && spool_ >= 0) return spool(buffer.data(), got);
    return {};
}

std::string ListInput::rewind() {
    second_reading_ = true;
    read_ = 0;
    const int fd = spool_ >= 0 ? spool_ : input_;
    // A file edited in place since it was checked would print what no check saw.
    struct stat now {};
    if (spool_ < 0 && list_ && ::fstat(input_, &now) == 0 &&
        (now.st_size != list_->st_size || now.st_mtim.tv_sec != list_->st_mtim.tv_sec ||
         now.st_mtim.tv_nsec != list_->st_mtim.tv_nsec))
        return "it changed after it was checked";
    // Input that cannot seek, such as a pipe opened for one reading, fails here.
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::strerror(errno);
    return {};
}

std::string ListInput::open_spool() {
    spool_dir_ = temporary_directory();
    spool_ = open_unnamed_file(spool_dir_, "kudocard-list");
    if (spool_ < 0)
        return "no room for its copy in " + spool_dir_ + " (TMPDIR): " + std::strerror(errno);
    return {};
}

std::string ListInput::spool(const char* data, std::size_t size) {
    // Tested before writing: with a limit of 100 and 90 spooled, 10 more bytes fit, while 11 are
    // refused whole.
    if (spooled_ + size > spool_limit_)
        return "it is longer than the " + size_text(spool_limit_) +
               " its copy may take (--spool-size raises it; a file is read without a copy)";
    spooled_ += size;
    if (const int error = write_all(spool_, data, size))
        return "its copy in " + spool_dir_ + " (TMPDIR): " + std::strerror(error);
    return {};
}

std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t mib = 1024 * 1024;
    char text[32];
    // Only whole GiB are shown as such: 2048 MiB gives "2 GiB", 1536 MiB stays "1536 MiB".
    if (bytes >= 1024 * mib && bytes % (1024 * mib) == 0)
        std::snprintf(text, sizeof text, "%llu GiB",
                      static_cast<unsigned long long>(bytes / (1024 * mib)));
    else if (bytes >= mib)
        std::snprintf(text, sizeof text, "%.0f MiB", static_cast<double>(bytes) / mib);
    else std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    return text;
}

}  // namespace kudocard
