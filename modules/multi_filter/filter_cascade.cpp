// multi_filter's tables, coefficients and cascade.
#include "filter_cascade.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace multi_filter {

Tables tables;

void BuildTables(float nyquist)
{
    const float limit = 0.99f * nyquist;
    for (int i = 0; i < kFrequencyTableSize; ++i) {
        const double hz = 440.0 * std::exp2((i - 5000) * 0.002 - 5.0);
        tables.frequency[i] = limit > hz ? static_cast<float>(hz) : limit;
    }
    for (int i = 0; i < kSineTableSize; ++i)
        tables.sine[i] = static_cast<float>(std::sin(i / 100.0));
    for (int i = 0; i < kSinhTableSize; ++i) {
        const double x = i / 10.0;
        tables.sinh[i] = static_cast<float>((std::exp(x) - std::exp(-x)) / 2.0);
    }
}

float Lerp(const float* table, int size, float x)
{
    if (!(x > 0.0f))
        return table[0];
    if (x >= static_cast<float>(size - 1))
        return table[size - 1];
    const int n = static_cast<int>(x);   // x is in [0, size - 1): truncation is defined
    const float f = x - static_cast<float>(n);
    return table[n] + (table[n + 1] - table[n]) * f;
}

float VoltsToFrequency(float center_sample)
{
    const float x = 5000.0f * center_sample + 5000.0f;
    // n = x truncated toward zero, f = x - n; NaN reads entry 0, and from 2^23 on (and at infinity)
    // x has no fraction.
    int n = 0;
    float f = 0.0f;
    if (x == x) {
        const float whole = std::trunc(x);
        if (std::isfinite(x))
            f = x - whole;
        n = whole > 10998.0f ? 10998 : (whole < 0.0f ? 0 : static_cast<int>(whole));
    }
    const float* table = tables.frequency;
    return table[n] + f * (table[n + 1] - table[n]);
}

float VoltsToBandwidth(float bandwidth_sample)
{
    const float v = 10.0f * bandwidth_sample + 1.0f;   // the control voltage plus 1
    return v > 0.0f ? 22.0f / v - 2.0f : 20.0f;       // 0 V: 20 octaves, 1 V: 9, 10 V: none
}

namespace {

// The float next to x toward +infinity (up) or -infinity, for finite x; an inline step of the bits
// (the library's nextafter is a call).
float FloatStep(float x, bool up)
{
    if (x == 0.0f)
        return up ? std::numeric_limits<float>::denorm_min() : -std::numeric_limits<float>::denorm_min();
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits += (x > 0.0f) == up ? 1u : static_cast<uint32_t>(-1);
    std::memcpy(&x, &bits, sizeof bits);
    return x;
}

}  // namespace

bool UpdateCoefficients(int filter_type, float frequency, float bandwidth, float nyquist, float omega_factor,
                        CoefficientSet& set)
{
    if (!(frequency > 0.0f))
        frequency = 0.000001f;
    else if (!(frequency < nyquist))
        frequency = nyquist - 1.0f;
    if (!(bandwidth > 0.0f))
        bandwidth = 0.000001f;
    else if (bandwidth > 20.0f)
        bandwidth = 20.0f;

    const float w0 = frequency * omega_factor;   // radians per sample
    const float s = Lerp(tables.sine, kSineTableSize, 100.0f * w0);
    float t = 0.0f;
    if (s != 0.0f) {
        t = kHalfLn2 * bandwidth * w0 / s;   // w0 / s corrects the octave bandwidth for the bilinear map
        if (t > kSinhArgumentLimit)
            t = kSinhArgumentLimit;
    }
    const float h = Lerp(tables.sinh, kSinhTableSize, 10.0f * t);
    const float alpha = s != 0.0f ? s * h : 0.0f;

    // The cosine read from the table errs by up to 1.25e-5 × |cos w0| (linear interpolation where the
    // curve bends), more than 1 - cos w0 itself below about 60 Hz at 44.1 kHz: the poles of a low
    // lowpass sat in the wrong place. The half-angle forms 1 - cos w0 = 2·sin²(w0/2) and
    // 1 + cos w0 = 2·cos²(w0/2) read the table near a zero of the sine instead, where the interpolation
    // errs in proportion to the value (1.25e-5 of it, 1.7e-5 in the first step), so they err by at
    // most 2.5e-5 × (1 ∓ cos w0).
    //   - The poles (b1) and the notch's zeros take the cosine from whichever errs less: the half-angle
    //     forms where |cos w0| > 2/3, the table's cosine between.
    //   - The lowpass and highpass numerators keep the table's cosine from 0.1 rad to pi - 0.1 rad
    //     (700 Hz to 21.35 kHz at 44.1 kHz), as they always had it, and take the half-angle forms
    //     nearer the ends, where the table's cosine errs by more than 0.25 % of 1 ∓ cos w0.
    const float table_cosine = Lerp(tables.sine, kSineTableSize, kQuarterTurnSteps + 100.0f * w0);
    const double half_sine = Lerp(tables.sine, kSineTableSize, 50.0f * w0);
    const double half_cosine = Lerp(tables.sine, kSineTableSize, kQuarterTurnSteps + 50.0f * w0);
    const double low_form = 2.0 * half_sine * half_sine;        // 1 - cos w0
    const double high_form = 2.0 * half_cosine * half_cosine;   // 1 + cos w0
    double c;
    if (table_cosine > 2.0f / 3.0f)
        c = 1.0 - low_form;
    else if (table_cosine < -2.0f / 3.0f)
        c = high_form - 1.0;
    else
        c = table_cosine;
    double one_minus_c = 1.0 - static_cast<double>(table_cosine);
    double one_plus_c = 1.0 + static_cast<double>(table_cosine);
    if (w0 < kHalfAngleLimit) {
        one_minus_c = low_form;
        one_plus_c = 2.0 - low_form;
    } else if (w0 > kPi - kHalfAngleLimit) {
        one_plus_c = high_form;
        one_minus_c = 2.0 - high_form;
    }

    // The formulas are evaluated in double from the table values and rounded once to float.
    const double a = alpha;
    double a0, a1, a2;
    switch (filter_type) {
    case TypeLowpass: a0 = one_minus_c / 2.0; a1 = one_minus_c; a2 = one_minus_c / 2.0; break;
    case TypeHighpass: a0 = one_plus_c / 2.0; a1 = -one_plus_c; a2 = one_plus_c / 2.0; break;
    case TypeBandpass: a0 = a; a1 = 0.0; a2 = -a; break;
    case TypeNotch: a0 = 1.0; a1 = -2.0 * c; a2 = 1.0; break;
    default: return false;   // Custom takes its coefficients from its inputs
    }
    const double g = 1.0 / (1.0 + a);
    const float gf = static_cast<float>(g);
    if (std::fpclassify(gf) == FP_SUBNORMAL || gf == 0.0f) {
        set.a0 = set.a1 = set.a2 = set.b1 = set.b2 = 0.0f;
        return true;
    }

    // b2 is held inside (-1, 1). Where a pole comes near z = 1 (or -1) the response there hangs on
    // 1 + b1 + b2 = 2(1 - cos w0)·g (or 1 - b1 + b2 = 2(1 + cos w0)·g), a small difference of numbers
    // near 1 and 2. Of b1 rounded to nearest and its two float neighbours, the one that brings this
    // sum (with the b2 actually stored) nearest to its exact value is kept, and the sum is kept above
    // 0: the poles stay inside the unit circle however low the frequency or narrow the band.
    float b2 = static_cast<float>((1.0 - a) * g);
    const float below_one = 0.99999994f;   // the float just below 1
    if (b2 > below_one)
        b2 = below_one;
    else if (b2 < -below_one)
        b2 = -below_one;
    const bool low_half = c > 0.0;
    const double edge_sum = 2.0 * (low_half ? 1.0 - c : 1.0 + c) * g;
    auto edge_error = [&](float b1) { return std::fabs((low_half ? 1.0 + b1 + b2 : 1.0 - b1 + b2) - edge_sum); };
    float b1 = static_cast<float>(-2.0 * c * g);
    for (float near : { FloatStep(b1, false), FloatStep(b1, true) }) {
        if (edge_error(near) < edge_error(b1))
            b1 = near;
    }
    if (!(1.0 + b1 + b2 > 0.0)) {
        b1 = static_cast<float>(-1.0 - b2);   // the boundary, then the first float inside it
        while (!(1.0 + b1 + b2 > 0.0))
            b1 = FloatStep(b1, true);
    }
    if (!(1.0 - b1 + b2 > 0.0)) {
        b1 = static_cast<float>(1.0 + b2);
        while (!(1.0 - b1 + b2 > 0.0))
            b1 = FloatStep(b1, false);
    }

    set.a0 = static_cast<float>(a0 * g);
    set.a1 = filter_type == TypeNotch ? b1 : static_cast<float>(a1 * g);   // the notch's zeros sit on its poles' angle
    set.a2 = static_cast<float>(a2 * g);
    set.b1 = b1;
    set.b2 = b2;
    return true;
}

namespace {

// One run of a cascade of N stages with its state in locals. The float state is held in doubles
// (widening is exact), so every stage does exactly the float-state arithmetic of the straightforward
// loop: y = a2·x2 + a1·x1 + a0·v − b2·y2 − b1·y1 summed in double in that order, rounded to float.
//
// The stages are skewed: in step n, stage k works on sample n − k. Running the stages from the last
// to the first, stage k takes y1[k − 1], the output stage k − 1 produced in the step before, before
// stage k − 1 overwrites it. No stage then waits for another within a step, so the processor overlaps
// them instead of walking the chain of N stages for every sample (about 2× faster at 8 stages).
//
//   step:      0    1    2    3   ...
//   stage 0:   s0   s1   s2   s3
//   stage 1:        s0   s1   s2
//   stage 2:             s0   s1
template <int N>
class SkewedCascade {
public:
    SkewedCascade(const CoefficientSet& set, const CascadeState& state)
        : a0(set.a0), a1(set.a1), a2(set.a2), b1(set.b1), b2(set.b2)
    {
        for (int k = 0; k < N; ++k) {
            x1[k] = state.x1[k], x2[k] = state.x2[k], y1[k] = state.y1[k], y2[k] = state.y2[k];
        }
    }

    void Store(CascadeState& state) const
    {
        for (int k = 0; k < N; ++k) {
            state.x1[k] = static_cast<float>(x1[k]), state.x2[k] = static_cast<float>(x2[k]);
            state.y1[k] = static_cast<float>(y1[k]), state.y2[k] = static_cast<float>(y2[k]);
        }
    }

    void Run(const float* input, float* output, int count)
    {
        int n = 0;
        // Ramp-up: the later stages have no sample yet.
        for (; n < N - 1 && n < count + N - 1; ++n)
            GuardedStep(n, input, output, count);
        // Every stage busy.
        for (; n < count; ++n) {
            Steps(input[n], std::make_integer_sequence<int, N>());
            output[n - (N - 1)] = static_cast<float>(y1[N - 1]);
        }
        // Drain: the earlier stages are done.
        for (; n < count + N - 1; ++n)
            GuardedStep(n, input, output, count);
    }

private:
    template <int K>
    void Stage(double v)
    {
        const double y = a2 * x2[K] + a1 * x1[K] + a0 * v - b2 * y2[K] - b1 * y1[K];
        x2[K] = x1[K];
        x1[K] = v;
        y2[K] = y1[K];
        float out = static_cast<float>(y);
        // A decaying tail would run into subnormal arithmetic: the newest output of the last stage
        // is stored as 0 instead (so is -0).
        if (K == N - 1 && std::fabs(out) < std::numeric_limits<float>::min())
            out = 0.0f;
        y1[K] = out;
    }

    template <int K>
    void StageInput(double first)
    {
        Stage<K>(K == 0 ? first : y1[K == 0 ? 0 : K - 1]);
    }

    // All stages, the last first.
    template <int... K>
    void Steps(float in, std::integer_sequence<int, K...>)
    {
        const double first = in;
        (StageInput<N - 1 - K>(first), ...);
    }

    template <int K>
    void GuardedStage(int n, const float* input, float* output, int count)
    {
        const int m = n - K;   // the sample stage K works on in step n
        if (m < 0 || m >= count)
            return;
        StageInput<K>(K == 0 ? static_cast<double>(input[m]) : 0.0);
        if (K == N - 1)
            output[m] = static_cast<float>(y1[N - 1]);
    }

    template <int... K>
    void GuardedSteps(int n, const float* input, float* output, int count, std::integer_sequence<int, K...>)
    {
        (GuardedStage<N - 1 - K>(n, input, output, count), ...);
    }

    void GuardedStep(int n, const float* input, float* output, int count)
    {
        GuardedSteps(n, input, output, count, std::make_integer_sequence<int, N>());
    }

    const double a0, a1, a2, b1, b2;
    double x1[N], x2[N], y1[N], y2[N];
};

template <int N>
void RunStages(const CoefficientSet& set, CascadeState& state, const float* input, float* output, int count)
{
    SkewedCascade<N> cascade(set, state);
    cascade.Run(input, output, count);
    cascade.Store(state);
}

}  // namespace

void RunCascade(const CoefficientSet& set, int stages, CascadeState& state, const float* input, float* output,
                int count)
{
    switch (StagesToRun(stages)) {
    case 2: RunStages<2>(set, state, input, output, count); break;
    case 3: RunStages<3>(set, state, input, output, count); break;
    case 4: RunStages<4>(set, state, input, output, count); break;
    case 5: RunStages<5>(set, state, input, output, count); break;
    case 6: RunStages<6>(set, state, input, output, count); break;
    case 7: RunStages<7>(set, state, input, output, count); break;
    default: RunStages<8>(set, state, input, output, count); break;
    }
}

bool CascadeAtRest(const CoefficientSet& set, int stages, const CascadeState& state, float input)
{
    CascadeState next = state;
    float out;
    RunCascade(set, stages, next, &input, &out, 1);
    return std::memcmp(&next, &state, sizeof(state)) == 0;
}

}  // namespace multi_filter
