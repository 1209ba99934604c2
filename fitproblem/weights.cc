#include "fitproblem/weights.h"

#include <cmath>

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
  return kind == WeightKind::StandardDeviation ? spread : 1.0L / std::sqrt(spread);
}

std::unique_ptr<PointWeights> WeighPoints(FitProblem& problem, WeightKind kind, bool absoluteSigma,
                                          const std::string& column, FaultPlace where) {
  auto weights = std::make_unique<PointWeights>();
  weights->kind = kind;
  weights->absoluteSigma = absoluteSigma;
  weights->column = column;
  weights->curve = problem.desc.model;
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
                           .ownUnits = weights->curve.ownUnits};
  if (weights->curve.HasDerivatives()) weighted.jacobianRow = WeightedJacobianRow;
  problem.desc.model = weighted;
  problem.weights = weights.get();
  return weights;
}

const ModelDescriptor& CurveModel(const FitProblem& problem) {
  return problem.weights != nullptr ? problem.weights->curve : problem.desc.model;
}

const DataSet& ReadPoints(const FitProblem& problem) {
  return problem.weights != nullptr ? problem.weights->raw : problem.points;
}

}  // namespace fit
