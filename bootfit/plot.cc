// The picture of a bootstrap: the fit with the pointwise band of the fitted
// replicates' curves (95 %, or the level of --level), the residuals, and the
// cloud of the replicates' p1 against p2 with their histograms (a histogram
// of p1 when there is one parameter).
#include <algorithm>
#include <string>

#include "bootfit/bootstrap.h"
#include "bootfit/options.h"
#include "inference/bands.h"
#include "inference/identifiability.h"
#include "options/option_file.h"
#include "picture/fit_plot.h"
#include "picture/replicate_cloud.h"

namespace fit {

namespace {

// The place a failed file of --plot has always shown.
constexpr FaultSite PICTURE_FILE{UnitNumber("bootfit/plot.cc"), 0x0068};

constexpr int WIDTH = 960;
constexpr int HEIGHT = 520;
constexpr Extended FIT_LEFT = 70.0L;
constexpr Extended FIT_WIDTH = 470.0L;
// The cloud right of the fit panels, its key under both of its rows.
constexpr CloudRegion CLOUD{640.0L, FIT_TOP, 940.0L, RESIDUAL_TOP + RESIDUAL_HEIGHT,
                            494.0L, 575.0L};

// At every x of the curve, the percentiles that bound the central share
// `level` of the fitted replicates' model values (2.5 % and 97.5 % by
// default).
CurveBand ReplicateBand(const ReplicateStore& store, const FitProblem& problem,
                        const ConfidenceLevel& level) {
  CurveBand band;
  band.replicates = store.FittedCount();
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

// Slot k of the fitted replicates: its interval and the frame of its bulk.
CloudAxis AxisOf(const ReplicateStore& store, int k, const ConfidenceLevel& level) {
  CloudAxis axis;
  axis.name = ParamLabel(k);
  axis.values = store.FittedValues(k);
  axis.full = store.Record(0).fit.at(k);
  std::vector<Extended> sorted = axis.values;
  std::sort(sorted.begin(), sorted.end());
  axis.interval = {SortedPercentile(sorted, level.lowTail),
                   SortedPercentile(sorted, level.highTail)};
  axis.frame =
      BulkFrame(SortedPercentile(sorted, BULK_LOW), SortedPercentile(sorted, BULK_HIGH), axis.full);
  return axis;
}

// The full-data fit with the bootstrap spread and the percentile interval
// of every parameter.
FitLegend BootstrapLegend(const ReplicateStore& store, const FitProblem& problem,
                          const ParamVector& spread, const ConfidenceLevel& level,
                          const std::vector<DerivedInference>* derived) {
  const int n = store.ParamCount();
  FitLegend legend = ValuesOnlyLegend(store.Record(0).fit, n);
  legend.level = level.level;
  legend.errorName = "bootstrap spread";
  legend.intervalName = "percentile interval";
  const bool spreads = HasSpread(store.FittedCount(), n);
  const FitRecord& full = store.Record(0);
  const FitResult fit{.vector = full.fit,
                      .objective = full.fit.at(n + 1),
                      .iterations = full.iterations,
                      .stopped = full.fitted ? SearchStop::ErrorBound : SearchStop::IterationLimit};
  for (int k = 1; k <= n; ++k) {
    ParameterEstimate& estimate = legend.parameters.at(static_cast<std::size_t>(k - 1));
    // A parameter the data do not determine shows its value alone.
    if (!StatedAtFit(problem, fit, k)) continue;
    if (spreads) estimate.error = spread.at(k);
    if (store.FittedCount() >= 2) estimate.interval = AxisOf(store, k, level).interval;
  }
  if (derived != nullptr) {
    for (const DerivedInference& d : *derived) {
      if (!d.value) continue;
      ParameterEstimate estimate{*d.value, {}, {}};
      if (d.bootstrap) {
        if (spreads) estimate.error = d.bootstrap->deviation;
        if (d.bootstrap->percentile.low && d.bootstrap->percentile.high)
          estimate.interval =
              ValueRange{*d.bootstrap->percentile.low, *d.bootstrap->percentile.high};
      }
      legend.derived.emplace_back(d.name, estimate);
    }
  }
  return legend;
}

// AxisOf with the axis named as the model names parameter k.
CloudAxis NamedAxis(const ReplicateStore& store, int k, const ConfidenceLevel& level,
                    const ModelDescriptor& model) {
  CloudAxis axis = AxisOf(store, k, level);
  axis.name = model.Name(k);
  return axis;
}

}  // namespace

void WriteBootFitPlot(const ReplicateStore& store, const FitProblem& problem,
                      const ParamVector& spread, const PictureText& text,
                      const ConfidenceLevel& level, const ReservedFile& path,
                      OptionOutputs& outputs, const std::vector<DerivedInference>* derived) {
  const ParamVector& full = store.Record(0).fit;
  SvgPicture picture(WIDTH, HEIGHT, text.title, (FIT_LEFT + CLOUD.right) / 2.0L);
  const bool enough = store.FittedCount() >= 2;
  const CurveBand band = enough ? ReplicateBand(store, problem, level) : CurveBand{};
  DrawFitPanels(picture, problem, full, BootstrapLegend(store, problem, spread, level, derived),
                band, FitLabels{text.x, text.y}, FIT_LEFT, FIT_WIDTH);
  if (!enough) {
    picture.Text((CLOUD.left + CLOUD.right) / 2.0L, (CLOUD.top + CLOUD.bottom) / 2.0L,
                 "fewer than two fitted replicates", "middle");
  } else if (problem.desc.paramCount >= 2) {
    std::vector<int> numbers;
    for (int r = 1; r <= store.Requested(); ++r)
      if (store.Record(r).fitted) numbers.push_back(r);
    DrawReplicateCloud(picture, NamedAxis(store, 1, level, problem.desc.model),
                       NamedAxis(store, 2, level, problem.desc.model), numbers, level.level, CLOUD);
  } else {
    DrawReplicateHistogram(picture, NamedAxis(store, 1, level, problem.desc.model), level.level,
                           CLOUD);
  }
  outputs.Add(path, picture.Finish(), PICTURE_FILE);
}

std::string BootstrapBandTable(const ReplicateStore& store, const FitProblem& problem,
                               const ConfidenceLevel& level, const BandGrid& grid) {
  const int n = problem.desc.paramCount;
  const FitRecord& full = store.Record(0);
  const FitResult fit{.vector = full.fit,
                      .objective = full.fit.at(n + 1),
                      .iterations = full.iterations,
                      .stopped = full.fitted ? SearchStop::ErrorBound : SearchStop::IterationLimit};
  const FitOutcome outcome{problem, fit};
  const FitInference inference = InferAtFit(outcome, level);
  std::vector<BandRow> rows = DeltaBand(outcome, inference, GridAbscissae(problem, grid));
  std::vector<ParamVector> fits;
  for (int r = 1; r <= store.Requested(); ++r)
    if (store.Record(r).fitted) fits.push_back(store.Record(r).fit);
  AddBootstrapBand(rows, problem, fits, level);
  return BandTable(rows, true);
}

}  // namespace fit
