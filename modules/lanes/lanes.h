// Lanes: several samples in one SSE2 register, for the loops that compute samples side by side. A
// formula is written once, as a template over its sample type, and runs on one sample (float or
// double) or on lanes (Lanes4: four floats; Lanes2: two doubles). Every operation here does on each
// lane the IEEE operation its scalar form does, correctly rounded or exact, so a lane gives the bits
// one sample gives; the tests hold every lane path against its plain loop.
//
// The scalar forms are here too, so that the formulas find one vocabulary: the operators, Abs, Sqrt,
// CopySign and Select, and comparisons that give a bool for one sample and a mask for lanes (All
// and None read a mask). Without SSE2 (the playground's wasm) only the scalar forms exist, and the
// code that takes lanes has a form that leaves every sample to the plain loop.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace lanes {

// --- one sample ------------------------------------------------------------------------------------

inline float Abs(float a) { return std::fabs(a); }
inline double Abs(double a) { return std::fabs(a); }
inline float Sqrt(float a) { return std::sqrt(a); }
inline float CopySign(float magnitude, float sign) { return std::copysign(magnitude, sign); }
inline double Select(bool c, double a, double b) { return c ? a : b; }
inline bool All(bool c) { return c; }
inline bool None(bool c) { return !c; }

// p[0] widened to double, as one sample (Widen<Lanes2> reads p[0] and p[1]).
template <class V>
V Widen(const float* p);
template <>
inline double Widen<double>(const float* p)
{
    return p[0];
}

// A float's bits read as a signed integer are above 0: sign clear and not all zero.
inline bool PositiveBits(float x)
{
    int32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    return bits > 0;
}

#ifdef __SSE2__

// --- four floats -----------------------------------------------------------------------------------

struct Lanes4 {
    __m128 v;
    Lanes4() = default;
    Lanes4(__m128 x) : v(x) {}
    Lanes4(float f) : v(_mm_set1_ps(f)) {}   // a constant in a formula, in every lane
};
struct Mask4 {   // all ones or all zeros in each lane
    __m128 m;
};

inline Lanes4 Load4(const float* p) { return _mm_loadu_ps(p); }
inline void Store4(float* p, Lanes4 x) { _mm_storeu_ps(p, x.v); }
inline Lanes4 operator+(Lanes4 a, Lanes4 b) { return _mm_add_ps(a.v, b.v); }
inline Lanes4 operator-(Lanes4 a, Lanes4 b) { return _mm_sub_ps(a.v, b.v); }
inline Lanes4 operator*(Lanes4 a, Lanes4 b) { return _mm_mul_ps(a.v, b.v); }
inline __m128 SignBits4() { return _mm_castsi128_ps(_mm_set1_epi32(INT32_MIN)); }
inline Lanes4 Abs(Lanes4 a) { return _mm_andnot_ps(SignBits4(), a.v); }
inline Lanes4 Sqrt(Lanes4 a) { return _mm_sqrt_ps(a.v); }
inline Lanes4 CopySign(Lanes4 magnitude, Lanes4 sign)
{
    return _mm_or_ps(_mm_andnot_ps(SignBits4(), magnitude.v), _mm_and_ps(SignBits4(), sign.v));
}
// PositiveBits of the four floats from p.
inline Mask4 PositiveBits4(const float* p)
{
    const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return { _mm_castsi128_ps(_mm_cmpgt_epi32(bits, _mm_setzero_si128())) };
}
inline bool All(Mask4 c) { return _mm_movemask_ps(c.m) == 15; }
inline bool None(Mask4 c) { return _mm_movemask_ps(c.m) == 0; }

// --- two doubles -----------------------------------------------------------------------------------

// A plain aggregate, with the constants of a formula taken by overloads of their own: with
// constructors, as Lanes4 has, GCC gave the oscillator's shapes extra register moves (up to 5 % more
// instructions a sample).
struct Lanes2 {
    __m128d v;
};
struct Mask2 {   // all ones or all zeros in each lane
    __m128d m;
};

inline Lanes2 Both(double d) { return { _mm_set1_pd(d) }; }
inline Lanes2 Pair(double first, double second) { return { _mm_set_pd(second, first) }; }
inline Lanes2 operator+(Lanes2 a, Lanes2 b) { return { _mm_add_pd(a.v, b.v) }; }
inline Lanes2 operator-(Lanes2 a, Lanes2 b) { return { _mm_sub_pd(a.v, b.v) }; }
inline Lanes2 operator*(Lanes2 a, Lanes2 b) { return { _mm_mul_pd(a.v, b.v) }; }
inline Lanes2 operator+(Lanes2 a, double b) { return { _mm_add_pd(a.v, _mm_set1_pd(b)) }; }
inline Lanes2 operator-(Lanes2 a, double b) { return { _mm_sub_pd(a.v, _mm_set1_pd(b)) }; }
inline Lanes2 operator-(double a, Lanes2 b) { return { _mm_sub_pd(_mm_set1_pd(a), b.v) }; }
inline Lanes2 operator*(double a, Lanes2 b) { return { _mm_mul_pd(_mm_set1_pd(a), b.v) }; }
// Comparisons are false in a lane that holds a NaN, as for one sample.
inline Mask2 operator<(Lanes2 a, double b) { return { _mm_cmplt_pd(a.v, _mm_set1_pd(b)) }; }
inline Mask2 operator>(Lanes2 a, double b) { return { _mm_cmpgt_pd(a.v, _mm_set1_pd(b)) }; }
inline Mask2 operator>(Lanes2 a, Lanes2 b) { return { _mm_cmpgt_pd(a.v, b.v) }; }
inline Mask2 operator<=(Lanes2 a, double b) { return { _mm_cmple_pd(a.v, _mm_set1_pd(b)) }; }
inline Mask2 operator>=(Lanes2 a, double b) { return { _mm_cmpge_pd(a.v, _mm_set1_pd(b)) }; }
inline Mask2 operator&(Mask2 a, Mask2 b) { return { _mm_and_pd(a.m, b.m) }; }
inline bool All(Mask2 c) { return _mm_movemask_pd(c.m) == 3; }
inline Lanes2 Select(Mask2 c, Lanes2 a, Lanes2 b)
{
    return { _mm_or_pd(_mm_and_pd(c.m, a.v), _mm_andnot_pd(c.m, b.v)) };
}
inline Lanes2 Select(Mask2 c, double a, double b) { return Select(c, Both(a), Both(b)); }
inline Lanes2 Abs(Lanes2 x) { return { _mm_andnot_pd(_mm_set1_pd(-0.0), x.v) }; }

// floor(x) in each lane, for lanes within ±2^31: the truncation, its conversion back, and 1 off
// where it came out above x.
inline Lanes2 FloorSmall(Lanes2 x)
{
    const __m128d t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(x.v));
    return { _mm_sub_pd(t, _mm_and_pd(_mm_cmpgt_pd(t, x.v), _mm_set1_pd(1.0))) };
}

template <>
inline Lanes2 Widen<Lanes2>(const float* p)
{
    return { _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))) };
}

// Both lanes rounded to float, stored at p[0] and p[1].
inline void StoreFloats(float* p, Lanes2 x)
{
    _mm_storel_pi(reinterpret_cast<__m64*>(p), _mm_cvtpd_ps(x.v));
}

// Four doubles, each rounded to float: the first two lanes from `low`, the last two from `high`.
inline Lanes4 Narrow(Lanes2 low, Lanes2 high)
{
    return _mm_movelh_ps(_mm_cvtpd_ps(low.v), _mm_cvtpd_ps(high.v));
}

#endif  // __SSE2__

}  // namespace lanes
