#include "plateau_objective.h"

#include "plateau_model.h"

namespace fit {

bool PlateauSumOfSquares::Prepare(int columnCount, int paramCount, int pointCount,
                                  const DataSet& points) {
  // Outside these counts the point-by-point loop meets its index fault (or
  // reads the objective slot as p1) where it arises.
  if (columnCount < 1 || columnCount > MAX_COLUMNS || paramCount < 1 ||
      paramCount > MAX_FITTED_PARAMS || pointCount > MAX_POINTS)
    return false;
  n_ = paramCount;
  pointCount_ = pointCount > 0 ? pointCount : 0;
  // Step 1 is formed here with the flags of the fit put aside, and checked
  // as the model's checkpoint would check it: a fault flag raised (an
  // overflow of c * (-x) gives an exponential of exactly 0, which looks
  // harmless) or a value that is not finite leaves the fit to the
  // point-by-point loop, where the fault then arises in the first
  // evaluation, as it always did.
  const ArithmeticFlags before = SaveArithmeticFlags();
  ClearArithmeticFaults();
  bool finite = true;
  for (int k = 1; k <= pointCount_; ++k) {
    expOfX_[k - 1] = PlateauExpOfX(points[k][1]);
    observed_[k - 1] = points[k][columnCount];
    finite = finite && std::isfinite(expOfX_[k - 1]);
  }
  const bool clean = finite && PendingArithmeticFault() == 0;
  RestoreArithmeticFlags(before);
  return clean;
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
      // and apart from them the loop pipelines.  The faults stay those of
      // the model point by point, at the same evaluation with the same code.
      // No step can divide by zero, so the code is 205 when an overflow
      // flag is up and 207 otherwise.  The flags at the end are the same
      // set (every step is made on the same operands; step 1 raised none),
      // and so is the sum.  The only earlier stop is a logarithm whose
      // argument s = a * (K * B) + K is not positive:
      //   - K = 0 (an underflow, or c * (-p1) overflowed): K * B is 0, or NaN
      //     with B overflowed; either way s fails at the first point, with
      //     the flags of K, B and K * B pending on both paths;
      //   - K > 0 and K * B finite: every s is at least K, so none fails;
      //   - K * B overflowed: its flag is up on both paths, so whatever
      //     the residuals of earlier points added, the code is 205.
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
