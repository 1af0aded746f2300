/*
 * Gives scratch files without a name, with a create-and-unlink fallback for when the O_TMPFILE
 * open fails.
 */
#include "system/unnamed_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace kudocard {

std::string temporary_directory() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

int open_unnamed_file(const std::string& dir, const char* stem) {
    // O_EXCL here forbids linking the file into a directory later.
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = dir + "/" + stem + ".XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(name.c_str());
    return named;
}

}  // namespace kudocard
