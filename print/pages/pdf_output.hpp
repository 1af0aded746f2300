// A PDF's bytes on their way to its file: objects begun and ended with their offsets in the
// index, streams deflated, the bytes written in blocks, and the first failure kept.
#pragma once

#include <md5.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "print/pages/pdf_object_index.hpp"
#include "system/replaced_file.hpp"

namespace kudocard::pdf {

// Why a file could not be written, as one line of ASCII; nullopt when it was.
using Failure = std::optional<std::string>;

class Deflater;

// zlib's state is a quarter of a megabyte, mapped afresh for each stream made and unmapped
// when it goes, which costs a file per row more than its deflating: a document takes one
// the run has made before, and gives it back when it is done.
class DeflaterLease {
public:
    DeflaterLease();
    ~DeflaterLease();
    DeflaterLease(const DeflaterLease&) = delete;
    DeflaterLease& operator=(const DeflaterLease&) = delete;

    Deflater& operator*() const { return *deflater_; }

private:
    std::unique_ptr<Deflater> deflater_;
};

class PdfOutput {
public:
    explicit PdfOutput(const std::string& path) : file_(std::in_place, path) { MD5Init(&digest_); }
    // The bytes appended to sink as they are written, no file made (a served tab's page).
    explicit PdfOutput(std::string& sink) : sink_(&sink) { MD5Init(&digest_); }

    std::string out;  // bytes not yet written, appended to by the objects' writers

    void fail(std::string why) {
        if (!failure_) failure_ = std::move(why);
    }
    // Takes a failure of the file first (its errno tells most), else of the index's.
    void check();
    const Failure& failure() const { return failure_; }
    // Whether nothing has failed yet, the file included.
    bool good() const { return !failure_ && (!file_ || file_->error() == 0); }

    // The offset the next byte appended goes to.
    long offset() const { return written_ + static_cast<long>(out.size()); }
    void flush();
    void flush_when_full() {
        if (out.size() >= write_size) flush();
    }

    void begin_object(long object);
    void end_object();
    // A stream object; dictionary: its entries besides the length.
    void put_stream(long object, std::string_view dictionary, std::string_view bytes);
    void put_deflated(long object, const std::string& dictionary, std::string_view bytes);

    ObjectIndex& index() { return index_; }
    // The file's identifier: the MD5 digest of every byte so far, as 32 hex digits; the
    // same bytes give the same identifier, so a rerun of a document gives the same file.
    std::string identifier();
    // Writes what is left, puts the file in place, and gives the first failure.
    Failure commit();

private:
    static constexpr std::size_t write_size = 64 * 1024;

    std::optional<ReplacedFile> file_;  // or the sink
    std::string* sink_ = nullptr;
    Failure failure_;
    ObjectIndex index_;
    DeflaterLease deflater_;
    MD5_CTX digest_{};
    long written_ = 0;        // bytes written before out
    std::string compressed_;  // a stream's, kept from stream to stream
};

}  // namespace kudocard::pdf
