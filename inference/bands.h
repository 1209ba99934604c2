// The fitted curve and its pointwise bands on a grid of x, as numbers
// (--band FILE.csv).
//
// At the fitted vector t with E parameters entering the model, N points,
// v = N - E degrees of freedom, s^2 = S / v, q Student's t quantile at
// (1 + level) / 2 on v degrees of freedom (inference/quantiles.h), g the
// model's exact derivatives in the entering parameters at x (the
// descriptor's Jacobian row) and C = s^2 (J'J)^-1 the covariance of the
// estimates (s, q and C as the inference has them: its residual standard
// error, critical value, standard errors and correlations):
//   fitted      y(x) = model at t and x
//   confidence  y(x) -+ q sqrt(g'Cg)          the mean at x
//   prediction  y(x) -+ q sqrt(s^2 + g'Cg)    a new observation at x
// A weighted fit (fitproblem/weights.h) takes the curve's own model for y
// and g, C from its weighted inference, and for a new observation at x the
// variance s^2 sd(x)^2, sd(x) the sd interpolated at x from the points'
// (InterpolatedSd; for weights w the sd 1 / sqrt(w)): a new point is
// measured as well as the points beside it.  With the sd taken as known
// (--absolute-sigma) s^2 is 1 and q the normal quantile.
//   bootstrap   (bootfit) the percentiles at (1 -+ level) / 2 of the fitted
//               replicates' model values at x (R's type 7), from at least
//               two replicates whose model value at x is finite
// A value that faults or is not determined is written NA, never as inf or
// NaN, and nothing here ends the run.
//
// The grid: `points` x values evenly from `from` to `to`, both included
// (the k-th is from (1 - k/(n-1)) + to k/(n-1), which cannot overflow);
// without them the smallest and largest x of the data.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "inference/fit_inference.h"
#include "options/program_options.h"

namespace fit {

inline constexpr int DEFAULT_GRID_POINTS = 101;
inline constexpr int MAX_GRID_POINTS = 100000;

// --grid, --grid-from, --grid-to.
struct BandGrid {
  int points = DEFAULT_GRID_POINTS;
  std::optional<Extended> from;
  std::optional<Extended> to;
};

// The value of --grid: an integer 2..MAX_GRID_POINTS; of --grid-from and
// --grid-to (`option`): a finite real in the suite's syntax.  Any other
// value is refused as a bad value (RefuseOption).
int ParseGridPoints(const ProgramDescription& program, std::string_view value);
Extended ParseGridEnd(const ProgramDescription& program, std::string_view option,
                      std::string_view value);

// Refuses --grid, --grid-from or --grid-to given without --band
// ("option --grid needs --band").
void RefuseGridWithoutBand(const ProgramDescription& program, const ProgramWords& words, bool band);

// The x values of `grid` for the points of `problem`.
std::vector<Extended> GridAbscissae(const FitProblem& problem, const BandGrid& grid);

// One row of the band.
struct BandRow {
  Extended x = 0.0L;
  MaybeReal fitted;
  Interval confidence;
  Interval prediction;
  Interval bootstrap;
};

// The fitted curve with its delta-method bands at every x of `xs`.
std::vector<BandRow> DeltaBand(const FitOutcome& outcome, const FitInference& inference,
                               const std::vector<Extended>& xs);

// Adds the bootstrap percentile band of the fitted replicates `fits` at
// `level` to every row.
void AddBootstrapBand(std::vector<BandRow>& rows, const FitProblem& problem,
                      const std::vector<ParamVector>& fits, const ConfidenceLevel& level);

// The file of --band: the header
//   x,fitted,confidence_low,confidence_high,prediction_low,prediction_high
// (and ",bootstrap_low,bootstrap_high" with `bootstrap`), then one row per
// x, 21 significant digits, NA where a value is not determined; CR LF.
std::string BandTable(const std::vector<BandRow>& rows, bool bootstrap);

}  // namespace fit
