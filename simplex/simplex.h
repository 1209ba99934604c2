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
//   - returns the mean of the final simplex in slots 1..n + 1 of the result
//     vector (slot n + 1: the mean of the vertices' objective values), slots
//     n + 2..9 those of the start vector.
// Nothing is allocated on the heap and a normal fit writes nothing.  While a
// fit runs, AbnormalExitHandler is the final handler: any stop of the program
// then writes "abnormal exit from simplex procedure, error NNN" instead of the
// run-time error report.  SimplexFit is not reentrant.
#pragma once

#include <cstdint>

#include "fitproblem/fit_problem.h"

namespace fit {

// How a search ended: on the error bound, or on the iteration limit when it
// reached the limit (even if the bound was met in that last iteration).
enum class SearchStop : std::uint8_t { ErrorBound, IterationLimit };

// What one search gives.
struct FitResult {
  // The start vector with slots 1..n the mean of the final simplex and slot
  // n + 1 the mean of its vertices' objective values; the slots beyond are
  // the start vector's.
  ParamVector vector;
  Extended objective = 0.0L;  // vector[n + 1]
  std::int32_t iterations = 0;
  SearchStop stopped = SearchStop::ErrorBound;

  bool StoppedOnLimit() const { return stopped == SearchStop::IterationLimit; }
};

// True when a search that took `iterations` counts as stopped on the
// iteration limit rather than on the error bound: it reached the limit, even
// if the bound was met in that last iteration.
inline bool StoppedOnLimit(std::int32_t iterations, std::int32_t iterationLimit) {
  return iterations == iterationLimit;
}

// The fit of `fitSpec` on `points` from the vector `start`.  `shared` (may
// be nullptr): the values the model keeps across the replicate fits of a
// bootstrap, made from the data set that `points` is drawn from.
FitResult SimplexFit(const FitSpec& fitSpec, DataSet points, const ParamVector& start,
                     SharedModelValues* shared = nullptr);

// The search alone, without the final-handler exchange: for a worker thread
// that runs it inside CatchFault and leaves the reporting to the main thread,
// and for the refits of the inference.
FitResult RunSimplexSearch(const FitSpec& fitSpec, const DataSet& points, const ParamVector& start,
                           SharedModelValues* shared = nullptr);

// The final handler of a running fit (never called directly).
void AbnormalExitHandler();

// Writes the abnormal-exit line for `code` and ends the program with it, as
// a stop during a fit does; inside CatchFault it only hands the fault back.
[[noreturn]] void AbnormalExit(const Fault& fault);

}  // namespace fit
