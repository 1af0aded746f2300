// A copy the server took: where it went and the job's number, read from the server's answer
// to the job's request as libcups hands it over.
#include "print/cups/cups_job_answer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kudocard::testing {
namespace {

struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};

// The answer to Print-Job as the server gives it: the operation group, then the job's, its
// number beside the other integers of the job.
std::unique_ptr<ipp_t, IppDelete> job_answer(int job_id) {
    std::unique_ptr<ipp_t, IppDelete> answer(ippNew());
    ipp_t* a = answer.get();
    ippAddString(a, IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr, "utf-8");
    ippAddString(a, IPP_TAG_OPERATION, IPP_TAG_TEXT, "status-message", nullptr, "successful-ok");
    ippAddString(a, IPP_TAG_JOB, IPP_TAG_URI, "job-uri", nullptr,
                 ("ipp://localhost/jobs/" + std::to_string(job_id)).c_str());
    ippAddInteger(a, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", job_id);
    ippAddInteger(a, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", IPP_JSTATE_PENDING);
    return answer;
}

TEST(CupsJobAnswer, TheDestinationAndTheJobsNumber) {
    char office[] = "office", draft[] = "draft";
    const cups_dest_t queue{office, nullptr, 0, 0, nullptr};
    const cups_dest_t instance{office, draft, 0, 0, nullptr};
    struct Case {
        const cups_dest_t& dest;
        int job_id;  // 0: an answer that names no job
        const char* where;
    };
    for (const Case& c : {Case{queue, 37, "office"}, Case{instance, 2147483647, "office/draft"},
                          Case{queue, 0, "office"}}) {
        const auto answer =
            c.job_id > 0 ? job_answer(c.job_id) : std::unique_ptr<ipp_t, IppDelete>(ippNew());
        const PrintResult taken = job_taken(c.dest, answer.get());
        EXPECT_TRUE(taken.handed_over);
        EXPECT_EQ(taken.where, c.where);
        EXPECT_EQ(taken.job_id, c.job_id) << c.where;
    }
    EXPECT_EQ(job_taken(queue, nullptr).job_id, 0) << "no answer at all";
}

}  // namespace
}  // namespace kudocard::testing
