// multi_filter's tables, coefficients and cascade.
#include "filter_cascade.h"

#include <cmath>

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
    const float c = Lerp(tables.sine, kSineTableSize, kQuarterTurnSteps + 100.0f * w0);
    float t = 0.0f;
    if (s != 0.0f) {
        t = kHalfLn2 * bandwidth * w0 / s;   // w0 / s corrects the octave bandwidth for the bilinear map
        if (t > kSinhArgumentLimit)
            t = kSinhArgumentLimit;
    }
    const float h = Lerp(tables.sinh, kSinhTableSize, 10.0f * t);
    const float alpha = s != 0.0f ? s * h : 0.0f;

    float a0, a1, a2;
    switch (filter_type) {
    case TypeLowpass: a0 = (1.0f - c) / 2.0f; a1 = 1.0f - c; a2 = (1.0f - c) / 2.0f; break;
    case TypeHighpass: a0 = (1.0f + c) / 2.0f; a1 = -(1.0f + c); a2 = (1.0f + c) / 2.0f; break;
    case TypeBandpass: a0 = alpha; a1 = 0.0f; a2 = -alpha; break;
    case TypeNotch: a0 = 1.0f; a1 = -2.0f * c; a2 = 1.0f; break;
    default: return false;   // Custom takes its coefficients from its inputs
    }
    const float b1 = -2.0f * c;
    const float b2 = 1.0f - alpha;
    float g = 1.0f / (1.0f + alpha);
    if (std::fpclassify(g) == FP_SUBNORMAL || g == 0.0f)
        g = 0.0f;
    set.a0 = a0 * g;
    set.a1 = a1 * g;
    set.a2 = a2 * g;
    set.b1 = b1 * g;
    set.b2 = b2 * g;
    return true;
}

void RunCascade(const CoefficientSet& set, int stages, CascadeState& state, const float* input, float* output,
                int count)
{
    const double a0 = set.a0, a1 = set.a1, a2 = set.a2, b1 = set.b1, b2 = set.b2;
    const int last = stages - 1;
    for (int i = 0; i < count; ++i) {
        float v = input[i];
        for (int k = 0; k < stages; ++k) {
            const double y = a2 * state.x2[k] + a1 * state.x1[k] + a0 * v - b2 * state.y2[k] - b1 * state.y1[k];
            state.x2[k] = state.x1[k];
            state.x1[k] = v;
            state.y2[k] = state.y1[k];
            state.y1[k] = static_cast<float>(y);
            v = state.y1[k];
        }
        // A decaying tail would run into subnormal arithmetic: the newest output is stored as 0 instead.
        const int kind = std::fpclassify(state.y1[last]);
        if (kind == FP_SUBNORMAL || kind == FP_ZERO)
            state.y1[last] = 0.0f;
        output[i] = state.y1[last];
    }
}

}  // namespace multi_filter
