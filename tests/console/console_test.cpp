/*
 * Checks that upper-casing changes only a to z and hands other bytes back as they were.
 */
#include <gtest/gtest.h>

#include "console/console.hpp"

namespace kudocard {
namespace {

TEST(ToUpper, OnlyLettersAToZ) {
    EXPECT_EQ(Console::to_upper("abc xyz"), "ABC XYZ");
    // These sit just outside A-Z and a-z in ASCII.
    EXPECT_EQ(Console::to_upper("@[`{Q1"), "@[`{Q1");
    EXPECT_EQ(Console::to_upper("\x82\xA4"), "\x82\xA4");  // accented letters stay
    EXPECT_EQ(Console::to_upper(""), "");
}

}  // namespace
}  // namespace kudocard
