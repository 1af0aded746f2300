// A file of the program's own in the temporary directory, read and written, that no name
// reaches: nobody else can open it, and it is gone when it is closed, however the program ends.
#pragma once

#include <string>

namespace kudocard {

// TMPDIR when it is set and not empty, else /tmp.
std::string temporary_directory();

// The file in directory dir: O_TMPFILE where the file system has it, else a file made under
// a name from stem (stem.XXXXXX) and unlinked at once. Its descriptor, or -1 with errno set.
int open_unnamed_file(const std::string& dir, const char* stem);

}  // namespace kudocard
