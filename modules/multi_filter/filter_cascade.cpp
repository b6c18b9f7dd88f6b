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
    const float limit = kTableTopOfNyquist * nyquist;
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
        frequency = kLeastControl;
    else if (!(frequency < nyquist))
        frequency = nyquist - 1.0f;
    if (!(bandwidth > 0.0f))
        bandwidth = kLeastControl;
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
    case FilterLowpass: a0 = one_minus_c / 2.0; a1 = one_minus_c; a2 = one_minus_c / 2.0; break;
    case FilterHighpass: a0 = one_plus_c / 2.0; a1 = -one_plus_c; a2 = one_plus_c / 2.0; break;
    case FilterBandpass: a0 = a; a1 = 0.0; a2 = -a; break;
    case FilterNotch: a0 = 1.0; a1 = -2.0 * c; a2 = 1.0; break;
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
    set.a1 = filter_type == FilterNotch ? b1 : static_cast<float>(a1 * g);   // the notch's zeros sit on its poles' angle
    set.a2 = static_cast<float>(a2 * g);
    set.b1 = b1;
    set.b2 = b2;
    return true;
}

namespace {

// A float's bits equal another's (-0 differs from 0, a NaN is equal to itself).
bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// The coefficients widened to double (exactly), as every stage's arithmetic takes them.
struct WideSet {
    explicit WideSet(const CoefficientSet& set) : a0(set.a0), a1(set.a1), a2(set.a2), b1(set.b1), b2(set.b2) {}
    double a0, a1, a2, b1, b2;
};

// One stage's newest output before it is rounded to float: y = a2·x2 + a1·x1 + a0·v − b2·y2 − b1·y1,
// summed in double in that order from the float state widened (exactly).
inline double SectionSum(const WideSet& k, double v, double x1, double x2, double y1, double y2)
{
    return k.a2 * x2 + k.a1 * x1 + k.a0 * v - k.b2 * y2 - k.b1 * y1;
}

// The last stage's newest output as it is stored: a decaying tail would run into subnormal
// arithmetic, so an output below the smallest normal float is stored as 0 (so is -0).
inline float FlushSubnormal(float out)
{
    return std::fabs(out) < std::numeric_limits<float>::min() ? 0.0f : out;
}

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
    SkewedCascade(const CoefficientSet& set, const CascadeState& state) : k(set)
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
        const float out = static_cast<float>(SectionSum(k, v, x1[K], x2[K], y1[K], y2[K]));
        x2[K] = x1[K];
        x1[K] = v;
        y2[K] = y1[K];
        y1[K] = K == N - 1 ? FlushSubnormal(out) : out;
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

    const WideSet k;
    double x1[N], x2[N], y1[N], y2[N];
};

template <int N>
void RunStages(const CoefficientSet& set, CascadeState& state, const float* input, float* output, int count)
{
    SkewedCascade<N> cascade(set, state);
    cascade.Run(input, output, count);
    cascade.Store(state);
}

#if defined(__i386__)
// Two stages in a running cascade, for i686: the second stage's previous inputs are the first stage's
// previous outputs (the same floats), so six float state values carry the pair instead of eight, and
// the loop with its five coefficients fits the eight XMM registers. Each stage does the arithmetic
// of SkewedCascade's Stage (the float state widened, summed in double in that order, rounded to
// float), so the samples are the same bits.
//
// The flush of the last stage's newest output, a compare and a branch on the recurrence, made the
// loop spill (1.75× the one-section floor where the plain pair runs at 1.2×). So a call first runs
// the pair without it and then looks for a sample the flush would have changed (a subnormal or -0);
// only then, or when the state is already near the subnormal range (a decaying tail, silence), or
// when the output overlaps the input, does the call run with the flush on every sample.
template <bool kFlush>
void TwoStageLoop(const CoefficientSet& set, float (&s)[6], const float* input, float* output, int begin, int end)
{
    const WideSet k(set);
    float x1 = s[0], x2 = s[1], m1 = s[2], m2 = s[3], y1 = s[4], y2 = s[5];
    for (int n = begin; n < end; ++n) {
        const float v = input[n];
        const float m = static_cast<float>(SectionSum(k, v, x1, x2, m1, m2));
        float out = static_cast<float>(SectionSum(k, m, m1, m2, y1, y2));
        if (kFlush)
            out = FlushSubnormal(out);
        x2 = x1;
        x1 = v;
        m2 = m1;
        m1 = m;
        y2 = y1;
        y1 = out;
        output[n] = out;
    }
    s[0] = x1, s[1] = x2, s[2] = m1, s[3] = m2, s[4] = y1, s[5] = y2;
}

// True when the flush would change one of these samples: a subnormal, or -0.
bool AnyToFlush(const float* samples, int begin, int end)
{
    uint32_t any = 0;
    for (int n = begin; n < end; ++n) {
        uint32_t b;
        std::memcpy(&b, &samples[n], sizeof(b));
        any |= static_cast<uint32_t>(b != 0u && (b & 0x7fffffffu) < 0x00800000u);
    }
    return any != 0;
}

bool NearSubnormal(float x) { return std::fabs(x) < 7.88860905e-31f; }   // below 2^-100

// The pair over `count` samples: without the flush and a scan afterwards where the buffers lie apart
// and the state is not near the subnormal range, otherwise with the flush on every sample.
void RunPair(const CoefficientSet& set, float (&s)[6], const float* input, float* output, int count)
{
    const bool apart = output + count <= input || input + count <= output;
    if (apart && !NearSubnormal(s[4]) && !NearSubnormal(s[5])) {
        float unflushed[6] = {s[0], s[1], s[2], s[3], s[4], s[5]};
        TwoStageLoop<false>(set, unflushed, input, output, 0, count);
        if (!AnyToFlush(output, 0, count)) {
            std::memcpy(s, unflushed, sizeof(s));
            return;
        }
    }
    TwoStageLoop<true>(set, s, input, output, 0, count);
}

// In place (one buffer for input and output, as a host may hand it), stretches of this many samples
// are copied to the stack first, so that the loop without the flush can run on them and a stretch
// that needs the flush still has its input for the second run. Without the copy an in-place filter
// ran with the flush on every sample: 1.65–1.7× the one-section floor instead of 1.25×.
const int kInPlaceStretch = 256;

void RunTwoStages(const CoefficientSet& set, CascadeState& state, const float* input, float* output, int count)
{
    int done = 0;
    if (!SameBits(state.x1[1], state.y1[0]) || !SameBits(state.x2[1], state.y2[0])) {
        done = count < 2 ? count : 2;   // after two samples the stored states agree
        RunStages<2>(set, state, input, output, done);
    }
    float s[6] = {state.x1[0], state.x2[0], state.y1[0], state.y2[0], state.y1[1], state.y2[1]};
    if (input == output) {
        float copy[kInPlaceStretch];
        for (int n = done; n < count; n += kInPlaceStretch) {
            const int length = count - n < kInPlaceStretch ? count - n : kInPlaceStretch;
            std::memcpy(copy, input + n, static_cast<size_t>(length) * sizeof(float));
            RunPair(set, s, copy, output + n, length);
        }
    } else if (done < count) {
        RunPair(set, s, input + done, output + done, count - done);
    }
    state.x1[0] = s[0], state.x2[0] = s[1];
    state.y1[0] = state.x1[1] = s[2], state.y2[0] = state.x2[1] = s[3];
    state.y1[1] = s[4], state.y2[1] = s[5];
}
#else
// x86-64's sixteen registers hold the skewed pair.
void RunTwoStages(const CoefficientSet& set, CascadeState& state, const float* input, float* output, int count)
{
    RunStages<2>(set, state, input, output, count);
}
#endif

}  // namespace

void RunCascade(const CoefficientSet& set, int stages, CascadeState& state, const float* input, float* output,
                int count)
{
    switch (StagesToRun(stages)) {
    case 2: RunTwoStages(set, state, input, output, count); break;
    case 3: RunStages<3>(set, state, input, output, count); break;
    case 4: RunStages<4>(set, state, input, output, count); break;
    case 5: RunStages<5>(set, state, input, output, count); break;
    case 6: RunStages<6>(set, state, input, output, count); break;
    case 7: RunStages<7>(set, state, input, output, count); break;
    default: RunStages<8>(set, state, input, output, count); break;
    }
}

// One sample leaves stage k as it is when its inputs x1, x2 and the sample are the same bits, y1 and
// y2 are, and the stage's newest output (the step's own arithmetic) is y1 again; its output is then
// the next stage's sample. The first stage that would change answers: no copy of the state, no
// skewed run for one sample (the idle call of an 8-stage filter spent most of its time there).
bool CascadeAtRest(const CoefficientSet& set, int stages, const CascadeState& state, float input)
{
    const WideSet wide(set);
    const int n = StagesToRun(stages);
    float v = input;
    for (int k = 0; k < n; ++k) {
        if (!SameBits(state.x1[k], v) || !SameBits(state.x2[k], v) || !SameBits(state.y1[k], state.y2[k]))
            return false;
        float out = static_cast<float>(SectionSum(wide, v, state.x1[k], state.x2[k], state.y1[k], state.y2[k]));
        if (k == n - 1)
            out = FlushSubnormal(out);
        if (!SameBits(out, state.y1[k]))
            return false;
        v = out;
    }
    return true;
}

}  // namespace multi_filter
