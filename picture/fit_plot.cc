/*
 * Draws one fit as two stacked panels over the same x range: points, curve, optional band and
 * legend above, residuals below. DrawFitPanels gathers the y values to be shown, sets the ranges
 * from them, has the legend placed, and only then draws, because placement may still change the
 * upper panel. CurveAbscissae and ModelAt give the curve's vertices. The upper panel plots the
 * points as read, while residuals come from problem.points, the values the fit worked on. Points
 * and parameters count from 1, vectors from 0.
 */
#include "picture/fit_plot.h"

#include <string>

#include "fitproblem/weights.h"
#include "picture/number_text.h"

namespace fit {

namespace {

// The places the faults of this unit have always shown: the step of the
// curve's x values, the model at one x, the shown sum of squares (a model
// value, the sum) and a residual of the lower panel.
constexpr FaultSite CURVE_STEP{UnitNumber("picture/fit_plot.cc"), 0x0044};
constexpr FaultSite MODEL_AT{UnitNumber("picture/fit_plot.cc"), 0x004D};
constexpr FaultSite SHOWN_SUM_MODEL{UnitNumber("picture/fit_plot.cc"), 0x0054};
constexpr FaultSite SHOWN_SUM_TOTAL{UnitNumber("picture/fit_plot.cc"), 0x0057};
constexpr FaultSite RESIDUAL{UnitNumber("picture/fit_plot.cc"), 0x006F};

// Colours of the Okabe-Ito palette, told apart in grey and by colour-blind
// readers: blue data, vermillion curve, a pale sky blue band.
constexpr std::string_view DATA_COLOUR = "#0072B2";
constexpr std::string_view CURVE_COLOUR = "#D55E00";
constexpr std::string_view BAND_COLOUR = "#BFE1F6";

// Points of the band's area between its edges that a legend must not hide.
constexpr int BAND_SAMPLES = 4;

std::vector<LegendLine> LegendLines(const FitProblem& problem, const ParamVector& fit,
                                    const FitLegend& legend, const CurveBand& band) {
  std::vector<LegendLine> lines;
  lines.push_back({"data (" + std::to_string(problem.desc.pointCount) +
                       (problem.desc.pointCount == 1 ? " point)" : " points)"),
                   Swatch::Marker, std::string(DATA_COLOUR), ""});
  // A weighted fit's sum is chi-square.
  lines.push_back(
      {"fitted curve, " + LegendEntry(problem.weights != nullptr ? "\xCF\x87\xC2\xB2" : "S",
                                      ShownSumOfSquares(problem, fit)),
       Swatch::Line, std::string(CURVE_COLOUR), ""});
  // The band line depends on band.lower alone, the same test DrawFitPanels makes before drawing
  // the band, so the legend names a band exactly when one is drawn.
  if (!band.lower.empty()) {
    lines.push_back({!band.label.empty()
                         ? band.label
                         : LevelPercent(legend.level) + " pointwise band of " +
                               std::to_string(band.replicates) + " fitted replicates",
                     Swatch::Area, std::string(BAND_COLOUR), ""});
  }
  bool errors = false, intervals = false;
  const auto estimateLine = [&](const std::string& name, const ParameterEstimate& estimate) {
    const EstimateDigits digits(estimate.value, estimate.error);
    std::string text = name + " = " + EstimateText(estimate.value, estimate.error);
    if (estimate.interval) {
      text += " [" + digits.Text(estimate.interval->low) + ", " +
              digits.Text(estimate.interval->high) + "]";
    }
    errors = errors || estimate.error.has_value();
    intervals = intervals || estimate.interval.has_value();
    lines.push_back({text, Swatch::None, "", ""});
  };
  for (std::size_t k = 0; k < legend.parameters.size(); ++k)
    estimateLine(problem.desc.model.Name(static_cast<int>(k) + 1), legend.parameters[k]);
  for (const auto& [name, estimate] : legend.derived) estimateLine(name, estimate);
  // Each half needs both an estimate that shows the mark and a name for it. With intervals but no
  // errors the line is just "[ ] 95 % percentile interval", without the "; "; with neither it is
  // left out.
  std::string key;
  if (errors && !legend.errorName.empty())
    key = std::string(UTF8_PLUS_MINUS) + " " + legend.errorName;
  if (intervals && !legend.intervalName.empty()) {
    if (!key.empty()) key += "; ";
    key += "[ ] " + LevelPercent(legend.level) + " " + legend.intervalName;
  }
  if (!key.empty()) lines.push_back({key, Swatch::None, "", ""});
  return lines;
}

}  // namespace

std::vector<Extended> CurveAbscissae(const FitProblem& problem) {
  // Point 1 seeds both ends, so the problem must hold at least one point; GroupSeriesOf returns
  // early for an empty one.
  Extended low = problem.points.at(1).at(1);
  Extended high = low;
  for (int i = 1; i <= problem.desc.pointCount; ++i) {
    low = std::min(low, problem.points.at(i).at(1));
    high = std::max(high, problem.points.at(i).at(1));
  }
  return EvenAbscissae(low, high, CURVE_STEP);
}

std::vector<Extended> EvenAbscissae(Extended low, Extended high, FaultPlace where) {
  std::vector<Extended> xs;
  // Every value but the last comes from this one step: 0 to 12 gives 12 / 240 = 0.05, hence 0,
  // 0.05, 0.10 and so on. Equal ends give a step of 0 and 241 equal values.
  const Extended step = Checked((high - low) / CURVE_SEGMENTS, where);
  // The last value is high itself, since low + 240 * step can miss it by a rounding error and
  // would end the curve short of the last data point or beyond it.
  for (int k = 0; k <= CURVE_SEGMENTS; ++k)
    xs.push_back(k == CURVE_SEGMENTS ? high : low + step * static_cast<Extended>(k));
  return xs;
}

Extended ModelAt(const FitProblem& problem, const ParamVector& fit, Extended x) {
  DataPoint point;
  // Only x is set, which is all a curve point has. The model therefore comes from CurveModel,
  // whereas residuals call problem.desc.model with whole data points.
  point[1] = x;
  return Checked(CurveModel(problem)(fit, point), MODEL_AT);
}

Extended ShownSumOfSquares(const FitProblem& problem, const ParamVector& fit) {
  return SumOfSquares(problem, fit, SHOWN_SUM_MODEL, SHOWN_SUM_TOTAL);
}

FitLegend ValuesOnlyLegend(const ParamVector& fit, int paramCount) {
  FitLegend legend;
  // Error and interval stay empty, so LegendLines writes bare values and no key line for this
  // legend.
  for (int k = 1; k <= paramCount; ++k) legend.parameters.push_back({fit.at(k), {}, {}});
  return legend;
}

void DrawFitPanels(SvgPicture& picture, const FitProblem& problem, const ParamVector& fit,
                   const FitLegend& legend, const CurveBand& band, const FitLabels& labels,
                   Extended left, Extended width) {
  const int c = problem.desc.columnCount;
  const std::vector<Extended> xs = CurveAbscissae(problem);
  std::vector<Vertex> curve;
  // The leading 0 does two jobs: it keeps the zero line inside the residual panel's y range, and
  // it shifts the list so that residuals.at(i) belongs to point i.
  std::vector<Extended> allX, allY, residuals{0.0L};
  for (Extended x : xs) {
    curve.emplace_back(x, ModelAt(problem, fit, x));
    allY.push_back(curve.back().second);
  }
  // The upper panel shows the points as read; the residuals of a weighted
  // fit are those it minimised, (y - model) / sd, the standardised ones.
  const DataSet& shown = ReadPoints(problem);
  for (int i = 1; i <= problem.desc.pointCount; ++i) {
    const DataPoint& point = problem.points.at(i);
    allX.push_back(point.at(1));
    allY.push_back(shown.at(i).at(c));
    residuals.push_back(
        Checked(point.at(c) - Checked(problem.desc.model(fit, point), RESIDUAL), RESIDUAL));
  }
  // A weighted fit's points carry error bars of one sd each way.
  std::vector<std::pair<Vertex, Vertex>> errorBars;
  if (problem.weights != nullptr)
    for (int i = 1; i <= problem.desc.pointCount; ++i) {
      const Extended x = shown.at(i).at(1);
      const Extended y = shown.at(i).at(c);
      const Extended sd = problem.points.at(i).at(3);
      errorBars.emplace_back(Vertex(x, Checked(y - sd, RESIDUAL)),
                             Vertex(x, Checked(y + sd, RESIDUAL)));
      // Both ends join the y range, so the axis covers the whole bar: y = 5 with sd = 0.5 runs
      // from 4.5 to 5.5.
      allY.push_back(errorBars.back().first.second);
      allY.push_back(errorBars.back().second.second);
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
  // The shared x axis is labelled under the residuals only.
  AxisStyle marksOnly;
  marksOnly.tickLabels = false;
  AxisStyle yAxis;
  yAxis.label = labels.y;
  // The legend's corner first: it may raise the y range to make room.
  std::vector<Vertex> markers, others = curve;
  for (int i = 1; i <= problem.desc.pointCount; ++i)
    markers.emplace_back(shown.at(i).at(1), shown.at(i).at(c));
  // A legend tested against the band's edges alone could land inside a wide band, so each x also
  // gets points between them. Edges 1 and 3 give 1, 1.5, 2, 2.5 and 3. If one edge list is
  // shorter, its length ends the loop.
  for (std::size_t k = 0; k < band.lower.size() && k < band.upper.size(); ++k) {
    const Extended low = band.lower[k].second;
    const Extended high = band.upper[k].second;
    for (int s = 0; s <= BAND_SAMPLES; ++s)
      others.emplace_back(band.lower[k].first,
                          low + (high - low) * static_cast<Extended>(s) / BAND_SAMPLES);
  }
  for (const auto& [low, high] : errorBars) {
    others.push_back(low);
    others.push_back(high);
  }
  const std::vector<LegendLine> lines = LegendLines(problem, fit, legend, band);
  const Corner corner = PlaceLegend(main, SvgPicture::LegendSize(lines), markers, others);
  picture.BeginPanel(main, "fit", marksOnly, yAxis);
  if (!band.lower.empty()) picture.Band(main, band.lower, band.upper, "band", BAND_COLOUR);
  picture.Curve(main, curve, "curve", CURVE_COLOUR);
  for (std::size_t k = 0; k < errorBars.size(); ++k)
    picture.Curve(main, {errorBars.at(k).first, errorBars.at(k).second},
                  "error-bar-" + std::to_string(k + 1), DATA_COLOUR);
  for (int i = 1; i <= problem.desc.pointCount; ++i) {
    const DataPoint& point = shown.at(i);
    picture.Marker(main, point.at(1), point.at(c), "point-" + std::to_string(i), DATA_COLOUR);
  }
  picture.Legend(main, lines, corner, "legend");
  picture.EndPanel();

  // Copied after the legend is placed: left, width and x range carry over, which keeps each
  // residual under its point, while the y range, perhaps raised for the legend, is replaced below.
  Panel lower = main;
  // The upper panel ends at 40 + 290 = 330 and this one starts at 338; those 8 pixels leave no
  // room for x labels between the two.
  lower.top = RESIDUAL_TOP;
  lower.height = RESIDUAL_HEIGHT;
  lower.y = PaddedRange(residuals);
  AxisStyle xAxis;
  xAxis.label = labels.x;
  AxisStyle residualAxis;
  residualAxis.label = problem.weights != nullptr ? "standardised residual" : "residual";
  picture.BeginPanel(lower, "residuals", xAxis, residualAxis);
  picture.HorizontalLine(lower, 0.0L, "zero");
  for (int i = 1; i <= problem.desc.pointCount; ++i)
    picture.Marker(lower, problem.points.at(i).at(1), residuals.at(static_cast<std::size_t>(i)),
                   "residual-" + std::to_string(i), DATA_COLOUR);
  picture.EndPanel();
}

}  // namespace fit
