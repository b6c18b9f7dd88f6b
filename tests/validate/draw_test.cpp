// The validator's draws are the same on every build: one seed gives one scenario on the 64-bit and the
// 32-bit validator (and under Wine). The values below were drawn once; every build must draw them.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/validate/draw.h"
#include "host/validate/tier.h"

using modhost::validate::Mix;
using modhost::validate::Rng;

TEST(ValidateDraws, OneSeedDrawsTheSameNumbersOnEveryBuild)
{
    Rng r(Mix(2718281, 1000));
    std::vector<int> small, rates, wide;
    for (int i = 0; i < 12; ++i)
        small.push_back(r.Int(0, 9));
    for (int i = 0; i < 6; ++i)
        rates.push_back(r.Int(8000, 192000));
    for (int i = 0; i < 4; ++i)
        wide.push_back(r.Int(INT_MIN, INT_MAX));
    EXPECT_EQ(small, (std::vector<int>{7, 6, 2, 2, 5, 4, 2, 9, 9, 5, 2, 0}));
    EXPECT_EQ(rates, (std::vector<int>{11882, 58795, 71966, 161273, 124569, 132737}));
    EXPECT_EQ(wide, (std::vector<int>{-957098727, -402986870, -424583785, -1871142097}));
    const double uni[] = {0x1.fc7846992441dp-1, 0x1.63a149ae47c2cp-1, 0x1.2017cac4147cbp-1, 0x1.c335a62288ap-4};
    for (double want : uni)
        EXPECT_EQ(r.Uni(), want);
}

TEST(ValidateDraws, IntegersStayInTheirRangeAndReachBothEnds)
{
    Rng r(5);
    struct Range {
        int lo, hi;
    };
    for (const Range& range : {Range{3, 3}, Range{-2, 2}, Range{0, 1}, Range{1, 4095}}) {
        bool low = false, high = false;
        for (int i = 0; i < 20000; ++i) {
            const int v = r.Int(range.lo, range.hi);
            ASSERT_GE(v, range.lo);
            ASSERT_LE(v, range.hi);
            low = low || v == range.lo;
            high = high || v == range.hi;
        }
        EXPECT_TRUE(low && (high || range.hi - range.lo > 1000)) << range.lo << ".." << range.hi;
    }
    for (int i = 0; i < 20000; ++i) {
        const double u = r.Uni();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

// Log-uniform draws and powers of two come from the validator's own exp and log (+ - * / alone): as
// close to the C library's as a draw needs, and bit for bit the same on every build.
TEST(ValidateDraws, LogUniformDrawsAreTheSameOnEveryBuild)
{
    Rng r(Mix(2718281, 7000));
    std::vector<double> got;
    for (int i = 0; i < 4; ++i)
        got.push_back(modhost::validate::DrawLogUniform(r, 20.0, 20000.0));
    const std::vector<double> want = {0x1.2a14ff07fb952p+8, 0x1.76a725720a13cp+6, 0x1.9302c4f5c6d8fp+11, 0x1.de52a78d3282cp+11};
    for (size_t i = 0; i < want.size(); ++i) {
        char text[40];
        std::snprintf(text, sizeof text, "%a", got[i]);
        EXPECT_EQ(got[i], want[i]) << "draw " << i << ": " << text;
    }
    Rng s(11);
    for (int i = 0; i < 20000; ++i) {
        const double v = modhost::validate::DrawLogUniform(s, 1e-4, 0.5);
        ASSERT_GE(v, 1e-4 * (1 - 1e-14));
        ASSERT_LT(v, 0.5 * (1 + 1e-14));
    }
    for (double x : {-20.0, -3.0, -0.5, 0.0, 0.3, 1.0, 3.7, 12.25})
        EXPECT_NEAR(modhost::validate::Pow2(x), std::exp2(x), 4e-15 * std::exp2(x)) << x;
}
