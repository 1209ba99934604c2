// The picture of several groups fitted in one run (curvefit --group, and a
// fit whose groups share parameters): every group's data and fitted curve
// in the upper panel, each group in a colour, marker shape and dash of its
// own (series k of svg.h for group k + 1), and the residuals of every group
// in the lower panel with a zero line, on the same x axis, which only the
// lower panel labels.  The legend has one line per group, its swatch the
// group's marker on a stroke of its curve:
//
//   treated (12 points), S = 1195.45
//   untreated (11 points), S = 859.604
//   few (2 points), not fitted
//
// naming the first NAMED_GROUPS groups and counting the rest ("and 3 more
// groups").  It sits in the corner of the upper panel that hides the fewest
// points (PlaceLegend).  A group that was not fitted shows its points alone.
//
// The drawing takes what it draws ready made (GroupSeries), so that any fit
// of grouped points can hand in its curves; GroupSeriesOf makes a group's
// from its problem and fit.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fitproblem/fit_problem.h"
#include "picture/svg.h"

namespace fit {

// The groups the legend names one by one; the rest are counted.
inline constexpr std::size_t NAMED_GROUPS = 10;

// What the picture draws of one group.
struct GroupSeries {
  std::string name;                      // the group's name in the legend
  std::vector<Vertex> points;            // its data (x, y), at least one
  std::vector<Vertex> curve;             // its fitted curve; empty when not fitted
  std::vector<Extended> residuals;       // observed - model at each point; empty when not fitted
  std::optional<Extended> sumOfSquares;  // the legend's S, when fitted
};

// The series of a group: points 1..pointCount of `problem` and, with `fit`,
// the curve at CurveAbscissae (fit_plot.h), the residuals and S.
GroupSeries GroupSeriesOf(std::string name, const FitProblem& problem, const ParamVector* fit);

// The SVG document of `groups` (at least one), CR LF line ends.
std::string GroupPicture(const std::vector<GroupSeries>& groups, const PictureText& text);

}  // namespace fit
