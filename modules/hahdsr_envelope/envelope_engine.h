// The HAHDSR stage engine and the thirteen output contours. One engine, instantiated once per contour
// pair (C_a for Attack, C_d for Hold1, Decay, Sustain and Release), so that no sample loop tests the
// contour. No host in here: the module hands it buffers and stage lengths and forwards the statuses
// it reports; tests can drive it alone.
#pragma once

#include <cmath>
#include <cstdint>

#include "modules/fill/fill_held.h"
#include "modules/lanes/lanes.h"

namespace envelope {

// Stage codes: the numbers the module stores in its stage field. The code names them and tests them
// only for equality; nothing depends on their order.
enum Stage : int32_t {
    StageIdle = 0,
    StageRelease = 1,
    StageHold1 = 2,
    StageAttack = 3,
    StageHold2 = 4,
    StageDecay = 5,
    StageSustain = 6,
};

// What the engine reports: the same codes as the host's pin statuses.
enum Sent : int32_t {
    SentNone = 0,
    SentChanged = 1,     // the output changes at this sample and then holds
    SentStreaming = 2,   // the output changes from sample to sample
};

// Level, rate and stage counter are the float fields the module stores. The engine runs on doubles
// beside them, carries those from call to call as well, and rounds each to its float field at the
// end of every call; the floats are never read back, so the output stays the same bit for bit
// however the host cuts its blocks into calls.
//
// Why: a level summed in float loses every step below half its ulp. A Decay of 20 s from 10 V to
// 9.8 V at 44.1 kHz (steps of 2.3e-8, the ulp at 1 is 6e-8) never left the peak, 40 s attacks ended
// 2-7% off, and a float hold counter stops at 2^24. Doubles inside a call alone do not mend it for a
// host that calls one sample at a time. Nor does a running double sum: for a fixed step every
// addition rounds the same way, and a 40 s Decay to 9.999 V at 192 kHz (steps of 1.3e-11) ended 19
// samples early. So a ramp's level is computed from the steps it has taken, origin + steps × rate,
// rounded once per sample, with the rate in double (the float rate alone is off by up to half a
// sample at 7.68 million).
//
// What remains, measured over the controls' ranges (times 0-20 s, ratio 0-2, 8-192 kHz, sustain
// 0-10 V, calls of 1, 64 and 4096): against seconds × ratio × rate in exact arithmetic, a ramp's
// last step falls 0.12 samples before to 1.00 after it and a hold ends 0.66 before to 0.001 after.
// The whole sample is the stage's own rounding (a hold outputs floor(L) samples, a ramp's last step
// is its ceil(L)-th); the rest is the float products that form L (time × (ratio × rate × 100), at
// most 2^-23 of it, 0.9 samples at 7.68 million). The doubles add at most 0.01 samples (half an ulp
// of the level against the smallest step a float sustain allows: 40 s to just below 10 V at 192 kHz).
// Holds count whole samples up to 2^53.
struct State {
    float counter = 0.0f;   // a stage's length in samples; in Hold1 and Hold2 the samples still to run
    float level = 0.0f;     // before contouring: 0 silence, 1 the peak
    float rate = 0.0f;      // added to the level per sample in Attack, Decay and Release
    int32_t stage = StageRelease;
    // What the engine runs on; the three floats above are the first three of these, rounded.
    double exact_counter = 0.0;
    double exact_level = 0.0;
    double exact_rate = 0.0;
    double ramp_origin = 0.0;   // the level at which the current Attack, Decay or Release began
    double ramp_steps = 0.0;    // the steps it has taken: its level is ramp_origin + ramp_steps × rate

    // Back to Release at level 0, which ends on the next sample (or starts Hold1 if the gate is high).
    void Restart()
    {
        level = rate = 0.0f;
        exact_level = exact_rate = ramp_origin = ramp_steps = 0.0;
        stage = StageRelease;
    }
};

// What one call needs besides the buffers. Lengths are in samples (time input at the first sample of
// the call × ratio × samples per unit), floats that are never rounded to whole samples.
struct Settings {
    float hold1 = 0.0f, attack = 0.0f, hold2 = 0.0f, decay = 0.0f, release = 0.0f;
    bool pick_up = false;             // re-trigger mode 1: a new note starts from the current level
    bool fast_gate = false;           // send nothing except StatusStreaming at a start from Idle
    bool sustain_streaming = false;
    bool volume_streaming = false;
    // The gate holds its value for the call (it changes only by events, and the frame cuts calls at
    // events). Lets a stage whose output is constant store it without testing the gate every sample.
    bool gate_static = false;
};

// High is a sample above 0, judged by its bits: sign clear and not all zero. So -0 is low, and a
// NaN is high or low by its sign bit.
inline bool GateHigh(float g)
{
    return lanes::PositiveBits(g);
}

// The contours below are written once, as templates over one float or (with SSE2) Lanes4, four of
// them, for the ramps' groups of four samples (modules/lanes): each operation gives a lane the bits
// it gives one float.
using lanes::Abs;
using lanes::CopySign;
using lanes::Sqrt;

// √|a| with the sign of a. Equal to √a wherever the square root is defined; beyond that the curves
// continue smoothly instead of giving NaN: Root and Exp.Root above level 1, Inv.Root below 0.
template <class T>
T SignedSqrt(T a)
{
    return CopySign(Sqrt(Abs(a)), a);
}

// --- contours: x is the level (the sustain value in Sustain), d = x − 0.5 ------------------------
// Each is a class whose Of(x) takes a float or four of them.

struct CurveLinear { template <class T> static T Of(T x) { return x; } };
struct CurveExp { template <class T> static T Of(T x) { return x * x; } };
struct CurveInvExp { template <class T> static T Of(T x) { const T y = 1.0f - x; return 1.0f - y * y; } };
struct CurveExp2 { template <class T> static T Of(T x) { const T y = x * x; return y * y; } };
struct CurveRoot { template <class T> static T Of(T x) { return 1.0f - SignedSqrt(1.0f - x); } };
struct CurveInvRoot { template <class T> static T Of(T x) { return SignedSqrt(x); } };
struct CurveExpRoot {
    template <class T> static T Of(T x) { const T r = 1.0f - SignedSqrt(1.0f - x); return r * r; }
};
struct CurveSCurve {
    template <class T> static T Of(T x) { const T d = x - 0.5f; return 0.5f + 2.0f * d * Abs(d); }
};
struct CurveInvSCurve {
    template <class T> static T Of(T x) { const T d = x - 0.5f; return x + d - 2.0f * d * Abs(d); }
};
struct CurveSCurve2 {
    template <class T> static T Of(T x) { const T d = x - 0.5f; return 0.5f + 4.0f * d * Abs(d) * Abs(d); }
};

// A contour is a pair of curves fixed at compile time.
template <class AttackCurve, class DecayCurve>
struct Contour {
    template <class T> static T Attack(T x) { return AttackCurve::Of(x); }
    template <class T> static T Decay(T x) { return DecayCurve::Of(x); }
};

typedef Contour<CurveLinear, CurveLinear> Linear;
typedef Contour<CurveExp, CurveExp> Exp;
typedef Contour<CurveInvExp, CurveInvExp> InvExp;
typedef Contour<CurveExp2, CurveExp2> Exp2;
typedef Contour<CurveRoot, CurveRoot> Root;
typedef Contour<CurveInvRoot, CurveInvRoot> InvRoot;
typedef Contour<CurveExpRoot, CurveExpRoot> ExpRoot;
typedef Contour<CurveSCurve, CurveSCurve> SCurve;
typedef Contour<CurveInvSCurve, CurveInvSCurve> InvSCurve;
typedef Contour<CurveSCurve2, CurveSCurve2> SCurve2;
// The compound contours: their first curve in Attack, Exp everywhere else.
typedef Contour<CurveLinear, CurveExp> LinExp;
typedef Contour<CurveExp2, CurveExp> Exp2Exp;
typedef Contour<CurveInvExp, CurveExp> InvExpExp;

// The held value into a block: the fill the calculators and multi_filter use too.
using fill::FillHeld;

// 2^53: up to here every whole number is a double, so adding or taking off whole numbers is exact.
constexpr double kExactWholeLimit = 9007199254740992.0;

// Samples of a hold that still run within the call, at most `left`: the hold loop subtracts 1 from
// the counter per sample and runs while the result is not negative, so from a counter c it runs
// floor(c) more samples. Below 2^53 each double c - 1 is exact, so taking k at once leaves the counter
// the loop would have left. Outside that range (or NaN) 0: the loop itself takes the samples.
inline int32_t HoldSamplesLeft(double counter, int32_t left)
{
    if (!(counter >= 0.0 && counter < kExactWholeLimit))
        return 0;
    const int64_t whole = static_cast<int64_t>(counter);
    return whole < left ? static_cast<int32_t>(whole) : left;
}

// --- the ramps: Attack, Decay and Release ---------------------------------------------------------

enum RampKind { RampAttack, RampDecay, RampRelease };

// A ramp's sample, written once for one sample (D double, F float, a bool for a test) and for the
// groups of four (D Lanes2, two of them, F Lanes4, masks for the tests):
//   - its level after `steps` steps, from the steps taken rather than summed, so that rounding cannot
//     add up over millions of samples;
//   - the end test, written as "still inside the stage" (the level below the peak in Attack, above
//     the sustain value at this sample in Decay, above 0 in Release), so that a NaN level ends the
//     stage instead of keeping the envelope in it for good;
//   - the gate the stage wants (high in Attack and Decay, low in Release);
//   - the contour of the level rounded to float: C_a in Attack, C_d in Decay and Release.
template <class D>
D RampLevel(D origin, D steps, D rate)
{
    return origin + steps * rate;
}

template <int kKind, class D>
auto InsideRamp(D level, const float* sustain)
{
    if constexpr (kKind == RampAttack)
        return level < 1.0;
    else if constexpr (kKind == RampDecay)
        return level > lanes::Widen<D>(sustain);
    else
        return level > 0.0;
}

template <int kKind, class M>
bool GateKeepsRamp(M gate_high)
{
    using lanes::All;
    using lanes::None;
    return kKind == RampRelease ? None(gate_high) : All(gate_high);
}

template <class C, int kKind, class F>
F RampShape(F x)
{
    if constexpr (kKind == RampAttack)
        return C::Attack(x);
    else
        return C::Decay(x);
}

// The per-sample loop of a ramp from sample i: stops at n or at the first sample whose gate or level
// leaves the stage, the level and steps then those of that sample's step (a gate that leaves it takes
// no step). Returns that sample.
template <class C, int kKind>
int32_t RampLoop(const float* gate, const float* sustain, const float* volume, float* out, int32_t i, int32_t n,
                 double origin, double rate, double& steps, double& level)
{
    for (; i < n; ++i) {
        if (!GateKeepsRamp<kKind>(GateHigh(gate[i])))
            break;
        steps += 1.0;
        level = RampLevel(origin, steps, rate);
        if (!lanes::All(InsideRamp<kKind>(level, sustain + i)))
            break;
        out[i] = RampShape<C, kKind>(static_cast<float>(level)) * volume[i];
    }
    return i;
}

// Ramps in groups of four samples. A ramp sample's level depends only on the steps taken, so a
// group's four levels are computed at once, in double as the loop does. When every sample of the
// group has the gate the stage wants and passes the stage's end test, the four are rounded to float,
// contoured and stored, and the steps advance by four: the bits and state the per-sample loop leaves.
// A group where the stage ends (or the gate changes) is left to the per-sample loop, which then finds
// the transition in it; so is the call's tail of up to three. A ramp with fewer than kGroupedRamp
// samples left of its length (counter − steps) runs in the loop alone: a group or two would not pay
// for setting them up and for the group that fails (an envelope gated at audio rate, stages of a few
// samples). The length only chooses the path, never a bit.
static const double kGroupedRamp = 16.0;

#ifdef __SSE2__
// The groups from sample i while they last; returns the sample after the last whole group. Out of
// line: inlined into Run with the rest of the stage loops, its values spilled through the stack on
// i686 (4 % more instructions a sample); the short ramps that never reach it pay no call.
template <class C, int kKind>
[[gnu::noinline]] int32_t RampGroupLoop(const float* gate, bool gate_static, const float* sustain, const float* volume,
                                        float* out, int32_t i, int32_t n, double origin, double rate, double steps)
{
    using lanes::Lanes2;
    const Lanes2 origin2 = lanes::Both(origin);
    const Lanes2 rate2 = lanes::Both(rate);
    Lanes2 steps01 = lanes::Pair(steps + 1.0, steps + 2.0);
    Lanes2 steps23 = lanes::Pair(steps + 3.0, steps + 4.0);
    for (; n - i >= 4; i += 4) {
        if (!gate_static && !GateKeepsRamp<kKind>(lanes::PositiveBits4(gate + i)))   // GateHigh of four
            break;
        const Lanes2 l01 = RampLevel(origin2, steps01, rate2);
        const Lanes2 l23 = RampLevel(origin2, steps23, rate2);
        if (!lanes::All(InsideRamp<kKind>(l01, sustain + i) & InsideRamp<kKind>(l23, sustain + i + 2)))
            break;
        lanes::Store4(out + i, RampShape<C, kKind>(lanes::Narrow(l01, l23)) * lanes::Load4(volume + i));
        steps01 = steps01 + 4.0;
        steps23 = steps23 + 4.0;
    }
    return i;
}

// Returns the sample after the last whole group run; steps and level are those after it.
template <class C, int kKind>
int32_t RampGroups(const float* gate, bool gate_static, const float* sustain, const float* volume, float* out,
                   int32_t i, int32_t n, double origin, double rate, double length, double& steps, double& level)
{
    // Steps are whole numbers; up to 2^53 adding four at once is what adding 1 four times gives.
    if (n - i < 4 || !(length - steps >= kGroupedRamp) || !(steps <= kExactWholeLimit - n))
        return i;
    if (gate_static && !GateKeepsRamp<kKind>(GateHigh(gate[i])))
        return i;
    const int32_t first = i;
    i = RampGroupLoop<C, kKind>(gate, gate_static, sustain, volume, out, i, n, origin, rate, steps);
    if (i != first) {
        steps += static_cast<double>(i - first);
        level = RampLevel(origin, steps, rate);
    }
    return i;
}
#else
// Without SSE2 (the playground's wasm) the per-sample loop takes every sample.
template <class C, int kKind>
int32_t RampGroups(const float*, bool, const float*, const float*, float*, int32_t i, int32_t, double, double, double,
                   double&, double&)
{
    return i;
}
#endif

// A ramp stage's samples from i: the groups (with kGroups), then the per-sample loop. Always inlined
// into Run: called out of line (GCC's choice for Decay), level and steps go through memory and the
// stage costs 2–6 % more instructions a sample.
template <class C, int kKind, bool kGroups>
[[gnu::always_inline]] inline int32_t RunRamp(const float* gate, bool gate_static, const float* sustain,
                                              const float* volume, float* out, int32_t i, int32_t n, double origin,
                                              double rate, double length, double& steps, double& level)
{
    if (kGroups)
        i = RampGroups<C, kKind>(gate, gate_static, sustain, volume, out, i, n, origin, rate, length, steps, level);
    return RampLoop<C, kKind>(gate, sustain, volume, out, i, n, origin, rate, steps, level);
}

// Runs n samples. gate, sustain, volume and out point at the call's first sample. sink(i, status)
// is called for every status the output announces, i being the sample within the call; Run returns
// the last status it announced (SentNone if none).
//
// Each stage has its own loop that tests the gate and its own end. A loop either uses up the call or
// stops at a transition without consuming the sample; the new stage then takes that same sample:
//
//   gate     ___/‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾\_________
//   stage    Idle|Hold1 |Attack  |Hold2 |Decay |Sustain |Release |Idle
//   output   0   |C_d(l)|C_a(l)  |v     |C_d(l)|C_d(s)  |C_d(l)  |0
//
// The end tests are written as "no longer inside the stage" (!(level < 1) rather than level >= 1),
// so a NaN level or counter ends its stage instead of keeping the envelope in it for good.
//
// Attack, Decay and Release first run what they can in whole groups of four (RampGroups, with
// SSE2); the loop then takes the group in which the stage ends and the call's tail. Run<C, false>
// runs the loops alone: the reference the tests hold the groups against.
//
// With the gate static, Idle, the holds and Sustain (on a held sustain) output a constant for the
// rest of the call, or for the samples a hold still runs: the gate is tested once and the value is
// stored in one fill. The stage loop after it then finds the call used up, or takes the sample on
// which the hold ends, exactly as it would have without the fill.
template <class C, bool kGroups = true, class Sink>
int32_t Run(State& state, const Settings& settings, const float* gate, const float* sustain, const float* volume,
            float* out, int32_t n, Sink& sink)
{
    double level = state.exact_level;
    double rate = state.exact_rate;
    double counter = state.exact_counter;
    double origin = state.ramp_origin;
    double steps = state.ramp_steps;
    int32_t stage = state.stage;
    int32_t last = SentNone;
    int32_t i = 0;

    // With fast gate on nothing is sent or remembered; the start from Idle sends on its own.
    auto send = [&](int32_t status) {
        if (!settings.fast_gate) {
            sink(i, status);
            last = status;
        }
    };
    // From Idle or Release with the gate high.
    auto start = [&]() {
        counter = settings.hold1;
        if (!settings.pick_up)
            level = 0.0;
        const int32_t status = (settings.volume_streaming && level != 0.0) ? SentStreaming : SentChanged;
        if (stage == StageIdle) {
            last = settings.fast_gate ? SentStreaming : status;
            sink(i, last);
        } else {
            send(status);
        }
        stage = StageHold1;
    };
    // Attack, Decay and Release set up: from the current level.
    auto begin_ramp = [&]() {
        origin = level;
        steps = 0.0;
    };
    // From Hold1, Attack, Hold2, Decay or Sustain with the gate low, from the current level.
    auto release = [&]() {
        counter = settings.release;
        if (counter != 0.0) {
            rate = -(level / counter);
            if (rate == 0.0)
                rate = -1.0;   // a release from level 0 ends on its first sample
        } else {
            rate = 0.0;
            level = 0.0;
        }
        begin_ramp();
        stage = StageRelease;
        send(SentStreaming);
    };

    while (i < n) {
        switch (stage) {
        case StageIdle:
            if (settings.gate_static && !GateHigh(gate[i])) {
                FillHeld(out + i, n - i, 0.0f);
                i = n;
            }
            for (; i < n; ++i) {
                if (GateHigh(gate[i]))
                    break;
                out[i] = 0.0f;
            }
            if (i < n)
                start();
            break;

        case StageRelease:
            i = RunRamp<C, RampRelease, kGroups>(gate, settings.gate_static, sustain, volume, out, i, n, origin, rate,
                                                  counter, steps, level);
            if (i == n)
                break;
            if (GateHigh(gate[i])) {
                start();
            } else {
                rate = 0.0;
                level = 0.0;
                stage = StageIdle;
                send(SentChanged);
            }
            break;

        case StageHold1: {
            const float held = C::Decay(static_cast<float>(level));
            if (settings.gate_static && !settings.volume_streaming && GateHigh(gate[i])) {
                const int32_t k = HoldSamplesLeft(counter, n - i);
                FillHeld(out + i, k, held * volume[i]);
                counter -= k;
                i += k;
            }
            for (; i < n; ++i) {
                if (!GateHigh(gate[i]))
                    break;
                counter -= 1.0;
                if (!(counter >= 0.0))
                    break;
                out[i] = held * volume[i];
            }
            if (i == n)
                break;
            if (!GateHigh(gate[i])) {
                release();
            } else {   // attack setup
                counter = settings.attack;
                if (counter != 0.0) {
                    rate = 1.0 / counter;
                } else {
                    rate = 0.0;
                    level = 1.0;
                }
                begin_ramp();
                stage = StageAttack;
                send(SentStreaming);
            }
            break;
        }

        case StageAttack:
            i = RunRamp<C, RampAttack, kGroups>(gate, settings.gate_static, sustain, volume, out, i, n, origin, rate,
                                                 counter, steps, level);
            if (i == n)
                break;
            if (!GateHigh(gate[i])) {
                release();
            } else {   // the peak: this sample already belongs to Hold2
                counter = settings.hold2;
                level = 1.0;
                stage = StageHold2;
                send(settings.volume_streaming ? SentStreaming : SentChanged);
            }
            break;

        case StageHold2:
            // Every contour gives 1 at level 1, so the output is the volume itself.
            if (settings.gate_static && !settings.volume_streaming && GateHigh(gate[i])) {
                const int32_t k = HoldSamplesLeft(counter, n - i);
                FillHeld(out + i, k, volume[i]);
                counter -= k;
                i += k;
            }
            for (; i < n; ++i) {
                if (!GateHigh(gate[i]))
                    break;
                counter -= 1.0;
                if (!(counter >= 0.0))
                    break;
                out[i] = volume[i];
            }
            if (i == n)
                break;
            if (!GateHigh(gate[i])) {
                release();
            } else {   // decay setup, towards the sustain value at this sample
                counter = settings.decay;
                if (counter != 0.0) {
                    rate = (static_cast<double>(sustain[i]) - 1.0) / counter;
                } else {
                    level = sustain[i];
                    rate = 0.0;
                }
                begin_ramp();
                stage = StageDecay;
                send(SentStreaming);
            }
            break;

        case StageDecay:
            i = RunRamp<C, RampDecay, kGroups>(gate, settings.gate_static, sustain, volume, out, i, n, origin, rate,
                                                counter, steps, level);
            if (i == n)
                break;
            if (!GateHigh(gate[i])) {
                release();
            } else {
                level = sustain[i];
                stage = StageSustain;
                send((settings.sustain_streaming || settings.volume_streaming) ? SentStreaming : SentChanged);
            }
            break;

        case StageSustain:
            if (settings.sustain_streaming) {
                for (; i < n; ++i) {
                    if (!GateHigh(gate[i]))
                        break;
                    out[i] = C::Decay(sustain[i]) * volume[i];
                }
            } else {
                // A held sustain holds its value for the call: the contour of it is taken once (a
                // square root a sample saved in the Root contours).
                const float held = C::Decay(sustain[i]);
                if (settings.gate_static && !settings.volume_streaming && GateHigh(gate[i])) {
                    FillHeld(out + i, n - i, held * volume[i]);
                    i = n;
                }
                for (; i < n; ++i) {
                    if (!GateHigh(gate[i]))
                        break;
                    out[i] = held * volume[i];
                }
            }
            if (i == n)
                break;
            level = sustain[i];
            release();
            break;

        default:
            // Not a stage; the module only ever stores the codes above. Treat it as a release from
            // level 0 so that the envelope is idle (or starts) on this very sample.
            stage = StageRelease;
            level = 0.0;
            rate = 0.0;
            begin_ramp();
            break;
        }
    }

    state.exact_level = level;
    state.exact_rate = rate;
    state.exact_counter = counter;
    state.ramp_origin = origin;
    state.ramp_steps = steps;
    state.level = static_cast<float>(level);
    state.rate = static_cast<float>(rate);
    state.counter = static_cast<float>(counter);
    state.stage = stage;
    return last;
}

}  // namespace envelope
