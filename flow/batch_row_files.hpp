// What the files of a batch run's rows may not be, checked on the first reading: the list (as
// given and with its links followed) or the record, where those are in the rows' directory;
// and one file for two rows, the names compared as a disk that does not tell case apart
// compares them (a USB stick, a share), so that no run leaves fewer files than it says.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "design/row_names.hpp"
#include "flow/batch_names.hpp"
#include "flow/batch_paths.hpp"

namespace kudocard {

class RowFileChecks {
public:
    // The list (none for standard input) and the record (none for "") kept, those of them in
    // directory.
    void keep(const std::string& directory, const std::string& list, const std::string& record);
    bool keeps_any() const { return !kept_.empty(); }
    // What the file at path would be written over ("the list", "the record"), else empty.
    std::string written_over(const std::string& path) const;

    // A row's file, for the names given twice. A name with the row's number in it is the
    // row's alone.
    void add_name(const NameTemplate& names, const std::string& path, long row, long line);
    // Each clash of names, once every row is named.
    void finish_names(const std::function<void(const NameClashes::Clash&)>& each);
    // Why the names could not be checked, else empty.
    const std::string& failure() const { return failure_; }

private:
    struct Kept {
        DiskEntry entry;
        std::string what;  // "the list", "the record"
    };
    std::vector<Kept> kept_;
    std::optional<DiskEntry::Identity> directory_;
    NameClashes names_;
    std::string failure_;
};

}  // namespace kudocard
