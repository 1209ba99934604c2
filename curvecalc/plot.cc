// The picture of curvecalc's table: the points joined by the model curve,
// one curve per distinct second column, each named in the legend.
#include <algorithm>
#include <array>
#include <vector>

#include "curvecalc/options.h"
#include "options/option_file.h"
#include "picture/fit_plot.h"
#include "picture/number_text.h"
#include "picture/svg.h"

namespace fit {

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 420;
// The places the faults of this unit have always shown: the step of a
// curve's x values, the picture's file.
constexpr FaultSite CURVE_STEP{UnitNumber("curvecalc/plot.cc"), 0x0049};
constexpr FaultSite PICTURE_FILE{UnitNumber("curvecalc/plot.cc"), 0x0075};
// The curves named one by one in the legend; the rest are counted.
constexpr std::size_t NAMED_CURVES = 10;

// Curve k takes the colour and the dash of series k (svg.h).
std::string_view ColourOf(std::size_t curve) { return SeriesColour(curve); }
std::string_view DashOf(std::size_t curve) { return SeriesDash(curve); }

// The model at x1 with a given x2.
Extended ModelAt(Extended x1, Extended x2) {
  calc::CalcPoint point;
  point[1] = x1;
  point[2] = x2;
  return calc::CalcModel(calc::CALC_PARAMS, point);
}

}  // namespace

void WriteCalcPlot(const calc::CalcPoints& points, std::int16_t pointCount, const PictureText& text,
                   const ReservedFile& path, OptionOutputs& outputs) {
  Panel panel;
  panel.left = 75.0L;
  panel.top = 40.0L;
  panel.width = 540.0L;
  panel.height = 320.0L;
  SvgPicture picture(WIDTH, HEIGHT, text.title, panel.left + panel.width / 2.0L);
  std::vector<Extended> xs, ys, secondColumns;
  std::vector<std::size_t> curveOf;  // the curve of each point
  for (int i = 1; i <= pointCount; ++i) {
    const calc::CalcPoint& point = points[i];
    xs.push_back(point[1]);
    ys.push_back(ModelAt(point[1], point[2]));
    auto found = std::find(secondColumns.begin(), secondColumns.end(), point[2]);
    if (found == secondColumns.end()) found = secondColumns.insert(found, point[2]);
    curveOf.push_back(static_cast<std::size_t>(found - secondColumns.begin()));
  }
  // One curve per second column, over the first columns that go with it.
  std::vector<std::vector<Vertex>> curves;
  for (Extended x2 : secondColumns) {
    Extended low = 0.0L, high = 0.0L;
    bool first = true;
    for (int i = 1; i <= pointCount; ++i) {
      if (points[i][2] != x2) continue;
      low = first ? points[i][1] : std::min(low, points[i][1]);
      high = first ? points[i][1] : std::max(high, points[i][1]);
      first = false;
    }
    std::vector<Vertex> curve;
    if (high > low) {
      for (Extended x : EvenAbscissae(low, high, CURVE_STEP)) {
        curve.emplace_back(x, ModelAt(x, x2));
        ys.push_back(curve.back().second);
      }
    }
    curves.push_back(std::move(curve));
  }

  panel.x = xs.empty() ? ValueRange{0.0L, 1.0L} : PaddedRange(xs);
  panel.y = ys.empty() ? ValueRange{0.0L, 1.0L} : PaddedRange(ys);
  AxisStyle xAxis, yAxis;
  xAxis.label = text.x;
  yAxis.label = text.y;
  std::vector<LegendLine> legend;
  for (std::size_t k = 0; k < secondColumns.size() && k < NAMED_CURVES; ++k) {
    legend.push_back({"x2 = " + TrimmedNumber(secondColumns[k], 6), Swatch::Line,
                      std::string(ColourOf(k)), std::string(DashOf(k))});
  }
  if (secondColumns.size() > NAMED_CURVES) {
    const std::size_t more = secondColumns.size() - NAMED_CURVES;
    legend.push_back({"and " + std::to_string(more) + (more == 1 ? " more curve" : " more curves"),
                      Swatch::None, "", ""});
  }
  for (int k = 1; k <= calc::CALC_PARAM_COUNT; ++k)
    legend.push_back({LegendEntry(ParamLabel(k), calc::CALC_PARAMS[k]), Swatch::None, "", ""});
  // The legend's corner first: it may raise the y range to make room.
  std::vector<Vertex> markers, others;
  for (std::size_t k = 0; k < xs.size(); ++k) markers.emplace_back(xs[k], ys[k]);
  for (const std::vector<Vertex>& curve : curves)
    others.insert(others.end(), curve.begin(), curve.end());
  const Corner corner = PlaceLegend(panel, SvgPicture::LegendSize(legend), markers, others);
  picture.BeginPanel(panel, "table", xAxis, yAxis);
  for (std::size_t k = 0; k < curves.size(); ++k) {
    if (curves[k].empty()) continue;
    picture.Curve(panel, curves[k], "curve-" + std::to_string(k + 1), ColourOf(k), DashOf(k));
  }
  for (std::size_t k = 0; k < xs.size(); ++k)
    picture.Marker(panel, xs[k], ys[k], "point-" + std::to_string(k + 1), ColourOf(curveOf[k]));
  picture.Legend(panel, legend, corner, "legend");
  picture.EndPanel();
  outputs.Add(path, picture.Finish(), PICTURE_FILE);
}

}  // namespace fit
