// The modulation oscillator's engine: the sine table, the nineteen waveform formulas, the two random
// generators, the sample loops that templates make from them and the table of those loops by waveform.
// No module code: tests reach it alone. The increments, the triangle and the phase reduction are the
// oscillator core's (modules/oscillator_core).
//
// Per sample i of a call: phase_i is the accumulated phase in cycles (not wrapped within the call),
// p_i = phase_i + the Phase input, and the output is written before phase_{i+1} = phase_i + increment_i.
#pragma once

#include <cmath>
#include <cstdint>

#include "modules/oscillator_core/oscillator_core.h"

namespace mod_osc {

using osc::Frac;
using osc::Triangle;

// The Waveform list, in the order of its entries.
enum Waveform {
    WaveOff = 0, WaveSine, WaveSinic, WaveTri, WavePeak, WaveDip, WaveHump, WaveSaw, WaveRipSaw1, WaveRipSaw2,
    WaveRamp, WaveRipRamp1, WaveRipRamp2, WaveSharkR, WaveSharkL, WavePulse, WaveRnd, WaveRnd2, WavePureSine,
    WaveCount
};

// 512 steps per cycle; lookups mask the index to 0-511, so the guard entry 512 is never read.
static const int kSineSteps = osc::kTableSteps;

// Library-wide: one copy per loaded library, written only by BuildSineTable and by Open (the seeds).
extern osc::TableEntry SineTable[kSineSteps + 1];   // 0.5 × sin(2π i / 512)
extern uint32_t rnd_seed;                            // Rnd's sequence
extern uint32_t rnd2_seed;                           // Rnd2's sequence
static const uint32_t kRandomSeedStart = 22222;

void BuildSineTable();

// The next state of the generator read as a signed number × 2^-32: a float in [-0.5, 0.5).
inline float NextRandom(uint32_t& seed)
{
    const int32_t s = static_cast<int32_t>(osc::NextState(seed));   // two's complement
    return static_cast<float>(static_cast<double>(s) * (1.0 / 4294967296.0));
}

// --- the waveforms that the Phase input shifts: out = Shape(p) ------------------------------------

struct Sine {   // the 512-step table, interpolated
    static double Shape(double p)
    {
        const double y = kSineSteps * Frac(p);   // exact; in [0, 512], or NaN
        const double k = std::floor(y);
        const int j = (y >= 0.0 ? static_cast<int>(k) : 0) & (kSineSteps - 1);
        return (y - k) * SineTable[j].slope + SineTable[j].value;
    }
};
struct Sinic {   // a parabola through the triangle's zeros and peaks: 0.375 where the triangle is 0.25
    static double Shape(double p) { const double t = Triangle(p); return 2.0 * t - 2.0 * t * std::fabs(t); }
};
struct Tri {
    static double Shape(double p) { return Triangle(p); }
};
struct Peak {
    static double Shape(double p) { const double t = Triangle(p); return 2.0 * t * std::fabs(t); }
};
struct Dip {
    static double Shape(double p) { const double d = 2.0 * Frac(p) - 1.0; return d * d - 0.5; }
};
struct Hump {
    static double Shape(double p) { const double d = 2.0 * Frac(p) - 1.0; return 0.5 - d * d; }
};
struct Saw {
    static double Shape(double p) { return Frac(p) - 0.5; }
};
struct RipSaw1 {
    static double Shape(double p) { const double g = Frac(p); return g * g - 0.5; }
};
struct RipSaw2 {
    static double Shape(double p) { const double g = Frac(p); const double g2 = g * g; return g2 * g2 - 0.5; }
};
struct Ramp {
    static double Shape(double p) { return 0.5 - Frac(p); }
};
struct RipRamp1 {
    static double Shape(double p) { const double r = 1.0 - Frac(p); return r * r - 0.5; }
};
struct RipRamp2 {
    static double Shape(double p) { const double r = 1.0 - Frac(p); const double r2 = r * r; return r2 * r2 - 0.5; }
};
struct SharkR {
    static double Shape(double p) { const double g = Frac(p); return 0.5 - g * g; }
};
struct SharkL {
    static double Shape(double p) { const double r = 1.0 - Frac(p); return 0.5 - r * r; }
};
struct PureSine {   // the sine function on every sample
    static double Shape(double p) { return 0.5 * std::sin(6.283185307179586 * Frac(p)); }
};

// --- per-sample inputs of a loop --------------------------------------------------------------------

struct StaticPhase {   // the Phase input while it does not stream
    double value;
    double operator()(int) const { return value; }
};
struct StreamingPhase {
    const float* buffer;
    double operator()(int i) const { return buffer[i]; }
};

// The Phase input as a shift of the phase. A NaN or infinite value shifts by nothing: the waveform of
// a phase that is not a number would be NaN.
inline double Shift(double w)
{
    return w - w == 0.0 ? w : 0.0;   // w - w is NaN for NaN and infinities
}
struct StaticShift {   // made from Shift(the static value)
    double value;
    double operator()(int) const { return value; }
};
struct StreamingShift {
    const float* buffer;
    double operator()(int i) const { return Shift(buffer[i]); }
};

// --- the loops; each returns the accumulated phase after the last increment -------------------------

template <class Wave, class Increment, class PhaseShift>
double RunShifted(double phase, const Increment& increment, const PhaseShift& shift, float* out, int frames)
{
    for (int i = 0; i < frames; ++i) {
        out[i] = static_cast<float>(Wave::Shape(phase + shift(i)));
        phase += increment(i);
    }
    return phase;
}

// Pulse: the Phase input is the width (0 a square, high for the first half; +1.0 always high), the
// phase itself is not shifted.
template <class Increment, class PhaseInput>
double RunPulse(double phase, const Increment& increment, const PhaseInput& phase_input, float* out, int frames)
{
    for (int i = 0; i < frames; ++i) {
        const double width = 0.5 + 0.5 * phase_input(i);
        out[i] = Frac(phase) <= width ? 0.5f : -0.5f;
        phase += increment(i);
    }
    return phase;
}

// What Rnd and Rnd2 carry through a call. last_cycle is the whole-cycle count of the last generated
// sample, kept as a double within the call so that no sample converts a phase to an integer.
struct RandomState {
    double held;
    double slewed;
    double last_cycle;
};

// Rnd: a new value from the seed at the first sample of each new cycle, held until the next.
template <class Increment>
double RunRnd(double phase, const Increment& increment, RandomState& state, uint32_t& seed, float* out, int frames)
{
    double held = state.held;
    double last_cycle = state.last_cycle;
    for (int i = 0; i < frames; ++i) {
        const double c = osc::Floor(phase);
        if (c != last_cycle) {
            held = NextRandom(seed);
            last_cycle = c;
        }
        out[i] = static_cast<float>(held);
        phase += increment(i);
    }
    state.held = held;
    state.last_cycle = last_cycle;
    return phase;
}

// The slew coefficient of Rnd2 from the Phase input: (1 - |w|)^4, 1 at 0, 0.0625 at ±0.5, 0 at ±1.0
// and rising again towards 1 at ±2.0. Beyond ±2.0 it would pass 1 and the output would overshoot and
// diverge; it is bounded to 1 there (a jump like Rnd), and a NaN Phase also jumps.
inline double SlewCoefficient(float w)
{
    const double d = 1.0 - std::fabs(static_cast<double>(w));
    const double r = (d * d) * (d * d);
    return r <= 1.0 ? r : 1.0;
}

// Rnd2: a new target at each new cycle, approached by r of the remaining distance per sample.
template <class Increment>
double RunRnd2(double phase, const Increment& increment, double r, RandomState& state, uint32_t& seed, float* out,
               int frames)
{
    double held = state.held;
    double slewed = state.slewed;
    double last_cycle = state.last_cycle;
    for (int i = 0; i < frames; ++i) {
        const double c = osc::Floor(phase);
        if (c != last_cycle) {
            held = NextRandom(seed);
            last_cycle = c;
        }
        slewed += r * (held - slewed);
        out[i] = static_cast<float>(slewed);
        phase += increment(i);
    }
    state.held = held;
    state.slewed = slewed;
    state.last_cycle = last_cycle;
    return phase;
}

// --- one loop per waveform -----------------------------------------------------------------------------

// What a waveform loop reads besides the increments.
struct LoopInputs {
    const float* phase_buffer;   // the Phase input from the call's first sample; nullptr while it is static
    float static_phase;
    float* out;
    int frames;
};

// A loop returns the accumulated phase after the last increment; Rnd and Rnd2 also update `random`.
template <class Increment>
using WaveLoop = double (*)(double phase, const Increment& increment, const LoopInputs& in, RandomState& random);

template <class Wave, class Increment>
double ShiftedLoop(double phase, const Increment& increment, const LoopInputs& in, RandomState&)
{
    if (in.phase_buffer)
        return RunShifted<Wave>(phase, increment, StreamingShift{ in.phase_buffer }, in.out, in.frames);
    return RunShifted<Wave>(phase, increment, StaticShift{ Shift(in.static_phase) }, in.out, in.frames);
}

template <class Increment>
double PulseLoop(double phase, const Increment& increment, const LoopInputs& in, RandomState&)
{
    if (in.phase_buffer)
        return RunPulse(phase, increment, StreamingPhase{ in.phase_buffer }, in.out, in.frames);
    return RunPulse(phase, increment, StaticPhase{ in.static_phase }, in.out, in.frames);
}

template <class Increment>
double RndLoop(double phase, const Increment& increment, const LoopInputs& in, RandomState& random)
{
    return RunRnd(phase, increment, random, rnd_seed, in.out, in.frames);
}

// The slew is read from the first Phase sample of the call and fixed for the call.
template <class Increment>
double Rnd2Loop(double phase, const Increment& increment, const LoopInputs& in, RandomState& random)
{
    const float w = in.phase_buffer ? in.phase_buffer[0] : in.static_phase;
    return RunRnd2(phase, increment, SlewCoefficient(w), random, rnd2_seed, in.out, in.frames);
}

// The loop of each Waveform entry for one kind of increment, in the order of the list; Off has none.
template <class Increment>
struct WaveLoops {
    static constexpr WaveLoop<Increment> kTable[WaveCount] = {
        nullptr,                              &ShiftedLoop<Sine, Increment>,     &ShiftedLoop<Sinic, Increment>,
        &ShiftedLoop<Tri, Increment>,         &ShiftedLoop<Peak, Increment>,     &ShiftedLoop<Dip, Increment>,
        &ShiftedLoop<Hump, Increment>,        &ShiftedLoop<Saw, Increment>,      &ShiftedLoop<RipSaw1, Increment>,
        &ShiftedLoop<RipSaw2, Increment>,     &ShiftedLoop<Ramp, Increment>,     &ShiftedLoop<RipRamp1, Increment>,
        &ShiftedLoop<RipRamp2, Increment>,    &ShiftedLoop<SharkR, Increment>,   &ShiftedLoop<SharkL, Increment>,
        &PulseLoop<Increment>,                &RndLoop<Increment>,               &Rnd2Loop<Increment>,
        &ShiftedLoop<PureSine, Increment>,
    };
};

// The loop for a Waveform value; nullptr for Off and for values the list never gives.
template <class Increment>
WaveLoop<Increment> LoopFor(int waveform)
{
    return waveform > WaveOff && waveform < WaveCount ? WaveLoops<Increment>::kTable[waveform] : nullptr;
}

// Rnd and Rnd2 count the cycles they have drawn for.
inline bool DrawsRandom(int waveform)
{
    return waveform == WaveRnd || waveform == WaveRnd2;
}

}  // namespace mod_osc
