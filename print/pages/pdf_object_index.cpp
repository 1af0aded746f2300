/*
 * Keeps a cross-reference entry of fixed size for each object, so that an object's number alone
 * gives its place. set fills the window in memory; an object beyond it sends the window to the
 * temporary file and starts a later one.
 */
#include "print/pages/pdf_object_index.hpp"

#include <cstdio>

#include "system/unnamed_file.hpp"
#include "system/write_all.hpp"

namespace kudocard::pdf {

ObjectIndex::~ObjectIndex() {
    if (spill_ >= 0) ::close(spill_);
}

bool ObjectIndex::set(long object, long offset) {
    char entry[entry_size + 1];
    std::snprintf(entry, sizeof entry, "%010ld 00000 n \n", offset);
    const long slot = object - 1;
    if (slot / window > window_number_ && !move_window(slot / window)) return false;
    if (slot / window == window_number_) {
        const auto at = static_cast<std::size_t>(slot % window) * entry_size;
        while (entries_.size() < at + entry_size) entries_ += free_entry;
        entries_.replace(at, entry_size, entry, entry_size);
        return true;
    }
    // An object before the window goes straight to its place in the file: object 4 to byte 60.
    return put_at(entry, entry_size, slot * entry_size);
}

void ObjectIndex::fill_window(long slots) {
    while (static_cast<long>(entries_.size()) < slots * entry_size) entries_ += free_entry;
}

bool ObjectIndex::move_window(long number) {
    if (spill_ < 0) {
        spill_ = open_unnamed_file(temporary_directory(), "kudocard-pdf");
        if (spill_ < 0) return fail(errno);
    }
    // Pads the window to its full 4096 entries, so that no gap is left in its stretch of the file.
    fill_window(window);
    if (!put_at(entries_.data(), entries_.size(), window_number_ * window * entry_size))
        return false;
    entries_.clear();
    window_number_ = number;
    return true;
}

bool ObjectIndex::put_at(const char* data, std::size_t size, long at) {
    if (spill_ < 0) return fail(EBADF);
    if (::lseek(spill_, at, SEEK_SET) < 0) return fail(errno);
    const int error = write_all(spill_, data, size);
    return error == 0 || fail(error);
}

bool ObjectIndex::fail(int error) {
    if (error_ == 0) error_ = error;
    return false;
}

}  // namespace kudocard::pdf
