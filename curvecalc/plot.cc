// The picture of curvecalc's table: the points joined by the model curve.
#include <algorithm>
#include <vector>

#include "option_file.h"
#include "options.h"
#include "svg.h"

namespace fit {

namespace {

constexpr int CURVE_SEGMENTS = 240;

// The model at x1 with a given x2.
Extended ModelAt(Extended x1, Extended x2) {
  calc::CalcPoint point;
  point[1] = x1;
  point[2] = x2;
  return calc::CalcModel(calc::CALC_PARAMS, point);
}

}  // namespace

void WriteCalcPlot(const calc::CalcPoints& points, std::int16_t pointCount,
                   const std::string& path) {
  SvgPicture picture(640, 420, "curvecalc: " + CommandArgument(1));
  std::vector<Extended> xs, ys, secondColumns;
  for (int i = 1; i <= pointCount; ++i) {
    const calc::CalcPoint& point = points[i];
    xs.push_back(point[1]);
    ys.push_back(ModelAt(point[1], point[2]));
    if (std::find(secondColumns.begin(), secondColumns.end(), point[2]) == secondColumns.end())
      secondColumns.push_back(point[2]);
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
      const Extended step = Checked((high - low) / CURVE_SEGMENTS);
      for (int k = 0; k <= CURVE_SEGMENTS; ++k) {
        const Extended x = k == CURVE_SEGMENTS ? high : low + step * static_cast<Extended>(k);
        curve.emplace_back(x, ModelAt(x, x2));
        ys.push_back(curve.back().second);
      }
    }
    curves.push_back(std::move(curve));
  }

  Panel panel;
  panel.left = 70.0L;
  panel.top = 40.0L;
  panel.width = 540.0L;
  panel.height = 320.0L;
  panel.x = xs.empty() ? ValueRange{0.0L, 1.0L} : PaddedRange(xs);
  panel.y = ys.empty() ? ValueRange{0.0L, 1.0L} : PaddedRange(ys);
  picture.BeginPanel(panel, "table", "x1", "model value");
  for (const std::vector<Vertex>& curve : curves)
    if (!curve.empty()) picture.Curve(panel, curve, "curve", "#d62728");
  for (std::size_t k = 0; k < xs.size(); ++k)
    picture.Marker(panel, xs[k], ys[k], "point", "#1f77b4");
  std::vector<std::string> legend;
  for (int k = 1; k <= calc::CALC_PARAM_COUNT; ++k)
    legend.push_back(LegendEntry(ParamLabel(k), calc::CALC_PARAMS[k]));
  // The model falls with x1, so the lower left corner stays clear.
  picture.Legend(panel, legend, true);
  picture.EndPanel();
  OptionFile file(path);
  file.Write(picture.Finish());
  file.Commit();
}

}  // namespace fit
