// White-box tests of the oscillator engine's random generator, slew and table of loops.
#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "modules/mod_oscillator/oscillator_engine.h"

namespace {

TEST(OscillatorEngine, NextRandomGivesTheSeedSequence)
{
    static const uint32_t kSeeds[] = { 4009202705u, 2593574640u, 4225104667u, 1807830018u };
    static const float kValues[] = { -0.0665347f, -0.396136f, -0.0162662f, 0.420918f };
    uint32_t seed = mod_osc::kRandomSeedStart;
    for (int k = 0; k < 4; ++k) {
        const float v = mod_osc::NextRandom(seed);
        EXPECT_EQ(seed, kSeeds[k]);
        EXPECT_NEAR(v, kValues[k], 1e-6);
    }
}

TEST(OscillatorEngine, SlewCoefficientStaysWithinZeroAndOne)
{
    struct Case { float w; double r; };
    static const Case kCases[] = { { 0.0f, 1.0 }, { 0.5f, 0.0625 }, { -0.5f, 0.0625 }, { 1.0f, 0.0 },
                                   { 1.5f, 0.0625 }, { 2.0f, 1.0 }, { 3.0f, 1.0 }, { -50.0f, 1.0 },
                                   { std::numeric_limits<float>::quiet_NaN(), 1.0 } };
    for (const Case& c : kCases)
        EXPECT_EQ(mod_osc::SlewCoefficient(c.w), c.r) << c.w;
}

// Every entry of the list but Off has a loop of its own; Off and values the list never gives have none
// (the module writes zeros and leaves the phase alone). A Sine loop writes the table.
TEST(OscillatorEngine, TableOfLoopsCoversTheList)
{
    using Loop = mod_osc::WaveLoop<osc::ConstantIncrement>;
    for (int w : { -32768, -1, 0, 19, 32767 })
        EXPECT_EQ(mod_osc::LoopFor<osc::ConstantIncrement>(w), nullptr) << w;
    std::set<Loop> seen;
    for (int w = 1; w < mod_osc::WaveCount; ++w) {
        const Loop loop = mod_osc::LoopFor<osc::ConstantIncrement>(w);
        EXPECT_NE(loop, nullptr) << w;
        EXPECT_TRUE(seen.insert(loop).second) << w;
    }
    mod_osc::BuildSineTable();
    float out[4];
    mod_osc::RandomState random = { 0.0, 0.0, 0.0 };
    const mod_osc::LoopInputs in = { nullptr, 0.0f, out, 4 };
    const double end = mod_osc::LoopFor<osc::ConstantIncrement>(mod_osc::WaveSine)(0.0, osc::ConstantIncrement{ 0.25 },
                                                                                     in, random);
    EXPECT_EQ(end, 1.0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[i], mod_osc::SineTable[128 * i].value) << i;
}

}  // namespace
