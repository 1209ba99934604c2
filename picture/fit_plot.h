// The picture of a plateau fit, shared by curvefit and bootfit: the data
// points and the fitted curve (with a band of replicate curves, when there
// is one) in the upper panel, the residuals with a zero line in the lower
// one, both on the same x axis, which only the lower panel labels.  The
// legend names the data, the curve with its sum of squares, the band, and
// every parameter with its error and interval where the program has them:
//
//   data (12 points)
//   fitted curve, S = 0.0316289
//   95 % pointwise band of 2000 fitted replicates
//   p1 = 2.309 ± 0.023 [2.259, 2.343]
//   p2 = -1.28 ± 0.11 [-1.48, -1.12]
//   ± bootstrap spread; [ ] 95 % percentile interval
//
// It sits in the corner of the upper panel that hides no data point and the
// least of the curve and the band; when every corner would hide a point, the
// panel's y range is raised to make room above them (PlaceLegend).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/level.h"
#include "fitproblem/fit_problem.h"
#include "picture/svg.h"

namespace fit {

// The number of segments of a drawn curve (one vertex more).
inline constexpr int CURVE_SEGMENTS = 240;

// Evenly spaced x values from the smallest to the largest x of the points,
// CURVE_SEGMENTS + 1 of them (all equal when the points share one x).
std::vector<Extended> CurveAbscissae(const FitProblem& problem);

// CURVE_SEGMENTS + 1 evenly spaced x values from low to high, the last high
// itself; the step is checked at `where`.  Every curve of the pictures is
// drawn at these.
std::vector<Extended> EvenAbscissae(Extended low, Extended high,
                                    FaultPlace where = std::source_location::current());

// problem.desc.model at the parameters `fit` and an x alone.
Extended ModelAt(const FitProblem& problem, const ParamVector& fit, Extended x);

// The sum of squared residuals of the points at `fit` (SumOfSquares,
// fit_problem.h) that the legend and curvefit's summary show.
Extended ShownSumOfSquares(const FitProblem& problem, const ParamVector& fit);

// What the legend says of one parameter.
struct ParameterEstimate {
  Extended value = 0.0L;
  std::optional<Extended> error;       // shown as "± error"
  std::optional<ValueRange> interval;  // shown as "[low, high]"
};

// What the legend says of the fit's parameters.
struct FitLegend {
  std::vector<ParameterEstimate> parameters;  // p1, p2, ... in order
  Extended level = DEFAULT_LEVEL;             // of the intervals and the band
  std::string errorName;                      // what ± stands for: "bootstrap spread"
  std::string intervalName;                   // the intervals' kind: "percentile interval"
  // Quantities derived from the parameters (--legend derived), after them:
  // "Vmax = 212.7 ± 6.9 [197.2, 228.2]".
  std::vector<std::pair<std::string, ParameterEstimate>> derived;
};

// The legend of a fit that has the values alone.
FitLegend ValuesOnlyLegend(const ParamVector& fit, int paramCount);

// The pointwise band of replicate curves at the curve's x values.
struct CurveBand {
  std::vector<Vertex> lower;
  std::vector<Vertex> upper;
  int replicates = 0;  // the number of curves it is made of
  // The legend's text of the band; empty: "95 % pointwise band of R
  // fitted replicates".
  std::string label;
};

// The axis labels of the fit panels (--xlabel, --ylabel).
struct FitLabels {
  std::string x = "x";
  std::string y = "y";
};

// The rows of the two panels, from the top of the picture.
inline constexpr Extended FIT_TOP = 40.0L;
inline constexpr Extended FIT_HEIGHT = 290.0L;
inline constexpr Extended RESIDUAL_TOP = 338.0L;
inline constexpr Extended RESIDUAL_HEIGHT = 100.0L;

// The two panels in the columns from `left` over `width` pixels; `band`
// (when not empty) is drawn behind the curve.
void DrawFitPanels(SvgPicture& picture, const FitProblem& problem, const ParamVector& fit,
                   const FitLegend& legend, const CurveBand& band, const FitLabels& labels,
                   Extended left, Extended width);

}  // namespace fit
