// multi_filter's signal path without a host: the library-wide lookup tables, the cookbook coefficients
// from a frequency and a bandwidth in octaves, and the cascade of identical biquad stages.
#pragma once

#include <cstdint>

namespace multi_filter {

// 1 V per octave over 500 steps a volt: index 0 is -10 V, 5000 is 0 V (13.75 Hz), 7500 is 5 V (440 Hz).
constexpr int kFrequencyTableSize = 11000;
// sin(i / 100) for i = 0 .. 472. The cosine is read a quarter turn (50π steps) further on; a frequency
// just under nyquist reads up to index 471.24, so the entries past 470 (4.70 rad) keep its upper
// neighbour inside the table.
constexpr int kSineTableSize = 473;
// sinh(i / 10) for i = 0 .. 869; arguments are capped at 85 (index 850).
constexpr int kSinhTableSize = 870;
constexpr int kMaxStages = 8;

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kQuarterTurnSteps = 157.079632679489661923f;   // 50π: π/2 in steps of 0.01 rad
constexpr float kHalfLn2 = 0.346573590279972654709f;           // ln(2) / 2
constexpr float kSinhArgumentLimit = 85.0f;                    // 870 / 10 - 2
constexpr float kPi = 3.14159265358979323846f;
// Nearer than this to 0 or pi, the lowpass and highpass numerators take 1 ∓ cos w0 from the half angle.
constexpr float kHalfAngleLimit = 0.1f;
// The frequency table stops at this share of nyquist: a centre above it (in volts) reads this.
constexpr float kTableTopOfNyquist = 0.99f;
// A frequency or bandwidth at or below 0 (or NaN) is taken as this, the least the formulas take.
constexpr float kLeastControl = 0.000001f;

enum FilterType { FilterLowpass = 0, FilterHighpass, FilterBandpass, FilterNotch, FilterCustom };

struct Tables {
    float frequency[kFrequencyTableSize];
    float sine[kSineTableSize];
    float sinh[kSinhTableSize];
};

// One copy per loaded library, shared by its instances; only BuildTables writes it.
extern Tables tables;

// Fills all three tables; the same nyquist always gives the same values.
void BuildTables(float nyquist);

// T(n) + (T(n+1) - T(n)) × f with n = x truncated and f = x - n. Arguments below 0 (and NaN) read entry
// 0, arguments at or past the last entry read the last entry: no argument reaches outside the table.
float Lerp(const float* table, int size, float x);

// Volts mode: Center Freq sample (1.0 = 10 V) to hertz through FrequencyTable, the index held to
// 0 .. 10998 with its fraction kept; Bandwidth sample to octaves (a higher voltage is narrower).
float VoltsToFrequency(float center_sample);
float VoltsToBandwidth(float bandwidth_sample);

// The five coefficients shared by every stage: y = a0·x + a1·x1 + a2·x2 - b1·y1 - b2·y2.
struct CoefficientSet {
    float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, b1 = 0.0f, b2 = 0.0f;
};

// Per-stage state; stages that are not run keep what they last held.
struct CascadeState {
    float x1[kMaxStages] = {}, x2[kMaxStages] = {}, y1[kMaxStages] = {}, y2[kMaxStages] = {};
};

// The cookbook lowpass, highpass, bandpass (0 dB peak) or notch for `filter_type`, with sine, cosine and
// sinh from the tables (near cos w0 = ±1 the cosine from the sine of the half angle), evaluated in
// double and rounded once; the poles stay inside the unit circle. Frequency and bandwidth are clamped
// first. Custom and unknown types leave the set untouched (returns false).
bool UpdateCoefficients(int filter_type, float frequency, float bandwidth, float nyquist, float omega_factor,
                        CoefficientSet& set);

// The stages actually run for a stage count: the host's list gives 2 to 8; anything else is held to
// that range so that no stage past the eighth is touched.
inline int StagesToRun(int stage_count)
{
    return stage_count < 2 ? 2 : (stage_count > kMaxStages ? kMaxStages : stage_count);
}

// True when one more sample of a constant `input` leaves every stage's state as it is, bit for bit (so
// does every later sample then, and the output stays the last stage's y1): the step is a function of
// those bits alone.
bool CascadeAtRest(const CoefficientSet& set, int stages, const CascadeState& state, float input);

// Filters `count` samples through `stages` stages (2 to 8) in series, summing each stage in double.
void RunCascade(const CoefficientSet& set, int stages, CascadeState& state, const float* input, float* output,
                int count);

}  // namespace multi_filter
