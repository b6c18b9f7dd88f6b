// Masks every floating-point exception of the calling thread (invalid operation, denormal operand,
// division by zero, overflow, underflow, inexact), so that a host that unmasked some of them cannot
// have the filter trap on a NaN control value or a decaying tail. Only the mask bits change; rounding
// and flush modes stay as the host set them.
#pragma once

#if defined(_WIN32)
#include <float.h>
#endif
#if defined(__SSE__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64)
#include <xmmintrin.h>
#define MULTI_FILTER_HAVE_MXCSR 1
#endif
#if !defined(_WIN32) && (defined(__i386__) || defined(__x86_64__))
#define MULTI_FILTER_HAVE_X87_ASM 1
#endif

namespace multi_filter {

constexpr unsigned kMxcsrExceptionMasks = 0x1F80;   // IM DM ZM OM UM PM, bits 7 to 12
constexpr unsigned short kX87ExceptionMasks = 0x3F;  // IM DM ZM OM UM PM, bits 0 to 5

inline void MaskFloatingPointExceptions()
{
#if defined(_WIN32)
    // The C runtime's way: _controlfp sets the x87 control word (and the SSE one where it knows it).
    _controlfp(_MCW_EM, _MCW_EM);
#elif defined(MULTI_FILTER_HAVE_X87_ASM)
    unsigned short control;
    __asm__ __volatile__("fnstcw %0" : "=m"(control));
    control = static_cast<unsigned short>(control | kX87ExceptionMasks);
    __asm__ __volatile__("fldcw %0" : : "m"(control));
#endif
#if defined(MULTI_FILTER_HAVE_MXCSR)
    // The SSE unit does the filter's arithmetic on every x86 build: set its masks directly.
    _mm_setcsr(_mm_getcsr() | kMxcsrExceptionMasks);
#endif
}

}  // namespace multi_filter
