// Pitch to phase increment for the oscillator plug-ins: the sample-rate constants, Exp2Table and
// OctaveTable, and PitchToIncrement. Compiled into each plug-in library that uses it, so every loaded
// library keeps its own copy of these library-wide values; any instance's Open may rebuild them.
// Every increment is a finite number, whatever the Pitch sample.
//
//   sample value v:  0.0 = 0 V = 13.75 Hz, 0.5 = 5 V = 440 Hz in 1 V/oct; v × 10 000 Hz in 1 V/kHz
#pragma once

#include <cmath>
#include <cstdint>

#include "table_entry.h"

namespace pitch {

// The Pitch Mode list: 0 "1v/Oct", 1 "1v/Khz".
enum PitchMode { PitchModeOct = 0, PitchModeKhz = 1 };

// How PitchToIncrement turns 1 V/oct table steps into an index; each caller names its own.
enum Rounding { RoundNearest, RoundDown };

// 256 table steps per octave; a sample value of 0.1 (1 V) is one octave, so 2560 steps per unit.
static const int kExp2Steps = 256;
static const double kStepsPerUnit = 2560.0;
// OctaveTable holds 2^n for n from -30 to +30: about -30 V to +31 V on a 1 V/oct input.
static const int kOctaveMin = -30;
static const int kOctaveMax = 30;
static const int kOctaveCount = kOctaveMax - kOctaveMin + 1;
// The table steps whose octave index stays inside OctaveTable; 1 V/oct pitches are clamped to them.
static const double kLowestStep = kOctaveMin * kExp2Steps;                  // -7680: -30 V
static const double kHighestStep = (kOctaveMax + 1) * kExp2Steps - 1.0;   // 7935: just under 31 V

// Library-wide values, written only by SetPitchSampleRate and BuildPitchTables.
extern float sample_rate;        // the rate read at the latest Open
extern double base_increment;    // B = 13.75 / sample rate: 13.75 Hz in cycles per sample
extern float khz_factor;         // K = 1 / (0.0001 × sample rate) = 10 000 / sample rate
extern float table_rate;         // the rate the tables were built for (valid once tables_built)
extern bool tables_built;
extern osc::TableEntry Exp2Table[kExp2Steps + 1];   // B × 2^(i / 256); entry 256 only ends slope 255
extern float OctaveTable[kOctaveCount];        // 2^n at [n - kOctaveMin]

// Stores the rate and recomputes B and K (on every Open). Returns true when the rate differs from the
// table rate, which it then takes on: the caller rebuilds every table of its library that belongs to
// the rate, BuildPitchTables among them.
bool SetPitchSampleRate(float rate);

// Fills OctaveTable, then Exp2Table with the current B.
void BuildPitchTables();

// floor(x) as a 32-bit integer, defined for every double: NaN gives 0, values beyond the range give
// its ends. For float-to-index conversions of values that come from pins.
inline int32_t FloorToInt32(double x)
{
    if (!(x > -2147483648.0))
        return x != x ? 0 : INT32_MIN;
    if (x >= 2147483647.0)
        return INT32_MAX;
    return static_cast<int32_t>(std::floor(x));
}

// x rounded to the nearest integer, ties to even: std::nearbyint's result in the default rounding mode
// for |x| < 2^51 (the sum's last bit is the units; copysign keeps nearbyint's -0 for x in (-0.5, -0]),
// without its call: on i686 the library saves and restores the whole x87 environment around the
// rounding, about 100 ns a call, which a static Pitch pays at every event.
inline double NearestEven(double x)
{
    const double shift = 6755399441055744.0;   // 1.5 × 2^52
    return std::copysign((x + shift) - shift, x);
}

// 1 V/oct: B × 2^(x / 256) with x = v × 2560, up to the interpolation in Exp2Table. k = x rounded as
// the caller says, f = x - k; segment j = k mod 256 is extended by its own slope when f is negative.
// x is clamped to the steps OctaveTable covers (NaN to the lowest), so the octave index never leaves
// the table.
inline double OctaveToIncrement(float v, Rounding rounding)
{
    double x = static_cast<double>(v) * kStepsPerUnit;   // exact: 24 bits × 2560 fits a double
    if (!(x >= kLowestStep))
        x = kLowestStep;
    else if (x > kHighestStep)
        x = kHighestStep;
    const double kd = rounding == RoundNearest ? NearestEven(x) : std::floor(x);
    const int32_t k = static_cast<int32_t>(kd);
    const double f = x - kd;
    const int32_t j = k & (kExp2Steps - 1);
    const int32_t n = (k - j) / kExp2Steps;   // exact division: the arithmetic shift of k by 8
    const osc::TableEntry& e = Exp2Table[j];
    return (f * e.slope + e.value) * OctaveTable[n - kOctaveMin];
}

// 1 V/kHz: v × K, negative for a negative v (the phase then runs backwards). A NaN or infinite v gives
// 0: the phase stands still on that sample, where a NaN would spoil it to the end of the call (and so
// make the output depend on where the host's calls end). A finite v gives a finite increment, since
// |v × K| stays below FLT_MAX × 1.25 in double.
inline double KhzToIncrement(float v, double k)
{
    const double x = static_cast<double>(v) * k;
    return x - x == 0.0 ? x : 0.0;   // x - x is NaN for NaN and infinities
}
inline double KhzToIncrement(float v)
{
    return KhzToIncrement(v, khz_factor);
}

// The phase increment in cycles per sample for a Pitch sample in a Pitch Mode (anything but
// PitchModeKhz reads as 1 V/oct).
inline double PitchToIncrement(float v, int mode, Rounding rounding)
{
    return mode == PitchModeKhz ? KhzToIncrement(v) : OctaveToIncrement(v, rounding);
}

}  // namespace pitch
