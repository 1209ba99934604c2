// Extended reals and arithmetic faults.
//
// Every real of the suite is an Extended: the x87 80-bit format with a 64-bit
// significand, rounded to nearest.  Operations are written with the ordinary
// operators; faults are found through the processor's sticky exception flags
// at checkpoints, so the hot loops carry no branch per operation:
//
//   division of a nonzero number by zero   -> 200
//   overflow of the extended range         -> 205
//   invalid operation (0/0, inf-inf, sqrt of a negative number, ...) -> 207
//
// Underflow and inexact results are not faults.  A checkpoint stands after
// every model evaluation loop, before every number is written, and wherever a
// value is about to steer a branch.  The first fault wins: an overflow gives
// an infinity, and a later invalid operation on it (0 x inf) is its
// consequence, so overflow and division by zero are reported before invalid.
// Ln refuses a non-positive argument itself (207) after a checkpoint, so an
// earlier overflow is still the one reported.  With FIT_INLINE_LOG (the
// default on x86-64 with glibc) Ln forms the library's logarithm in place.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <source_location>

#include "common/stop.h"

namespace fit {

using Extended = long double;
static_assert(LDBL_MANT_DIG == 64, "the suite needs the 80-bit extended format");

// The decimal 2.3026, which the model curves use in place of ln 10.
inline constexpr Extended LN10_APPROX = 2.3026L;

// Clears the sticky fault flags of this thread.
void ClearArithmeticFaults();

// The code of the first pending fault of this thread, or 0.
int PendingArithmeticFault();

// Stops with RunError when a fault is pending (and polls the break key).
void CheckArithmetic(FaultPlace where = std::source_location::current());

// The natural exponential in extended precision.  An argument beyond
// 2048 ln 2 in magnitude gives the extended value; only a result outside the
// extended range is a fault (205 at the next checkpoint).
inline Extended Exp(Extended x) { return std::exp(x); }

#if FIT_INLINE_LOG
#if !defined(__x86_64__) || !defined(__GLIBC__)
#error "FIT_INLINE_LOG reproduces glibc's x87 logl: build with -DFIT_INLINE_LOG=OFF here"
#endif
// The natural logarithm formed in place by the x87 instructions that glibc's
// logl runs (__ieee754_logl for x86-64, as in glibc 2.36):
//   x NaN: x + x, quieted;  x = +inf goes on as a number;
//   d = x - 1;
//   |d| <= 0.29 (the double 0.29): fyl2xp1(d) * ln 2, with -0 made +0;
//   otherwise fyl2x(x) * ln 2.
// The same instructions on the same operand give the same bits and raise
// the same flags as the library call, without the call and without a trip
// through memory: the logarithm is most of the time of a fit.  For x above
// zero, +inf and NaN the instructions are glibc's, one for one.  Left out
// are what only an argument of zero or below meets, which Ln refuses before
// it gets here: glibc's wrapper (errno, and its own results for x <= 0) and
// its skip of x - 1 for x <= -2.  The unit test Ln.SequenceIsTheLibraryLogl
// compares the two on millions of arguments; should they ever differ
// (another libm, another processor), build with -DFIT_INLINE_LOG=OFF.
inline constexpr double LOG_SEQUENCE_ONE = 1.0;
inline constexpr double LOG_SEQUENCE_LIMIT = 0.29;  // the double nearest 0.29
inline Extended LogSequence(Extended x) {
  Extended result;
  // The stack, top first, after each step is in the comment beside it.
  __asm__(
      "fldln2\n\t"        // ln2 : x
      "fxch %%st(1)\n\t"  // x : ln2
      "fxam\n\t"
      "fnstsw %%ax\n\t"
      "fld %%st(0)\n\t"  // x : x : ln2
      "testb $1, %%ah\n\t"
      "jnz 3f\n"  // NaN or infinity
      "4:\n\t"
      "fsubl %2\n\t"     // x-1 : x : ln2
      "fld %%st(0)\n\t"  // x-1 : x-1 : x : ln2
      "fabs\n\t"
      "fcompl %3\n\t"  // x-1 : x : ln2
      "fnstsw %%ax\n\t"
      "andb $0x45, %%ah\n\t"
      "jz 2f\n\t"  // |x-1| > 0.29
      "fxam\n\t"
      "fnstsw %%ax\n\t"
      "andb $0x45, %%ah\n\t"
      "cmpb $0x40, %%ah\n\t"
      "jne 5f\n\t"
      "fabs\n"  // log(1) is +0 in every rounding
      "5:\n\t"
      "fstp %%st(1)\n\t"  // x-1 : ln2
      "fyl2xp1\n\t"       // ln x
      "jmp 7f\n"
      "2:\n\t"
      "fstp %%st(0)\n\t"  // x : ln2
      "fyl2x\n\t"         // ln x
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

// The natural logarithm; an argument of zero or below is fault 207.
[[gnu::cold]] [[noreturn]] void LnDomainFault(std::source_location where);
inline Extended Ln(Extended x, std::source_location where = std::source_location::current()) {
  if (!(x > 0.0L)) [[unlikely]]
    LnDomainFault(where);
#if FIT_INLINE_LOG
  return LogSequence(x);
#else
  return std::log(x);
#endif
}

// The square root; a negative argument is fault 207 at the next checkpoint.
inline Extended Sqrt(Extended x) { return std::sqrt(x); }

// The sticky flags of this thread, kept while work whose faults must not
// count (a trial computation) runs, and put back afterwards.
struct ArithmeticFlags {
  std::uint32_t bits = 0;
};
ArithmeticFlags SaveArithmeticFlags();
void RestoreArithmeticFlags(ArithmeticFlags flags);

// A checkpoint on a value just computed: passing x forces it to be computed
// before the flags are read.  Stops with the pending fault's code (or 207 for
// a value that is not finite), polls the break key, and returns x.
Extended Checked(Extended x, FaultPlace where = std::source_location::current());

}  // namespace fit
