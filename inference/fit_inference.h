// How firmly a fit is determined at its fitted vector: standard errors,
// correlations, Wald and profile intervals, and the diagnostics that tell
// when these mislead.  The model is known only by its descriptor
// (ModelDescriptor, fit_problem.h): its names, the parameters that enter it
// and its exact derivatives.
//
// At the fitted vector t (slots 1..P), N points, E the parameters that enter
// the model (E <= P), v = N - E degrees of freedom (a parameter that never
// enters the model takes none), S = the sum of squares at t (formed as the
// report forms it) and s^2 = S / v:
//   J           the N x E Jacobian of the model from the descriptor's
//               derivatives.  A model that reads the slot after the last
//               parameter (the plateau model with one parameter reads the
//               objective slot as p2) holds it at its value in the fit.
//   errors      sqrt of the diagonal of s^2 (J'J)^-1; the correlations from
//               the same matrix (E = 2: -a12 / sqrt(a11 a22) of J'J)
//   Wald        t[j] -+ q SE[j], q = Student's t quantile at (1 + level) / 2
//   profile     the values where the profile sum of squares S_j (the least
//               sum of squares with p_j held, the other entering parameters
//               refitted by the suite's search from their fitted values)
//               reaches S (1 + q^2 / v); found by doubling steps of one
//               unit out from t[j], at most 1000 of them, never beyond
//               PROFILE_REACH (identifiability.h), and a bracketing root
//               search (Illinois); the unit is the standard error, or the
//               data's span when that is not determined or wider; an end
//               not reached is open ("unbounded"), or not determined when a
//               refit failed ("refit-failed"); the refits stop at a bound
//               the arithmetic can meet
//   last        what the data or the fit do not determine is withheld
//               (identifiability.h: FinishDetermination)
// A weighted fit (fitproblem/weights.h) has S = chi-square and J the rows
// of the model divided by each point's sd, so s^2 (J'J)^-1 is the
// covariance scaled by the reduced chi-square (R's nls with weights, scipy's
// curve_fit).  With the sd taken as known (absoluteSigma) s^2 := 1, q is the
// normal quantile and the profile's level is S + q^2 (the likelihood ratio
// on one degree of freedom); the residual standard error stays sqrt(S / v).
// Parameters E + 1..P do not enter the model: their errors and intervals are
// not determined, and so is everything that needs s^2 when v <= 0.
//
// The steps, in order: the diagnosis of the start and the search, the
// covariance, the Wald step, the profiles.  Nothing here parses an option or
// writes a file: the level comes in typed, and the drivers write.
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
#include "inference/minimiser.h"
#include "simplex/simplex.h"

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
  MaybeReal criticalValue;  // Student's t at (1 + level) / 2
  bool knownScale = false;  // --absolute-sigma: s^2 := 1, the normal z for t
  OneBased<ParameterInference, MAX_FITTED_PARAMS> parameter;  // 1..parameters
  // The correlations of the estimates, rows and columns 1..parameters.
  OneBased<OneBased<MaybeReal, MAX_FITTED_PARAMS>, MAX_FITTED_PARAMS> correlation;
  std::vector<Diagnostic> diagnostics;
};

// A finished fit and what it started from.
struct FitOutcome {
  const FitProblem& problem;  // the fit, its points and the starting guesses
  FitResult result;           // the fitted vector (slots 1..P + 1) and the search's end
};

// The whole inference of one fit at `level`, diagnostics included.
FitInference InferAtFit(const FitOutcome& outcome, const ConfidenceLevel& level);

// The sum of squared residuals of points 1..N at `fit`, in point order, as
// the report forms it (problem.model at the whole vector).
Extended SumOfSquaresAt(const FitProblem& problem, const ParamVector& fit);

namespace detail {
// The least sum of squares with parameter `held` (one of those that enter
// the model) fixed at `value`: the other entering parameters refitted by the
// search from their values in `fit`.  Empty when the refit faulted or stopped
// on the iteration limit (`converged` false for the latter).  With one
// entering parameter nothing is refitted: the sum of squares at `fit` with
// slot `held` := value.  Exported for its tests.
MaybeReal ProfileSumOfSquares(const FitProblem& problem, const ParamVector& fit, int held,
                              Extended value, bool* converged = nullptr);
}  // namespace detail

// The number of distinct x values among points 1..count.
int DistinctXCount(const DataSet& points, int count);

}  // namespace fit
