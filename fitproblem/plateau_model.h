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

#include "fitproblem/fit_problem.h"

namespace fit {

Extended PlateauModel(ParamVector p, DataPoint pt);

// The plateau model as the fits and the inference take it: PlateauModel;
// p1 and p2 the parameters that enter it, both slots read whatever the count
// (with one parameter the objective slot is p2); its derivatives
//     dy/dp1 = 1,  dy/dp2 = PlateauBendSlope(p2, x);
// its prepared sum of squares (plateau_objective.h); and the table of its
// values shared by the replicate fits of a bootstrap (with two or more
// parameters).
extern const ModelDescriptor PLATEAU_MODEL;

// dy/dp2 of the plateau model at p2 and x: -e / (1 + e), e = exp(c (p2 - x)),
// c = LN10_APPROX, formed as -1 / (1 + 1/e) where e > 1, so that no
// exponential overflows.  No checkpoint: the caller judges the value.
Extended PlateauBendSlope(Extended p2, Extended x);

// The six steps on plain operands: the one place the formula is written.
// `a` is step 1, exp(c * (-x)); K and B are steps 2 and 3.
inline Extended PlateauExpOfX(Extended x) { return Exp(LN10_APPROX * (-x)); }
inline Extended PlateauExpOfLevel(Extended p1) { return Exp(LN10_APPROX * (-p1)); }
inline Extended PlateauExpOfBend(Extended p2) { return Exp(LN10_APPROX * p2); }
// Steps 4 and 5, the argument of the logarithm, with the product K * B of
// step 4 already formed.
inline Extended PlateauLogArgument(Extended a, Extended kb, Extended k) {
  const Extended t = a * kb;
  return t + k;
}
// Step 6 from ln(s).
inline Extended PlateauFromLog(Extended lnS) { return (-lnS) / LN10_APPROX; }

// Steps 4 to 6 with the product K * B of step 4 already formed.
inline Extended PlateauFromProduct(Extended a, Extended kb, Extended k,
                                   std::source_location where = std::source_location::current()) {
  return PlateauFromLog(Ln(PlateauLogArgument(a, kb, k), where));
}
inline Extended PlateauFromExps(Extended a, Extended k, Extended b,
                                std::source_location where = std::source_location::current()) {
  return PlateauFromProduct(a, k * b, k, where);
}

}  // namespace fit
