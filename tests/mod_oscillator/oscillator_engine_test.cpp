// White-box tests of the oscillator engine's random generator, slew and table of loops.
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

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

// The loop the module takes at a constant increment and a static Phase (two samples at a time where the
// call's range allows it) against the plain loop of one sample at a time, bit for bit: every shifted
// waveform and Pulse (whose Phase is the width), increments from tiny to past a half cycle and negative, Phase values across -1 to +1 (with
// -0, the smallest negative shift and the ones that shift nothing), phases at and just off whole numbers,
// calls of odd lengths, and phases so large that the call is beyond the two-sample range.
template <class Wave>
double PlainLoop(double phase, const osc::ConstantIncrement& inc, const mod_osc::LoopInputs& in, mod_osc::RandomState&)
{
    return mod_osc::RunShifted<Wave>(phase, inc, mod_osc::StaticShift{ mod_osc::Shift(in.static_phase) }, in.out,
                                     in.frames);
}
// Pulse's Phase is its width, not a shift.
double PlainPulse(double phase, const osc::ConstantIncrement& inc, const mod_osc::LoopInputs& in, mod_osc::RandomState&)
{
    return mod_osc::RunPulse(phase, inc, mod_osc::StaticPhase{ in.static_phase }, in.out, in.frames);
}

TEST(OscillatorEngine, ConstantPitchLoopsGiveThePlainLoopsBits)
{
    using Loop = mod_osc::WaveLoop<osc::ConstantIncrement>;
    struct Shape { int waveform; Loop plain; };
    static const Shape kShapes[] = {
        { mod_osc::WaveSine, &PlainLoop<mod_osc::Sine> },         { mod_osc::WaveSinic, &PlainLoop<mod_osc::Sinic> },
        { mod_osc::WaveTri, &PlainLoop<mod_osc::Tri> },           { mod_osc::WavePeak, &PlainLoop<mod_osc::Peak> },
        { mod_osc::WaveDip, &PlainLoop<mod_osc::Dip> },           { mod_osc::WaveHump, &PlainLoop<mod_osc::Hump> },
        { mod_osc::WaveSaw, &PlainLoop<mod_osc::Saw> },           { mod_osc::WaveRipSaw1, &PlainLoop<mod_osc::RipSaw1> },
        { mod_osc::WaveRipSaw2, &PlainLoop<mod_osc::RipSaw2> },   { mod_osc::WaveRamp, &PlainLoop<mod_osc::Ramp> },
        { mod_osc::WaveRipRamp1, &PlainLoop<mod_osc::RipRamp1> }, { mod_osc::WaveRipRamp2, &PlainLoop<mod_osc::RipRamp2> },
        { mod_osc::WaveSharkR, &PlainLoop<mod_osc::SharkR> },     { mod_osc::WaveSharkL, &PlainLoop<mod_osc::SharkL> },
        { mod_osc::WavePureSine, &PlainLoop<mod_osc::PureSine> }, { mod_osc::WavePulse, &PlainPulse },
    };
    const double kLimit = osc::kLaneRange;
    static const double kPhases[] = { 0.0, -0.0, 0.5, 0.999999999, 1.0 - 0x1p-53, 0.25, -3.75, 1e9, kLimit - 5000.0,
                                      kLimit - 0.5, 2147483000.5, -2147483000.5, 3e9, 1e17,
                                      std::numeric_limits<double>::quiet_NaN() };
    static const double kIncrements[] = { 1e-9, 0x1p-30, 220.0 / 44100.0, 0.25, 0.3183098861837907, 0.4999999, 0.5,
                                          0.7, -0.0131 };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    static const float kShifts[] = { 0.0f, -0.0f, -1.0f, 1.0f, -0.75f, -0.5000001f, -1e-30f, -0x1p-149f, 0.25f, 0.3f,
                                     0.9999999f, -0.25f, nan, -inf };
    static const int kFrames[] = { 1, 2, 3, 63, 4096 };
    mod_osc::BuildSineTable();
    int covered = 0, beyond = 0;
    std::vector<float> fast(4096), plain(4096);
    for (const Shape& shape : kShapes) {
        const Loop loop = mod_osc::LoopFor<osc::ConstantIncrement>(shape.waveform);
        for (double phase : kPhases)
            for (double inc : kIncrements)
                for (float shift : kShifts)
                    for (int frames : kFrames) {
                        std::fill(fast.begin(), fast.end(), 7.0f);
                        std::fill(plain.begin(), plain.end(), 7.0f);
                        mod_osc::RandomState random = { 0.0, 0.0, 0.0 };
                        const double end_fast = loop(phase, osc::ConstantIncrement{ inc },
                                                     { nullptr, shift, fast.data(), frames }, random);
                        const double end_plain = shape.plain(phase, osc::ConstantIncrement{ inc },
                                                             { nullptr, shift, plain.data(), frames }, random);
                        (mod_osc::LanesCover(phase, inc, mod_osc::Shift(shift), frames) ? covered : beyond) += 1;
                        const bool same_end = std::memcmp(&end_fast, &end_plain, sizeof end_fast) == 0;
                        // all 4096 floats: nothing is written past the call
                        const bool same_out = std::memcmp(fast.data(), plain.data(), 4096 * sizeof(float)) == 0;
                        if (!same_end || !same_out) {
                            int at = 0;
                            while (at < 4096 && std::memcmp(&fast[at], &plain[at], sizeof(float)) == 0)
                                ++at;
                            ADD_FAILURE() << "waveform " << shape.waveform << " phase " << phase << " increment "
                                          << inc << " shift " << shift << " frames " << frames << ": sample " << at
                                          << (at < 4096 ? " " + std::to_string(fast[at]) + " against " +
                                                              std::to_string(plain[at])
                                                        : std::string(" (the end phase)"));
                            return;
                        }
                    }
    }
    // Both sides of the range check were taken.
    EXPECT_GT(covered, 1000);
    EXPECT_GT(beyond, 1000);
}

// The range check of that loop: the phase at either end of the call, shifted, within ±2^30, finite.
TEST(OscillatorEngine, LanesCoverOnlyCallsWithinTheirRange)
{
    struct Case { double phase, inc, shift; int frames; bool covered; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case kCases[] = {
        { 0.5, 0.01, -1.0, 4096, true },          { 0.0, 0.5, 1.0, 65536, true },
        { 1073741000.0, 0.3, 0.0, 4096, false },  { 1073741000.0, 0.3, 0.0, 1024, true },
        { -1073741000.0, -0.3, 0.0, 4096, false },{ 0.0, 0.0, 1073741824.0, 1, false },
        { nan, 0.01, 0.0, 16, false },            { 0.0, inf, 0.0, 16, false },
        { 0.0, 0.01, nan, 16, false },
    };
    for (const Case& c : kCases)
        EXPECT_EQ(mod_osc::LanesCover(c.phase, c.inc, c.shift, c.frames), c.covered) << c.phase << " " << c.frames;
}

// Rnd2 leaves out the slew's step once it gives back the same bits; the output must be that of the step
// taken on every sample. Slews from a jump (1) through slow ones to none (0), cycles from a few samples
// to longer than the call, calls of odd lengths carrying the state.
TEST(OscillatorEngine, Rnd2GivesTheBitsOfAStepOnEverySample)
{
    static const double kSlews[] = { 1.0, 0.316, 0.0625, 0.0053, 1e-12, 0.0 };
    static const double kIncrements[] = { 0.3, 1.0 / 64, 1e-4 };
    static const int kCalls[] = { 1, 3, 63, 4096 };
    for (double r : kSlews)
        for (double inc : kIncrements)
            for (int call : kCalls) {
                mod_osc::RandomState state = { 0.0, 0.0, 0.0 };
                uint32_t seed = mod_osc::kRandomSeedStart;
                uint32_t ref_seed = seed;
                double held = 0.0, slewed = 0.0, last_cycle = 0.0, ref_phase = 0.0, phase = 0.0;
                std::vector<float> out(call);
                for (int done = 0; done < 20000; done += call) {
                    phase = mod_osc::RunRnd2(phase, osc::ConstantIncrement{ inc }, r, state, seed, out.data(), call);
                    for (int i = 0; i < call; ++i) {
                        const double c = std::floor(ref_phase);
                        if (c != last_cycle) {
                            held = mod_osc::NextRandom(ref_seed);
                            last_cycle = c;
                        }
                        slewed += r * (held - slewed);
                        ref_phase += inc;
                        const float expect = static_cast<float>(slewed);
                        if (std::memcmp(&out[i], &expect, sizeof expect) != 0) {
                            ADD_FAILURE() << "slew " << r << " increment " << inc << " call " << call << " sample "
                                          << done + i << ": " << out[i] << " against " << expect;
                            return;
                        }
                    }
                    ASSERT_EQ(std::memcmp(&state.slewed, &slewed, sizeof slewed), 0);
                }
            }
}

}  // namespace

namespace {

// A streaming Pitch that holds one value through a call goes to the constant loops with its one
// increment: every waveform's loop, Phase static and streamed, 1 V/oct and 1 V/kHz, gives the bits
// (output, end phase, random state and seeds) of the per-sample loop over the same buffer.
template <class Increment>
void ExpectHeldPitchGivesTheModulatedBits(const Increment& increment, const char* mode)
{
    const int kFrames = 301;
    std::vector<float> phase_input(kFrames);
    for (int i = 0; i < kFrames; ++i)
        phase_input[i] = 0.4f * std::sin(0.05f * static_cast<float>(i));
    for (int w = 1; w < mod_osc::WaveCount; ++w) {
        for (bool streamed_phase : { false, true }) {
            std::vector<float> out_modulated(kFrames), out_constant(kFrames);
            const mod_osc::LoopInputs in_modulated = { streamed_phase ? phase_input.data() : nullptr, 0.3f,
                                                       out_modulated.data(), kFrames };
            const mod_osc::LoopInputs in_constant = { streamed_phase ? phase_input.data() : nullptr, 0.3f,
                                                      out_constant.data(), kFrames };
            mod_osc::RandomState modulated = { 0.1, 0.2, 0.0 }, constant = modulated;
            mod_osc::rnd_seed = mod_osc::rnd2_seed = mod_osc::kRandomSeedStart;
            const double end_modulated = mod_osc::LoopFor<Increment>(w)(0.75, increment, in_modulated, modulated);
            const uint32_t seeds[2] = { mod_osc::rnd_seed, mod_osc::rnd2_seed };
            mod_osc::rnd_seed = mod_osc::rnd2_seed = mod_osc::kRandomSeedStart;
            const double end_constant = mod_osc::LoopFor<osc::ConstantIncrement>(w)(
                0.75, osc::ConstantIncrement{ increment(0) }, in_constant, constant);
            EXPECT_EQ(std::memcmp(out_modulated.data(), out_constant.data(), kFrames * sizeof(float)), 0)
                << mode << " waveform " << w << " streamed phase " << streamed_phase;
            EXPECT_EQ(std::memcmp(&end_modulated, &end_constant, sizeof(double)), 0) << mode << " waveform " << w;
            EXPECT_EQ(std::memcmp(&modulated, &constant, sizeof(modulated)), 0) << mode << " waveform " << w;
            EXPECT_EQ(seeds[0], mod_osc::rnd_seed);
            EXPECT_EQ(seeds[1], mod_osc::rnd2_seed);
        }
    }
}

TEST(OscillatorEngine, HeldStreamingPitchGivesTheModulatedLoopsBits)
{
    pitch::SetPitchSampleRate(44100.0f);
    pitch::BuildPitchTables();
    mod_osc::BuildSineTable();
    const float held[] = { 0.4f, 0.3137f, 0.0f, -0.2f };   // sample values: 4 V, 3.137 V, 0 V, -2 V
    for (float v : held) {
        std::vector<float> pitch(301, v);
        EXPECT_TRUE(osc::HoldsOneValue(pitch.data(), 301));
        ExpectHeldPitchGivesTheModulatedBits(osc::OctIncrement{ pitch.data() }, "1 V/oct");
        ExpectHeldPitchGivesTheModulatedBits(osc::KhzIncrement{ pitch.data() }, "1 V/kHz");
        pitch[300] = -v;   // one sample off: not held (0 and -0 differ)
        EXPECT_FALSE(osc::HoldsOneValue(pitch.data(), 301));
    }
    EXPECT_FALSE(osc::HoldsOneValue(held, 0));
}

}  // namespace
