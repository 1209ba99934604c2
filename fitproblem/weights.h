// Weighted least squares: a per-point standard deviation (or weight) carried
// in the point beside x and y, and a model descriptor that fits
//     sum over points of ((y - f(p, x)) / sd)^2
// as the unit-weight objective of f / sd against y / sd.  Every fit, refit,
// bootstrap replicate and inference that takes the weighted problem then
// works on the weighted sum of squares, chi-square, without knowing of the
// weights: a drawn point keeps its sd, the Jacobian rows are those of f
// divided by sd.
//
// WeighPoints turns a problem read with the sd (or weight) in column 3 into
// the weighted one:
//   column 1  x, as read
//   column 2  y / sd
//   column 3  sd (for a weight w: 1 / sqrt(w))
// and keeps the points as read, the curve's own model and the choice of the
// run in a PointWeights, which problem.weights names.  The descriptor keeps
// the model's names, entering parameters, slots and derivatives, and has no
// prepared sum of squares or shared values (those assume unit weights): a
// weighted fit goes point by point.
//
// An sd (or weight) must be positive and finite, and so must every value
// formed from it: a value beyond the extended range is fault 205 at the
// caller's place.  The reader refuses every other bad sd before this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fitproblem/fit_problem.h"

namespace fit {

// What the column beside x and y gives.
enum class WeightKind : std::uint8_t {
  StandardDeviation,  // the sd of each y: weight 1 / sd^2
  Weight,             // the weight itself
};

// The weights of a run, its points as read and the curve's own model.
struct PointWeights {
  WeightKind kind = WeightKind::StandardDeviation;
  // The sd are known (the covariance is (J'J)^-1, the intervals take the
  // normal quantile); otherwise they are relative and the covariance is
  // scaled by the reduced chi-square, as R's nls and scipy's curve_fit do.
  bool absoluteSigma = false;
  std::string column;     // the column as the user named it
  ModelDescriptor curve;  // the model of y itself (the unweighted one)
  DataSet raw;            // x, y and the sd or weight, as read
  std::int16_t pointCount = 0;

  // The sd of raw point i (for a weight w: 1 / sqrt(w)).
  Extended StandardDeviationOf(int i) const;
};

// Weighs `problem`, whose points hold the sd or weight in column 3: returns
// the weights (which must outlive every use of problem.desc.model) and makes
// problem the weighted problem above, problem.weights pointing at them.
std::unique_ptr<PointWeights> WeighPoints(FitProblem& problem, WeightKind kind, bool absoluteSigma,
                                          const std::string& column,
                                          FaultPlace where = std::source_location::current());

// The sd of a new observation at x: linear in x between the sd of the
// points with the nearest x below and above it (at an x that several
// points share, the mean of their sd), the sd at the nearest end beyond the
// points' range.
Extended InterpolatedSd(const PointWeights& weights, Extended x);

// The curve's own model of a problem: the unweighted one of a weighted
// problem, the problem's model otherwise.
const ModelDescriptor& CurveModel(const FitProblem& problem);

// The points as read (x, y in columns 1 and 2) of a problem, weighted or not.
const DataSet& ReadPoints(const FitProblem& problem);

}  // namespace fit
