#include "fit_plot.h"

#include <string>

namespace fit {

namespace {

// The rows of the two panels (the title sits above them).
constexpr Extended FIT_TOP = 40.0L;
constexpr Extended FIT_HEIGHT = 270.0L;
constexpr Extended RESIDUAL_TOP = 345.0L;
constexpr Extended RESIDUAL_HEIGHT = 90.0L;

}  // namespace

std::vector<Extended> CurveAbscissae(const FitProblem& problem) {
  Extended low = problem.points.at(1).at(1);
  Extended high = low;
  for (int i = 1; i <= problem.pointCount; ++i) {
    low = std::min(low, problem.points.at(i).at(1));
    high = std::max(high, problem.points.at(i).at(1));
  }
  std::vector<Extended> xs;
  const Extended step = Checked((high - low) / CURVE_SEGMENTS);
  for (int k = 0; k <= CURVE_SEGMENTS; ++k)
    xs.push_back(k == CURVE_SEGMENTS ? high : low + step * static_cast<Extended>(k));
  return xs;
}

Extended ModelAt(const FitProblem& problem, const ParamVector& fit, Extended x) {
  DataPoint point;
  point[1] = x;
  return Checked(problem.model(fit, point));
}

Extended SumOfSquares(const FitProblem& problem, const ParamVector& fit) {
  Extended sum = 0.0L;
  for (int i = 1; i <= problem.pointCount; ++i) {
    const DataPoint& point = problem.points.at(i);
    const Extended residual = point.at(problem.columnCount) - Checked(problem.model(fit, point));
    sum = sum + residual * residual;
  }
  return Checked(sum);
}

void DrawFitPanels(SvgPicture& picture, const FitProblem& problem, const ParamVector& fit,
                   const CurveBand& band, Extended left, Extended width) {
  const int c = problem.columnCount;
  const std::vector<Extended> xs = CurveAbscissae(problem);
  std::vector<Vertex> curve;
  std::vector<Extended> allX, allY, residuals{0.0L};
  for (Extended x : xs) {
    curve.emplace_back(x, ModelAt(problem, fit, x));
    allY.push_back(curve.back().second);
  }
  for (int i = 1; i <= problem.pointCount; ++i) {
    const DataPoint& point = problem.points.at(i);
    allX.push_back(point.at(1));
    allY.push_back(point.at(c));
    residuals.push_back(Checked(point.at(c) - Checked(problem.model(fit, point))));
  }
  for (const Vertex& v : band.lower) allY.push_back(v.second);
  for (const Vertex& v : band.upper) allY.push_back(v.second);

  Panel main;
  main.left = left;
  main.top = FIT_TOP;
  main.width = width;
  main.height = FIT_HEIGHT;
  main.x = PaddedRange(allX);
  main.y = PaddedRange(allY);
  picture.BeginPanel(main, "fit", "", "y");
  if (!band.lower.empty()) picture.Band(main, band.lower, band.upper, "band");
  picture.Curve(main, curve, "curve", "#d62728");
  for (int i = 1; i <= problem.pointCount; ++i) {
    const DataPoint& point = problem.points.at(i);
    picture.Marker(main, point.at(1), point.at(c), "point", "#1f77b4");
  }
  std::vector<std::string> legend;
  for (int k = 1; k <= problem.paramCount; ++k)
    legend.push_back(LegendEntry(ParamLabel(k), fit.at(k)));
  legend.push_back(LegendEntry("S", SumOfSquares(problem, fit)));
  picture.Legend(main, legend);
  picture.EndPanel();

  Panel lower = main;
  lower.top = RESIDUAL_TOP;
  lower.height = RESIDUAL_HEIGHT;
  lower.y = PaddedRange(residuals);
  picture.BeginPanel(lower, "residuals", "x", "residual");
  picture.HorizontalLine(lower, 0.0L, "zero");
  for (int i = 1; i <= problem.pointCount; ++i)
    picture.Marker(lower, problem.points.at(i).at(1), residuals.at(static_cast<std::size_t>(i)),
                   "residual", "#1f77b4");
  picture.EndPanel();
}

}  // namespace fit
