// The calculators' polynomial 2^x, sine and cosine (used on i686) against libm's double functions rounded
// to float, which they must equal bit for bit on every build: a dense walk over the floats of the whole argument range, every float of
// the ranges where rounding is most delicate, and the special values.
//
// SE_ROUNDED_MATH_STRIDE=1 walks every float (minutes; SE_ROUNDED_MATH_SHARD=i/n runs one part of it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "modules/coefficients/float_rounded_math.h"
#include "tests/support/bits.h"

namespace {

using test::Bits;
using test::FromBits;


struct Walk {
    uint32_t stride = 1;
    uint32_t shard = 0, shards = 1;
};

Walk FromEnvironment(uint32_t default_stride)
{
    Walk w;
    w.stride = default_stride;
    if (const char* s = std::getenv("SE_ROUNDED_MATH_STRIDE"))
        w.stride = static_cast<uint32_t>(std::strtoul(s, nullptr, 10));
    if (const char* s = std::getenv("SE_ROUNDED_MATH_SHARD"))
        std::sscanf(s, "%u/%u", &w.shard, &w.shards);
    if (w.stride == 0)
        w.stride = 1;
    return w;
}

// Every stride-th float from `low` to `high` (both positive, or both negative walked by magnitude),
// this shard's share of them; calls check(x) and counts the mismatches it reports.
template <class Check>
long WalkFloats(float low, float high, const Walk& w, Check check)
{
    long bad = 0;
    const uint32_t first = Bits(low), last = Bits(high);
    uint64_t index = 0;
    for (uint64_t b = first; b <= last; b += w.stride, ++index) {
        if (index % w.shards != w.shard)
            continue;
        if (!check(FromBits(static_cast<uint32_t>(b))))
            ++bad;
    }
    return bad;
}

bool SameFloat(float a, float b) { return Bits(a) == Bits(b) || (std::isnan(a) && std::isnan(b)); }

bool Exp2Matches(float x)
{
    const float expected = static_cast<float>(std::exp2(static_cast<double>(x)));
    const float got = coefficients::Exp2ToFloatPolynomial(x);
    if (SameFloat(got, expected))
        return true;
    ADD_FAILURE() << "exp2(" << std::hexfloat << x << ") = " << got << ", libm " << expected;
    return false;
}

bool SinCosMatches(float x)
{
    const float es = static_cast<float>(std::sin(static_cast<double>(x)));
    const float ec = static_cast<float>(std::cos(static_cast<double>(x)));
    float s, c;
    coefficients::SinCosToFloatPolynomial(x, s, c);
    if (SameFloat(s, es) && SameFloat(c, ec))
        return true;
    ADD_FAILURE() << "sincos(" << std::hexfloat << x << ") = " << s << ", " << c << "; libm " << es << ", " << ec;
    return false;
}

TEST(FloatRoundedMath, Exp2EqualsLibmOverTheFloatRange)
{
    const Walk w = FromEnvironment(509);   // about 8 million arguments
    // Beyond ±150 the result is 0 or infinity; the walk covers the subnormal results and both ends.
    EXPECT_EQ(WalkFloats(std::numeric_limits<float>::denorm_min(), 160.0f, w, Exp2Matches), 0);
    EXPECT_EQ(WalkFloats(-std::numeric_limits<float>::denorm_min(), -160.0f, w, Exp2Matches), 0);
}

TEST(FloatRoundedMath, Exp2EqualsLibmOnEveryFloatOfTheAudioRange)
{
    // The calculators' 1 V/oct inputs from -1 V to 11 V: 10·cutoff − 5 between -6 and 6, every float
    // from 0.5 to 6 in magnitude (and a finer walk below).
    const Walk w = FromEnvironment(1);
    EXPECT_EQ(WalkFloats(0.5f, 6.0f, w, Exp2Matches), 0);
    EXPECT_EQ(WalkFloats(-0.5f, -6.0f, w, Exp2Matches), 0);
}

TEST(FloatRoundedMath, SinCosEqualsLibmOverTheCalculatorsAngles)
{
    // rbj_coeff's omega is held to 0.0005 … 2.5, analog_lp_coeff's warped angle to 0.00027 … 2.702;
    // every float from 0.25 to 3 (where the quadrants change), a walk below.
    const Walk every = FromEnvironment(1);
    const Walk walk = FromEnvironment(61);
    EXPECT_EQ(WalkFloats(0.25f, 3.0f, every, SinCosMatches), 0);
    EXPECT_EQ(WalkFloats(std::numeric_limits<float>::denorm_min(), 0.25f, walk, SinCosMatches), 0);
}

TEST(FloatRoundedMath, SpecialArgumentsGoThroughLibm)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float x : {0.0f, -0.0f, inf, -inf, nan, 1.0f, -1.0f, 124.0f, 125.0f, -125.0f, 127.99999f, 128.0f, -149.0f,
                    -150.0f, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()})
        EXPECT_TRUE(Exp2Matches(x)) << x;
    for (float x : {0.0f, -0.0f, inf, -inf, nan, -1.0f, 3.0f, 3.0000002f, 3.1415927f, 100.0f, 1e30f,
                    1.5707964f, 1.5707963f})
        EXPECT_TRUE(SinCosMatches(x)) << x;
    // Integers are exact powers of two.
    for (int n = -149; n <= 127; ++n)
        EXPECT_EQ(coefficients::Exp2ToFloatPolynomial(static_cast<float>(n)), std::ldexp(1.0f, n)) << n;
}

}  // namespace
