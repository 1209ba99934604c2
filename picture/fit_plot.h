// The picture of a plateau fit, shared by curvefit and bootfit: the data
// points and the fitted curve in the upper panel, the residuals with a zero
// line in the lower one, both on the same x axis, and a legend with the
// fitted parameters and the sum of squares.
#pragma once

#include <vector>

#include "fit_problem.h"
#include "svg.h"

namespace fit {

// The number of segments of a drawn curve (one vertex more).
inline constexpr int CURVE_SEGMENTS = 240;

// Evenly spaced x values from the smallest to the largest x of the points,
// CURVE_SEGMENTS + 1 of them (all equal when the points share one x).
std::vector<Extended> CurveAbscissae(const FitProblem& problem);

// problem.model at the parameters `fit` and an x alone.
Extended ModelAt(const FitProblem& problem, const ParamVector& fit, Extended x);

// The sum of squared residuals of the points at `fit`, as the report forms it.
Extended SumOfSquares(const FitProblem& problem, const ParamVector& fit);

// The 95 % band of replicate curves at the curve's x values.
struct CurveBand {
  std::vector<Vertex> lower;
  std::vector<Vertex> upper;
};

// The two panels in the rectangle from `left` over `width` pixels; `band`
// (when not empty) is drawn behind the curve.
void DrawFitPanels(SvgPicture& picture, const FitProblem& problem, const ParamVector& fit,
                   const CurveBand& band, Extended left, Extended width);

}  // namespace fit
