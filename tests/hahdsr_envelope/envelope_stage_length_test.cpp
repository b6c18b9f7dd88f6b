// Stage lengths against the settings, over the controls' whole ranges: every stage of a note ends
// where its time, the ratio and the sample rate put it, measured from the status clocks a host
// records, for calls of 1, 64 and 4096 samples. The long, shallow ramps are where a level carried in
// float stalls (a Decay of 20 s to 9.8 V at 44.1 kHz never left the peak).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "envelope_test_support.h"

using namespace envtest;

namespace {

// How a stage ends: a hold outputs floor(L) samples, so the next stage starts L samples after it
// (rounded down); a ramp's L-th step reaches its target, and that sample already belongs to the
// next stage, so it ends L - 1 samples after its first one (on its first sample when L < 1).
enum Kind { KindHold, KindAttack, KindDecay, KindRelease, KindGate, KindCount };
const char* const kKindNames[KindCount] = {"hold", "attack", "decay", "release", "gate"};

struct Segment {
    Kind kind;
    double length;    // samples, from the settings in exact arithmetic (KindGate: the clock)
};

// Controls in seconds, volts and the ratio, as a user sets them.
struct LengthCase {
    const char* name;
    float rate;
    double hold1, attack, hold2, decay, release;   // seconds
    double ratio;
    double sustain_v;
    int contour;
    int retrigger;
    // Gate: high at kGateOn; low at gate_off (0: after the note reached Sustain); high again at
    // gate_off + regate × the release length (regate 0: never).
    double gate_off_s;   // seconds after kGateOn, 0 for "once in Sustain"
    double regate;
};

const uint32_t kGateOn = 16;
const uint32_t kSettle = 300;   // samples of Sustain (or Idle) before the next gate edge

// The pin values a host sends for these controls: 1.0 = 10 s, 10 V or a ratio of 10.
float PinValue(double v) { return static_cast<float>(v / 10.0); }

// A stage's length from the pin values in exact arithmetic: seconds × ratio × sample rate.
double Samples(const LengthCase& c, double seconds)
{
    return static_cast<double>(PinValue(seconds)) * static_cast<double>(PinValue(c.ratio)) * 100.0 *
           static_cast<double>(c.rate);
}

struct Plan {
    std::vector<Segment> segments;   // one per status message after the gate rises
    uint32_t frames = 0;
    std::vector<std::pair<uint32_t, double>> gate;   // clock, value
};

// The statuses a note sends, in order, and the length each one ends. A Release re-gated in PickUp
// attacks from the level it reached: (1 - level) × the attack length.
Plan MakePlan(const LengthCase& c)
{
    Plan p;
    const double h1 = Samples(c, c.hold1), a = Samples(c, c.attack), h2 = Samples(c, c.hold2);
    const double d = Samples(c, c.decay), r = Samples(c, c.release);
    const double s = PinValue(c.sustain_v);
    auto ramp_end = [](double len) { return std::max(len - 1.0, 0.0); };
    p.gate.push_back({kGateOn, 1.0});
    p.segments = {{KindGate, kGateOn}};
    // The stages that end before the gate falls; with no fall given, the whole note up to Sustain.
    const Segment note[4] = {{KindHold, h1}, {KindAttack, a}, {KindHold, h2}, {KindDecay, d}};
    const bool early = c.gate_off_s > 0.0;
    const double off_at = early ? kGateOn + std::round(Samples(c, c.gate_off_s)) : 1e300;
    double clock = kGateOn;
    for (const Segment& seg : note) {
        const double end = clock + (seg.kind == KindHold ? seg.length : ramp_end(seg.length));
        if (!(end < off_at))
            break;
        p.segments.push_back(seg);
        clock = end;
    }
    const uint32_t off = early ? static_cast<uint32_t>(off_at) : static_cast<uint32_t>(std::ceil(clock)) + kSettle;
    p.gate.push_back({off, 0.0});
    p.segments.push_back({KindGate, static_cast<double>(off)});
    if (c.regate > 0.0) {
        // High again after this many release samples; in PickUp the attack starts from the level the
        // Release reached: it steps from the sustain level towards 0 by s / r a sample.
        const uint32_t steps = static_cast<uint32_t>(std::llround(c.regate * r));
        const uint32_t on = off + steps;
        p.gate.push_back({on, 1.0});
        p.segments.push_back({KindGate, static_cast<double>(on)});
        const double level = c.retrigger ? s * (1.0 - steps / r) : 0.0;
        p.segments.push_back({KindHold, h1});
        p.segments.push_back({KindAttack, (1.0 - level) * a});
        p.segments.push_back({KindHold, h2});
        p.segments.push_back({KindDecay, d});
        p.frames = on + static_cast<uint32_t>(h1 + a + h2 + d) + kSettle;
    } else {
        p.segments.push_back({KindRelease, r});
        p.frames = off + static_cast<uint32_t>(r) + kSettle;
    }
    p.frames += 2 * 4096;   // a block of holding before the module asks to sleep, and the call it asks in
    return p;
}

// 20 s at ratio 2 and 192 kHz is the longest stage the controls reach: 7.68 million samples. The
// rows at that length are the slow ones (a host call per sample, under the sanitizers about 8 µs).
std::vector<LengthCase> Cases()
{
    //  name                                   rate     h1    a     h2    d     r     ratio s_V   contour  retrig off  regate
    return {
        {"the issue's decay: 20 s to 9.8 V",   44100,   0,    0,    0,    20,   0,    1,    9.8,  Linear,    0, 0,    0},
        {"decay 20 s to 9.74 V",               44100,   0,    0,    0,    20,   0,    1,    9.74, Exp,       0, 0,    0},
        {"decay 20 s to 9.7 V",                44100,   0.5,  0,    0,    20,   1,    1,    9.7,  InvExp,    0, 0,    0},
        {"decay 20 s to 9.99 V at 192 kHz",    192000,  0,    0,    0,    20,   0,    1,    9.99, Root,      0, 0,    0},
        {"decay 40 s to 9.999 V at 192 kHz",   192000,  0,    0,    0,    20,   0,    2,    9.999,InvRoot,   0, 0,    0},
        {"decay 40 s to 0 V at 8 kHz",         8000,    0,    0,    0,    20,   0,    2,    0,    ExpRoot,   0, 0,    0},
        {"attack 20 s at 44.1 kHz",            44100,   0,    20,   0,    0,    0,    1,    10,   SCurve,    0, 0,    0},
        {"attack 40 s at 44.1 kHz",            44100,   0,    20,   0,    0,    0,    2,    10,   InvSCurve, 0, 0,    0},
        {"attack 30 s at 48 kHz",              48000,   0,    20,   0,    0,    0,    1.5,  10,   SCurve2,   0, 0,    0},
        {"attack 40 s at 192 kHz",             192000,  0,    20,   0,    0,    0,    2,    10,   LinExp,    0, 0,    0},
        {"Hold1 40 s at 192 kHz",              192000,  20,   0,    0,    0,    0,    2,    10,   Exp2Exp,   0, 0,    0},
        {"Hold2 40 s at 192 kHz",              192000,  0,    0,    20,   0,    0,    2,    10,   Exp2,      0, 0,    0},
        {"release 40 s from 10 V at 44.1 kHz", 44100,   0,    0,    0,    0,    20,   2,    10,   InvExpExp, 0, 0,    0},
        {"release 40 s from 0.01 V, 192 kHz",  192000,  0,    0,    0,    0,    20,   2,    0.01, Linear,    0, 0,    0},
        {"release 20 s from 0.001 V",          44100,   0,    0,    0,    0,    20,   1,    0.001,Exp,       0, 0,    0},
        {"release 20 s from 1e-5 V at 8 kHz",  8000,    0,    0,    0,    0,    20,   1,    1e-5, Linear,    0, 0,    0},
        {"every stage, fractional, 48 kHz",    48000,   0.0173, 1.377, 0.0291, 2.113, 3.71, 0.73, 4.2, Root, 0, 0,   0},
        {"every stage at 8 kHz, ratio 0.1",    8000,    13.1, 17.9, 11.3, 19.7, 15.3, 0.1, 6.5,  SCurve,    0, 0,    0},
        {"all times 0",                        44100,   0,    0,    0,    0,    0,    1,    5,    Linear,    0, 0,    0},
        {"ratio 0 makes every stage instant",  96000,   20,   20,   20,   20,   20,   0,    5,    Exp,       0, 0,    0},
        {"release from mid-attack",            44100,   0,    20,   0,    0,    20,   1,    5,    InvExp,    0, 7.3,  0},
        {"release from mid-decay",             44100,   0,    0,    0,    20,   20,   1,    9.9,  Linear,    0, 13.7, 0},
        {"release from mid-Hold2",             44100,   0,    0,    20,   0,    10,   1,    5,    Linear,    0, 11.1, 0},
        {"ReStart during a release",           44100,   0.1,  20,   0,    1,    20,   1,    6,    Exp,       0, 0,    0.4},
        {"PickUp during a release",            44100,   0.1,  20,   0,    1,    20,   1,    6,    Exp,       1, 0,    0.4},
        {"PickUp late in a 20 s release",      48000,   0,    20,   0,    0,    20,   1,    2,    InvRoot,   1, 0,    0.9},
    };
}

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

struct Worst {
    double low = 0.0, high = 0.0;   // signed errors in samples: measured end - the settings' end
    void Add(double e) { low = std::min(low, e); high = std::max(high, e); }
};

}  // namespace

class EnvelopeStageLength : public testing::TestWithParam<LengthCase> {};

TEST_P(EnvelopeStageLength, EveryStageEndsWhereItsSettingsPutIt)
{
    Worst worst[KindCount];
    const LengthCase& c = GetParam();
    const Plan plan = MakePlan(c);
    std::vector<float> reference;
    std::vector<modhost::StatusMessage> reference_statuses;
    for (int call : {4096, 64, 1}) {
        SCOPED_TRACE(call);
        auto inst = test::MakeInstance("hahdsr_envelope", c.rate, 4096);
        inst->SetInitial(PinHold1, PinValue(c.hold1));
        inst->SetInitial(PinAttack, PinValue(c.attack));
        inst->SetInitial(PinHold2, PinValue(c.hold2));
        inst->SetInitial(PinDecay, PinValue(c.decay));
        inst->SetInitial(PinRelease, PinValue(c.release));
        inst->SetInitial(PinTimeScaler, PinValue(c.ratio));
        inst->SetInitial(PinSustain, PinValue(c.sustain_v));
        inst->SetInitial(PinContour, c.contour);
        inst->SetInitial(PinRetrigger, c.retrigger);
        inst->Open();
        for (const auto& g : plan.gate)
            inst->ScheduleValue(PinGate, g.first, g.second);
        inst->Run(static_cast<int>(plan.frames), call);

        // The statuses from the gate's rise on: one per segment.
        std::vector<uint32_t> clocks;
        for (const modhost::StatusMessage& m : inst->statuses())
            if (m.clock >= kGateOn)
                clocks.push_back(m.clock);
        ASSERT_EQ(clocks.size(), plan.segments.size()) << testing::PrintToString(inst->statuses());
        for (size_t k = 0; k < clocks.size(); ++k) {
            const Segment& seg = plan.segments[k];
            double want;
            if (seg.kind == KindGate) {
                want = seg.length;
            } else {
                const double start = clocks[k - 1];
                want = seg.kind == KindHold ? start + seg.length : start + std::max(seg.length - 1.0, 0.0);
            }
            const double error = static_cast<double>(clocks[k]) - want;
            worst[seg.kind].Add(error);
            EXPECT_LE(std::fabs(error), 2.0)
                << kKindNames[seg.kind] << " of " << seg.length << " samples, status " << k << " at "
                << clocks[k] << ", settings give " << want;
        }
        // The note ends in Sustain or Idle, where the output holds: the module asks to sleep
        // after its last status (with a Decay that never ended it never did).
        ASSERT_FALSE(inst->sleeps().empty());
        EXPECT_GT(inst->sleeps().back().call_start, clocks.back());

        // Whatever the calls, the same output bit for bit and the same statuses.
        if (reference.empty()) {
            reference = inst->Output(PinOut);
            reference_statuses = inst->statuses();
        } else {
            const std::vector<float>& out = inst->Output(PinOut);
            ASSERT_EQ(out.size(), reference.size());
            EXPECT_TRUE(std::equal(out.begin(), out.end(), reference.begin(), [](float a, float b) {
                return std::memcmp(&a, &b, sizeof a) == 0;
            }));
            EXPECT_EQ(inst->statuses(), reference_statuses);
        }
    }
    for (int k = 0; k < KindGate; ++k)
        std::printf("%-8s ends %+.3f to %+.3f samples from its settings\n", kKindNames[k], worst[k].low,
                    worst[k].high);
}

std::string CaseName(const testing::TestParamInfo<LengthCase>& info)
{
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, EnvelopeStageLength, testing::ValuesIn(Cases()), CaseName);
