// A file that is replaced whole or not at all: written under a temporary name in the same
// directory and renamed over the path only when complete. Until then, and after any failure,
// the path keeps what it had and the temporary is removed.
#pragma once

#include <cstddef>
#include <string>

namespace kudocard {

class ReplacedFile {
public:
    // Creates the temporary (mode 0666 less the umask, as a new file would get); error() says
    // why when it could not be made.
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

private:
    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace kudocard
