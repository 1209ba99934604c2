// The plateau model fitted by curvefit and bootfit.
//
// y = p1 - log10(1 + 10^(p2 - x)) with LN10_APPROX = 2.3026 standing in for
// ln 10 throughout; computed in exactly this order, so that every bit agrees:
//   1. a = exp(c * (-x))
//   2. K = exp(c * (-p1))
//   3. B = exp(c * p2)
//   4. t = a * (K * B)
//   5. s = t + K
//   6. y = (-ln(s)) / c
// Only p[1], p[2] and pt[1] are read.  An exponential beyond the extended
// range is fault 205 at the caller's checkpoint; s = 0 is fault 207.
#pragma once

#include "fit_problem.h"

namespace fit {

// The decimal 2.3026, not ln 10.
inline constexpr Extended LN10_APPROX = 2.3026L;

Extended PlateauModel(ParamVector p, DataPoint pt);

// The six steps on plain operands: the one place the formula is written.
// `a` is step 1, exp(c * (-x)); K and B are steps 2 and 3.
inline Extended PlateauExpOfX(Extended x) { return Exp(LN10_APPROX * (-x)); }
inline Extended PlateauExpOfLevel(Extended p1) { return Exp(LN10_APPROX * (-p1)); }
inline Extended PlateauExpOfBend(Extended p2) { return Exp(LN10_APPROX * p2); }
inline Extended PlateauFromExps(Extended a, Extended k, Extended b,
                                std::source_location where = std::source_location::current()) {
  const Extended t = a * (k * b);
  const Extended s = t + k;
  return (-Ln(s, where)) / LN10_APPROX;
}

}  // namespace fit
