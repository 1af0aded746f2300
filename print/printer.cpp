// What every printer has unless it does better: a job of pages as one copy after another,
// and a print that waits for its job.
#include "print/printer.hpp"

#include <chrono>
#include <thread>

namespace kudocard {
namespace {

// For a destination without a job of pages: each page a copy of its own, one after another.
class CopiesJob final : public PagesJob {
public:
    CopiesJob(Printer& printer, StopAsked stop_asked)
        : printer_(printer), stop_asked_(std::move(stop_asked)) {}

    std::optional<PrintResult> add_page(const ScreenCopy& rows) override {
        const std::unique_ptr<PrintJob> job = printer_.start(rows);
        bool stopping = false;
        for (;;) {
            if (std::optional<PrintResult> result = job->poll()) {
                if (!result->handed_over) return result;
                ++handed_;
                return std::nullopt;
            }
            if (!stopping && stop_asked_ && stop_asked_()) {
                job->cancel();
                stopping = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    PrintResult finish() override { return {}; }
    void cancel() override {}
    long pages_handed_over() const override { return handed_; }
    bool all_or_nothing() const override { return false; }
    std::string receipt() const override { return {}; }

private:
    Printer& printer_;
    StopAsked stop_asked_;
    long handed_ = 0;
};

}  // namespace

std::unique_ptr<PagesJob> Printer::start_pages(PageNumbers, StopAsked stop_asked) {
    return std::make_unique<CopiesJob>(*this, std::move(stop_asked));
}

PrintResult Printer::print(const ScreenCopy& rows) {
    const std::unique_ptr<PrintJob> job = start(rows);
    for (;;) {
        if (std::optional<PrintResult> result = job->poll()) return *result;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace kudocard
