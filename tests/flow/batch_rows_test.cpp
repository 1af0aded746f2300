// The batch's rows: the shards' blocks, and a set of rows said as ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flow/batch_rows.hpp"

namespace kudocard {
namespace {

// N shards of any number of rows cover every row exactly once, in order, in blocks whose
// sizes differ by one at most.
TEST(BatchShards, CoverEveryRowOnceInNearEqualBlocks) {
    for (const long rows : {0L, 1L, 3L, 7L, 203L, 200000L}) {
        for (const long shards : {1L, 2L, 4L, 8L, 13L}) {
            long next = 1, smallest = rows, largest = 0;
            for (long k = 1; k <= shards; ++k) {
                const RowRange range = shard_rows(rows, k, shards);
                EXPECT_EQ(range.first, next) << rows << " rows, shard " << k << "/" << shards;
                next = range.last + 1;
                smallest = std::min(smallest, range.count());
                largest = std::max(largest, range.count());
            }
            EXPECT_EQ(next, rows + 1) << rows << " rows in " << shards;
            EXPECT_LE(largest - smallest, 1) << rows << " rows in " << shards;
        }
    }
    const RowRange fourth = shard_rows(203, 4, 4);
    EXPECT_EQ(fourth.first, 153);
    EXPECT_EQ(fourth.last, 203);
    EXPECT_EQ(shard_rows(3, 1, 8).count(), 0);
}

// Rows kept as runs: said as ranges, counted within a shard's block.
TEST(BatchRowSet, SaysRangesAndCountsWithinABlock) {
    struct Case {
        std::vector<long> rows;
        std::string text;
        long in_3_to_7;
    };
    const Case cases[] = {
        {{}, "", 0},
        {{5}, "5", 1},
        {{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
          14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 26},
         "1-24 and 26",
         5},
        {{3, 5, 6, 7, 8, 9, 12}, "3, 5-9 and 12", 4},
        {{7, 8}, "7-8", 1},
        {{2, 2, 3}, "2-3", 1},  // a row added twice is one row
    };
    for (const Case& c : cases) {
        RowSet set;
        for (const long row : c.rows) set.add(row);
        EXPECT_EQ(set.text(), c.text);
        EXPECT_EQ(set.count_in({3, 7}), c.in_3_to_7) << c.text;
    }
}

}  // namespace
}  // namespace kudocard
