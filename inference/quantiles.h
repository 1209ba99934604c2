// Quantile and distribution functions of the normal, Student's t and F
// distributions, in extended precision, from the standard library alone.
//
//   NormalQuantile(p)       z with P(Z <= z) = p, 0 < p < 1: Wichura's
//                           algorithm AS 241 (PPND16, Applied Statistics 37,
//                           1988), relative error about 1e-16
//   NormalCdf(x)            P(Z <= x) = erfc(-x / sqrt 2) / 2
//   StudentUpperTail(t, v)  P(T > t) for v degrees of freedom, t >= 0:
//                           I_{v/(v+t^2)}(v/2, 1/2) / 2, the regularized
//                           incomplete beta function by its continued
//                           fraction (modified Lentz)
//   StudentQuantile(p, v)   t with P(T <= t) = p, 0 < p < 1, v >= 1: exact
//                           for v = 1 and 2, otherwise the Cornish-Fisher
//                           expansion (Abramowitz and Stegun 26.7.5) as the
//                           start, refined by Newton steps on ln P(T > t)
//                           until the step is below 1e-17 relative
//   FUpperTail(f, d1, d2)   P(F > f) for F with d1 and d2 degrees of
//                           freedom: I_x(d2/2, d1/2) at x = d2 / (d2 + d1 f),
//                           the same incomplete beta; 1 for f <= 0
//   SortedQuantile(v, q)    the sample quantile q of values in ascending order
//                           (R's type 7): at h = (F - 1) q,
//                           v[floor h] + (h - floor h) (v[floor h + 1] - v[floor h]),
//                           the last value when floor h is the last index;
//                           every percentile of the suite (bootfit's summary,
//                           the bootstrap intervals, the MAD, the fences)
// Arguments outside these ranges give NaN; the caller tests its arguments.
// The functions raise no arithmetic fault for arguments inside the ranges:
// the tests hold them to tables of trusted values.
#pragma once

#include <vector>

#include "common/real.h"

namespace fit {

Extended NormalQuantile(Extended p);
Extended NormalCdf(Extended x);
Extended StudentQuantile(Extended p, int degreesOfFreedom);
Extended FUpperTail(Extended f, int numeratorFreedom, int denominatorFreedom);
// REQUIRES: `sorted` is not empty.  No checkpoint: the caller checks.
Extended SortedQuantile(const std::vector<Extended>& sorted, Extended q);

namespace detail {
// P(T > t), the step of StudentQuantile; exported for its tests.
Extended StudentUpperTail(Extended t, int degreesOfFreedom);
}  // namespace detail

}  // namespace fit
