// Fits as the tests spell them: the point-by-point reference of the plateau
// model, and a FitSpec for data whose observed value is column 2.
#pragma once

#include <cstdint>

#include "fitproblem/fit_problem.h"
#include "fitproblem/plateau_model.h"

namespace fit::testing {

// The plateau model without its prepared sum of squares or shared values:
// every objective point by point, the reference that the prepared sum must
// match bit for bit and fault for fault.
inline const ModelDescriptor PLATEAU_POINT_BY_POINT{PlateauModel};

// The fit of `model` (a descriptor, or a bare function that then goes point
// by point) with `paramCount` parameters on `pointCount` points, the
// observed value in column 2 as ReadProblem sets it.
inline FitSpec TwoColumnFit(const ModelDescriptor& model, int paramCount, int pointCount,
                            std::int32_t iterationLimit = 0, Extended errorBound = 0.0L) {
  return FitSpec{.model = model,
                 .columnCount = 2,
                 .paramCount = static_cast<std::uint8_t>(paramCount),
                 .pointCount = static_cast<std::int16_t>(pointCount),
                 .iterationLimit = iterationLimit,
                 .errorBound = errorBound};
}
inline FitSpec TwoColumnFit(ModelFunction model, int paramCount, int pointCount,
                            std::int32_t iterationLimit = 0, Extended errorBound = 0.0L) {
  return TwoColumnFit(ModelDescriptor{model}, paramCount, pointCount, iterationLimit, errorBound);
}

}  // namespace fit::testing
