// How firmly the fit of the plateau model is determined at its fitted
// vector: standard errors, correlations, Wald and profile intervals, and the
// diagnostics that tell when these mislead.
//
// At the fitted vector t (slots 1..P), N points, v = N - P degrees of
// freedom, S = the sum of squares at t (formed as the report forms it) and
// s^2 = S / v:
//   J           the N x 2 Jacobian of the model in p1 and p2 from its analytic
//               derivatives: dy/dp1 = 1, dy/dp2 = -e / (1 + e) with
//               e = exp(c (p2 - x)), c = LN10_APPROX (formed as 1 / (1 + 1/e)
//               where e > 1, so that no exponential overflows).  With one
//               parameter the model reads the objective slot as p2: J is then
//               the column dy/dp1 alone, p2 held at slot 2 of the fit.
//   errors      sqrt of the diagonal of s^2 (J'J)^-1; the correlation of p1
//               and p2 from the same matrix
//   Wald        t[j] -+ q SE[j], q = Student's t quantile at (1 + level) / 2
//   profile     the values where the profile sum of squares S_j (the least
//               sum of squares with p_j held, the other parameter refitted by
//               the suite's search with one parameter from its fitted value)
//               reaches S (1 + q^2 / v); found by doubling steps of one
//               standard error out from t[j], at most 1000 of them, and a
//               bracketing root search (Illinois); an end not reached within
//               that bound is open
// Parameters 3..P do not enter the model: their errors and intervals are not
// determined, and so is everything that needs s^2 when v <= 0.
//
// Nothing here ends the run with a fault: each refit runs inside CatchFault
// with the arithmetic flags kept aside, and a refit that faults (a far end
// where the model's exponentials leave the range) or stops on the iteration
// limit leaves its end not determined, with a diagnostic.  Only a break (Ctrl-C)
// ends the run, as it does during a fit.  The refits allocate nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/level.h"
#include "fitproblem/fit_problem.h"

namespace fit {

// A value that may be not determined (or an interval end that is open).
using MaybeReal = std::optional<Extended>;

struct Interval {
  MaybeReal low;
  MaybeReal high;
};

// One finding that a scientist should read beside the numbers.
struct Diagnostic {
  std::string code;                  // "zero-start", "open-profile", ...
  std::string text;                  // one sentence
  int parameter = 0;                 // the parameter it is about, or 0
  std::optional<int> replicates;     // the replicates it counts, when it counts some
  std::optional<int> notFitted;      // of those, the ones that did not fit
  std::vector<int> firstReplicates;  // the first few replicate numbers
  std::string reason;                // open-profile: "unbounded" or "refit-failed"
};

// What is known of one parameter at the fit.
struct ParameterInference {
  Extended value = 0.0L;  // the fitted value
  MaybeReal standardError;
  Interval wald;
  Interval profile;
  bool determined = true;  // false: the data or the fit do not determine it
};

// The inference at one fit.
struct FitInference {
  int points = 0;
  int parameters = 0;
  ConfidenceLevel level;
  MaybeReal objective;       // S at the fitted vector
  int degreesOfFreedom = 0;  // N less the parameters that enter the model, may be 0 or below
  MaybeReal residualStandardError;
  MaybeReal criticalValue;                                    // Student's t at (1 + level) / 2
  OneBased<ParameterInference, MAX_FITTED_PARAMS> parameter;  // 1..parameters
  // The correlations of the estimates, rows and columns 1..parameters.
  OneBased<OneBased<MaybeReal, MAX_FITTED_PARAMS>, MAX_FITTED_PARAMS> correlation;
  std::vector<Diagnostic> diagnostics;
};

// A finished fit of the plateau model and what it started from.
struct FitOutcome {
  const FitProblem& problem;  // points, counts, limit and bound
  ParamVector guesses;        // the starting guesses, slots 1..P
  ParamVector fit;            // the fitted vector, slots 1..P + 1
  std::int32_t iterations = 0;
};

// The whole inference of one fit at `level`, diagnostics included.
FitInference InferAtFit(const FitOutcome& outcome, const ConfidenceLevel& level);

// The sum of squared residuals of points 1..N at `fit`, in point order, as
// the report forms it (problem.model at the whole vector).
Extended SumOfSquaresAt(const FitProblem& problem, const ParamVector& fit);

// dy/dp2 of the plateau model at p2 and x: -e / (1 + e), e = exp(c (p2 - x)).
Extended PlateauBendSlope(Extended p2, Extended x);

// The least sum of squares with parameter `held` (1 or 2) fixed at `value`:
// the other parameter refitted by the one-parameter search from its value in
// `fit`.  Empty when the refit faulted or stopped on the iteration limit
// (`converged` false for the latter).  With one parameter nothing is
// refitted: the sum of squares at (value, fit[2]).
MaybeReal ProfileSumOfSquares(const FitProblem& problem, const ParamVector& fit, int held,
                              Extended value, bool* converged = nullptr);

// "p1", "p2", ...: the name of parameter k in the texts.
std::string ParameterName(int k);

// The number of distinct x values among points 1..count.
int DistinctXCount(const DataSet& points, int count);

}  // namespace fit
