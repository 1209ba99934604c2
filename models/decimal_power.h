// Powers and logarithms of ten in extended precision, for the formulas.
//
//   Exp10(t)  10^t, within one unit in the last place: t·log2(10) is split
//             into an integer n and a remainder r formed without rounding
//             error (Veltkamp's split of t against a two-part log2(10)), then
//             2^r by the x87 f2xm1 and the scaling by 2^n by fscale.  A result
//             beyond the extended range is fault 205 at the next checkpoint;
//             one below it is 0 (an underflow is no fault).  About three times
//             as fast as the library's exp10l, which is also less exact.
//   Log10(x)  log10(x) formed in place by the x87 instructions that glibc's
//             log10l runs (as Ln does for logl, common/real.h), the call
//             itself without FIT_INLINE_LOG; an argument of zero or below is
//             fault 207, after the checkpoint of any earlier fault.
#pragma once

#include <cmath>
#include <limits>
#include <source_location>

#include "common/real.h"

#if !defined(__x86_64__) && !defined(__i386__)
#error "Exp10 uses the x87 instructions f2xm1 and fscale"
#endif

namespace fit {

// ln 10 and log2 10 rounded to the extended format.
inline constexpr Extended LN10 = 2.30258509299404568401799145468436420760L;
inline constexpr Extended LOG2_10 = 3.32192809488736234787031942948939017586L;

namespace detail {

// log2(10) = LOG2_10_HIGH + LOG2_10_LOW: the high part has 32 significant
// bits, so that its product with a 32-bit half of t is exact.
inline constexpr Extended LOG2_10_HIGH = 3.321928094141185283660888671875L;
inline constexpr Extended LOG2_10_LOW = 7.461770642094307576143901758648313930246e-10L;
// Beyond this magnitude 10^t is outside the extended range either way.
inline constexpr Extended EXP10_LIMIT = 6000.0L;

inline Extended TwoToTheMinusOne(Extended r) {  // 2^r - 1 for |r| <= 1
  Extended out;
  __asm__("f2xm1" : "=t"(out) : "0"(r));
  return out;
}

inline Extended ScaleByTwoTo(Extended v, Extended n) {  // v · 2^n, n integral
  Extended out;
  __asm__("fscale" : "=t"(out) : "0"(v), "u"(n));
  return out;
}

}  // namespace detail

inline Extended Exp10(Extended t) {
  if (!(std::fabs(t) < detail::EXP10_LIMIT)) [[unlikely]] {
    if (t > 0.0L) return t * std::numeric_limits<Extended>::max();  // overflows: 205
    if (t < 0.0L) return 0.0L;
    return t + t;  // a NaN from an earlier fault goes on as it is
  }
  const Extended n = __builtin_rintl(t * LOG2_10);
  // t = high + low with high of 32 significant bits (Veltkamp).
  const Extended spread = t * 4294967297.0L;
  const Extended high = spread - (spread - t);
  const Extended low = t - high;
  // high · LOG2_10_HIGH is exact and lies within 1 of n, so its difference
  // with n is exact too; the rest is far below it.
  const Extended r =
      (high * detail::LOG2_10_HIGH - n) + (low * detail::LOG2_10_HIGH + t * detail::LOG2_10_LOW);
  return detail::ScaleByTwoTo(detail::TwoToTheMinusOne(r) + 1.0L, n);
}

#if FIT_INLINE_LOG
// glibc's log10l for x86-64 (glibc 2.36), as LogSequence is its logl with
// fldlg2 in place of fldln2: |x - 1| <= 0.29 takes fyl2xp1(x - 1), with
// -0 made +0, otherwise fyl2x(x); a NaN is quieted.
inline Extended Log10Sequence(Extended x) {
  Extended result;
  __asm__(
      "fldlg2\n\t"        // lg2 : x
      "fxch %%st(1)\n\t"  // x : lg2
      "fxam\n\t"
      "fnstsw %%ax\n\t"
      "fld %%st(0)\n\t"  // x : x : lg2
      "testb $1, %%ah\n\t"
      "jnz 3f\n"  // NaN or infinity
      "4:\n\t"
      "fsubl %2\n\t"     // x-1 : x : lg2
      "fld %%st(0)\n\t"  // x-1 : x-1 : x : lg2
      "fabs\n\t"
      "fcompl %3\n\t"  // x-1 : x : lg2
      "fnstsw %%ax\n\t"
      "andb $0x45, %%ah\n\t"
      "jz 2f\n\t"  // |x-1| > 0.29
      "fxam\n\t"
      "fnstsw %%ax\n\t"
      "andb $0x45, %%ah\n\t"
      "cmpb $0x40, %%ah\n\t"
      "jne 5f\n\t"
      "fabs\n"  // log10(1) is +0 in every rounding
      "5:\n\t"
      "fstp %%st(1)\n\t"  // x-1 : lg2
      "fyl2xp1\n\t"       // log10 x
      "jmp 7f\n"
      "2:\n\t"
      "fstp %%st(0)\n\t"  // x : lg2
      "fyl2x\n\t"         // log10 x
      "jmp 7f\n"
      "3:\n\t"
      "testb $4, %%ah\n\t"
      "jnz 4b\n\t"  // infinity
      "fstp %%st(1)\n\t"
      "fstp %%st(1)\n\t"  // x
      "fadd %%st(0)\n"    // NaN
      "7:"
      : "=t"(result)
      : "0"(x), "m"(LOG_SEQUENCE_ONE), "m"(LOG_SEQUENCE_LIMIT)
      : "ax", "cc", "st(1)", "st(2)", "st(3)");
  return result;
}
#endif

inline Extended Log10(Extended x, std::source_location where = std::source_location::current()) {
  if (!(x > 0.0L)) [[unlikely]]
    LnDomainFault(where);
#if FIT_INLINE_LOG
  return Log10Sequence(x);
#else
  return std::log10(x);
#endif
}

}  // namespace fit
