// SPDX-License-Identifier: Zlib
#include "multiply_divide.h"

#include <gtest/gtest.h>

namespace reelkit::testkit {
namespace {

using reelkit::format::MultiplyAddDivide;

struct Case {
    uint64_t a, b, c, addend, divisor, expected;
};

constexpr uint64_t kMax = UINT64_MAX;
constexpr uint64_t kMax32 = UINT32_MAX;

// The expected quotients are what a 128-bit integer type gave, wrapping
// included; the first rows are the callers' own uses (the first sample of a
// frame, rounded up; hundredths of a second, rounded to the nearest).
const Case kCases[] = {
    {0, 66660, 22050, 999999, 1000000, 0},
    {1, 66660, 22050, 999999, 1000000, 1470},
    {7, 66660, 11025, 999999, 1000000, 5145},
    {100, 10000, 44100, 999999, 1000000, 44100},
    // The largest frame count and sample rate with the longest frame times
    // a frame-rate code gives (positive and negative codes).
    {kMax32, 2147483647000u, kMax32, 999999, 1000000, 11916596671627107763u},
    {kMax32, 21474836480u, kMax32, 999999, 1000000, 15430148015335850116u},
    {kMax, 2147483647000u, kMax32, 999999, 1000000, 11217760219134400142u},
    {3, 83330, 1, 5000, 10000, 25},
    {4, 83330, 1, 5000, 10000, 33},
    {kMax32, 2147483647000u, 1, 5000, 10000, 922337203041232487u},
    {kMax, 9223372036854775807u, 1, 5000, 10000, 10711101946399451146u},
    // Every half at its largest, carries through both halves, wrapping.
    {kMax, kMax, 1, 0, kMax, kMax},
    {kMax, kMax, 1, kMax, kMax, 0},
    {kMax, kMax, kMax, kMax, 1, 18446744073709551614u},
    {kMax, kMax, kMax, kMax, kMax, 4},
    {kMax, kMax, 1, 0, 1, 1},
    {4294967296u, 4294967296u, 4294967296u, 0, 1, 0},
    {kMax, 1, 1, 1, 1, 0},
    {1, 1, 1, kMax, 9223372036854775808u, 2},
};

TEST(MultiplyAddDivideTest, GivesWhatA128BitProductGave)
{
    for (const Case& c : kCases) {
        EXPECT_EQ(MultiplyAddDivide(c.a, c.b, c.c, c.addend, c.divisor), c.expected)
            << c.a << " * " << c.b << " * " << c.c << " + " << c.addend << " / " << c.divisor;
    }
}

}  // namespace
}  // namespace reelkit::testkit
