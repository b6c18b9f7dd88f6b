// What mod_oscillator and chorus_driver share besides the pitch tables: the Pitch, Sync and Pitch Mode
// state with its Open and pin handling, the phase increments, the floor and the phase reduction, the
// rising-edge sync scan, the random generator, the sine values and the triangle. No module code: tests
// reach it alone.
//
// Per sample of a generator call: the output is computed from the accumulated phase, then the phase
// grows by that sample's increment; it is not wrapped within the call and is reduced to [0, 1) at its end.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "modules/lanes/lanes.h"
#include "pitch_tables.h"
#include "table_entry.h"

namespace osc {

// --- the random generator -----------------------------------------------------------------------------

// state × 196314165 + 907633515 (mod 2^32); each plug-in reads the new state its own way.
inline uint32_t NextState(uint32_t& state)
{
    state = state * 196314165u + 907633515u;
    return state;
}

// --- the tables --------------------------------------------------------------------------------------

// Both plug-ins' waveform tables have 512 steps per cycle and a guard entry 512.
static const int kTableSteps = 512;

// 0.5 × sin(2π i / 512): the values of both sine tables.
inline double SineStepValue(int i)
{
    return 0.5 * std::sin(6.283185307179586 / kTableSteps * i);
}

// --- phase --------------------------------------------------------------------------------------------

// floor(x) as an int32 for |x| < kFloorRange: a truncation and one step down for a negative fraction,
// which is cheaper than the library's floor on targets without a rounding instruction (the generic
// x86-64 and i686 builds).
static const double kFloorRange = 2147483648.0;   // 2^31
inline int32_t FloorInRange(double x)
{
    const int32_t t = static_cast<int32_t>(x);
    return static_cast<double>(t) > x ? t - 1 : t;
}

// floor(x), exact; beyond ±2^31, and for NaN and infinities, the library's.
inline double Floor(double x)
{
    return std::fabs(x) < kFloorRange ? static_cast<double>(FloorInRange(x)) : std::floor(x);
}

// x - floor(x): in [0, 1] (1.0 only where a tiny negative x rounds up), NaN for NaN or infinities. -0.0
// gives -0.0, which every waveform reads as 0.
inline double Frac(double x)
{
    return x - Floor(x);
}

// --- two samples at once ----------------------------------------------------------------------------

// The waveform formulas are written once over a sample type (modules/lanes): double, one sample with
// every input, or (with SSE2) Lanes2, two samples in one register, for values the caller has checked
// once to lie within ±2^30 (kLaneRange), finite, so that the lanes' floor needs no fallback.
static const double kLaneRange = 1073741824.0;   // 2^30: p + 0.25 and the rounding stay inside ±2^31

using lanes::Abs;
using lanes::Select;

#ifdef __SSE2__
using lanes::Lanes2;
// Floor on each lane, as FloorInRange gives it for one sample.
inline Lanes2 Floor(Lanes2 x)
{
    return lanes::FloorSmall(x);
}
inline Lanes2 Frac(Lanes2 x)
{
    return x - Floor(x);
}
#endif

// The triangle: 0 at phase 0, +0.5 at a quarter, 0 at half, -0.5 at three quarters. u = 2 (p + 0.25)
// split into its whole part m and fraction h, segment m mod 2.
// h · slope + value with slope ±1 and value ∓0.5 is exactly h − 0.5 or 0.5 − h: no table read. On
// the falling half u is in [1, 2], a multiple of 2^-52, so h = u − 1 and 0.5 − h are exact and 0.5 − h
// is 1.5 − u, also exact.
template <class V>
inline V Triangle(V p)
{
    const V u = 2.0 * Frac(p + 0.25);
    const auto falling = u >= 1.0;   // the parity of floor(2 (p + 0.25))
    return Select(falling, 1.5 - u, u - 0.5);
}

// Reduces an accumulated phase to [0, 1) and returns the whole cycles taken off. A tiny negative phase
// whose fraction rounds up to 1.0 becomes 0 of the next cycle. A phase that is not a number (none of
// the increments below makes one) restarts at 0.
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

// --- the increment of each sample of a call: always finite (pitch_tables.h) ----------------------------

struct ConstantIncrement {   // one increment for the whole call
    double increment;
    double operator()(int) const { return increment; }
};
struct KhzIncrement {   // 1 V/kHz on every sample, K read once for the call
    const float* pitch;
    double k = pitch::khz_factor;
    double operator()(int i) const { return pitch::KhzToIncrement(pitch[i], k); }
};
struct OctIncrement {   // 1 V/oct on every sample, rounded down
    const float* pitch;
    double operator()(int i) const { return pitch::OctaveToIncrement(pitch[i], pitch::RoundDown); }
};

// True when every sample of a call has the first one's bits (a call of no samples: false). A streaming
// Pitch that holds one value (a host may declare an input streaming and hand it a constant) has the
// same increment on every sample: the loops can take it as a constant, the same bits without the
// conversion on every sample (PureSine at a streamed constant pitch did 1.3x its instructions).
inline bool HoldsOneValue(const float* x, int32_t n)
{
    if (n <= 0)
        return false;
    uint32_t first;
    std::memcpy(&first, x, sizeof(first));
    for (int32_t i = 1; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, x + i, sizeof(bits));
        if (bits != first)
            return false;
    }
    return true;
}

// --- sync -----------------------------------------------------------------------------------------------

// A rising zero crossing: a Sync sample above 0 after one that is not (0, -0, negative, or NaN). The
// same test serves a static Sync value and each streaming sample.
inline bool IsRise(float prev, float cur)
{
    return !(prev > 0.0f) && cur > 0.0f;
}

// The phase at a crossing sample, where the cycle has run cur / (cur - prev) of a sample at increment
// inc, rounded to single precision. cur - prev is above 0 at a crossing; taken in double it is also
// finite. An infinite cur would make it inf / inf: its limit, the whole sample, is taken instead. A NaN
// prev leaves no place for the crossing, and neither would a phase beyond the float range: the cycle
// then starts at 0 on the crossing sample, as for a static rise.
inline double IntraSamplePhase(double inc, float prev, float cur)
{
    const double c = cur;
    const double p = std::isinf(c) ? static_cast<float>(inc)
                                   : static_cast<float>(inc * c / (c - static_cast<double>(prev)));
    return std::isfinite(p) ? p : 0.0;
}

// Cuts a call of `frames` Sync samples at each rising crossing, prev starting from last_sync:
//
//   sync:     -1.0   -1.0  |  +1.0   +1.0
//   sample:    s-2    s-1  |   s      s+1
//   calls:    run(0, s) ... crossing(s, -1.0, +1.0) ... run(s, frames - s)
//
// run(start, count) generates the samples before each crossing (never an empty stretch) and, at the
// end, the rest of the call; crossing(s, prev, cur) sets the new phase before sample s. last_sync is
// then the call's last Sync sample.
template <class Run, class Crossing>
void SyncScan(const float* sync, int32_t frames, float& last_sync, const Run& run, const Crossing& crossing)
{
    float prev = last_sync;
    int32_t start = 0;
    for (int32_t s = 0; s < frames; ++s) {
        const float cur = sync[s];
        if (IsRise(prev, cur)) {
            if (s > start)
                run(start, s - start);
            crossing(s, prev, cur);
            start = s;
        }
        prev = cur;
    }
    last_sync = prev;
    run(start, frames - start);
}

// --- the state both oscillators keep of Pitch, Sync and Pitch Mode ------------------------------------

struct PitchSyncState {
    double phase = 0.0;        // cycles; in [0, 1) between process calls
    double increment = 0.0;    // cycles per sample while Pitch does not stream
    float last_sync = -1.0f;   // the last Sync sample or static value seen
    bool pitch_streaming = false;
    bool sync_streaming = false;

    // The part of Open both oscillators share, and the state reset: the sample rate is read here and
    // nowhere else. A rate that differs from the table rate rebuilds, for the whole library, the
    // plug-in's own tables first (build_own) and then the pitch tables.
    void OpenAt(float sample_rate, void (*build_own)())
    {
        if (pitch::SetPitchSampleRate(sample_rate)) {
            build_own();
            pitch::BuildPitchTables();
        }
        last_sync = -1.0f;   // a first Sync value above 0 counts as a rise
        phase = 0.0;
    }

    // A static Pitch sets the increment, rounded to nearest in the current Pitch Mode.
    void OnPitch(bool streams, float value, int pitch_mode)
    {
        pitch_streaming = streams;
        if (!streams)
            increment = pitch::PitchToIncrement(value, pitch_mode, pitch::RoundNearest);
    }

    // A new Pitch Mode converts a static Pitch again; a streaming one is converted where it is read.
    void OnPitchMode(float pitch_value, int pitch_mode)
    {
        if (!pitch_streaming)
            increment = pitch::PitchToIncrement(pitch_value, pitch_mode, pitch::RoundNearest);
    }

    // A static rise restarts the cycle at once; every static value is remembered.
    void OnSync(bool streams, float value)
    {
        sync_streaming = streams;
        if (!streams) {
            if (IsRise(last_sync, value))
                phase = 0.0;
            last_sync = value;
        }
    }
};

}  // namespace osc
