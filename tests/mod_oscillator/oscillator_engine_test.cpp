// White-box tests of the oscillator engine's random generator and phase reduction.
#include <cmath>
#include <limits>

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

}  // namespace
