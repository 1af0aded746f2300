// A job of many pages: the program's thread queues each page as it is made, the hand-over's
// thread takes them in order and sends them as one job. The queue holds a few pages, so the
// program waits for the destination rather than pile pages up in memory.
#include "print/pages_job.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kudocard {

// The pages in a ring of slots that keep their rows' buffers from page to page, so that
// passing a page on allocates nothing; each side wakes the other only when it waits.
class QueuedPages final : public PageSource {
public:
    // The program's side. Queues the page, waiting up to the given time for room.
    bool push(const ScreenCopy& rows, Clock::duration wait) {
        std::unique_lock lock(mutex_);
        if (count_ == room) {
            adder_waiting_ = true;
            room_.wait_for(lock, wait, [&] { return count_ < room; });
            adder_waiting_ = false;
            if (count_ == room) return false;
        }
        slots_[(first_ + count_) % room] = rows;
        ++count_;
        if (taker_waiting_) ready_.notify_one();
        return true;
    }
    void close() {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_one();
    }
    long handed() const {
        const std::lock_guard lock(mutex_);
        return handed_;
    }
    std::string receipt() const {
        const std::lock_guard lock(mutex_);
        return receipt_;
    }

    // The hand-over's side. A stop is looked for between slices of the wait.
    Taken next(HandOver& hand, ScreenCopy& rows) override {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (hand.stop() != HandOver::Stop::none) return Taken::stopped;
            if (count_ > 0) break;
            if (closed_) return Taken::end;
            taker_waiting_ = true;
            ready_.wait_for(lock, stop_slice);
            taker_waiting_ = false;
        }
        std::swap(rows, slots_[first_]);  // the taker's old buffers go back into the ring
        first_ = (first_ + 1) % room;
        --count_;
        if (adder_waiting_) room_.notify_one();
        // Time spent waiting for the program is not the destination's.
        hand.progressed();
        return Taken::page;
    }
    void handed_over() override {
        const std::lock_guard lock(mutex_);
        ++handed_;
    }
    void set_receipt(std::string receipt) override {
        const std::lock_guard lock(mutex_);
        receipt_ = std::move(receipt);
    }

private:
    static constexpr std::size_t room = 16;
    static constexpr auto stop_slice = std::chrono::milliseconds(50);

    mutable std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::array<ScreenCopy, room> slots_;
    std::size_t first_ = 0, count_ = 0;
    bool taker_waiting_ = false, adder_waiting_ = false;
    bool closed_ = false;
    long handed_ = 0;
    std::string receipt_;
};

namespace {

// How often a wait of the program's thread looks at the job and at stop_asked.
constexpr auto wait_slice = std::chrono::milliseconds(20);

class QueuedPagesJob final : public PagesJob {
public:
    QueuedPagesJob(std::shared_ptr<QueuedPages> queue, std::unique_ptr<PrintJob> job,
                   bool all_or_nothing, StopAsked stop_asked)
        : queue_(std::move(queue)),
          job_(std::move(job)),
          all_or_nothing_(all_or_nothing),
          stop_asked_(std::move(stop_asked)) {}

    ~QueuedPagesJob() override { queue_->close(); }

    std::optional<PrintResult> add_page(const ScreenCopy& rows) override {
        for (;;) {
            if (std::optional<PrintResult> ended = look()) return ended;
            if (queue_->push(rows, wait_slice)) return std::nullopt;
        }
    }

    PrintResult finish() override {
        queue_->close();
        for (;;) {
            if (std::optional<PrintResult> ended = look()) return *ended;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void cancel() override {
        job_->cancel();
        stopping_ = true;
        finish();
    }

    long pages_handed_over() const override { return queue_->handed(); }
    bool all_or_nothing() const override { return all_or_nothing_; }
    std::string receipt() const override { return queue_->receipt(); }

private:
    // The job's outcome once it has one; asks it to stop when the program is to end.
    std::optional<PrintResult> look() {
        if (!stopping_ && stop_asked_ && stop_asked_()) {
            job_->cancel();
            stopping_ = true;
        }
        return job_->poll();
    }

    std::shared_ptr<QueuedPages> queue_;
    std::unique_ptr<PrintJob> job_;
    bool all_or_nothing_;
    StopAsked stop_asked_;
    bool stopping_ = false;
};

}  // namespace

std::shared_ptr<QueuedPages> make_page_queue() { return std::make_shared<QueuedPages>(); }

PageSource& page_source(QueuedPages& queue) { return queue; }

std::unique_ptr<PagesJob> make_pages_job(std::shared_ptr<QueuedPages> queue,
                                         std::unique_ptr<PrintJob> job, bool all_or_nothing,
                                         StopAsked stop_asked) {
    return std::make_unique<QueuedPagesJob>(std::move(queue), std::move(job), all_or_nothing,
                                            std::move(stop_asked));
}

std::string numbered_picture_path(const std::string& path, long number, long count) {
    constexpr std::size_t ending = 4;  // ".png", in whatever case it was given
    const std::size_t digits = std::max<std::size_t>(3, std::to_string(count).size());
    std::string n = std::to_string(number);
    n.insert(0, digits - std::min(digits, n.size()), '0');
    const std::string stem = path.substr(0, path.size() - ending);
    // A name that is only ".png" gives the numbers alone: 001.png, not -001.png.
    const bool no_name = stem.empty() || stem.back() == '/';
    return stem + (no_name ? "" : "-") + n + path.substr(path.size() - ending);
}

std::string pages_job_title(long pages) {
    return "KUDOCARD certificates (" + std::to_string(pages) + ")";
}

}  // namespace kudocard
