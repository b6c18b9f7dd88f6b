// The chorus driver's loops on plain buffers, without a host: marks, phase offsets, the two ways of
// carrying the phase, and a Pitch that is not a number.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "modules/chorus_driver/chorus_engine.h"

using namespace chorus;

namespace {

const float kSentinel = 12345.0f;
const int kFrames = 8;

// Six outputs on Tri; output 3 a quarter cycle (128 steps) ahead. Marks: output 2 skipped, and the
// visit ends at output 4, so outputs 5 and 6 are never written although their marks would be 1.
struct Bench {
    std::vector<std::vector<float>> out = std::vector<std::vector<float>>(kOutputs, std::vector<float>(kFrames, kSentinel));
    std::vector<std::vector<float>> offsets = std::vector<std::vector<float>>(kOutputs, std::vector<float>(kFrames, 0.0f));
    float* buffers[kOutputs];
    float* phase_buffers[kOutputs];
    const TableEntry* tables[kOutputs];
    const int32_t marks[kOutputs] = {MarkWrite, MarkSkip, MarkWrite, MarkEnd, MarkWrite, MarkWrite};

    Bench()
    {
        BuildWaveTables();
        if (pitch::SetPitchSampleRate(10000.0f))   // K = 1: a 1 V/kHz sample is the increment itself
            pitch::BuildPitchTables();
        offsets[2][0] = 0.25f;
        offsets[2][1] = 0.5f;   // read from the first sample of the run only
        for (int k = 0; k < kOutputs; ++k) {
            buffers[k] = out[k].data();
            phase_buffers[k] = offsets[k].data();
            tables[k] = WaveTables[WaveTri];
        }
    }
    Outputs Run()
    {
        Outputs o = {buffers, tables, marks, {}};
        ReadPhaseOffsets(phase_buffers, 0, o);
        return o;
    }
};

TEST(ChorusEngine, BothLoopsWriteTheMarkedOutputsAtTheirOffsets)
{
    const float step = 1.0f / 512.0f;
    const float pitch[kFrames] = {step, step, step, step, step, step, step, step};
    Bench constant, modulated;
    EXPECT_EQ(RunConstant(0.0, step, constant.Run(), 0, kFrames), 8.0 / 512.0);
    EXPECT_EQ(RunModulated(0.0, osc::KhzIncrement{pitch}, modulated.Run(), 0, kFrames), 8.0 / 512.0);
    for (Bench* b : {&constant, &modulated}) {
        for (int i = 0; i < kFrames; ++i) {
            EXPECT_EQ(b->out[0][i], WaveTables[WaveTri][i].value) << i;
            EXPECT_EQ(b->out[2][i], WaveTables[WaveTri][i + 128].value) << i;
            for (int k : {1, 3, 4, 5})
                EXPECT_EQ(b->out[k][i], kSentinel) << "output " << k + 1 << " at " << i;
        }
    }
}

// A NaN or infinite 1 V/kHz sample stands the phase still; a negative one runs it backwards, and the
// phase handed back is in [0, 1).
TEST(ChorusEngine, PitchThatIsNotANumberStandsThePhaseStill)
{
    const float step = 1.0f / 512.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float pitch[kFrames] = {step, nan, inf, -inf, step, -4.0f * step, step, step};
    Bench b;
    const double phase = RunModulated(0.0, osc::KhzIncrement{pitch}, b.Run(), 0, kFrames);
    const int expect_steps[kFrames] = {0, 1, 1, 1, 1, 2, -2, -1};
    for (int i = 0; i < kFrames; ++i)
        EXPECT_EQ(b.out[0][i], WaveTables[WaveTri][expect_steps[i] & 511].value) << i;
    EXPECT_EQ(phase, 0.0);   // -1 step + 1 step
}

}  // namespace
