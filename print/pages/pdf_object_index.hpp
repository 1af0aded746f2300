// The offsets of a PDF's objects, for its cross-reference table: 20 bytes each, the latest
// window of them in memory, the rest in a temporary file in their final order, so that a
// document of any number of pages keeps the same few thousand in memory.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

namespace kudocard::pdf {

class ObjectIndex {
public:
    ObjectIndex() = default;
    ~ObjectIndex();
    ObjectIndex(const ObjectIndex&) = delete;
    ObjectIndex& operator=(const ObjectIndex&) = delete;

    // Records where object number object (1 on) starts; false when the file failed.
    bool set(long object, long offset);

    // Hands the entries of objects 1 to count - 1, in order, to take; false on a failure.
    template <class Take>
    bool each_part(long count, Take take) {
        const long wanted = (count - 1) * entry_size;
        fill_window(std::min(count - 1 - window_number_ * window, window));
        if (spill_ < 0)
            return take(std::string_view(entries_).substr(0, static_cast<std::size_t>(wanted)));
        if (!put_at(entries_.data(), entries_.size(), window_number_ * window * entry_size))
            return false;
        std::string part(64 * 1024, '\0');
        for (long at = 0; at < wanted;) {
            const auto size = static_cast<std::size_t>(
                std::min<long>(wanted - at, static_cast<long>(part.size())));
            const ssize_t got = ::pread(spill_, part.data(), size, at);
            if (got <= 0) return fail(got < 0 ? errno : EIO);
            if (!take(std::string_view(part.data(), static_cast<std::size_t>(got)))) return false;
            at += got;
        }
        return true;
    }

    // The errno of the first failure of the temporary file, 0 while there is none.
    int error() const { return error_; }

private:
    static constexpr long entry_size = 20;
    static constexpr long window = 4096;

    // What an entry not yet set holds; every one is set before the table is written.
    static constexpr std::string_view free_entry = "0000000000 65535 f \n";

    // Entries not set in the window, up to slots of it, made free ones.
    void fill_window(long slots);
    bool move_window(long number);
    bool put_at(const char* data, std::size_t size, long at);
    bool fail(int error);

    std::string entries_;  // the window's so far, objects window_number_ * window + 1 on
    long window_number_ = 0;
    int spill_ = -1;
    int error_ = 0;
};

}  // namespace kudocard::pdf
