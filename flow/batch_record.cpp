/*
 * Appends one CSV line for each row's outcome and tracks the record's length in size_, so that a
 * failed write can be cut back to the last whole line. open() comes first, as the other calls
 * write nothing without its descriptor. A known outcome goes straight through add(); rows still
 * waiting are queued by hold() in an unnamed temporary file and leave it oldest first through
 * release(), which completes each line and hands it to the same write(). The first failure, kept
 * by fail(), ends all writing to the record.
 */
#include "flow/batch_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "design/csv_reader.hpp"
#include "system/unnamed_file.hpp"
#include "system/write_all.hpp"

namespace kudocard {
namespace {

constexpr const char* header = "line,row,recipient,destination,status,detail\n";

std::string row_fields(const RecordRow& row) {
    return std::to_string(row.line) + "," + std::to_string(row.row) + "," +
           csv_field(row.recipient) + "," + csv_field(row.destination);
}

}  // namespace

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        // A quote inside is doubled, so a"b,c becomes "a""b,c".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

BatchRecord::~BatchRecord() {
    if (fd_ >= 0) ::close(fd_);
    if (held_fd_ >= 0) ::close(held_fd_);
}

std::string BatchRecord::open(const std::string& path, bool resuming) {
    path_ = path;
    do {
        // Reading is needed for the earlier lines and the last byte; O_APPEND puts each write at
        // the end of the file, wherever it was read.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return std::strerror(errno);
    // Read before anything is added, so only lines of earlier runs count.
    if (resuming) read_printed(fd_);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::strerror(errno);
    size_ = st.st_size;
    // A file holding no more than the header has no rows.
    had_rows_ = st.st_size > static_cast<off_t>(std::strlen(header));
    std::string start;
    char last = '\n';
    // Only a regular file has a start or a last line to look at; a pipe or device gets neither
    // header nor line end.
    if (S_ISREG(st.st_mode) && st.st_size == 0) start = header;
    else if (S_ISREG(st.st_mode) && ::pread(fd_, &last, 1, st.st_size - 1) == 1 && last != '\n')
        start = "\n";  // a line cut short by an earlier run: this run's lines start anew
    if (!start.empty()) {
        if (const int error = write_all(fd_, start.data(), start.size())) {
            // A header written in part is removed, or the next run would take it for a line cut
            // short.
            if (S_ISREG(st.st_mode) && ::ftruncate(fd_, size_) != 0) return std::strerror(errno);
            return std::strerror(error);
        }
        size_ += static_cast<off_t>(start.size());
    }
    const std::string where = temporary_directory();
    held_fd_ = open_unnamed_file(where, "kudocard-record");
    if (held_fd_ < 0)
        return "no room for its rows in waiting in " + where + ": " + std::strerror(errno);
    return {};
}

// The destinations of the lines that say printed: what the runs before this one made.
void BatchRecord::read_printed(int fd) {
    CsvReader csv(4096, 8);
    char buffer[64 * 1024];
    CsvRecord line;
    const auto take = [&] {
        // The fifth field is the status and the fourth the destination. The header line needs no
        // special case, as its fifth field reads "status".
        while (csv.next(line))
            if (line.fields.size() >= 5 && line.fields[4].text == "printed")
                printed_before_.insert(line.fields[3].text);
    };
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0) break;
        csv.feed({buffer, static_cast<std::size_t>(n)});
        take();
        at += n;
    }
    // The last line may lack its line end, so the reader is told that the input is over and then
    // asked once more.
    csv.finish();
    take();
}

void BatchRecord::fail(long row, const std::string& why) {
    // Later failures follow from the first, whose row is the one unrecorded_from() must name.
    if (!failure_.empty()) return;
    failure_ = why;
    unrecorded_from_ = row;
}

void BatchRecord::write(long row, const std::string& line) {
    if (fd_ < 0 || !failure_.empty()) return;
    if (const int error = write_all(fd_, line.data(), line.size())) {
        // What went in of the line is taken back: the record holds whole lines only.
        (void)!::ftruncate(fd_, size_);
        // size_ is left as it was, since it counts only whole lines.
        fail(row, "the record " + path_ + ": " + std::strerror(error));
        return;
    }
    size_ += static_cast<off_t>(line.size());
}

void BatchRecord::add(const RecordRow& row, const std::string& status, const std::string& detail) {
    if (fd_ < 0) return;
    write(row.row, row_fields(row) + "," + status + "," + csv_field(detail) + "\n");
}

void BatchRecord::hold(const RecordRow& row) {
    if (fd_ < 0) return;
    std::string line = row_fields(row) + "\n";
    // The note rides along: the rows' outcome comes later, its detail with it.
    line.insert(line.size() - 1, "\x1f" + row.note);
    // Written at its own offset, apart from held_read_, so that rows can be held and released in
    // turn through one descriptor.
    const auto n = ::pwrite(held_fd_, line.data(), line.size(), static_cast<off_t>(held_written_));
    if (n != static_cast<ssize_t>(line.size())) {
        // A short write sets no errno, so it is told as a full disk.
        fail(row.row, "the record's rows in waiting: " +
                          std::string(n < 0 ? std::strerror(errno) : std::strerror(ENOSPC)));
        return;
    }
    held_written_ += line.size();
    ++held_;
}

bool BatchRecord::read_held_line(std::string& line) {
    line.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::pread(held_fd_, buffer, sizeof buffer, static_cast<off_t>(held_read_));
        if (n <= 0) return false;
        const char* end =
            static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(n)));
        // Only the bytes up to and with the line end are consumed; what the buffer holds beyond
        // them is read again by the next call, from held_read_.
        const std::size_t take =
            end ? static_cast<std::size_t>(end - buffer) + 1 : static_cast<std::size_t>(n);
        line.append(buffer, take);
        held_read_ += take;
        if (end) return true;
    }
}

void BatchRecord::release(long count, const std::string& status, const std::string& detail) {
    std::string line;
    // Stops early when fewer than count rows are held. Rows are taken out of the queue even after
    // the record has failed; write() then drops them.
    for (; count > 0 && held_ > 0 && read_held_line(line); --count, --held_) {
        line.pop_back();  // its line end
        const std::size_t mark = line.rfind('\x1f');
        const std::string note = line.substr(mark + 1);
        line.resize(mark);
        // The detail goes before the note: "disk full" and a note "x" give "disk full; x", and
        // either one alone stands without the separator.
        const std::string said = detail.empty() ? note
                                 : note.empty() ? detail
                                                : detail + "; " + note;
        // The row's number is the line's second field.
        const std::size_t comma = line.find(',');
        // atol stops at the comma after the number, which write() needs only to name the row if it
        // fails.
        write(std::atol(line.c_str() + comma + 1),
              line + "," + status + "," + csv_field(said) + "\n");
    }
}

}  // namespace kudocard
