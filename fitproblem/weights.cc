/*
 * Divides both sides of each residual by the point's sd: the observed values once, in WeighPoints,
 * and the model's values and Jacobian rows at each call, through the callbacks. The callbacks get
 * the PointWeights back as their context and forward to the unweighted model kept in it. The
 * remaining functions read the same kept copy, so later code still reaches the unscaled curve and
 * data.
 */
#include "fitproblem/weights.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace fit {

namespace {

// f / sd: the point's sd stands in column 3.
Extended WeightedValue(const void* context, ParamVector p, DataPoint pt) {
  const auto& weights = *static_cast<const PointWeights*>(context);
  return weights.curve(p, pt) / pt[3];
}

void WeightedJacobianRow(const void* context, const ParamVector& p, const DataPoint& pt, int count,
                         ParamVector& row) {
  const auto& weights = *static_cast<const PointWeights*>(context);
  weights.curve.JacobianRow(p, pt, count, row);
  // The sd does not depend on the parameters, so the derivative of f / sd is that of f over the
  // same sd.
  for (int k = 1; k <= count; ++k) row[k] = row[k] / pt[3];
}

int WeightedEntering(const void* context, int paramCount) {
  return static_cast<const PointWeights*>(context)->curve.Entering(paramCount);
}

std::string WeightedName(const void* context, int k) {
  return static_cast<const PointWeights*>(context)->curve.Name(k);
}

}  // namespace

Extended PointWeights::StandardDeviationOf(int i) const {
  const Extended spread = raw.at(i)[3];
  // A weight of 4 gives 1 / sqrt(4) = 0.5. It reads raw, so the result stays the same after
  // WeighPoints has overwritten column 3 of the problem.
  return kind == WeightKind::StandardDeviation ? spread : 1.0L / std::sqrt(spread);
}

std::unique_ptr<PointWeights> WeighPoints(FitProblem& problem, WeightKind kind, bool absoluteSigma,
                                          const std::string& column, FaultPlace where) {
  auto weights = std::make_unique<PointWeights>();
  weights->kind = kind;
  weights->absoluteSigma = absoluteSigma;
  weights->column = column;
  weights->curve = problem.desc.model;
  // The copy must come before the loop below, which overwrites the problem's own y and column 3.
  weights->raw = problem.points;
  weights->pointCount = problem.desc.pointCount;
  const int c = problem.desc.columnCount;
  for (int i = 1; i <= problem.desc.pointCount; ++i) {
    DataPoint& point = problem.points.at(i);
    const Extended sd = Checked(weights->StandardDeviationOf(i), where);
    point.at(3) = sd;
    point.at(c) = Checked(weights->raw[i][c] / sd, where);
  }
  ModelDescriptor weighted{.valueWith = WeightedValue,
                           .context = weights.get(),
                           .entering = WeightedEntering,
                           .readsSlots = weights->curve.readsSlots,
                           .name = WeightedName,
                           .ownUnits = weights->curve.ownUnits,
                           .guessSlots = weights->curve.guessSlots};
  // Set only for a curve with derivatives, since WeightedJacobianRow calls the curve's own row
  // without asking.
  if (weights->curve.HasDerivatives()) weighted.jacobianRow = WeightedJacobianRow;
  problem.desc.model = weighted;
  problem.weights = weights.get();
  return weights;
}

Extended InterpolatedSd(const PointWeights& weights, Extended x) {
  // (x, mean sd) at each distinct x, in ascending x.
  std::vector<std::pair<Extended, Extended>> sd;
  for (int i = 1; i <= weights.pointCount; ++i)
    sd.emplace_back(weights.raw.at(i)[1], weights.StandardDeviationOf(i));
  std::sort(sd.begin(), sd.end());
  std::vector<std::pair<Extended, Extended>> knots;
  // Each pass averages one run of equal x: sd 0.2 and 0.4 at x = 1 become the knot (1, 0.3).
  for (std::size_t i = 0; i < sd.size();) {
    std::size_t j = i;
    Extended sum = 0.0L;
    for (; j < sd.size() && sd.at(j).first == sd.at(i).first; ++j) sum = sum + sd.at(j).second;
    knots.emplace_back(sd.at(i).first, sum / static_cast<Extended>(j - i));
    i = j;
  }
  if (knots.empty()) return 1.0L;
  // The negated comparison also catches a NaN x. Past both end tests x lies strictly between two
  // knots, so the search below stops in range and x1 - x0 is not 0.
  if (!(x > knots.front().first)) return knots.front().second;
  if (!(x < knots.back().first)) return knots.back().second;
  std::size_t k = 1;
  while (knots.at(k).first < x) ++k;
  const auto& [x0, s0] = knots.at(k - 1);
  const auto& [x1, s1] = knots.at(k);
  const Extended share = (x - x0) / (x1 - x0);
  return s0 * (1.0L - share) + s1 * share;
}

const ModelDescriptor& CurveModel(const FitProblem& problem) {
  return problem.weights != nullptr ? problem.weights->curve : problem.desc.model;
}

const DataSet& ReadPoints(const FitProblem& problem) {
  return problem.weights != nullptr ? problem.weights->raw : problem.points;
}

}  // namespace fit
