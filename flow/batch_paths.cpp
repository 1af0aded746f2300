/*
 * Answers questions about paths from stat, access and trial opens, before anything is written. Two
 * paths are compared by device and inode when both files exist, and by directory and case-blind
 * name when neither does. The checks return an empty string for yes and a full message for no.
 * Appending and replacing are asked separately because the first needs the file itself to be
 * writable, the second its directory.
 */
#include "flow/batch_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/file_name.hpp"
#include "system/replaced_file.hpp"

namespace kudocard {
namespace {

std::string base_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A link the printers would not follow (system/replaced_file.hpp), said as they say it.
bool is_refused_link(const std::string& path) {
    struct stat link {};
    return ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
           !link_may_be_followed(path, link);
}

}  // namespace

std::string why_no_files_in(const std::string& directory) {
    std::string where = directory.empty() ? "." : directory;
    // One trailing slash is dropped for the message, but "/" alone stays, as it would become
    // empty.
    if (where.size() > 1 && where.back() == '/') where.pop_back();
    // Making an entry in a directory takes both write and search permission.
    if (::access(where.c_str(), W_OK | X_OK) == 0) return {};
    return "cannot write files in " + where + ": " + std::strerror(errno);
}

// Identity sees through links and differing names. A file that exists cannot be one that does not
// yet, hence false when only one is there. The directory must be known, since two missing ones
// would otherwise compare equal.
bool DiskEntry::is(const DiskEntry& other) const {
    if (file && other.file) return *file == *other.file;
    if (file || other.file) return false;
    return directory && directory == other.directory && name_key == other.name_key;
}

std::optional<DiskEntry::Identity> directory_identity(const std::string& directory) {
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0) return std::nullopt;
    return DiskEntry::Identity{st.st_dev, st.st_ino};
}

DiskEntry disk_entry(const std::string& path) {
    DiskEntry entry;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) entry.file = DiskEntry::Identity{st.st_dev, st.st_ino};
    entry.directory = directory_identity(parent_directory(path));
    entry.name_key = case_blind_key(base_name(path));
    return entry;
}

std::string why_not_appended(const std::string& path) {
    if (is_refused_link(path))
        return "cannot write " + path + ": another user's link, not followed";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Only a missing file leads on to the directory, where it would have to be created; other
        // errors, such as a part of the path that may not be searched, are the answer themselves.
        if (errno != ENOENT) return "cannot write " + path + ": " + std::strerror(errno);
        return why_no_files_in(parent_directory(path));
    }
    if (S_ISDIR(st.st_mode)) return "cannot write " + path + ": " + std::strerror(EISDIR);
    // Opened as the run opens it, without creating, writing or waiting for a reader.
    int fd = -1;
    do {
        // With O_NONBLOCK a named pipe that has no reader fails at once with ENXIO, and is
        // reported, where a plain open would hang.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return "cannot write " + path + ": " + std::strerror(errno);
    ::close(fd);
    return {};
}

std::string why_not_replaced(const std::string& path) {
    const std::string directory = parent_directory(path);
    if (std::string why = why_no_files_in(directory); !why.empty()) return why;
    if (is_refused_link(path))
        return "cannot write " + path + ": another user's link, not followed";
    struct stat st {};
    // With nothing at path there is nothing to rename over, and the directory has already been
    // found writable.
    if (::stat(path.c_str(), &st) != 0) return {};
    if (S_ISDIR(st.st_mode)) return "cannot write " + path + ": " + std::strerror(EISDIR);
    // In a shared directory (sticky, as /tmp) only the file's owner or the directory's may
    // rename over it.
    struct stat dir {};
    const uid_t me = ::geteuid();
    if (::stat(directory.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 && me != 0 &&
        st.st_uid != me && dir.st_uid != me)
        return "cannot write " + path + ": another user's file in a shared directory";
    return {};
}

}  // namespace kudocard
