// White-box tests of the oscillator core: the phase reduction, the sync scan and its crossing phase,
// the Pitch / Sync state and the increments' guard against non-numbers.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/oscillator_core/oscillator_core.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(OscillatorCore, ReducePhaseKeepsTheStoredPhaseInRange)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { double in; double phase; double whole; };
    const Case kCases[] = {
        { 0.0, 0.0, 0.0 },   { 0.25, 0.25, 0.0 },  { 1.0, 0.0, 1.0 },    { 3.5, 0.5, 3.0 },   { 2.25, 0.25, 2.0 },
        { -0.25, 0.75, -1.0 }, { -0.75, 0.25, -1.0 }, { -1e-20, 0.0, 0.0 }, { 5.0, 0.0, 5.0 },
        { std::nan(""), 0.0, 0.0 }, { inf, 0.0, 0.0 }, { -inf, 0.0, 0.0 },
    };
    for (const Case& c : kCases) {
        double p = c.in;
        const double whole = osc::ReducePhase(p);
        EXPECT_EQ(p, c.phase) << c.in;
        EXPECT_EQ(whole, c.whole) << c.in;
    }
}

// The floor written out agrees with the library's on both sides of every whole number and at the ends
// of the int32 range (-0.0 gives +0.0, which no waveform tells apart).
TEST(OscillatorCore, FloorAgreesWithTheLibrary)
{
    const double values[] = { 0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 1.0 - 1e-16, -1e-300, 2.75, -2.75, 511.999999,
                              2147483647.5, -2147483647.5, -2147483648.0, 2147483648.0, -2147483649.5, 1e300,
                              -1e300, 4503599627370497.0 };
    for (double x : values) {
        for (double v : { x, std::nextafter(x, 1e308), std::nextafter(x, -1e308) }) {
            EXPECT_EQ(osc::Floor(v), std::floor(v)) << v;
            EXPECT_EQ(osc::Frac(v), v - std::floor(v)) << v;
        }
    }
    EXPECT_TRUE(std::isnan(osc::Floor(std::nan(""))));
    EXPECT_EQ(osc::Floor(-std::numeric_limits<double>::infinity()), -std::numeric_limits<double>::infinity());
}

// The scan as both plug-ins run it: the stretches it hands on and the crossings it finds.
TEST(OscillatorCore, SyncScanCutsAtEachRisingCrossing)
{
    struct Case {
        const char* name;
        float last_sync;
        std::vector<float> sync;
        std::string expect;   // r(start,count) for a stretch, x(s) for a crossing
    };
    const Case kCases[] = {
        { "no crossing", -1.0f, { -1.0f, -0.5f, 0.0f }, "r(0,3)" },
        { "one crossing", -1.0f, { -1.0f, -1.0f, 1.0f, 1.0f }, "r(0,2)x(2)r(2,2)" },
        { "staying positive is no crossing", 1.0f, { 1.0f, 0.5f, 2.0f }, "r(0,3)" },
        { "crossing at the first sample, from last_sync", -0.5f, { 0.5f, 0.5f }, "x(0)r(0,2)" },
        { "from exactly 0 and from -0", 0.0f, { 0.5f, -0.0f, 0.5f }, "x(0)r(0,2)x(2)r(2,1)" },
        { "a NaN before a positive sample is a crossing", -1.0f, { kNaN, 0.5f, kNaN }, "r(0,1)x(1)r(1,2)" },
        { "a NaN last_sync too", kNaN, { 0.5f }, "x(0)r(0,1)" },
        { "a NaN is never the rise itself", -1.0f, { kNaN, kNaN }, "r(0,2)" },
        { "infinities", -kInf, { kInf, -kInf, kInf }, "x(0)r(0,2)x(2)r(2,1)" },
    };
    for (const Case& c : kCases) {
        std::string got;
        float last = c.last_sync;
        osc::SyncScan(
            c.sync.data(), static_cast<int32_t>(c.sync.size()), last,
            [&](int32_t start, int32_t count) { got += "r(" + std::to_string(start) + "," + std::to_string(count) + ")"; },
            [&](int32_t s, float, float) { got += "x(" + std::to_string(s) + ")"; });
        EXPECT_EQ(got, c.expect) << c.name;
        const float tail = c.sync.back();
        EXPECT_TRUE(last == tail || (std::isnan(last) && std::isnan(tail))) << c.name;
    }
}

TEST(OscillatorCore, IntraSamplePhaseIsAlwaysANumber)
{
    struct Case { double inc; float prev; float cur; double phase; };
    const Case kCases[] = {
        { 0.01, -1.0f, 1.0f, static_cast<float>(0.005) },
        { 0.01, -0.25f, 0.75f, static_cast<float>(0.0075) },
        { 0.01, 0.0f, 0.3f, static_cast<float>(0.01) },       // prev exactly 0: the whole sample
        { 0.01, -1e30f, 1e-30f, 0.0 },                         // the crossing at the sample itself
        { 0.01, -1.0f, kInf, static_cast<float>(0.01) },       // inf / inf: its limit, the whole sample
        { 0.01, -kInf, 1.0f, 0.0 },
        { 0.01, kNaN, 0.5f, 0.0 },                             // no place for the crossing: 0
        { -0.02, -1.0f, 1.0f, static_cast<float>(-0.01) },     // 1 V/kHz below 0 runs backwards
        { 8e38, -1.0f, 1.0f, 0.0 },                            // beyond the float range
    };
    for (const Case& c : kCases)
        EXPECT_EQ(osc::IntraSamplePhase(c.inc, c.prev, c.cur), c.phase) << c.inc << " " << c.prev << " " << c.cur;
}

// A static Sync value: a rise from a value not above 0 (NaN included) restarts the cycle, as a streaming
// crossing does; every value is remembered.
TEST(OscillatorCore, StaticSyncRiseRestartsTheCycle)
{
    struct Case { float before; float value; bool restarts; };
    const Case kCases[] = {
        { -1.0f, 0.5f, true }, { 0.0f, 0.5f, true }, { kNaN, 0.5f, true }, { 0.3f, 0.5f, false },
        { -1.0f, 0.0f, false }, { -1.0f, kNaN, false },
    };
    for (const Case& c : kCases) {
        osc::PitchSyncState state;
        state.last_sync = c.before;
        state.phase = 0.25;
        state.OnSync(false, c.value);
        EXPECT_EQ(state.phase, c.restarts ? 0.0 : 0.25) << c.before << " to " << c.value;
        EXPECT_TRUE(state.last_sync == c.value || std::isnan(c.value));
        state.OnSync(true, 5.0f);   // a streaming Sync is left to the scan
        EXPECT_TRUE(state.sync_streaming);
        EXPECT_EQ(state.phase, c.restarts ? 0.0 : 0.25);
    }
}

// Every increment is a finite number: a 1 V/kHz Pitch that is not one stands the phase still, and
// 1 V/oct clamps it to the table.
TEST(OscillatorCore, IncrementsAreFiniteForEveryPitch)
{
    if (pitch::SetPitchSampleRate(44100.0f))
        pitch::BuildPitchTables();
    const float values[] = { kNaN, -kNaN, kInf, -kInf, 3.4e38f, -3.4e38f, 1e30f, 0.5f };
    for (float v : values) {
        for (int mode : { pitch::PitchModeOct, pitch::PitchModeKhz }) {
            for (pitch::Rounding r : { pitch::RoundNearest, pitch::RoundDown })
                EXPECT_TRUE(std::isfinite(pitch::PitchToIncrement(v, mode, r))) << v << " mode " << mode;
        }
        const float pitch_samples[2] = { v, v };
        EXPECT_TRUE(std::isfinite(osc::KhzIncrement{ pitch_samples }(1))) << v;
        EXPECT_TRUE(std::isfinite(osc::OctIncrement{ pitch_samples }(1))) << v;
    }
    for (float v : { kNaN, kInf, -kInf })
        EXPECT_EQ(pitch::KhzToIncrement(v), 0.0) << v;
    EXPECT_EQ(pitch::KhzToIncrement(0.5f), 0.5 * static_cast<double>(pitch::khz_factor));
}

TEST(OscillatorCore, GeneratorAndTriangle)
{
    // The state sequence from 22222 (the oscillator's seed) and from the chorus's noise seed.
    uint32_t s = 22222;
    EXPECT_EQ(osc::NextState(s), 4009202705u);
    EXPECT_EQ(osc::NextState(s), 2593574640u);
    uint32_t n = 547823760u;
    EXPECT_EQ(osc::NextState(n) >> 23, 52u);   // the first Noise value, (52 / 512) - 0.5 = -0.3984375
    struct Case { double p; double t; };
    const Case kCases[] = { { 0.0, 0.0 }, { 0.125, 0.25 }, { 0.25, 0.5 }, { 0.5, 0.0 }, { 0.75, -0.5 },
                            { 1.0, 0.0 }, { -0.25, -0.5 }, { 2.375, 0.25 } };
    for (const Case& c : kCases)
        EXPECT_EQ(osc::Triangle(c.p), c.t) << c.p;
}

}  // namespace
