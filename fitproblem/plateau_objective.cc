#include "plateau_objective.h"

#include "plateau_model.h"

namespace fit {

bool PlateauSumOfSquares::Prepare(int columnCount, int paramCount, int pointCount,
                                  const DataSet& points) {
  if (columnCount < 1 || columnCount > MAX_COLUMNS || pointCount > MAX_POINTS) return false;
  n_ = paramCount;
  pointCount_ = pointCount > 0 ? pointCount : 0;
  const ArithmeticFlags before = SaveArithmeticFlags();
  bool finite = true;
  for (int k = 1; k <= pointCount_; ++k) {
    expOfX_[k - 1] = PlateauExpOfX(points[k][1]);
    observed_[k - 1] = points[k][columnCount];
    finite = finite && std::isfinite(expOfX_[k - 1]);
  }
  RestoreArithmeticFlags(before);
  // Left off when one of them overflows, so that such a fault still arises
  // where the model meets it.
  return finite;
}

void PlateauSumOfSquares::Evaluate(ParamVector& v) {
  const int nv = n_ + 1;
  Extended sum = 0.0L;
  if (pointCount_ >= 1) {
    // pointCount_ is at most MAX_POINTS (checked in Prepare): the loops need
    // no check per point.
    const Extended* a = expOfX_;
    const Extended* y = observed_;
    const Extended k = PlateauExpOfLevel(v[1]);
    if (n_ >= 2) {
      const Extended kb = k * PlateauExpOfBend(v[2]);
      // All logarithms first, then the rest: the logarithms are the cost,
      // and apart from them the loop pipelines.  The order of the faults
      // stays that of the model point by point: with K > 0 every argument
      // is positive, and with K = 0 the first one is already 0.
      Extended lnS[MAX_POINTS];
      for (int i = 0; i < pointCount_; ++i) lnS[i] = Ln(PlateauLogArgument(a[i], kb, k));
      for (int i = 0; i < pointCount_; ++i) {
        const Extended d = PlateauFromLog(lnS[i]) - y[i];
        sum = sum + d * d;
      }
    } else {
      for (int i = 0; i < pointCount_; ++i) {
        const Extended d = PlateauFromProduct(a[i], k * PlateauExpOfBend(sum), k) - y[i];
        sum = sum + d * d;
      }
    }
  }
  v[nv] = Checked(sum);
}

}  // namespace fit
