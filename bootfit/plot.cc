// The picture of a bootstrap: the fit with the pointwise band (95 %, or the
// level of --level) of the
// fitted replicates' curves, the residuals, and the replicates' p1 against
// p2 (a histogram of p1 when there is one parameter).
#include <algorithm>
#include <string>

#include "command_line.h"
#include "fit_plot.h"
#include "option_file.h"
#include "options.h"

namespace fit {

namespace {

constexpr int WIDTH = 960;
constexpr int HEIGHT = 480;
constexpr int HISTOGRAM_BINS = 20;

// At every x of the curve, the level's low and high percentiles (2.5 % and
// 97.5 % by default) of the fitted
// replicates' model values.
CurveBand ReplicateBand(const ReplicateStore& store, const FitProblem& problem,
                        const ConfidenceLevel& level) {
  CurveBand band;
  std::vector<Extended> values;
  values.reserve(static_cast<std::size_t>(store.Requested()));
  for (Extended x : CurveAbscissae(problem)) {
    values.clear();
    for (int r = 1; r <= store.Requested(); ++r)
      if (store.Record(r).fitted) values.push_back(ModelAt(problem, store.Record(r).fit, x));
    std::sort(values.begin(), values.end());
    band.lower.emplace_back(x, SortedPercentile(values, level.lowTail));
    band.upper.emplace_back(x, SortedPercentile(values, level.highTail));
  }
  return band;
}

void DrawScatter(SvgPicture& picture, const ReplicateStore& store, const Panel& frame) {
  const std::vector<Extended> p1 = store.FittedValues(1);
  const std::vector<Extended> p2 = store.FittedValues(2);
  const ParamVector& full = store.Record(0).fit;
  std::vector<Extended> xs = p2, ys = p1;
  xs.push_back(full.at(2));
  ys.push_back(full.at(1));
  Panel panel = frame;
  panel.x = PaddedRange(xs);
  panel.y = PaddedRange(ys);
  picture.BeginPanel(panel, "replicates", "p2", "p1");
  for (std::size_t k = 0; k < p1.size(); ++k)
    picture.Marker(panel, p2[k], p1[k], "replicate", "#7f7f7f");
  picture.Marker(panel, full.at(2), full.at(1), "full-fit", "#d62728");
  picture.EndPanel();
}

void DrawHistogram(SvgPicture& picture, const ReplicateStore& store, const Panel& frame) {
  const std::vector<Extended> p1 = store.FittedValues(1);
  Panel panel = frame;
  panel.x = PaddedRange(p1);
  const Extended binWidth = Checked((panel.x.high - panel.x.low) / HISTOGRAM_BINS);
  int counts[HISTOGRAM_BINS] = {};
  int largest = 0;
  for (Extended v : p1) {
    int bin = static_cast<int>((v - panel.x.low) / binWidth);
    bin = std::clamp(bin, 0, HISTOGRAM_BINS - 1);
    largest = std::max(largest, ++counts[bin]);
  }
  panel.y = ValueRange{0.0L, 1.05L * static_cast<Extended>(largest)};
  picture.BeginPanel(panel, "replicates", "p1", "replicates");
  for (int bin = 0; bin < HISTOGRAM_BINS; ++bin) {
    if (counts[bin] == 0) continue;
    const Extended x0 = panel.x.low + binWidth * bin;
    picture.Bar(panel, x0, x0 + binWidth, static_cast<Extended>(counts[bin]), "bin");
  }
  picture.EndPanel();
}

}  // namespace

void WriteBootFitPlot(const ReplicateStore& store, const FitProblem& problem,
                      const std::string& path, const ConfidenceLevel& level) {
  const ParamVector& full = store.Record(0).fit;
  SvgPicture picture(WIDTH, HEIGHT, "bootfit: " + CommandArgument(1));
  const bool enough = store.FittedCount() >= 2;
  const CurveBand band = enough ? ReplicateBand(store, problem, level) : CurveBand{};
  DrawFitPanels(picture, problem, full, band, 70.0L, 540.0L);
  Panel frame;
  frame.left = 730.0L;
  frame.top = 40.0L;
  frame.width = 200.0L;
  frame.height = 395.0L;
  if (!enough) {
    picture.Text(frame.left + frame.width / 2.0L, frame.top + frame.height / 2.0L,
                 "fewer than two fitted replicates", "middle");
  } else if (problem.paramCount >= 2) {
    DrawScatter(picture, store, frame);
  } else {
    DrawHistogram(picture, store, frame);
  }
  OptionFile file(path);
  file.Write(picture.Finish());
  file.Commit();
}

}  // namespace fit
