/*
 * Gathers a PDF's bytes in out; flush hands them to the file or the sink and adds them to the MD5
 * digest and to the count that offsets are reckoned from. An object's offset enters the index as
 * the object begins. Failures are kept rather than thrown, and commit gives the first one after a
 * last flush. The zlib state is borrowed from a list shared under a mutex.
 */
#include "print/pages/pdf_output.hpp"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "print/pages/pdf_syntax.hpp"
#include "system/unnamed_file.hpp"

namespace kudocard::pdf {

// A stream's bytes through zlib, one stream after another.
class Deflater {
public:
    // The fastest level: the pages' text is repetitive enough that it costs little room.
    Deflater() { ok_ = deflateInit(&z_, Z_BEST_SPEED) == Z_OK; }
    ~Deflater() {
        if (ok_) deflateEnd(&z_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // The bytes deflated; false when zlib failed.
    bool deflate(std::string_view in, std::string& out) {
        if (!ok_ || deflateReset(&z_) != Z_OK) return false;
        // Room for the worst case, so one call with Z_FINISH must reach the stream's end; the
        // unused tail is cut off below: of 1000 bytes with 400 left over, 600 stay.
        out.resize(deflateBound(&z_, in.size()));
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        z_.next_out = reinterpret_cast<Bytef*>(out.data());
        z_.avail_out = static_cast<uInt>(out.size());
        if (::deflate(&z_, Z_FINISH) != Z_STREAM_END) return false;
        out.resize(out.size() - z_.avail_out);
        return true;
    }

private:
    z_stream z_{};
    bool ok_ = false;
};

namespace {

// The deflaters the run's documents have given back, for the next to take.
std::mutex& spare_mutex() {
    static std::mutex guard;
    return guard;
}
std::vector<std::unique_ptr<Deflater>>& spare_deflaters() {
    static std::vector<std::unique_ptr<Deflater>> kept;
    return kept;
}

}  // namespace

DeflaterLease::DeflaterLease() {
    const std::lock_guard<std::mutex> hold(spare_mutex());
    if (!spare_deflaters().empty()) {
        deflater_ = std::move(spare_deflaters().back());
        spare_deflaters().pop_back();
    }
    if (!deflater_) deflater_ = std::make_unique<Deflater>();
}

// A deflater is made only when the list is empty, so the list never holds more than were once
// leased at the same time.
DeflaterLease::~DeflaterLease() {
    const std::lock_guard<std::mutex> hold(spare_mutex());
    spare_deflaters().push_back(std::move(deflater_));
}

void PdfOutput::check() {
    if (failure_) return;
    if (file_ && file_->error() != 0) return fail(file_->failure());
    if (index_.error() != 0)
        return fail("the PDF's index in " + temporary_directory() + ": " +
                    std::strerror(index_.error()));
}

void PdfOutput::flush() {
    MD5Update(&digest_, reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
    if (sink_) {
        sink_->append(out);
        written_ += static_cast<long>(out.size());
    } else if (!out.empty() && file_->write(out.data(), out.size())) {
        written_ += static_cast<long>(out.size());
    }
    out.clear();
}

void PdfOutput::begin_object(long object) {
    // Must come before the header is appended: with 65536 bytes written and 100 in out, the object
    // starts at 65636.
    if (!index_.set(object, offset())) check();
    put(out, object);
    out += " 0 obj\n";
}

void PdfOutput::end_object() {
    out += "endobj\n";
    flush_when_full();
}

void PdfOutput::put_stream(long object, std::string_view dictionary, std::string_view bytes) {
    begin_object(object);
    out += "<< /Length ";
    put(out, static_cast<long>(bytes.size()));
    out += dictionary;
    out += " >>\nstream\n";
    out += bytes;
    // The newline before endstream is not counted in /Length, which covers the bytes alone.
    out += "\nendstream\n";
    end_object();
}

void PdfOutput::put_deflated(long object, const std::string& dictionary, std::string_view bytes) {
    if (!(*deflater_).deflate(bytes, compressed_)) return fail("PDF: zlib failed");
    put_stream(object, dictionary + " /Filter /FlateDecode", compressed_);
}

std::string PdfOutput::identifier() {
    flush();
    // MD5Final ends the context it is given, so a copy is finished and digest_ can go on taking
    // the bytes that follow.
    MD5_CTX copy = digest_;
    std::uint8_t digest[MD5_DIGEST_LENGTH];
    MD5Final(digest, &copy);
    std::string hex;
    for (const std::uint8_t byte : digest) put_hex(hex, byte, 2);
    return hex;
}

Failure PdfOutput::commit() {
    flush();
    check();
    if (!failure_) {
        // After a failure the file is not committed; a sink has nothing to commit and counts as 0.
        if (const int error = file_ ? file_->commit() : 0; error != 0) fail(std::strerror(error));
    }
    return failure_;
}

}  // namespace kudocard::pdf
