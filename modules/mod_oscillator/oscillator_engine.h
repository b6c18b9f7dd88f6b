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
#include <type_traits>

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

// Each Shape is written once over the sample type V (modules/lanes): double for one sample, Lanes2
// for two samples of a call whose range was checked (RunShiftedConstant).
using osc::Abs;
using osc::Select;

// The sine table's entry for y = 512 · frac(p) in [0, 512] (or -0, or NaN), with the whole part of y.
template <class V>
struct SineRow {
    V whole;
    V slope;
    V value;
};
inline SineRow<double> SineRowAt(double y)
{
    if (y >= 0.0) {
        // One truncation serves the index and the whole part (the library's floor is a call on i686);
        // -0 gives +0 and entry 0, the same sample as y − floor(y).
        const int32_t t = osc::FloorInRange(y);
        const int j = t & (kSineSteps - 1);
        return { static_cast<double>(t), SineTable[j].slope, SineTable[j].value };
    }
    return { std::floor(y), SineTable[0].slope, SineTable[0].value };   // NaN
}
#ifdef __SSE2__
// Two lanes of y, never NaN nor negative (the range is checked): the truncation is the whole part; the
// {slope, value} floats of each lane's entry are one 64-bit load, widened to double.
inline SineRow<osc::Lanes2> SineRowAt(osc::Lanes2 y)
{
    const __m128i t = _mm_cvttpd_epi32(y.v);
    const __m128i j = _mm_and_si128(t, _mm_set1_epi32(kSineSteps - 1));
    const int j0 = _mm_cvtsi128_si32(j);
    const int j1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(j, 1));
    const __m128 e0 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&SineTable[j0])));
    const __m128 e1 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&SineTable[j1])));
    const __m128 both = _mm_unpacklo_ps(e0, e1);   // slope0, slope1, value0, value1
    return { { _mm_cvtepi32_pd(t) }, { _mm_cvtps_pd(both) }, { _mm_cvtps_pd(_mm_movehl_ps(both, both)) } };
}
#endif

struct Sine {   // the 512-step table, interpolated
    template <class V> static V Shape(V p)
    {
        const V y = static_cast<double>(kSineSteps) * Frac(p);   // exact
        const SineRow<V> row = SineRowAt(y);
        return (y - row.whole) * row.slope + row.value;
    }
};
struct Sinic {   // a parabola through the triangle's zeros and peaks: 0.375 where the triangle is 0.25
    template <class V> static V Shape(V p) { const V t = Triangle(p); return 2.0 * t - 2.0 * t * Abs(t); }
};
struct Tri {
    template <class V> static V Shape(V p) { return Triangle(p); }
};
struct Peak {
    template <class V> static V Shape(V p) { const V t = Triangle(p); return 2.0 * t * Abs(t); }
};
struct Dip {
    template <class V> static V Shape(V p) { const V d = 2.0 * Frac(p) - 1.0; return d * d - 0.5; }
};
struct Hump {
    template <class V> static V Shape(V p) { const V d = 2.0 * Frac(p) - 1.0; return 0.5 - d * d; }
};
struct Saw {
    template <class V> static V Shape(V p) { return Frac(p) - 0.5; }
};
struct RipSaw1 {
    template <class V> static V Shape(V p) { const V g = Frac(p); return g * g - 0.5; }
};
struct RipSaw2 {
    template <class V> static V Shape(V p) { const V g = Frac(p); const V g2 = g * g; return g2 * g2 - 0.5; }
};
struct Ramp {
    template <class V> static V Shape(V p) { return 0.5 - Frac(p); }
};
struct RipRamp1 {
    template <class V> static V Shape(V p) { const V r = 1.0 - Frac(p); return r * r - 0.5; }
};
struct RipRamp2 {
    template <class V> static V Shape(V p) { const V r = 1.0 - Frac(p); const V r2 = r * r; return r2 * r2 - 0.5; }
};
struct SharkR {
    template <class V> static V Shape(V p) { const V g = Frac(p); return 0.5 - g * g; }
};
struct SharkL {
    template <class V> static V Shape(V p) { const V r = 1.0 - Frac(p); return 0.5 - r * r; }
};
struct PureSine {   // the sine function on every sample, one at a time
    static constexpr bool kOneLane = true;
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

// Whether a call at one increment and one shift keeps every phase, shifted or not, within
// osc::kLaneRange: the phase moves by `increment` a sample, so |phase| + frames |increment| + |shift|
// bounds them all (with room for the roundings). False for NaN and infinities.
inline bool LanesCover(double phase, double increment, double shift, int frames)
{
    return std::fabs(phase) + std::fabs(increment) * frames + std::fabs(shift) < osc::kLaneRange;
}

// RunShifted at a constant increment and a static shift. The phase is still accumulated one sample
// after the other; the shapes of samples i and i + 1 are computed together in Lanes2 where the range
// allows it (the same bits as one at a time), and one at a time elsewhere.
//
// RunPaired: value(p) of the phases of samples i and i + 1 in one Lanes2, and of a last odd sample as
// a double; the phase is accumulated one add after the other, as in the plain loops. Returns the
// phase after the last sample.
#ifdef __SSE2__
template <class Value>
double RunPaired(double phase, double increment, const Value& value, float* out, int frames)
{
    int i = 0;
    for (; i + 2 <= frames; i += 2) {
        const double next = phase + increment;
        lanes::StoreFloats(out + i, value(lanes::Pair(phase, next)));
        phase = next + increment;
    }
    if (i < frames) {
        out[i] = static_cast<float>(value(phase));
        phase += increment;
    }
    return phase;
}
#else
// Without SSE2 (the playground's wasm) one sample at a time: the plain loop's bits.
template <class Value>
double RunPaired(double phase, double increment, const Value& value, float* out, int frames)
{
    for (int i = 0; i < frames; ++i) {
        out[i] = static_cast<float>(value(phase));
        phase += increment;
    }
    return phase;
}
#endif

template <class Wave>
double RunShiftedConstant(double phase, double increment, double shift, float* out, int frames)
{
    if (LanesCover(phase, increment, shift, frames))
        return RunPaired(phase, increment, [shift](auto p) { return Wave::Shape(p + shift); }, out, frames);
    return RunShifted<Wave>(phase, osc::ConstantIncrement{ increment }, StaticShift{ shift }, out, frames);
}

// PureSine has no Lanes2 form.
template <class Wave, class = void>
struct HasLanes {
    static constexpr bool value = true;
};
template <class Wave>
struct HasLanes<Wave, decltype(void(Wave::kOneLane))> {
    static constexpr bool value = false;
};

// Pulse: the Phase input is the width (0 a square, high for the first half; +1.0 always high), the
// phase itself is not shifted.
template <class V>
V PulseValue(V p, double width)
{
    return Select(Frac(p) <= width, 0.5, -0.5);
}
template <class Increment, class PhaseInput>
double RunPulse(double phase, const Increment& increment, const PhaseInput& phase_input, float* out, int frames)
{
    for (int i = 0; i < frames; ++i) {
        out[i] = static_cast<float>(PulseValue(phase, 0.5 + 0.5 * phase_input(i)));
        phase += increment(i);
    }
    return phase;
}

// RunPulse at a constant increment and a static Phase, two samples at a time where the range allows.
inline double RunPulseConstant(double phase, double increment, double phase_input, float* out, int frames)
{
    if (LanesCover(phase, increment, 0.0, frames)) {
        const double width = 0.5 + 0.5 * phase_input;
        return RunPaired(phase, increment, [width](auto p) { return PulseValue(p, width); }, out, frames);
    }
    return RunPulse(phase, osc::ConstantIncrement{ increment }, StaticPhase{ phase_input }, out, frames);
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

// Rnd2: a new target at each new cycle, approached by r of the remaining distance per sample. The step
// is a function of the bits of `slewed` alone until the next draw, so once it gives back the same bits
// (at the target, or where the step rounds away) every later sample of the cycle has them too: at a
// constant pitch, where the step's chain is the loop's, the step is not taken again until the next
// draw. Under modulated pitch the conversion dominates and the test would cost more than it saves.
template <class Increment>
double RunRnd2(double phase, const Increment& increment, double r, RandomState& state, uint32_t& seed, float* out,
               int frames)
{
    double held = state.held;
    double slewed = state.slewed;
    double last_cycle = state.last_cycle;
    constexpr bool kSkipsSettled = std::is_same<Increment, osc::ConstantIncrement>::value;
    bool settled = false;
    for (int i = 0; i < frames; ++i) {
        const double c = osc::Floor(phase);
        if (c != last_cycle) {
            held = NextRandom(seed);
            last_cycle = c;
            settled = false;
        }
        if (!settled) {
            const double next = slewed + r * (held - slewed);
            if (kSkipsSettled)
                settled = next == slewed && std::signbit(next) == std::signbit(slewed);   // the same bits
            slewed = next;
        }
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
    if constexpr (std::is_same<Increment, osc::ConstantIncrement>::value && HasLanes<Wave>::value)
        return RunShiftedConstant<Wave>(phase, increment.increment, Shift(in.static_phase), in.out, in.frames);
    return RunShifted<Wave>(phase, increment, StaticShift{ Shift(in.static_phase) }, in.out, in.frames);
}

template <class Increment>
double PulseLoop(double phase, const Increment& increment, const LoopInputs& in, RandomState&)
{
    if (in.phase_buffer)
        return RunPulse(phase, increment, StreamingPhase{ in.phase_buffer }, in.out, in.frames);
    if constexpr (std::is_same<Increment, osc::ConstantIncrement>::value)
        return RunPulseConstant(phase, increment.increment, in.static_phase, in.out, in.frames);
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
