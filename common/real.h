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
// earlier overflow is still the one reported.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <source_location>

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
void CheckArithmetic(std::source_location where = std::source_location::current());

// The natural exponential in extended precision.  An argument beyond
// 2048 ln 2 in magnitude gives the extended value; only a result outside the
// extended range is a fault (205 at the next checkpoint).
inline Extended Exp(Extended x) { return std::exp(x); }

// The natural logarithm; an argument of zero or below is fault 207.
[[gnu::cold]] [[noreturn]] void LnDomainFault(std::source_location where);
inline Extended Ln(Extended x, std::source_location where = std::source_location::current()) {
  if (!(x > 0.0L)) [[unlikely]]
    LnDomainFault(where);
  return std::log(x);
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
Extended Checked(Extended x, std::source_location where = std::source_location::current());

}  // namespace fit
