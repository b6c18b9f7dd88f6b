// The stage engine alone, for what a host run would take minutes to reach: the longest stages, and
// the contours beyond 0 to 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "modules/hahdsr_envelope/envelope_engine.h"
#include "tests/support/bits.h"

namespace {

using test::Bits;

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
        {"Root inside", envelope::CurveRoot::Of<float>, 0.5f, 1.0f - std::sqrt(0.5f)},
        {"Inv.Root inside", envelope::CurveInvRoot::Of<float>, 0.25f, 0.5f},
        {"Exp.Root inside", envelope::CurveExpRoot::Of<float>, 0.75f, 0.25f},
        {"Root above 1", envelope::CurveRoot::Of<float>, 2.0f, 2.0f},             // 1 + √(x − 1)
        {"Root far above 1", envelope::CurveRoot::Of<float>, 5.0f, 3.0f},
        {"Exp.Root above 1", envelope::CurveExpRoot::Of<float>, 2.0f, 4.0f},      // (1 + √(x − 1))²
        {"Inv.Root below 0", envelope::CurveInvRoot::Of<float>, -0.25f, -0.5f},   // −√(−x)
        {"Root at 1", envelope::CurveRoot::Of<float>, 1.0f, 1.0f},
        {"Inv.Root at -0", envelope::CurveInvRoot::Of<float>, -0.0f, 0.0f},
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

// A note sequence for the engine alone, cut into calls: per call, each input is either static (one
// value for the whole call, as the frame delivers a pin that changes by events) or streaming (a value
// per sample).
struct Call {
    int32_t n;
    bool gate_static, sustain_streaming, volume_streaming;
};
struct Script {
    envelope::Settings settings;
    std::vector<Call> calls;
    std::vector<float> gate, sustain, volume;   // every sample of the sequence
};

struct MixRun {
    std::vector<uint32_t> out_bits;
    Recorder recorder;
    std::vector<int32_t> last;
    std::vector<uint64_t> state_bits;   // the floats, the doubles and the stage after each call
};


// Plays the script through Run<C, kGroups>. With use_static, a call whose gate is static says so.
template <class C, bool kGroups>
MixRun Play(const Script& script, bool use_static)
{
    envelope::Settings settings = script.settings;
    envelope::State state;
    MixRun run;
    std::vector<float> out;
    size_t done = 0;
    for (const Call& call : script.calls) {
        settings.gate_static = use_static && call.gate_static;
        settings.sustain_streaming = call.sustain_streaming;
        settings.volume_streaming = call.volume_streaming;
        out.assign(static_cast<size_t>(call.n), -7.0f);
        run.recorder.base = done;
        run.last.push_back(envelope::Run<C, kGroups>(state, settings, script.gate.data() + done,
                                                     script.sustain.data() + done, script.volume.data() + done,
                                                     out.data(), call.n, run.recorder));
        for (float f : out)
            run.out_bits.push_back(Bits(f));
        run.state_bits.insert(run.state_bits.end(),
                              {Bits(state.level), Bits(state.rate), Bits(state.counter), Bits(state.exact_level),
                               Bits(state.exact_rate), Bits(state.exact_counter), Bits(state.ramp_origin),
                               Bits(state.ramp_steps), static_cast<uint64_t>(state.stage)});
        done += static_cast<size_t>(call.n);
    }
    return run;
}

// A random note sequence. Calls of `call` samples (0: random sizes of 1 to 97). With `wild`, stage
// lengths reach thousands of samples and now and then NaN, negative or infinite, and sustain and
// volume take NaN, infinities, -0 and values beyond the peak; the gate changes at a random pace.
Script MakeMix(uint32_t seed, int32_t call, bool wild, uint64_t total)
{
    std::mt19937 rng(seed);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    auto chance = [&](double p) { return std::bernoulli_distribution(p)(rng); };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Stage lengths from a few samples to beyond a call, sometimes whole, 0, or out of range.
    auto length = [&]() {
        const int kind = std::uniform_int_distribution<int>(0, wild ? 13 : 9)(rng);
        if (kind == 0) return 0.0f;
        if (kind == 1) return std::floor(uniform(1.0f, 40.0f));
        if (kind == 2) return 3e9f;   // beyond what a hold counts at once
        if (kind == 10) return std::floor(uniform(100.0f, 3000.0f));
        if (kind == 11) return uniform(100.0f, 3000.0f);
        if (kind == 12) return chance(0.5) ? -uniform(0.5f, 50.0f) : inf;
        if (kind == 13) return chance(0.5) ? nan : 1e-30f;
        return uniform(0.0f, 120.0f);
    };
    const float odd_values[] = {nan, -nan, inf, -inf, -0.0f, 0.0f, 1.0f, 2.5f, -1.5f, 1e-40f};
    auto value = [&](float lo, float hi) {
        if (wild && chance(0.02))
            return odd_values[std::uniform_int_distribution<int>(0, 9)(rng)];
        return uniform(lo, hi);
    };

    Script s;
    s.settings.hold1 = length();
    s.settings.attack = length();
    s.settings.hold2 = length();
    s.settings.decay = length();
    s.settings.release = length();
    s.settings.pick_up = chance(0.5);
    s.settings.fast_gate = chance(0.2);
    const double toggle = wild ? std::uniform_real_distribution<double>(0.0005, 0.05)(rng) : 0.05;
    bool gate_high = false;
    for (uint64_t done = 0; done < total;) {
        const int32_t n = call ? call : std::uniform_int_distribution<int32_t>(1, 97)(rng);
        const Call c = {n, chance(0.7), chance(0.3), chance(0.3)};
        if (chance(0.3))
            gate_high = !gate_high;
        const float s0 = value(-0.2f, 1.2f), v0 = value(-1.0f, 1.0f);
        for (int32_t i = 0; i < n; ++i) {
            if (!c.gate_static && chance(toggle))
                gate_high = !gate_high;
            s.gate.push_back(gate_high ? 1.0f : 0.0f);
            s.sustain.push_back(c.sustain_streaming ? value(-0.2f, 1.2f) : s0);
            s.volume.push_back(c.volume_streaming ? value(-1.0f, 1.0f) : v0);
        }
        s.calls.push_back(c);
        done += static_cast<uint64_t>(n);
    }
    return s;
}

void ExpectSameRun(const MixRun& a, const MixRun& b, const std::string& what)
{
    ASSERT_EQ(a.out_bits, b.out_bits) << what;
    ASSERT_EQ(a.recorder.sent, b.recorder.sent) << what;
    ASSERT_EQ(a.last, b.last) << what;
    ASSERT_EQ(a.state_bits, b.state_bits) << what;
}

template <class C>
void ExpectFastPathIdentical(const char* name)
{
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        const Script script = MakeMix(seed, 0, false, 4000);
        ExpectSameRun(Play<C, true>(script, false), Play<C, true>(script, true),
                      std::string(name) + " seed " + std::to_string(seed));
    }
}

// The ramps' groups of four against the per-sample loops alone (no groups, the gate never static):
// random sequences in calls of 1, 3, 64, 4096 and random sizes, and notes whose stages end on every
// sample of a group: Attack, Decay and Release of 4 to 9 samples (and fractions) after a Hold1 of 0
// to 3, released early or late, in calls that start anywhere in a group.
template <class C>
void ExpectGroupsIdentical(const char* name)
{
    auto check = [&](const Script& script, const std::string& what) {
        const MixRun plain = Play<C, false>(script, false);
        ExpectSameRun(plain, Play<C, true>(script, false), what + ", streaming gate");
        ExpectSameRun(plain, Play<C, true>(script, true), what + ", static gate");
    };
    for (int32_t call : {1, 3, 64, 4096, 0}) {
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            check(MakeMix(seed, call, true, 6000),
                  std::string(name) + " call " + std::to_string(call) + " seed " + std::to_string(seed));
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
    // Ramps from 16 samples are grouped (shorter ones run in the loop alone): ends on every lane.
    const float ramps[] = {4.0f, 15.0f, 16.0f, 17.0f, 18.0f, 19.0f, 20.0f, 21.0f, 18.5f};
    for (float ramp : ramps) {
        for (int hold1 = 0; hold1 <= 3; ++hold1) {
            for (int32_t call : {1, 3, 64, 4096}) {
                for (int high : {3, 9, 40}) {   // samples with the gate high per note of 49
                    Script s;
                    s.settings.hold1 = static_cast<float>(hold1);
                    s.settings.attack = s.settings.decay = s.settings.release = ramp;
                    s.settings.hold2 = 1.0f;
                    const int32_t total = 1500;
                    for (int k = 0; k < total; ++k) {
                        s.gate.push_back(k % 49 < high ? 1.0f : 0.0f);
                        s.sustain.push_back(0.25f);
                        s.volume.push_back(0.5f);
                    }
                    for (int32_t done = 0; done < total; done += call)
                        s.calls.push_back({std::min(call, total - done), false, false, false});
                    check(s, std::string(name) + " ramp " + std::to_string(ramp) + " hold1 " +
                                 std::to_string(hold1) + " call " + std::to_string(call) + " high " +
                                 std::to_string(high));
                    if (::testing::Test::HasFatalFailure())
                        return;
                }
            }
        }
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

// Attack, Decay and Release run in groups of four samples where the processor has SSE2; outputs,
// statuses and the whole state (the doubles too) stay bit for bit those of the per-sample loop, for
// every contour.
TEST(EnvelopeEngine, RampGroupsMatchPerSampleLoop)
{
    ExpectGroupsIdentical<envelope::Linear>("Linear");
    ExpectGroupsIdentical<envelope::Exp>("Exp");
    ExpectGroupsIdentical<envelope::InvExp>("Inv.Exp");
    ExpectGroupsIdentical<envelope::Exp2>("Exp2");
    ExpectGroupsIdentical<envelope::Root>("Root");
    ExpectGroupsIdentical<envelope::InvRoot>("Inv.Root");
    ExpectGroupsIdentical<envelope::ExpRoot>("Exp.Root");
    ExpectGroupsIdentical<envelope::SCurve>("S_Crv");
    ExpectGroupsIdentical<envelope::InvSCurve>("Inv.S_Crv");
    ExpectGroupsIdentical<envelope::SCurve2>("S_Crv2");
    ExpectGroupsIdentical<envelope::LinExp>("Lin+Exp");
    ExpectGroupsIdentical<envelope::Exp2Exp>("Exp2+Exp");
    ExpectGroupsIdentical<envelope::InvExpExp>("I.Exp+Exp");
}
