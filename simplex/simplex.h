// The downhill simplex minimiser shared by curvefit and bootfit.
//
// SimplexFit minimises the sum of squared residuals
//     sum over k = 1..pointCount of (model(v, point k) - point k[columnCount])^2
// over the parameters v[1..n], n = paramCount (1..8).  Every vertex vector
// keeps its objective value in slot n + 1.  The search:
//   - starts from the regular simplex sized at 5 % of each start value;
//   - per iteration reflects the worst vertex through the centroid of the
//     others, tries an expansion when the reflection is no worse than the best
//     vertex (judged against the best vertex), else accepts the reflection,
//     or makes an outside or inside contraction, always accepted; no shrink;
//   - stops when |(worst - best) / worst| < errorBound (0 when worst is 0),
//     else when the iteration count reaches iterationLimit;
//   - returns the mean of the final simplex in params[1..n + 1] (slot n + 1:
//     the mean of the vertices' objective values); params[n + 2..9] untouched.
// Nothing is allocated on the heap and a normal fit writes nothing.  While a
// fit runs, AbnormalExitHandler is the final handler: any stop of the program
// then writes "abnormal exit from simplex procedure, error NNN" instead of the
// run-time error report.  SimplexFit is not reentrant.
#pragma once

#include <cstdint>

#include "fitproblem/fit_problem.h"

namespace fit {

// The fit of `fitSpec` on `points` from the start vector in `params`; the
// result vector comes back in `params` and the iteration count in
// `iterations`.  `shared` (may be nullptr): the values the model keeps
// across the replicate fits of a bootstrap, made from the data set that
// `points` is drawn from.
void SimplexFit(const FitSpec& fitSpec, DataSet points, ParamVector& params,
                std::int32_t& iterations, SharedModelValues* shared = nullptr);

// True when a search that took `iterations` counts as stopped on the
// iteration limit rather than on the error bound: it reached the limit, even
// if the bound was met in that last iteration.
inline bool StoppedOnLimit(std::int32_t iterations, std::int32_t iterationLimit) {
  return iterations == iterationLimit;
}

// The search alone, without the final-handler exchange: for a worker thread
// that runs it inside CatchFault and leaves the reporting to the main thread.
void RunSimplexSearch(const FitSpec& fitSpec, const DataSet& points, ParamVector& params,
                      std::int32_t& iterations, SharedModelValues* shared = nullptr);

// The final handler of a running fit (never called directly).
void AbnormalExitHandler();

// Writes the abnormal-exit line for `code` and ends the program with it, as
// a stop during a fit does.
[[noreturn]] void AbnormalExit(const Fault& fault);

}  // namespace fit
