// The rows' names checked for clashes in bounded memory: the same clashes whether the names
// stay in memory or are spilled in many runs and merged.
#include "flow/batch_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace kudocard {
namespace {

using Found = std::tuple<long, long, bool>;  // the later row, the first row, exact

std::vector<Found> clashes_of(const std::vector<std::string>& paths, std::size_t bound) {
    NameClashes names(bound);
    long row = 0;
    for (const std::string& path : paths) {
        std::string key = path;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        ++row;
        EXPECT_EQ(names.add(key, path, row, row + 1), "");
    }
    std::vector<Found> found;
    EXPECT_EQ(names.finish([&](const NameClashes::Clash& c) {
        EXPECT_EQ(c.line, c.row + 1);
        EXPECT_EQ(c.first_line, c.first_row + 1);
        EXPECT_EQ(c.path, paths[static_cast<std::size_t>(c.row - 1)]);
        found.emplace_back(c.row, c.first_row, c.exact);
    }),
              "");
    std::sort(found.begin(), found.end());
    return found;
}

TEST(BatchNames, ClashesAreTheSameSpilledOrNot) {
    std::vector<std::string> paths;
    for (int i = 0; i < 3000; ++i)
        paths.push_back("out/Pupil_" + std::to_string(i % 1000) + ".pdf");
    paths.push_back("out/PUPIL_7.pdf");  // one file with row 8's where case is not told apart
    paths.push_back("out/Alone.pdf");
    std::vector<Found> want;
    for (long row = 1001; row <= 3000; ++row) want.emplace_back(row, (row - 1) % 1000 + 1, true);
    want.emplace_back(3001, 8, false);
    EXPECT_EQ(clashes_of(paths, 1 << 20), want);  // in memory, one run
    EXPECT_EQ(clashes_of(paths, 512), want);      // a run every few names, dozens merged
    EXPECT_EQ(clashes_of({}, 512), std::vector<Found>{});
}

}  // namespace
}  // namespace kudocard
