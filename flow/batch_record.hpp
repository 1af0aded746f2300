// The record of a batch: one CSV line for every row as it goes out, or is skipped, or fails:
//   line,row,recipient,destination,status,detail
// status is printed, skipped, failed or not tried; detail the cause of a failure, why a row
// was skipped, or the letters folded. Each line is written as soon as its row's outcome is
// known, so that a run killed at any point leaves a record of exactly what went out. A line
// is written whole or not at all: a write that fails part way is taken back, and after it
// nothing more is written. Rows whose outcome waits on the rest of the job (one PDF, one
// CUPS job) are held, beside the record in an unlinked file, until it ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_set>

namespace kudocard {

struct RecordRow {
    long line = 0;
    long row = 0;
    std::string recipient;    // UTF-8
    std::string destination;  // the file, or the destination's name
    std::string note;         // the letters folded, if any
};

class BatchRecord {
public:
    BatchRecord() = default;
    ~BatchRecord();
    BatchRecord(const BatchRecord&) = delete;
    BatchRecord& operator=(const BatchRecord&) = delete;

    // Opens path to add to it (the header first when it is new or empty; a line end first
    // when its last line was cut short). An empty string, or why not. Without a record, nothing is written. resuming: the destinations
    // the record already lists as printed are read first.
    std::string open(const std::string& path, bool resuming);
    bool is_open() const { return fd_ >= 0; }
    // Whether an earlier run recorded a row printed to destination (when resuming).
    bool printed_before(const std::string& destination) const {
        return printed_before_.contains(destination);
    }
    // Whether the record held rows of an earlier run when it was opened: a record new to a
    // resumed run cannot tell a file a killed run made from one made long before.
    bool had_rows() const { return had_rows_; }

    // A row whose outcome is known.
    void add(const RecordRow& row, const std::string& status, const std::string& detail);
    // A row whose outcome waits; then the oldest count held rows get their outcome.
    void hold(const RecordRow& row);
    void release(long count, const std::string& status, const std::string& detail);
    long held() const { return held_; }

    // The first failure to write the record, empty while there is none.
    const std::string& failure() const { return failure_; }
    // The row whose line was the first not written, once the record has failed.
    long unrecorded_from() const { return unrecorded_from_; }

private:
    void write(long row, const std::string& line);
    void fail(long row, const std::string& why);
    void read_printed(int fd);
    bool read_held_line(std::string& line);

    int fd_ = -1;
    int held_fd_ = -1;
    std::uint64_t held_written_ = 0, held_read_ = 0;
    off_t size_ = 0;  // the record's length: where a line cut short is taken back to
    long unrecorded_from_ = 0;
    long held_ = 0;
    std::string path_;
    std::string failure_;
    std::unordered_set<std::string> printed_before_;
    bool had_rows_ = false;
};

// A CSV field as RFC 4180 writes it: quoted when it holds a comma, a quote or a line end.
std::string csv_field(const std::string& text);

}  // namespace kudocard
