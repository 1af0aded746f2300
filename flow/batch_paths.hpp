// The files a batch writes, as the disk knows them: whether the run can write each, and
// whether two of them (the list, the record, the destination, a row's file) are one file.
// The check asks these before the first page, for a dry run as for a real one.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

namespace kudocard {

// A path as the disk knows it: the file it names (its links followed) when it is there, and
// the directory entry it names (the directory's identity, its name as a case-blind disk
// compares it).
struct DiskEntry {
    using Identity = std::pair<dev_t, ino_t>;
    std::optional<Identity> file;
    std::optional<Identity> directory;
    std::string name_key;
    // Whether the run writing to path would write this file: the same file when both are
    // there, else the same entry.
    bool is(const DiskEntry& other) const;
    // Whether a file named name_key in directory is this entry.
    bool is_named(const std::optional<Identity>& in, const std::string& key) const {
        return directory && directory == in && name_key == key;
    }
};
DiskEntry disk_entry(const std::string& path);
// The identity of a directory, when it is there.
std::optional<DiskEntry::Identity> directory_identity(const std::string& directory);

// Why the run could not make files in directory ("" for the current one), or empty.
std::string why_no_files_in(const std::string& directory);
// Why the run could not add to the file at path (a text destination, the record), or
// empty. Changes nothing on the disk.
std::string why_not_appended(const std::string& path);
// Why the run could not put a file in place at path by renaming (a PDF, a picture, a row's
// file), or empty: the directory's faults come first, said as "in DIR". Changes nothing.
std::string why_not_replaced(const std::string& path);

}  // namespace kudocard
