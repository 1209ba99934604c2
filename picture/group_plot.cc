/*
 * Draws several data sets, each with its own fit or none, in one pair of panels: points and curves
 * above, residuals below. GroupSeriesOf turns one problem into plain vertices and numbers, and
 * GroupPicture draws from those without seeing the problem, so fitted and unfitted groups can mix.
 * A group's place in the list picks its colour, dash and shape, in the panels and in the legend
 * alike, so reordering the groups changes their look.
 */
#include "picture/group_plot.h"

#include <utility>

#include "fitproblem/weights.h"
#include "picture/fit_plot.h"

namespace fit {

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr Extended LEFT = 75.0L;
constexpr Extended PANEL_WIDTH = 545.0L;

// The id of element `i` (from 1) of group `group` (from 1): "point-2-5".
std::string ItemId(std::string_view kind, std::size_t group, std::size_t i) {
  return std::string(kind) + "-" + std::to_string(group) + "-" + std::to_string(i);
}

std::vector<LegendLine> LegendLines(const std::vector<GroupSeries>& groups) {
  std::vector<LegendLine> lines;
  // Groups past NAMED_GROUPS are still drawn and only lose their own legend line: three too many
  // end the legend with "and 3 more groups".
  for (std::size_t g = 0; g < groups.size() && g < NAMED_GROUPS; ++g) {
    const GroupSeries& group = groups[g];
    const std::size_t n = group.points.size();
    std::string text = group.name + " (" + std::to_string(n) + (n == 1 ? " point)" : " points)");
    text += group.sumOfSquares ? ", " + LegendEntry("S", *group.sumOfSquares) : ", not fitted";
    lines.push_back({text, Swatch::Shaped, std::string(SeriesColour(g)), std::string(SeriesDash(g)),
                     SeriesShape(g)});
  }
  if (groups.size() > NAMED_GROUPS) {
    const std::size_t more = groups.size() - NAMED_GROUPS;
    lines.push_back({"and " + std::to_string(more) + (more == 1 ? " more group" : " more groups"),
                     Swatch::None, "", ""});
  }
  return lines;
}

}  // namespace

GroupSeries GroupSeriesOf(std::string name, const FitProblem& problem, const ParamVector* fit) {
  GroupSeries series;
  series.name = std::move(name);
  const int c = problem.desc.columnCount;
  // The points as read (a weighted problem's hold y / sd); the residuals of
  // a weighted fit are its standardised ones.
  const DataSet& read = ReadPoints(problem);
  const int yColumn = problem.weights != nullptr ? 2 : c;
  for (int i = 1; i <= problem.desc.pointCount; ++i)
    series.points.emplace_back(read.at(i).at(1), read.at(i).at(yColumn));
  // A null fit marks a group without one: its points are kept and the rest stays empty. The count
  // has to be tested before CurveAbscissae, which reads point 1.
  if (fit == nullptr || problem.desc.pointCount < 1) return series;
  for (const Extended x : CurveAbscissae(problem))
    series.curve.emplace_back(x, ModelAt(problem, *fit, x));
  for (int i = 1; i <= problem.desc.pointCount; ++i) {
    const DataPoint& point = problem.points.at(i);
    series.residuals.push_back(Checked(point.at(c) - Checked(problem.desc.model(*fit, point))));
  }
  series.sumOfSquares = ShownSumOfSquares(problem, *fit);
  return series;
}

std::string GroupPicture(const std::vector<GroupSeries>& groups, const PictureText& text) {
  // The last argument is the middle of the panels, 75 + 545 / 2 = 347.5, not the picture's own
  // middle at 320.
  SvgPicture picture(WIDTH, HEIGHT, text.title, LEFT + PANEL_WIDTH / 2.0L);
  // The 0 keeps the zero line in range and gives PaddedRange a value even when no group is fitted.
  std::vector<Extended> allX, allY, residuals{0.0L};
  std::vector<Vertex> markers, others;
  for (const GroupSeries& group : groups) {
    for (const Vertex& point : group.points) {
      allX.push_back(point.first);
      allY.push_back(point.second);
      markers.push_back(point);
    }
    for (const Vertex& vertex : group.curve) {
      allY.push_back(vertex.second);
      others.push_back(vertex);
    }
    residuals.insert(residuals.end(), group.residuals.begin(), group.residuals.end());
  }
  Panel main;
  main.left = LEFT;
  main.top = FIT_TOP;
  main.width = PANEL_WIDTH;
  main.height = FIT_HEIGHT;
  // Without any points there is nothing to span, so the axis falls back to 0..1 and an empty
  // picture still gets its panels.
  main.x = allX.empty() ? ValueRange{0.0L, 1.0L} : PaddedRange(allX);
  main.y = allY.empty() ? ValueRange{0.0L, 1.0L} : PaddedRange(allY);
  // The shared x axis is labelled under the residuals only.
  AxisStyle marksOnly;
  marksOnly.tickLabels = false;
  AxisStyle yAxis;
  yAxis.label = text.y;
  // The legend's corner first: it may raise the y range to make room.
  const std::vector<LegendLine> lines = LegendLines(groups);
  const Corner corner = PlaceLegend(main, SvgPicture::LegendSize(lines), markers, others);
  picture.BeginPanel(main, "fit", marksOnly, yAxis);
  // All curves go in before any points, so no group's curve is drawn after another group's
  // markers.
  for (std::size_t g = 0; g < groups.size(); ++g)
    if (!groups[g].curve.empty())
      picture.Curve(main, groups[g].curve, "curve-" + std::to_string(g + 1), SeriesColour(g),
                    SeriesDash(g));
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (std::size_t i = 0; i < groups[g].points.size(); ++i)
      picture.ShapedMarker(main, groups[g].points[i].first, groups[g].points[i].second,
                           ItemId("point", g + 1, i + 1), SeriesColour(g), SeriesShape(g));
  picture.Legend(main, lines, corner, "legend");
  picture.EndPanel();

  // Copied once the legend is placed, so both panels share left, width and x range; only the
  // vertical measures are set anew.
  Panel lower = main;
  lower.top = RESIDUAL_TOP;
  lower.height = RESIDUAL_HEIGHT;
  lower.y = PaddedRange(residuals);
  AxisStyle xAxis;
  xAxis.label = text.x;
  AxisStyle residualAxis;
  residualAxis.label = "residual";
  picture.BeginPanel(lower, "residuals", xAxis, residualAxis);
  picture.HorizontalLine(lower, 0.0L, "zero");
  // A residual takes its x from the point with the same index, the order GroupSeriesOf builds. An
  // unfitted group has no residuals and is passed over here.
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (std::size_t i = 0; i < groups[g].residuals.size() && i < groups[g].points.size(); ++i)
      picture.ShapedMarker(lower, groups[g].points[i].first, groups[g].residuals[i],
                           ItemId("residual", g + 1, i + 1), SeriesColour(g), SeriesShape(g));
  picture.EndPanel();
  return picture.Finish();
}

}  // namespace fit
