// multi_filter's kernel alone: the coefficient formulas with their table lookups and clamps, the
// Volts-mode mapping and the table guards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "modules/multi_filter/filter_cascade.h"

using namespace multi_filter;

namespace {

const float kRate = 44100.0f;
const float kNyquist = 22050.0f;
const float kOmegaFactor = kTwoPi / kRate;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

class CascadeKernel : public ::testing::Test {
protected:
    void SetUp() override { BuildTables(kNyquist); }

    static CoefficientSet Compute(int type, float hz, float octaves)
    {
        CoefficientSet set;
        EXPECT_TRUE(UpdateCoefficients(type, hz, octaves, kNyquist, kOmegaFactor, set));
        return set;
    }
};

void ExpectSameSet(const CoefficientSet& a, const CoefficientSet& b, const char* what)
{
    EXPECT_EQ(a.a0, b.a0) << what;
    EXPECT_EQ(a.a1, b.a1) << what;
    EXPECT_EQ(a.a2, b.a2) << what;
    EXPECT_EQ(a.b1, b.b1) << what;
    EXPECT_EQ(a.b2, b.b2) << what;
}

// Four significant digits, as the table interpolation leaves them.
void ExpectFourDigits(float actual, double expected, const char* what)
{
    if (expected == 0.0)
        EXPECT_EQ(actual, 0.0f) << what;
    else
        EXPECT_NEAR(actual, expected, 0.5e-3 * std::fabs(expected)) << what;
}

}  // namespace

TEST_F(CascadeKernel, CookbookCoefficientsAt1kHzThreeOctaves)
{
    struct Case { const char* name; int type; double a0, a1, a2; };
    static const Case kCases[] = {
        { "LP", FilterLowpass, 0.004310, 0.008620, 0.004310 },
        { "HP", FilterHighpass, 0.8455, -1.691, 0.8455 },
        { "BP", FilterBandpass, 0.1502, 0.0, -0.1502 },
        { "Notch", FilterNotch, 0.8498, -1.682, 0.8498 },
    };
    for (const Case& c : kCases) {
        const CoefficientSet set = Compute(c.type, 1000.0f, 3.0f);
        ExpectFourDigits(set.a0, c.a0, c.name);
        ExpectFourDigits(set.a1, c.a1, c.name);
        ExpectFourDigits(set.a2, c.a2, c.name);
        ExpectFourDigits(set.b1, -1.682, c.name);
        ExpectFourDigits(set.b2, 0.6996, c.name);
    }
}

TEST_F(CascadeKernel, BandpassAndNotchKeepTheirSymmetriesEverywhere)
{
    for (float hz : { 5.0f, 100.0f, 1000.0f, 9000.0f, 21000.0f, 22049.0f })
        for (float octaves : { 0.01f, 0.5f, 3.0f, 12.0f, 20.0f }) {
            const CoefficientSet bp = Compute(FilterBandpass, hz, octaves);
            EXPECT_EQ(bp.a1, 0.0f);
            EXPECT_EQ(bp.a2, -bp.a0);
            const CoefficientSet notch = Compute(FilterNotch, hz, octaves);
            EXPECT_EQ(notch.a0, notch.a2);
            EXPECT_EQ(notch.a1, notch.b1);
            EXPECT_TRUE(std::isfinite(bp.a0) && std::isfinite(bp.b1) && std::isfinite(bp.b2)) << hz << " " << octaves;
        }
}

TEST_F(CascadeKernel, FrequencyAndBandwidthAreClamped)
{
    struct Case { const char* name; float hz, octaves, same_hz, same_octaves; };
    static const Case kCases[] = {
        { "0 Hz", 0.0f, 3.0f, 0.000001f, 3.0f },
        { "negative Hz", -50.0f, 3.0f, 0.000001f, 3.0f },
        { "NaN Hz", kNaN, 3.0f, 0.000001f, 3.0f },
        { "nyquist", kNyquist, 3.0f, kNyquist - 1.0f, 3.0f },
        { "above nyquist", 30000.0f, 3.0f, kNyquist - 1.0f, 3.0f },
        { "infinite Hz", kInf, 3.0f, kNyquist - 1.0f, 3.0f },
        { "0 octaves", 1000.0f, 0.0f, 1000.0f, 0.000001f },
        { "negative octaves", 1000.0f, -2.0f, 1000.0f, 0.000001f },
        { "NaN octaves", 1000.0f, kNaN, 1000.0f, 0.000001f },
        { "30 octaves", 1000.0f, 30.0f, 1000.0f, 20.0f },
    };
    for (const Case& c : kCases)
        for (int type : { FilterLowpass, FilterBandpass })
            ExpectSameSet(Compute(type, c.hz, c.octaves), Compute(type, c.same_hz, c.same_octaves), c.name);
}

TEST_F(CascadeKernel, CustomAndUnknownTypesLeaveTheSetAlone)
{
    for (int type : { static_cast<int>(FilterCustom), 5, -1, 300 }) {
        CoefficientSet set;
        set.a0 = 1.0f; set.a1 = 2.0f; set.a2 = 3.0f; set.b1 = 4.0f; set.b2 = 5.0f;
        EXPECT_FALSE(UpdateCoefficients(type, 1000.0f, 3.0f, kNyquist, kOmegaFactor, set));
        EXPECT_EQ(set.a0, 1.0f); EXPECT_EQ(set.a1, 2.0f); EXPECT_EQ(set.a2, 3.0f);
        EXPECT_EQ(set.b1, 4.0f); EXPECT_EQ(set.b2, 5.0f);
    }
}

// Just under nyquist the cosine is read at 50π + 100·w0 ≈ 471.2, past sin(4.70): the table carries on
// to index 472, so the cosine there is as good as anywhere else.
TEST_F(CascadeKernel, CosineJustUnderNyquistStaysInsideTheTable)
{
    for (float rate : { 8000.0f, 44100.0f, 96000.0f, 192000.0f }) {
        const float nyquist = 0.5f * rate;
        BuildTables(nyquist);
        CoefficientSet set;
        UpdateCoefficients(FilterNotch, nyquist - 1.0f, 1.0f, nyquist, kTwoPi / rate, set);
        const float w0 = (nyquist - 1.0f) * (kTwoPi / rate);
        // Notch: a1 = -2c·g and a0 = g, so a1 / a0 recovers the looked-up cosine.
        EXPECT_NEAR(-set.a1 / set.a0 / 2.0f, std::cos(w0), 2e-5) << rate;
    }
}

TEST_F(CascadeKernel, LookupsHoldTheirArgumentInsideTheTable)
{
    const float* sine = tables.sine;
    EXPECT_EQ(Lerp(sine, kSineTableSize, -3.0f), sine[0]);
    EXPECT_EQ(Lerp(sine, kSineTableSize, kNaN), sine[0]);
    EXPECT_EQ(Lerp(sine, kSineTableSize, kSineTableSize - 1.0f), sine[kSineTableSize - 1]);
    EXPECT_EQ(Lerp(sine, kSineTableSize, 1e30f), sine[kSineTableSize - 1]);
    EXPECT_EQ(Lerp(sine, kSineTableSize, kInf), sine[kSineTableSize - 1]);
    EXPECT_FLOAT_EQ(Lerp(sine, kSineTableSize, 150.5f), 0.5f * (sine[150] + sine[151]));
    EXPECT_NEAR(sine[472], std::sin(4.72), 1e-7);
}

TEST_F(CascadeKernel, VoltsModeFrequencyTable)
{
    const float entry0 = static_cast<float>(440.0 * std::exp2(-15.0));   // -10 V
    const float entry10998 = 0.99f * kNyquist;                             // 440·2^6.996 is above 0.99·nyquist
    struct Case { const char* name; float center; float hz; };
    static const Case kCases[] = {
        { "5 V", 0.5f, 440.0f },
        { "0 V", 0.0f, 13.75f },
        { "10 V", 1.0f, 14080.0f },
        { "15 V: index held at 10998", 1.5f, entry10998 },
        { "-15 V: index raised to 0", -1.5f, entry0 },
        { "NaN", kNaN, entry0 },
        { "+inf", kInf, entry10998 },
        { "-inf", -kInf, entry0 },
        { "huge", 1e30f, entry10998 },
    };
    for (const Case& c : kCases)
        EXPECT_NEAR(VoltsToFrequency(c.center), c.hz, 1e-4 * c.hz) << c.name;
    // Between entries the fraction interpolates: 5 V + 1/1000 V lies a fifth of the way to the next entry.
    const float next = static_cast<float>(440.0 * std::exp2(0.002));
    EXPECT_NEAR(VoltsToFrequency(0.5f + 0.00002f), 440.0f + 0.1f * (next - 440.0f), 2e-3);
    // At a low rate 10 V is held to 0.99 · nyquist.
    BuildTables(11025.0f);
    EXPECT_FLOAT_EQ(VoltsToFrequency(1.0f), 0.99f * 11025.0f);
}

TEST_F(CascadeKernel, VoltsModeBandwidth)
{
    struct Case { float bandwidth; float octaves; };
    static const Case kCases[] = { { 0.0f, 20.0f }, { -0.1f, 20.0f }, { -5.0f, 20.0f }, { kNaN, 20.0f },
                                   { 0.1f, 9.0f }, { 0.2f, 16.0f / 3.0f }, { 1.0f, 0.0f } };
    for (const Case& c : kCases)
        EXPECT_NEAR(VoltsToBandwidth(c.bandwidth), c.octaves, 1e-5) << c.bandwidth;
}

namespace {

// The cascade as the plain stage-by-stage loop over member state: what RunCascade must equal bit for bit.
void ReferenceCascade(const CoefficientSet& set, int stages, CascadeState& state, const float* input, float* output,
                      int count)
{
    const double a0 = set.a0, a1 = set.a1, a2 = set.a2, b1 = set.b1, b2 = set.b2;
    const int last = stages - 1;
    for (int i = 0; i < count; ++i) {
        float v = input[i];
        for (int k = 0; k < stages; ++k) {
            const double y = a2 * state.x2[k] + a1 * state.x1[k] + a0 * v - b2 * state.y2[k] - b1 * state.y1[k];
            state.x2[k] = state.x1[k];
            state.x1[k] = v;
            state.y2[k] = state.y1[k];
            state.y1[k] = static_cast<float>(y);
            v = state.y1[k];
        }
        const int kind = std::fpclassify(state.y1[last]);
        if (kind == FP_SUBNORMAL || kind == FP_ZERO)
            state.y1[last] = 0.0f;
        output[i] = state.y1[last];
    }
}

bool SameBits(const void* a, const void* b, size_t size) { return std::memcmp(a, b, size) == 0; }

}  // namespace

// Random input, calls of 1 to 40 samples, stage counts changing between calls (stale stages join),
// coefficient sets from every type plus a resonant custom one: outputs and state equal the reference.
TEST_F(CascadeKernel, CascadeEqualsTheStageByStageLoopBitForBit)
{
    CoefficientSet sets[5] = { Compute(FilterLowpass, 1000.0f, 3.0f), Compute(FilterHighpass, 50.0f, 0.1f),
                               Compute(FilterBandpass, 15000.0f, 1.0f), Compute(FilterNotch, 300.0f, 0.5f), {} };
    sets[4].a0 = 1.5f, sets[4].a1 = -0.3f, sets[4].a2 = 0.2f, sets[4].b1 = -1.9f, sets[4].b2 = 0.95f;
    uint32_t seed = 1;
    auto next = [&seed]() { seed = seed * 1664525u + 1013904223u; return seed; };
    CascadeState fast, reference;
    std::vector<float> in(40), out_fast(40), out_reference(40);
    for (int call = 0; call < 3000; ++call) {
        const int count = 1 + static_cast<int>(next() % 40);
        const int stages = 2 + static_cast<int>(next() % 7);
        const CoefficientSet& set = sets[(call / 50) % 5];
        for (int i = 0; i < count; ++i)   // noise, with stretches of silence for the tails
            in[i] = (call / 25) % 4 == 3 ? 0.0f : static_cast<float>(static_cast<int32_t>(next())) * 0x1p-31f;
        std::vector<float> inplace(in.begin(), in.begin() + count);
        CascadeState inplace_state = fast;
        RunCascade(set, stages, fast, in.data(), out_fast.data(), count);
        ReferenceCascade(set, stages, reference, in.data(), out_reference.data(), count);
        ASSERT_TRUE(SameBits(out_fast.data(), out_reference.data(), count * sizeof(float))) << "call " << call;
        ASSERT_TRUE(SameBits(&fast, &reference, sizeof(fast))) << "call " << call;
        // The output buffer may be the input buffer.
        RunCascade(set, stages, inplace_state, inplace.data(), inplace.data(), count);
        ASSERT_TRUE(SameBits(inplace.data(), out_reference.data(), count * sizeof(float))) << "call " << call;
    }
}

// Outputs the last stage's flush changes in the middle of a loud call: a cascade that passes its input
// through (a0 = 1 or -1) meets -0 and subnormal samples between noise samples, without a decaying tail
// before them. Every stage count, calls of several lengths (600: the in-place pair copies its input
// in stretches of 256), the output beside or on the input.
TEST_F(CascadeKernel, FlushedSamplesInsideALoudCallEqualTheReference)
{
    const float kOdd[] = {-0.0f, 0.0f, 1e-39f, -1e-39f, 1.1754942e-38f, -1.4e-45f, 1.2e-38f};
    for (float gain : {1.0f, -1.0f}) {
        CoefficientSet set;
        set.a0 = gain;
        for (int stages = 2; stages <= 8; ++stages) {
            for (int count : {1, 3, 17, 64, 600}) {
                CascadeState fast, reference, inplace_state;
                std::vector<float> in(count), out_fast(count), out_reference(count);
                for (int call = 0; call < 12; ++call) {
                    for (int i = 0; i < count; ++i)
                        in[i] = (i + call) % 5 == 2 ? kOdd[(i + call) % 7] : 0.25f * static_cast<float>((i * 7 + call) % 9 - 4);
                    std::vector<float> inplace(in);
                    RunCascade(set, stages, fast, in.data(), out_fast.data(), count);
                    ReferenceCascade(set, stages, reference, in.data(), out_reference.data(), count);
                    ASSERT_TRUE(SameBits(out_fast.data(), out_reference.data(), count * sizeof(float)))
                        << gain << " " << stages << " " << count << " " << call;
                    ASSERT_TRUE(SameBits(&fast, &reference, sizeof(fast)));
                    RunCascade(set, stages, inplace_state, inplace.data(), inplace.data(), count);
                    ASSERT_TRUE(SameBits(inplace.data(), out_reference.data(), count * sizeof(float)));
                    ASSERT_TRUE(SameBits(&inplace_state, &reference, sizeof(reference)));
                }
            }
        }
    }
}

// CascadeAtRest answers what one more sample does: run it on a copy and compare the states, over
// states on the way to rest and at rest, for every stage count, with stale stages past the count.
TEST_F(CascadeKernel, AtRestIsWhatOneMoreSampleDoes)
{
    const CoefficientSet sets[] = { Compute(FilterLowpass, 1000.0f, 3.0f), Compute(FilterHighpass, 50.0f, 0.1f),
                                    Compute(FilterNotch, 300.0f, 0.5f) };
    int at_rest = 0, checked = 0;
    for (const CoefficientSet& set : sets) {
        for (int stages = 2; stages <= 8; ++stages) {
            for (float input : {0.0f, 0.5f, -0.0f}) {
                CascadeState state;
                float pre[16], out[16];
                for (int i = 0; i < 16; ++i)
                    pre[i] = 0.125f * static_cast<float>(i % 5);
                RunCascade(set, 8, state, pre, out, 16);   // stale stages past `stages` hold other values
                for (int call = 0; call < 3000; ++call) {
                    CascadeState next = state;
                    float one;
                    RunCascade(set, stages, next, &input, &one, 1);
                    const bool expected = SameBits(&next, &state, sizeof(state));
                    ASSERT_EQ(CascadeAtRest(set, stages, state, input), expected) << stages << " " << input << " " << call;
                    ++checked;
                    at_rest += expected;
                    std::vector<float> in(call < 100 ? 1 : 64, input), o(in.size());
                    RunCascade(set, stages, state, in.data(), o.data(), static_cast<int>(in.size()));
                }
            }
        }
    }
    EXPECT_GT(at_rest, checked / 4);   // the states did reach rest
    // A set of zeros keeps every output at 0: one field of one stage off rest, the rest at 0.
    const CoefficientSet zeros;
    for (int stages = 2; stages <= 8; ++stages) {
        for (int k = 0; k < 8; ++k) {
            for (int field = 0; field < 4; ++field) {
                CascadeState state;
                float* fields[4] = {state.x1, state.x2, state.y1, state.y2};
                fields[field][k] = 1.0f;
                CascadeState next = state;
                float input = 0.0f, one;
                RunCascade(zeros, stages, next, &input, &one, 1);
                EXPECT_EQ(CascadeAtRest(zeros, stages, state, input), SameBits(&next, &state, sizeof(state)))
                    << stages << " stages, stage " << k << ", field " << field;
            }
        }
    }
}

// At rest means filtering more of the same input changes nothing: whenever CascadeAtRest says so, 64
// more samples give the last stage's y1 and leave the state as it was. A lowpass settles on a DC
// input and on the silence after it; a NaN never leaves the state.
TEST_F(CascadeKernel, AtRestMeansMoreOfTheSameInputChangesNothing)
{
    const CoefficientSet set = Compute(FilterLowpass, 1000.0f, 3.0f);
    struct Case { const char* name; float input; int stages; };
    const Case kCases[] = { { "DC 0.5, 2 stages", 0.5f, 2 }, { "silence after DC, 8 stages", 0.0f, 8 } };
    for (const Case& c : kCases) {
        CascadeState state;
        float pre[64], out[64];
        for (float& v : pre)
            v = 0.25f;
        RunCascade(set, c.stages, state, pre, out, 64);
        const std::vector<float> in(64, c.input);
        bool settled = false;
        for (int call = 0; call < 2000 && !settled; ++call) {
            settled = CascadeAtRest(set, c.stages, state, c.input);
            const CascadeState before = state;
            RunCascade(set, c.stages, state, in.data(), out, 64);
            if (settled) {
                EXPECT_TRUE(SameBits(&state, &before, sizeof(state))) << c.name;
                for (float v : out)
                    ASSERT_TRUE(SameBits(&v, &state.y1[c.stages - 1], sizeof(v))) << c.name;
            }
        }
        EXPECT_TRUE(settled) << c.name;
    }
}

// The sums that fix a low (or high) cutoff: 1 + b1 + b2 = 2(1 - cos w0)/(1 + alpha) and
// 1 - b1 + b2 = 2(1 + cos w0)/(1 + alpha), against the exact values from the library's cosine. Before
// the half-angle form a 20 Hz lowpass had 1 + b1 + b2 off by a factor of 4 at 44.1 kHz.
TEST_F(CascadeKernel, PoleSumsFollowTheExactDesignAtLowAndHighCutoffs)
{
    struct Case { float rate; float hz; float octaves; };
    static const Case kCases[] = {
        { 44100.0f, 20.0f, 1.0f }, { 44100.0f, 20.0f, 0.5f }, { 44100.0f, 55.0f, 3.0f }, { 44100.0f, 690.0f, 1.0f },
        { 48000.0f, 20.0f, 0.5f }, { 48000.0f, 33.0f, 20.0f }, { 96000.0f, 40.0f, 0.5f }, { 96000.0f, 40.0f, 8.0f },
        { 44100.0f, 19845.0f, 0.5f }, { 96000.0f, 43200.0f, 2.0f },
    };
    for (const Case& c : kCases) {
        const float nyquist = 0.5f * c.rate;
        BuildTables(nyquist);
        CoefficientSet set;
        ASSERT_TRUE(UpdateCoefficients(FilterLowpass, c.hz, c.octaves, nyquist, kTwoPi / c.rate, set));
        const double w0 = 2.0 * M_PI * c.hz / c.rate;
        const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2.0 * c.octaves * w0 / std::sin(w0));
        const bool low = w0 < M_PI / 2.0;
        const double exact = 2.0 * (low ? 1.0 - std::cos(w0) : 1.0 + std::cos(w0)) / (1.0 + alpha);
        const double sum = low ? 1.0 + set.b1 + set.b2 : 1.0 - set.b1 + set.b2;
        // Float b1 and b2 fix the sum to about 6e-8. The tables add: the half-angle sine 4e-5 of it; the
        // sinh up to 1.25e-3 of alpha, so of 1/(1 + alpha) that times alpha / (1 + alpha); and from
        // 0.1 rad on, where the cosine itself is read, up to 1.25e-5 of the cosine, times 2/(1 + alpha).
        const double table_error = 4e-5 + 1.3e-3 * alpha / (1.0 + alpha);
        const double cosine_error = w0 < 0.1 ? 0.0 : 2.5e-5 / (1.0 + alpha);
        EXPECT_NEAR(sum, exact, 1.2e-7 + table_error * exact + cosine_error)
            << c.rate << " Hz " << c.hz << " oct " << c.octaves;
        EXPECT_NEAR(1.0 - set.b2, 2.0 * alpha / (1.0 + alpha), 1.2e-7 + 3e-3 * alpha) << c.hz;
    }
}

// Whatever the frequency and bandwidth, the float coefficients keep both poles strictly inside the
// unit circle (|b2| < 1, 1 + b1 + b2 > 0, 1 - b1 + b2 > 0, in exact arithmetic on the stored floats).
// Before, a cosine read just below 1 gave 1 + b1 + b2 < 0 under a few hertz: the cascade grew without
// bound.
TEST_F(CascadeKernel, PolesStayInsideTheUnitCircleEverywhere)
{
    for (float rate : { 8000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f }) {
        const float nyquist = 0.5f * rate;
        BuildTables(nyquist);
        for (float octaves : { 0.000001f, 0.001f, 0.05f, 0.3f, 1.0f, 3.0f, 8.0f, 20.0f }) {
            for (int i = 0; i <= 1200; ++i) {
                const float hz = i == 1200 ? nyquist - 1.0f : static_cast<float>(1e-6 * std::pow(nyquist * 1e6, i / 1200.0));
                CoefficientSet set;
                ASSERT_TRUE(UpdateCoefficients(FilterLowpass, hz, octaves, nyquist, kTwoPi / rate, set));
                const double b1 = set.b1, b2 = set.b2;
                ASSERT_TRUE(std::fabs(b2) < 1.0 && 1.0 + b1 + b2 > 0.0 && 1.0 - b1 + b2 > 0.0)
                    << rate << " Hz " << hz << " oct " << octaves << ": b1 " << b1 << " b2 " << b2;
            }
        }
    }
}
