/*
 * Compares the file each row would write with the list, the record and the files of the other
 * rows. keep() comes before written_over(), which looks only at the entries and directory stored
 * there. add_name() collects the names row by row, and finish_names() reports the clashes after
 * the last.
 */
#include "flow/batch_row_files.hpp"

#include <cstdlib>

#include "console/file_name.hpp"

namespace kudocard {

void RowFileChecks::keep(const std::string& directory, const std::string& list,
                         const std::string& record) {
    directory_ = directory_identity(directory);
    if (!list.empty()) {
        kept_.push_back({disk_entry(list), "the list"});
        // realpath allocates its result, hence the free; a null one adds no second entry.
        if (char* real = ::realpath(list.c_str(), nullptr)) {
            kept_.push_back({disk_entry(real), "the list"});
            std::free(real);
        }
    }
    if (!record.empty()) kept_.push_back({disk_entry(record), "the record"});
    // Without an identity for the directory nothing is kept, and written_over() then finds no
    // match.
    std::erase_if(
        kept_, [&](const Kept& kept) { return !directory_ || kept.entry.directory != directory_; });
}

std::string RowFileChecks::written_over(const std::string& path) const {
    if (kept_.empty()) return {};
    const std::size_t slash = path.rfind('/');
    const std::string key =
        case_blind_key(slash == std::string::npos ? path : path.substr(slash + 1));
    for (const Kept& kept : kept_)
        if (kept.entry.is_named(directory_, key)) return kept.what;
    return {};
}

void RowFileChecks::add_name(const NameTemplate& names, const std::string& path, long row,
                             long line) {
    for (const NamePiece& piece : names.pieces)
        if (piece.field == Placeholder::row) return;
    if (!failure_.empty()) return;
    failure_ = names_.add(case_blind_key(path), path, row, line);
}

void RowFileChecks::finish_names(const std::function<void(const NameClashes::Clash&)>& each) {
    const std::string why = names_.finish(each);
    if (failure_.empty()) failure_ = why;
}

}  // namespace kudocard
