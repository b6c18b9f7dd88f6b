// The modulation oscillator's engine: the sine table, the nineteen waveform formulas, the two random
// generators and the sample loops that templates make from them. No module code: tests reach it alone.
//
// Per sample i of a call: phase_i is the accumulated phase in cycles (not wrapped within the call),
// p_i = phase_i + the Phase input, and the output is written before phase_{i+1} = phase_i + increment_i.
#pragma once

#include <cmath>
#include <cstdint>

#include "modules/pitch/pitch_tables.h"

namespace osc {

// The Waveform list, in the order of its entries.
enum Waveform {
    WaveOff = 0, WaveSine, WaveSinic, WaveTri, WavePeak, WaveDip, WaveHump, WaveSaw, WaveRipSaw1, WaveRipSaw2,
    WaveRamp, WaveRipRamp1, WaveRipRamp2, WaveSharkR, WaveSharkL, WavePulse, WaveRnd, WaveRnd2, WavePureSine,
    WaveCount
};

// 512 steps per cycle; lookups mask the index to 0-511, so the guard entry 512 is never read.
static const int kSineSteps = 512;

// Library-wide: one copy per loaded library, written only by BuildSineTable and by Open (the seeds).
extern pitch::SlopeValue SineTable[kSineSteps + 1];   // 0.5 × sin(2π i / 512)
extern uint32_t rnd_seed;                              // Rnd's sequence
extern uint32_t rnd2_seed;                             // Rnd2's sequence
static const uint32_t kRandomSeedStart = 22222;

void BuildSineTable();

// {slope, value} of the triangle's rising (0) and falling (1) half.
static const pitch::SlopeValue TriangleSegments[2] = { { 1.0f, -0.5f }, { -1.0f, 0.5f } };

// seed × 196314165 + 907633515 (mod 2^32), read as a signed number × 2^-32: a float in [-0.5, 0.5).
inline float NextRandom(uint32_t& seed)
{
    seed = seed * 196314165u + 907633515u;
    const int32_t s = static_cast<int32_t>(seed);   // two's complement
    return static_cast<float>(static_cast<double>(s) * (1.0 / 4294967296.0));
}

// x - floor(x): in [0, 1] (1.0 only where a tiny negative x rounds up), NaN for NaN or infinities.
inline double Frac(double x)
{
    return x - std::floor(x);
}

// The triangle under Sinic, Tri and Peak: 0 at phase 0, +0.5 at a quarter, 0 at half, -0.5 at three
// quarters. u = 2 (p + 0.25) split into its whole part m and fraction h, segment m mod 2.
inline double Triangle(double p)
{
    const double u = 2.0 * Frac(p + 0.25);
    const int e = u >= 1.0 ? 1 : 0;   // the parity of floor(2 (p + 0.25))
    const double h = u - e;
    return h * TriangleSegments[e].slope + TriangleSegments[e].value;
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

struct ConstantIncrement {   // one increment for the whole call
    double increment;
    double operator()(int) const { return increment; }
};
struct KhzIncrement {   // 1 V/kHz on every sample
    const float* pitch;
    double operator()(int i) const { return pitch::KhzToIncrement(pitch[i]); }
};
struct OctIncrement {   // 1 V/oct on every sample, rounded down
    const float* pitch;
    double operator()(int i) const { return pitch::OctaveToIncrement(pitch[i], pitch::RoundDown); }
};

struct StaticPhase {   // the Phase input while it does not stream
    double value;
    double operator()(int) const { return value; }
};
struct StreamingPhase {
    const float* buffer;
    double operator()(int i) const { return buffer[i]; }
};

// --- the loops; each returns the accumulated phase after the last increment -------------------------

template <class Wave, class Increment, class PhaseInput>
double RunShifted(double phase, const Increment& increment, const PhaseInput& phase_input, float* out, int frames)
{
    for (int i = 0; i < frames; ++i) {
        out[i] = static_cast<float>(Wave::Shape(phase + phase_input(i)));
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
        const double c = std::floor(phase);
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
        const double c = std::floor(phase);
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

// Reduces an accumulated phase to [0, 1) and returns the whole cycles taken off. A tiny negative phase
// whose fraction rounds up to 1.0 becomes 0 of the next cycle. A NaN or infinite phase (from a NaN or
// infinite Pitch) restarts at 0, so that it clears once the Pitch is a number again.
inline double ReducePhase(double& phase)
{
    double whole = std::floor(phase);
    double reduced = phase - whole;
    if (reduced >= 1.0) {
        reduced = 0.0;
        whole += 1.0;
    }
    if (!(reduced >= 0.0)) {
        reduced = 0.0;
        whole = 0.0;
    }
    phase = reduced;
    return whole;
}

}  // namespace osc
