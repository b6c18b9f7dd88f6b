// 2^x, sine and cosine as the calculators use them: computed in double, then rounded to float. On i686
// one glibc exp2 costs about 40 ns and one sincos about 53 ns (x86-64: 9 and 23), most of a coefficient
// update; the polynomial versions evaluate a short polynomial in double instead and give the float that
// the libm call would give, bit for bit:
//
// The polynomial result p is within 2^-42 (relative) of the exact value, the libm result within a
// double ulp or two. When p·(1 − 2^-36) and p·(1 + 2^-36) round to the same float, the exact value and
// libm's result lie between them and round to that float too; otherwise (about one argument in 2000,
// a value near the midpoint of two floats) the libm function itself is called. So the float is libm's
// whatever libm's last double bit is, and no output changes.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace coefficients {

namespace detail {

constexpr double kMargin = 1.0 / 68719476736.0;   // 2^-36

// The float p rounds to, when every value within the margin of p rounds to it too.
inline bool RoundsSafely(double p, float& out)
{
    const float low = static_cast<float>(p * (1.0 - kMargin));
    const float high = static_cast<float>(p * (1.0 + kMargin));
    out = low;
    return low == high;
}

// sin(r) and cos(r) for |r| <= π/4 + a little: Taylor polynomials to r^13 and r^14 (truncation below
// 2^-45 relative there), in Estrin's order so that the processor evaluates the terms side by side.
inline double SinKernel(double r)
{
    const double z = r * r;
    const double z2 = z * z;
    const double p = (-1.0 / 6.0 + z * (1.0 / 120.0)) + z2 * ((-1.0 / 5040.0 + z * (1.0 / 362880.0)) +
                     z2 * (-1.0 / 39916800.0 + z * (1.0 / 6227020800.0)));
    return r + r * z * p;
}

inline double CosKernel(double r)
{
    const double z = r * r;
    const double z2 = z * z;
    const double p = (1.0 / 24.0 + z * (-1.0 / 720.0)) + z2 * ((1.0 / 40320.0 + z * (-1.0 / 3628800.0)) +
                     z2 * (1.0 / 479001600.0 + z * (-1.0 / 87178291200.0)));
    return (1.0 - 0.5 * z) + z2 * p;
}

// 2^(j/16), each the double nearest to it.
constexpr double kExp2Sixteenths[16] = {
    0x1.0000000000000p+0, 0x1.0b5586cf9890fp+0, 0x1.172b83c7d517bp+0, 0x1.2387a6e756238p+0,
    0x1.306fe0a31b715p+0, 0x1.3dea64c123422p+0, 0x1.4bfdad5362a27p+0, 0x1.5ab07dd485429p+0,
    0x1.6a09e667f3bcdp+0, 0x1.7a11473eb0187p+0, 0x1.8ace5422aa0dbp+0, 0x1.9c49182a3f090p+0,
    0x1.ae89f995ad3adp+0, 0x1.c199bdd85529cp+0, 0x1.d5818dcfba487p+0, 0x1.ea4afa2a490dap+0,
};

}  // namespace detail

// static_cast<float>(std::exp2(static_cast<double>(x))), bit for bit, from the polynomial.
inline float Exp2ToFloatPolynomial(float x)
{
    const double d = x;
    if (!(d > -125.0 && d < 125.0))   // NaN, infinities, and results near the ends of the float range
        return static_cast<float>(std::exp2(d));
    // d = (16·n + j) / 16 + r with |r| <= 1/32, all exact: 2^d = 2^n · 2^(j/16) · 2^r.
    const double shifter = 6755399441055744.0;   // 1.5 · 2^52: adding it rounds to an integer
    const double k = (d * 16.0 + shifter) - shifter;
    const double r = d - k * 0.0625;
    const int32_t ki = static_cast<int32_t>(k);
    const int32_t n = ki >> 4;   // floor(k / 16): the shift of a negative value rounds down
    // 2^r = e^(r ln 2) to the fifth power (|r ln 2| <= 0.0217: truncation below 2^-42).
    const double t = r * 0.69314718055994530942;
    const double t2 = t * t;
    const double e = (1.0 + t) + t2 * ((0.5 + t * (1.0 / 6.0)) + t2 * (1.0 / 24.0 + t * (1.0 / 120.0)));
    // 2^n (-125 <= n <= 124) from its exponent bits as a float: one 32-bit move into a register, on
    // i686 as on x86-64 (the two words of a double would go through memory).
    const uint32_t bits = static_cast<uint32_t>(n + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof(scale));
    float out;
    if (detail::RoundsSafely(detail::kExp2Sixteenths[ki & 15] * e * static_cast<double>(scale), out))
        return out;
    return static_cast<float>(std::exp2(d));
}

// static_cast<float>(std::sin(static_cast<double>(x))) and the same of std::cos, bit for bit, from one
// range reduction. For 0 < x <= 3 (the calculators' angles); other arguments go to libm.
inline void SinCosToFloatPolynomial(float x, float& sine, float& cosine)
{
    const double d = x;
    if (!(d > 0.0 && d <= 3.0)) {
        sine = static_cast<float>(std::sin(d));
        cosine = static_cast<float>(std::cos(d));
        return;
    }
    // x = k·π/2 + r with |r| <= π/4 + 2^-20; π/2 in two parts, the first of 33 bits, so that k·P1 and
    // x − k·P1 are exact for k <= 2.
    const double kPio2High = 1.57079632673412561417;    // π/2 to 33 bits
    const double kPio2Low = 6.07710050650619224932e-11;  // π/2 − kPio2High
    const int k = static_cast<int>(d * 0.63661977236758134308 + 0.5);   // round(x / (π/2)), 0 .. 2
    const double r = (d - k * kPio2High) - k * kPio2Low;
    const double sr = detail::SinKernel(r);
    const double cr = detail::CosKernel(r);
    double s, c;
    switch (k) {
    case 0: s = sr; c = cr; break;
    case 1: s = cr; c = -sr; break;
    default: s = -sr; c = -cr; break;
    }
    if (detail::RoundsSafely(s, sine) && detail::RoundsSafely(c, cosine))
        return;
    sine = static_cast<float>(std::sin(d));
    cosine = static_cast<float>(std::cos(d));
}

// What the calculators call: the polynomials on i686, where they take a fifth (2^x) and two fifths
// (sine and cosine) of libm's time; libm itself on x86-64, where glibc's are as fast (its exp2 in a
// dependent chain, 14 ns against the polynomial's 20). Both give the same floats.
#if defined(__i386__)
constexpr bool kPolynomials = true;
#else
constexpr bool kPolynomials = false;
#endif

inline float Exp2ToFloat(float x)
{
    return kPolynomials ? Exp2ToFloatPolynomial(x) : static_cast<float>(std::exp2(static_cast<double>(x)));
}

inline void SinCosToFloat(float x, float& sine, float& cosine)
{
    if (kPolynomials) {
        SinCosToFloatPolynomial(x, sine, cosine);
        return;
    }
    sine = static_cast<float>(std::sin(static_cast<double>(x)));
    cosine = static_cast<float>(std::cos(static_cast<double>(x)));
}

}  // namespace coefficients
