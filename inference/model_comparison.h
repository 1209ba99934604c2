// Two least-squares fits of one data set compared: the extra sum of
// squares F test of a model nested in a larger one, and the information
// criteria of each fit.
//
// Information criteria of a fit of P parameters to N points with sum of
// squares S, as R reports them for an nls fit with unit weights:
//   log-likelihood  L = -N/2 (ln 2 pi + 1 - ln N + ln S)
//   AIC   = -2 L + 2 k          k = P + 1 (the residual variance counts)
//   AICc  = AIC + 2 k (k + 1) / (N - k - 1)   (not determined for N <= k + 1)
//   BIC   = -2 L + k ln N
// Not determined (nullopt) when S is not positive and finite or N < 1.
//
// The F test of the smaller model (S0 on v0 = N - P0 degrees of freedom)
// against the larger (S1 on v1 = N - P1), v0 > v1 > 0:
//   F = ((S0 - S1) / (v0 - v1)) / (S1 / v1)   on v0 - v1 and v1 degrees
//   p = P(F(v0 - v1, v1) > F)                 (1 when F <= 0)
// Not determined when the degrees of freedom are not so ordered, S1 is not
// positive or a value is not finite.  Whether one model is nested in the
// other is the caller's claim: the test cannot see it.
//
// The arithmetic runs with the caller's fault flags put aside and given back,
// so nothing here stops the run; a value that is not finite is not determined.
#pragma once

#include <optional>
#include <string>

#include "common/level.h"
#include "common/real.h"

namespace fit {

struct InformationCriteria {
  Extended logLikelihood = 0.0L;
  Extended aic = 0.0L;
  std::optional<Extended> aicc;
  Extended bic = 0.0L;
};

// The criteria of a fit of `parameters` parameters to `points` points with
// sum of squares `sumOfSquares`.
std::optional<InformationCriteria> CriteriaOfFit(Extended sumOfSquares, int points, int parameters);

struct FTest {
  Extended f = 0.0L;
  int numeratorFreedom = 0;    // v0 - v1
  int denominatorFreedom = 0;  // v1
  Extended p = 1.0L;
};

// The F test of the smaller model (S0, v0) against the larger (S1, v1).
std::optional<FTest> ExtraSumOfSquaresTest(Extended smallerSum, int smallerFreedom,
                                           Extended largerSum, int largerFreedom);

// The sentence on which model the data prefer at `level`: the larger when
// p < 1 - level, otherwise the smaller.  `smaller` and `larger` name them.
std::string PreferenceSentence(const FTest& test, const ConfidenceLevel& level,
                               const std::string& smaller, const std::string& larger);

}  // namespace fit
