// The prepared sum of squares of the plateau model.
//
// The objective of a vertex v with the plateau model, point by point, is
//     sum over k of (PlateauModel(v, point k) - y_k)^2
// where each model value takes the six steps of plateau_model.h.  Of these,
// step 1, a = exp(c * (-x)), depends on the point only, and with two or more
// parameters steps 2 and 3, K = exp(c * (-p1)) and B = exp(c * p2), depend on
// the vertex only.  Formed once per fit (a) and once per evaluation (K, B,
// K * B) from the same operands with the same operations, they have the same
// bits as when they are formed for every point, so the sum keeps every bit.
// With one parameter, slot 2 of the vertex is the objective slot: the model's
// p2 is then the partial sum, and B is formed per point as the model does.
#pragma once

#include "fit_problem.h"

namespace fit {

class PlateauSumOfSquares final : public PreparedSumOfSquares {
 public:
  // Takes step 1 and the observed value of points 1..pointCount.  False when
  // the fit must go point by point.
  bool Prepare(int columnCount, int paramCount, int pointCount, const DataSet& points);

  void Evaluate(ParamVector& v) override;

 private:
  int n_ = 0;           // parameters fitted
  int pointCount_ = 0;  // 0..MAX_POINTS
  Extended expOfX_[MAX_POINTS];    // step 1 of the model per point
  Extended observed_[MAX_POINTS];  // column columnCount per point
};

}  // namespace fit
