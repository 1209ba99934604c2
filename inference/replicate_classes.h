// The classes of the bootstrap's replicates, for the intervals: which
// replicate estimates exist and may set an interval end, and why the others
// may not.
//
// In this order, a replicate is
//   interpolating     it drew no more distinct x values than the model has
//                     parameters: its curve passes through them (or runs off
//                     trying), so its estimate carries no error;
//   not identifiable  its own fit does not determine p1 or p2 by the test of
//                     identifiability.h: the estimate runs off along a
//                     direction the points it drew do not bound;
//   at resolution     it stopped on the iteration limit with its simplex at
//                     the arithmetic's resolution, below an error bound it
//                     could not meet (ConvergedAtResolution);
//   on the limit      it stopped on the iteration limit before that;
//   fitted            otherwise.
// Fitted and at-resolution replicates set the intervals (a replicate that is
// not identifiable still sets those of a parameter its fit determines); the
// console keeps
// its own count of fitted replicates (those that did not stop on the limit).
#pragma once

#include <optional>
#include <vector>

#include "fitproblem/fit_problem.h"
#include "inference/fit_inference.h"
#include "inference/resampling.h"

namespace fit {

enum class ReplicateClass { Fitted, AtResolution, OnLimit, NotIdentifiable, Interpolating };

// The class of one replicate: its drawn points (1..fitSpec.pointCount), its
// fitted vector and its iteration count.  `determined` (may be nullptr)
// receives, for a replicate that is not identifiable, which of p1 and p2 its
// own fit still determines (bit k - 1 for parameter k); for one whose
// estimate sets the intervals both bits, otherwise none.
ReplicateClass ClassifyReplicate(const FitSpec& fitSpec, const DataSet& replicate,
                                 const ParamVector& fit, std::int32_t iterations,
                                 unsigned* determined = nullptr);

// True for the classes whose estimates set the intervals.
bool SetsIntervals(ReplicateClass c);

// The classes of a run's replicates, in replicate order, with their counts.
struct ReplicateCensus {
  std::vector<ReplicateClass> classes;  // replicate r at index r - 1
  std::vector<bool> consoleFitted;      // as the console counts it
  std::vector<unsigned> determined;     // as ClassifyReplicate gives it
  int Count(ReplicateClass c) const;
  // Of class c, those the console counted as not fitted.
  int NotFittedCount(ReplicateClass c) const;
  // The replicate numbers of class c, in order.
  std::vector<int> Numbers(ReplicateClass c) const;
  // The replicate numbers whose estimates set the intervals, in order.
  std::vector<int> Used() const;
  // Those whose value of slot `slot` sets its intervals: Used(), and for p1
  // and p2 also the replicates that are not identifiable but did not stop
  // on the limit and still determine that parameter (a replicate that drew
  // only the plateau determines p1, not p2).
  std::vector<int> UsedFor(int slot) const;
};

// One diagnostic for each class other than fitted that holds a replicate:
// "interpolating-replicates", "runaway-replicates",
// "unconverged-replicates" and "resolution-replicates".
std::vector<Diagnostic> CensusDiagnostics(const ReplicateCensus& census, int modelParameters);

// True when an end of the percentile, basic or BCa interval of a parameter
// lies beyond that parameter's far-out fences (values[k - 1]: parameter k of
// the replicates that set the intervals; slots[k - 1] its intervals).
bool IntervalsReachFences(const std::vector<std::vector<Extended>>& values,
                          const std::vector<SlotBootstrap>& slots);

// "small-sample": a case bootstrap of fewer than 5 points per parameter that
// enters the model, whose replicates repeat and interpolate so often that
// their spreads and intervals mean little.
std::optional<Diagnostic> SmallSampleDiagnostic(int points, int modelParameters);

}  // namespace fit
