// A file that is replaced whole or not at all: written under a temporary name in the same
// directory and renamed over the path only when complete. Until then, and after any failure,
// the path keeps what it had and the temporary is removed. A path that is a symbolic link
// is followed: the file it points to is replaced, the link stays. A file replaced keeps its
// permissions.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace kudocard {

class ReplacedFile {
public:
    // Creates the temporary (a new file gets mode 0666 less the umask, a replaced one the
    // mode it had); error() says why when it could not be made.
    explicit ReplacedFile(std::string path);
    ~ReplacedFile();
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    // Writes all of the bytes; false, keeping the first error, when they could not be.
    bool write(const void* data, std::size_t size);
    // Closes the temporary and renames it over the path; 0 or the errno of the first failure.
    int commit();
    // The errno of the first failure so far, 0 while there is none.
    int error() const { return error_; }
    // The first failure as one line of ASCII: the system's error, and that it was the
    // temporary beside the file that could not be made when that was it.
    std::string failure() const;

private:
    std::string path_;  // the file replaced: the link's target for a link
    std::string temporary_;
    int fd_ = -1;
    int error_ = 0;
    bool made_ = false;          // the temporary was made
    bool refused_link_ = false;  // a link that is not followed
};

// The kernel's rule for links in shared directories (fs.protected_symlinks), applied
// whether or not the machine has it on: a link in a sticky, world-writable directory such
// as /tmp is followed only when it belongs to the user or to the directory's owner.
// Otherwise another user could point it at any file the user may write.
bool link_may_be_followed(const std::string& path, const struct stat& link);

// The directory a path's file is in: "." for a bare name.
std::string parent_directory(const std::string& path);

}  // namespace kudocard
