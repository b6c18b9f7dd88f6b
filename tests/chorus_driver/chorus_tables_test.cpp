// The chorus driver's waveform tables and its float-to-step conversions, tested alone.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "modules/chorus_driver/chorus_tables.h"

using namespace chorus;

namespace {

// Checks the waveform tables entry by entry, then the two conversions that turn a phase offset or
// a whole step count into a table index. The tables are shared global state, built once before the
// first test of the suite, so a test that rebuilds them must leave the same values for the others.
class WaveTablesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildWaveTables(); }
};

TEST_F(WaveTablesTest, ValuesAtTheMarkedIndexes)
{
    struct Case { int table; int index; float value; };
    // Index 512 repeats index 0, so an interpolating lookup can read entry i + 1 from step 511.
    // Sine is not listed at 256 or 512, because sin(pi) in double is a tiny non-zero number and an
    // exact compare with 0 would fail.
    static const Case kCases[] = {
        {WaveSine, 0, 0.0f},   {WaveSine, 128, 0.5f}, {WaveSine, 384, -0.5f},
        {WaveTri, 0, 0.0f},    {WaveTri, 128, 0.5f},  {WaveTri, 256, 0.0f},   {WaveTri, 384, -0.5f},
        {WaveTri, 64, 0.25f},  {WaveTri, 512, 0.0f},
        {WavePeak, 64, 0.125f}, {WavePeak, 128, 0.5f}, {WavePeak, 384, -0.5f}, {WavePeak, 448, -0.125f},
        {WaveDip, 0, 0.5f},    {WaveDip, 256, -0.5f}, {WaveDip, 512, 0.5f},   {WaveDip, 128, -0.25f},
        {WaveHump, 0, -0.5f},  {WaveHump, 256, 0.5f}, {WaveHump, 512, -0.5f}, {WaveHump, 128, 0.25f},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(WaveTables[c.table][c.index].value, c.value) << "table " << c.table << " index " << c.index;
}

TEST_F(WaveTablesTest, NoiseIsOneFixedCycle)
{
    const float first[] = {-0.3984375f, 0.048828125f, -0.40625f, 0.146484375f};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(WaveTables[WaveNoise][i].value, first[i]) << "index " << i;
    EXPECT_EQ(WaveTables[WaveNoise][512].value, WaveTables[WaveNoise][0].value);

    // Every value is a multiple of 1/512 in [-0.5, 0.498046875], and a rebuild gives the same cycle.
    float copy[kTableSteps];
    for (int i = 0; i < kTableSteps; ++i) {
        const float v = WaveTables[WaveNoise][i].value;
        // Multiplying by 512 is exact in float, so the value equals its floor only if it is a
        // whole number of 512ths; -0.3984375 gives -204.
        EXPECT_EQ(v * 512.0f, std::floor(v * 512.0f)) << i;
        EXPECT_GE(v, -0.5f);
        EXPECT_LE(v, 0.498046875f);
        copy[i] = v;
    }
    // The rebuild overwrites the tables in place, hence the copy; noise that carried its generator
    // state over from the first build would differ here.
    BuildWaveTables();
    for (int i = 0; i < kTableSteps; ++i)
        EXPECT_EQ(WaveTables[WaveNoise][i].value, copy[i]) << i;
}

TEST_F(WaveTablesTest, SlopesComeFromTheStoredFloats)
{
    for (int w = 0; w < kWaveformCount; ++w) {
        const TableEntry* t = WaveTables[w];
        for (int i = 0; i < kTableSteps; ++i) {
            // Exact equality holds only if the slope is the difference of the rounded floats, not
            // of the doubles behind them.
            ASSERT_EQ(t[i].slope, t[i + 1].value - t[i].value) << "table " << w << " index " << i;
            ASSERT_GE(t[i].value, -0.5f);
            ASSERT_LE(t[i].value, 0.5f);
        }
        EXPECT_EQ(t[kTableSteps].slope, 0.0f);
    }
    // The Sine table holds 0.5 sin(2 pi i / 512) computed in double.
    for (int i = 0; i <= kTableSteps; ++i)
        ASSERT_EQ(WaveTables[WaveSine][i].value, static_cast<float>(0.5 * std::sin(2.0 * 3.14159265358979323846 * i / 512.0))) << i;
}

TEST_F(WaveTablesTest, WaveformOutsideTheListReadsSine)
{
    for (int w = 0; w < kWaveformCount; ++w)
        EXPECT_EQ(WaveTableFor(w), WaveTables[w]);
    // -1 and 6 sit just outside the valid range 0 to 5.
    for (int w : {-32768, -1, 6, 7, 32767})
        EXPECT_EQ(WaveTableFor(w), WaveTables[WaveSine]) << w;
}

TEST(ChorusSteps, PhaseOffsetInWholeSteps)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { float offset; uint32_t steps_mod_512; };
    // Steps round down, not towards zero: -0.001 x 512 = -0.512 gives -1, which masks to 511.
    // 8388607.5 x 512 is 2^32 - 256, beyond int32_t, yet still lands on 256.
    static const Case kCases[] = {
        {0.0f, 0},        {0.25f, 128},     {1.0f, 0},        {-0.001f, 511},   {0.5f, 256},
        {-0.25f, 384},    {0.0019f, 0},     {0.002f, 1},      {-1.0f, 0},       {3.75f, 384},
        {1e30f, 0},       {-1e30f, 0},      {inf, 0},         {-inf, 0},        {std::nanf(""), 0},
        {-1e-30f, 511},   {8388607.5f, 256},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(PhaseOffsetSteps(c.offset) & kTableMask, c.steps_mod_512) << c.offset;
    // Within the 32-bit range the steps are floor(512 x offset) itself.
    EXPECT_EQ(static_cast<int32_t>(PhaseOffsetSteps(-0.001f)), -1);
    // Whole cycles stay in the result, so a caller must mask it before indexing.
    EXPECT_EQ(static_cast<int32_t>(PhaseOffsetSteps(1.0f)), 512);
}

TEST(ChorusSteps, WrapStepsKeepsTheLowBitsOrGivesZero)
{
    struct Case { double whole; uint32_t low; };
    // 2^31 + 3 and -2^31 - 5 lie just past int32_t, where a direct cast is undefined, and must
    // still keep their low nine bits: 3, and 512 - 5 = 507.
    static const Case kCases[] = {
        {0.0, 0},   {511.0, 511},   {512.0, 0},   {-1.0, 511},   {-512.0, 0},
        {2147483647.0, 511},   {-2147483648.0, 0},   {2147483648.0 + 3.0, 3},   {-2147483648.0 - 5.0, 507},
        {1e300, 0},   {std::numeric_limits<double>::infinity(), 0},   {std::nan(""), 0},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(WrapSteps(c.whole) & kTableMask, c.low) << c.whole;
}

}  // namespace
