/*
 * Pins the file names of a job's numbered pictures and the job's title.
 */
#include <gtest/gtest.h>

#include <string>

#include "print/pages_job.hpp"

namespace kudocard {
namespace {

TEST(PicturePaths, NumberEachPageWithTheDigitsTheCountNeeds) {
    // The width is three digits or the count's own if longer: 7 of 1000 gives 0007. A name that is
    // only an extension gets no hyphen, and the extension keeps its case.
    const struct {
        const char* path;
        long number, count;
        const char* numbered;
    } cases[] = {
        {"./class.png", 1, 3, "./class-001.png"},   {"out/Class.PNG", 12, 999, "out/Class-012.PNG"},
        {"x.png", 7, 1000, "x-0007.png"},           {"x.png", 1000, 1000, "x-1000.png"},
        {"~/a.b.png", 3, 12345, "~/a.b-00003.png"}, {".png", 2, 5, "002.png"},
        {"out/.PNG", 1, 1, "out/001.PNG"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numbered_picture_path(c.path, c.number, c.count), c.numbered) << c.path;
}

TEST(PagesJob, IsTitledWithItsCount) {
    EXPECT_EQ(pages_job_title(30), "KUDOCARD certificates (30)");
}

}  // namespace
}  // namespace kudocard
