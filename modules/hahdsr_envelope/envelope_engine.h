// The HAHDSR stage engine and the thirteen output contours. One engine, instantiated once per contour
// pair (C_a for Attack, C_d for Hold1, Decay, Sustain and Release), so that no sample loop tests the
// contour. No host in here: the module hands it buffers and stage lengths and forwards the statuses
// it reports; tests can drive it alone.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace envelope {

// Stage codes; compared by number (Hold1 or Hold2 is 2 or 4).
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
    int32_t bits;
    std::memcpy(&bits, &g, sizeof(bits));
    return bits > 0;
}

// √|a| with the sign of a. Equal to √a wherever the square root is defined; beyond that the curves
// continue smoothly instead of giving NaN: Root and Exp.Root above level 1, Inv.Root below 0.
inline float SignedSqrt(float a)
{
    return std::copysign(std::sqrt(std::fabs(a)), a);
}

// --- contours: x is the level (the sustain value in Sustain), d = x − 0.5 ------------------------

inline float CurveLinear(float x) { return x; }
inline float CurveExp(float x) { return x * x; }
inline float CurveInvExp(float x) { const float y = 1.0f - x; return 1.0f - y * y; }
inline float CurveExp2(float x) { const float y = x * x; return y * y; }
inline float CurveRoot(float x) { return 1.0f - SignedSqrt(1.0f - x); }
inline float CurveInvRoot(float x) { return SignedSqrt(x); }
inline float CurveExpRoot(float x) { const float r = 1.0f - SignedSqrt(1.0f - x); return r * r; }
inline float CurveSCurve(float x) { const float d = x - 0.5f; return 0.5f + 2.0f * d * std::fabs(d); }
inline float CurveInvSCurve(float x) { const float d = x - 0.5f; return x + d - 2.0f * d * std::fabs(d); }
inline float CurveSCurve2(float x)
{
    const float d = x - 0.5f;
    return 0.5f + 4.0f * d * std::fabs(d) * std::fabs(d);
}

typedef float (*Curve)(float);

// A contour is a pair of curves fixed at compile time.
template <Curve AttackCurve, Curve DecayCurve>
struct Contour {
    static float Attack(float x) { return AttackCurve(x); }
    static float Decay(float x) { return DecayCurve(x); }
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

// Stores v into out[0] to out[n − 1]: into the first samples, then copied onwards in doubling runs,
// which the library's memcpy moves in wide stores (a plain store loop, not vectorised at -O2, takes
// about four times as long).
inline void FillHeld(float* out, int32_t n, float v)
{
    int32_t done = n < 16 ? n : 16;
    for (int32_t i = 0; i < done; ++i)
        out[i] = v;
    while (done < n) {
        const int32_t run = n - done < done ? n - done : done;
        std::memcpy(out + done, out, static_cast<size_t>(run) * sizeof(float));
        done += run;
    }
}

// Samples of a hold that still run within the call, at most `left`: the hold loop subtracts 1 from
// the counter per sample and runs while the result is not negative, so from a counter c it runs
// floor(c) more samples. Below 2^53 each double c - 1 is exact, so taking k at once leaves the counter
// the loop would have left. Outside that range (or NaN) 0: the loop itself takes the samples.
inline int32_t HoldSamplesLeft(double counter, int32_t left)
{
    if (!(counter >= 0.0 && counter < 9007199254740992.0))
        return 0;
    const int64_t whole = static_cast<int64_t>(counter);
    return whole < left ? static_cast<int32_t>(whole) : left;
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
// With the gate static, Idle, the holds and Sustain (on a held sustain) output a constant for the
// rest of the call, or for the samples a hold still runs: the gate is tested once and the value is
// stored in one fill. The stage loop after it then finds the call used up, or takes the sample on
// which the hold ends, exactly as it would have without the fill.
template <class C, class Sink>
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
    // A ramp's level after one more step. From the steps taken rather than summed, so that rounding
    // cannot add up over millions of samples.
    auto step = [&]() {
        steps += 1.0;
        level = origin + steps * rate;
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
            for (; i < n; ++i) {
                if (GateHigh(gate[i]))
                    break;
                step();
                if (!(level > 0.0))
                    break;
                out[i] = C::Decay(static_cast<float>(level)) * volume[i];
            }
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
            for (; i < n; ++i) {
                if (!GateHigh(gate[i]))
                    break;
                step();
                if (!(level < 1.0))
                    break;
                out[i] = C::Attack(static_cast<float>(level)) * volume[i];
            }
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
            for (; i < n; ++i) {
                if (!GateHigh(gate[i]))
                    break;
                step();
                if (!(level > sustain[i]))
                    break;
                out[i] = C::Decay(static_cast<float>(level)) * volume[i];
            }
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
