// The stage engine alone, for what a host run would take minutes to reach: the longest stages, and
// the contours beyond 0 to 1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "modules/hahdsr_envelope/envelope_engine.h"

namespace {

struct Recorder {
    uint64_t base = 0;   // samples before the current call
    std::vector<std::pair<uint64_t, int32_t>> sent;
    void operator()(int32_t i, int32_t status) { sent.emplace_back(base + static_cast<uint64_t>(i), status); }
};

// Runs `total` samples of a held gate in calls of `call` samples; returns what was sent.
Recorder HoldGate(envelope::State& state, const envelope::Settings& settings, uint64_t total, int32_t call)
{
    std::vector<float> gate(call, 1.0f), sustain(call, 1.0f), volume(call, 1.0f), out(call);
    Recorder recorder;
    for (uint64_t done = 0; done < total; done += static_cast<uint64_t>(call)) {
        recorder.base = done;
        envelope::Run<envelope::Linear>(state, settings, gate.data(), sustain.data(), volume.data(), out.data(), call,
                                        recorder);
    }
    return recorder;
}

}  // namespace

// The longest stages the controls reach (20 s × ratio 2 at 192 kHz: 7.68 million samples, here with
// a fraction) give the same transitions, on the same samples, for calls of 4096 and of 7 samples, and
// end on the samples their length gives: the hold outputs floor(L) samples, the attack's last step
// is its ceil(L)-th.
TEST(EnvelopeEngine, LongestStagesDoNotDependOnCallSize)
{
    const float length = 7680000.5f;
    envelope::Settings settings;
    settings.hold1 = length;
    settings.attack = length;
    Recorder sent[2];
    const int32_t calls[2] = {4096, 7};
    for (int k = 0; k < 2; ++k) {
        envelope::State state;
        state.stage = envelope::StageIdle;
        sent[k] = HoldGate(state, settings, 2 * 7680000 + 700000, calls[k]);
        EXPECT_EQ(state.stage, envelope::StageSustain);
    }
    ASSERT_EQ(sent[0].sent.size(), 5u);   // start, attack setup, peak, decay setup, sustain
    EXPECT_EQ(sent[0].sent, sent[1].sent);
    EXPECT_EQ(sent[0].sent[1], (std::pair<uint64_t, int32_t>(7680000, envelope::SentStreaming)));   // attack setup
    EXPECT_EQ(sent[0].sent[2].first, 7680000u + 7680001u - 1u);                                     // the peak
}

// A hold beyond 2^24 samples (out of the controls' range) still counts down and ends on its sample;
// a float counter stops there, as c - 1 rounds back to c. Both the per-sample loop (gate streaming)
// and the fill of a static gate.
TEST(EnvelopeEngine, HoldsBeyondTwoToThe24End)
{
    const float length = 33554436.0f;   // 2^25 + 4, a float
    for (bool gate_static : {false, true}) {
        SCOPED_TRACE(gate_static ? "static gate" : "streaming gate");
        envelope::Settings settings;
        settings.hold1 = length;
        settings.attack = 0.0f;
        settings.gate_static = gate_static;
        envelope::State state;
        state.stage = envelope::StageIdle;
        const Recorder sent = HoldGate(state, settings, 33554436 + 4096, 4096);
        ASSERT_GE(sent.sent.size(), 2u);
        EXPECT_EQ(sent.sent[1], (std::pair<uint64_t, int32_t>(33554436, envelope::SentStreaming)));   // attack setup
        EXPECT_EQ(state.stage, envelope::StageSustain);
    }
}

// Inside 0 to 1 the square-root contours are the plain formulas; outside it they continue with the
// signed square root instead of giving NaN.
TEST(EnvelopeEngine, SquareRootContoursOutsideTheirDomain)
{
    struct Case { const char* name; float (*curve)(float); float x; float expect; };
    const Case cases[] = {
        {"Root inside", envelope::CurveRoot, 0.5f, 1.0f - std::sqrt(0.5f)},
        {"Inv.Root inside", envelope::CurveInvRoot, 0.25f, 0.5f},
        {"Exp.Root inside", envelope::CurveExpRoot, 0.75f, 0.25f},
        {"Root above 1", envelope::CurveRoot, 2.0f, 2.0f},             // 1 + √(x − 1)
        {"Root far above 1", envelope::CurveRoot, 5.0f, 3.0f},
        {"Exp.Root above 1", envelope::CurveExpRoot, 2.0f, 4.0f},      // (1 + √(x − 1))²
        {"Inv.Root below 0", envelope::CurveInvRoot, -0.25f, -0.5f},   // −√(−x)
        {"Root at 1", envelope::CurveRoot, 1.0f, 1.0f},
        {"Inv.Root at -0", envelope::CurveInvRoot, -0.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.curve(c.x), c.expect) << c.name;
}

// The gate is judged by its bits: above 0 is high; 0, -0, negatives and a NaN with the sign set
// are low; a NaN without the sign is high.
TEST(EnvelopeEngine, GateThreshold)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(envelope::GateHigh(1e-45f));
    EXPECT_TRUE(envelope::GateHigh(std::numeric_limits<float>::infinity()));
    EXPECT_TRUE(envelope::GateHigh(std::copysign(nan, 1.0f)));
    EXPECT_FALSE(envelope::GateHigh(0.0f));
    EXPECT_FALSE(envelope::GateHigh(-0.0f));
    EXPECT_FALSE(envelope::GateHigh(-1e-45f));
    EXPECT_FALSE(envelope::GateHigh(std::copysign(nan, -1.0f)));
}

namespace {

// One engine run of a random note sequence: per call, each input is either static (one value for the
// whole call, as the frame delivers a pin that changes by events) or streaming (a value per sample).
struct MixRun {
    std::vector<uint32_t> out_bits;
    Recorder recorder;
    std::vector<int32_t> last;
    std::vector<uint32_t> state_bits;   // level, rate, counter, stage after each call
};

uint32_t Bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof(b));
    return b;
}

template <class C>
MixRun RunMix(uint32_t seed, bool fast)
{
    std::mt19937 rng(seed);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    auto chance = [&](double p) { return std::bernoulli_distribution(p)(rng); };
    // Stage lengths from a few samples to beyond a call, sometimes whole, 0, or out of range.
    auto length = [&]() {
        const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
        if (kind == 0) return 0.0f;
        if (kind == 1) return std::floor(uniform(1.0f, 40.0f));
        if (kind == 2) return 3e9f;   // beyond what a hold counts at once
        return uniform(0.0f, 120.0f);
    };

    envelope::Settings settings;
    settings.hold1 = length();
    settings.attack = length();
    settings.hold2 = length();
    settings.decay = length();
    settings.release = length();
    settings.pick_up = chance(0.5);
    settings.fast_gate = chance(0.2);

    envelope::State state;
    MixRun run;
    bool gate_high = false;
    for (uint64_t done = 0; done < 4000;) {
        const int32_t n = std::uniform_int_distribution<int32_t>(1, 97)(rng);
        const bool gate_static = chance(0.7);
        settings.sustain_streaming = chance(0.3);
        settings.volume_streaming = chance(0.3);
        std::vector<float> gate(n), sustain(n), volume(n), out(n, -7.0f);
        if (chance(0.3))
            gate_high = !gate_high;
        const float s0 = uniform(-0.2f, 1.2f), v0 = uniform(-1.0f, 1.0f);
        for (int32_t i = 0; i < n; ++i) {
            if (!gate_static && chance(0.05))
                gate_high = !gate_high;
            gate[i] = gate_high ? 1.0f : 0.0f;
            sustain[i] = settings.sustain_streaming ? uniform(-0.2f, 1.2f) : s0;
            volume[i] = settings.volume_streaming ? uniform(-1.0f, 1.0f) : v0;
        }
        settings.gate_static = fast && gate_static;
        run.recorder.base = done;
        run.last.push_back(envelope::Run<C>(state, settings, gate.data(), sustain.data(), volume.data(), out.data(), n,
                                            run.recorder));
        for (float f : out)
            run.out_bits.push_back(Bits(f));
        run.state_bits.insert(run.state_bits.end(), {Bits(state.level), Bits(state.rate), Bits(state.counter),
                                                     static_cast<uint32_t>(state.stage)});
        done += static_cast<uint64_t>(n);
    }
    return run;
}

template <class C>
void ExpectFastPathIdentical(const char* name)
{
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        const MixRun general = RunMix<C>(seed, false);
        const MixRun fast = RunMix<C>(seed, true);
        ASSERT_EQ(general.out_bits, fast.out_bits) << name << " seed " << seed;
        ASSERT_EQ(general.recorder.sent, fast.recorder.sent) << name << " seed " << seed;
        ASSERT_EQ(general.last, fast.last) << name << " seed " << seed;
        ASSERT_EQ(general.state_bits, fast.state_bits) << name << " seed " << seed;
    }
}

}  // namespace

// A static gate lets Idle, the holds and Sustain store their constant in one fill; outputs, statuses
// and state stay bit for bit those of the per-sample loops, over random mixes of static and streaming
// inputs, stage lengths and call sizes.
TEST(EnvelopeEngine, StaticGateFillMatchesPerSampleLoops)
{
    ExpectFastPathIdentical<envelope::Linear>("Linear");
    ExpectFastPathIdentical<envelope::Root>("Root");
    ExpectFastPathIdentical<envelope::InvExpExp>("I.Exp+Exp");
}
