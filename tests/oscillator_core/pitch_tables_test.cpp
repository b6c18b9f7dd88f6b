// White-box tests of the shared pitch conversion: the tables, both pitch modes, both roundings and the
// clamp that keeps the octave index inside OctaveTable.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "modules/oscillator_core/pitch_tables.h"

namespace {

using pitch::PitchToIncrement;

void BuildAt(float rate)
{
    if (pitch::SetPitchSampleRate(rate))
        pitch::BuildPitchTables();
}

TEST(PitchTables, OctaveTableHoldsExactPowersOfTwo)
{
    BuildAt(44100.0f);
    for (int n = pitch::kOctaveMin; n <= pitch::kOctaveMax; ++n)
        EXPECT_EQ(pitch::OctaveTable[n - pitch::kOctaveMin], static_cast<float>(std::ldexp(1.0, n))) << n;
    EXPECT_EQ(pitch::OctaveTable[0 - pitch::kOctaveMin], 1.0f);
    EXPECT_EQ(pitch::OctaveTable[30 - pitch::kOctaveMin], 1073741824.0f);
    EXPECT_EQ(pitch::OctaveTable[-30 - pitch::kOctaveMin], 1.0f / 1073741824.0f);
}

TEST(PitchTables, RebuildOnlyWhenTheRateChanges)
{
    BuildAt(44100.0f);
    EXPECT_FALSE(pitch::SetPitchSampleRate(44100.0f));
    const float at_44k = pitch::Exp2Table[0].value;
    EXPECT_TRUE(pitch::SetPitchSampleRate(96000.0f));
    pitch::BuildPitchTables();
    EXPECT_NE(pitch::Exp2Table[0].value, at_44k);
    EXPECT_FLOAT_EQ(pitch::Exp2Table[0].value, 13.75f / 96000.0f);
    EXPECT_FLOAT_EQ(pitch::khz_factor, 10000.0f / 96000.0f);
    EXPECT_FALSE(pitch::SetPitchSampleRate(96000.0f));
}

// Frequencies in hertz for a Pitch sample; the interpolation of the 256-step table is good to about
// 1.3e-6 relative between the nodes.
TEST(PitchTables, IncrementsMatchTheVoltScale)
{
    struct Case { float v; int mode; double hz; };
    static const Case kCases[] = {
        { 0.0f, pitch::PitchModeOct, 13.75 },  { 0.5f, pitch::PitchModeOct, 440.0 },
        { 0.6f, pitch::PitchModeOct, 880.0 },  { -0.1f, pitch::PitchModeOct, 6.875 },
        { 0.123f, pitch::PitchModeOct, 13.75 * std::exp2(1.23) },
        { -0.377f, pitch::PitchModeOct, 13.75 * std::exp2(-3.77) },
        { 0.5f, pitch::PitchModeKhz, 5000.0 }, { -0.02f, pitch::PitchModeKhz, -200.0 },
    };
    for (float rate : { 44100.0f, 96000.0f }) {
        BuildAt(rate);
        for (const Case& c : kCases) {
            for (pitch::Rounding r : { pitch::RoundNearest, pitch::RoundDown }) {
                const double expect = c.hz / rate;
                EXPECT_NEAR(PitchToIncrement(c.v, c.mode, r), expect, std::fabs(expect) * 2e-6)
                    << "v " << c.v << " mode " << c.mode << " rate " << rate << " rounding " << r;
            }
        }
    }
}

// Below the node (f < 0 when rounding to nearest) segment j is extended backwards with its own slope.
TEST(PitchTables, NearestRoundingExtendsTheSegmentBackwards)
{
    BuildAt(44100.0f);
    const float v = static_cast<float>(1279.75 / 2560.0);   // x just below node 1280 (octave 5, j 0)
    const double x = static_cast<double>(v) * 2560.0;
    const double f = x - 1280.0;
    const double expect = (f * pitch::Exp2Table[0].slope + pitch::Exp2Table[0].value) * 32.0;
    EXPECT_EQ(PitchToIncrement(v, pitch::PitchModeOct, pitch::RoundNearest), expect);
    const double down = ((x - 1279.0) * pitch::Exp2Table[255].slope + pitch::Exp2Table[255].value) * 16.0;
    EXPECT_EQ(PitchToIncrement(v, pitch::PitchModeOct, pitch::RoundDown), down);
}

TEST(PitchTables, OctaveIndexIsClampedToTheTable)
{
    BuildAt(44100.0f);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const double lowest = pitch::Exp2Table[0].value * pitch::OctaveTable[0];
    const double highest = pitch::Exp2Table[255].value * pitch::OctaveTable[pitch::kOctaveCount - 1];
    for (pitch::Rounding r : { pitch::RoundNearest, pitch::RoundDown }) {
        EXPECT_EQ(PitchToIncrement(-3.0f, pitch::PitchModeOct, r), lowest);
        EXPECT_EQ(PitchToIncrement(-3.5f, pitch::PitchModeOct, r), lowest);
        EXPECT_EQ(PitchToIncrement(-inf, pitch::PitchModeOct, r), lowest);
        EXPECT_EQ(PitchToIncrement(nan, pitch::PitchModeOct, r), lowest);
        EXPECT_EQ(PitchToIncrement(3.1f, pitch::PitchModeOct, r), highest);
        EXPECT_EQ(PitchToIncrement(1e30f, pitch::PitchModeOct, r), highest);
        EXPECT_EQ(PitchToIncrement(inf, pitch::PitchModeOct, r), highest);
    }
    // The last pitch inside the table is not clamped.
    EXPECT_EQ(PitchToIncrement(7935.0f / 2560.0f, pitch::PitchModeOct, pitch::RoundDown), highest);
}

// The rounding a static Pitch takes is std::nearbyint's, bit for bit (signed zeros included): at every
// tie of the octave range and beside it, and at pitches spread over the float range of that span. A
// build that contracted or reassociated the sum and difference (fast-math) would fail here.
TEST(PitchTables, NearestEvenIsNearbyint)
{
    auto same = [](double x) {
        const double a = std::nearbyint(x), b = pitch::NearestEven(x);
        return std::memcmp(&a, &b, sizeof(a)) == 0;
    };
    for (int twice = static_cast<int>(2 * pitch::kLowestStep); twice <= static_cast<int>(2 * pitch::kHighestStep); ++twice) {
        const double x = 0.5 * twice;
        for (double y : { std::nextafter(x, -1e9), x, std::nextafter(x, 1e9) })
            EXPECT_TRUE(same(y)) << y;
    }
    for (double y : { 0.0, -0.0, -0.25, -0.5, 0.5, -1e-300, 1e-300 })
        EXPECT_TRUE(same(y)) << y;
    for (uint32_t bits = 0; bits < 0xFFFFFFFFu - 65521u; bits += 65521u) {   // a prime stride over all floats
        float v;
        std::memcpy(&v, &bits, sizeof(v));
        const double x = static_cast<double>(v) * pitch::kStepsPerUnit;
        if (x >= pitch::kLowestStep && x <= pitch::kHighestStep) {
            EXPECT_TRUE(same(x)) << v;
        }
    }
}

TEST(PitchTables, FloorToInt32IsDefinedEverywhere)
{
    EXPECT_EQ(pitch::FloorToInt32(-0.5), -1);
    EXPECT_EQ(pitch::FloorToInt32(2.999), 2);
    EXPECT_EQ(pitch::FloorToInt32(std::nan("")), 0);
    EXPECT_EQ(pitch::FloorToInt32(1e300), INT32_MAX);
    EXPECT_EQ(pitch::FloorToInt32(-1e300), INT32_MIN);
    EXPECT_EQ(pitch::FloorToInt32(-std::numeric_limits<double>::infinity()), INT32_MIN);
}

}  // namespace
