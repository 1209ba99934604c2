/*
 * Turns a finished fit into the rows of the band file, and checks the options that shape its grid.
 * GridAbscissae fixes the x values, DeltaBand makes one BandRow per x from the fit and its
 * inference, AddBootstrapBand can fill one further interval in those same rows, and BandTable
 * writes them as text. Evaluations that can fault run inside GuardedChecked, so a bad x costs its
 * own cells and leaves the other rows alone. An empty MaybeReal or Interval carries such a gap
 * through to the text, where it becomes NA.
 */
#include "inference/bands.h"

#include <algorithm>
#include <cmath>

#include "common/common.h"
#include "fitproblem/weights.h"
#include "inference/derived.h"
#include "inference/guarded.h"
#include "inference/quantiles.h"

namespace fit {

namespace {

// The model at `p` and x alone, or empty when it faults.
MaybeReal ModelValue(const ModelDescriptor& model, const ParamVector& p, Extended x) {
  // The point is numbered from 1: x goes at index 1 and the other entries stay zero.
  DataPoint point{};
  point[1] = x;
  Extended value = 0.0L;
  if (!GuardedChecked([&] { value = model(p, point); })) return std::nullopt;
  return Finite(value);
}

// An interval is given whole or not at all: an empty centre or half width, or one end that is not
// finite, empties both ends.
Interval Around(const MaybeReal& centre, const MaybeReal& half) {
  if (!centre || !half) return {};
  const MaybeReal low = Finite(*centre - *half);
  const MaybeReal high = Finite(*centre + *half);
  if (!low || !high) return {};
  return Interval{low, high};
}

std::string Field(const MaybeReal& x) { return x ? FormatExact(*x) : "NA"; }

// The variance of a new observation at x: s^2 without weights; with them
// s^2 (or 1 when the sd are known) times the square of the sd at x
// (InterpolatedSd, weights.h).
MaybeReal NewObservationVariance(const FitProblem& problem, const FitInference& inference,
                                 Extended s2, Extended x) {
  if (problem.weights == nullptr) return s2;
  MaybeReal variance;
  GuardedChecked([&] {
    const Extended sd = InterpolatedSd(*problem.weights, x);
    // With s2 = 4 and an sd of 0.5 at x this gives 4 * 0.25 = 1, or 0.25 when the scale is known.
    variance = Finite((inference.knownScale ? 1.0L : s2) * (sd * sd));
  });
  return variance;
}

}  // namespace

int ParseGridPoints(const ProgramDescription& program, std::string_view value) {
  std::int32_t points = 0;
  // Two points is the least that holds both ends of the grid.
  if (!ParseIntegerToken(value, points) || points < 2 || points > MAX_GRID_POINTS)
    RefuseOption(program, "option --grid: bad value " + std::string(value) + " (2 to " +
                              std::to_string(MAX_GRID_POINTS) + " points)");
  return points;
}

Extended ParseGridEnd(const ProgramDescription& program, std::string_view option,
                      std::string_view value) {
  Extended x = 0.0L;
  if (!ParseRealToken(value, x) || !std::isfinite(x))
    RefuseOption(program, "option " + std::string(option) + ": bad value " + std::string(value));
  return x;
}

void RefuseGridWithoutBand(const ProgramDescription& program, const ProgramWords& words,
                           bool band) {
  if (band) return;
  for (const GivenOption& option : words.options) {
    const std::string_view name = option.rule->name;
    if (name == "--grid" || name == "--grid-from" || name == "--grid-to")
      RefuseOption(program, "option " + std::string(name) + " needs --band");
  }
}

std::vector<Extended> GridAbscissae(const FitProblem& problem, const BandGrid& grid) {
  // Both ends start from point 1, so the problem must hold at least one point.
  Extended low = problem.points.at(1).at(1);
  Extended high = low;
  for (int i = 1; i <= problem.desc.pointCount; ++i) {
    low = std::min(low, problem.points.at(i).at(1));
    high = std::max(high, problem.points.at(i).at(1));
  }
  if (grid.from) low = *grid.from;
  if (grid.to) high = *grid.to;
  std::vector<Extended> xs;
  const int n = grid.points;
  for (int k = 0; k < n; ++k) {
    if (k == n - 1 && n > 1) {
      xs.push_back(high);
      continue;
    }
    // Five points from 0 to 10 put k = 1 at share 0.25, so x = 0 * 0.75 + 10 * 0.25 = 2.5. A grid
    // of one point takes share 0, since n - 1 would be a zero divisor, and lands on low.
    const Extended share = n > 1 ? static_cast<Extended>(k) / static_cast<Extended>(n - 1) : 0.0L;
    const Extended x = low * (1.0L - share) + high * share;
    xs.push_back(std::isfinite(x) ? x : high);
  }
  return xs;
}

std::vector<BandRow> DeltaBand(const FitOutcome& outcome, const FitInference& inference,
                               const std::vector<Extended>& xs) {
  const FitProblem& problem = outcome.problem;
  const ModelDescriptor& model = CurveModel(problem);
  const ParamVector& fit = outcome.result.vector;
  const int p = inference.parameters;
  // A model without derivatives leaves this at 0, which makes `known` false below: the rows then
  // carry the fitted value and no band.
  const int entering = model.HasDerivatives() ? model.Entering(p) : 0;
  const int freedom = inference.points - entering;

  // The covariance of the entering parameters, s^2 and the critical value
  // as the inference has them (on N - E degrees of freedom).
  OneBased<ParamVector, MAX_FITTED_PARAMS> covariance{};
  MaybeReal s2;
  const MaybeReal q = inference.criticalValue;
  bool known = entering >= 1 && freedom > 0 && inference.residualStandardError && q;
  if (known) {
    const Extended s = *inference.residualStandardError;
    s2 = Finite(s * s);
    for (int i = 1; i <= entering && known; ++i)
      for (int j = 1; j <= entering && known; ++j) {
        // One covariance that is not determined rules out the bands at every x, because the double
        // sum below runs over the whole matrix.
        const MaybeReal c = Covariance(inference, i, j);
        if (!c) known = false;
        if (c) covariance[i][j] = *c;
      }
    known = known && s2;
  }

  std::vector<BandRow> rows;
  ParamVector g{};
  for (Extended x : xs) {
    BandRow row;
    row.x = x;
    row.fitted = ModelValue(model, fit, x);
    if (row.fitted && known) {
      MaybeReal variance;
      const bool done = GuardedChecked([&] {
        DataPoint point{};
        point[1] = x;
        model.JacobianRow(fit, point, entering, g);
        Extended sum = 0.0L;
        // For g = (1, 2) and covariances 0.04, 0.01, 0.01, 0.09 the sum is 0.04 + 0.02 + 0.02 +
        // 0.36 = 0.44.
        for (int i = 1; i <= entering; ++i)
          for (int j = 1; j <= entering; ++j) sum = sum + g[i] * covariance[i][j] * g[j];
        variance = Finite(sum);
      });
      // Rounding can bring a sum near zero out below it; such a variance has no real square root,
      // and the row keeps only its fitted value.
      if (done && variance && *variance >= 0.0L) {
        row.confidence = Around(row.fitted, Finite(*q * std::sqrt(*variance)));
        // With q = 2, a variance of 0.25 and a scatter of 2 about a fitted 10, the confidence band
        // is 10 -+ 1 and the prediction band 10 -+ 2 * sqrt(2.25), that is 7 to 13. When the
        // scatter cannot be had, the confidence interval still stands.
        const MaybeReal scatter = NewObservationVariance(problem, inference, *s2, x);
        if (scatter)
          row.prediction = Around(row.fitted, Finite(*q * std::sqrt(*scatter + *variance)));
      }
    }
    rows.push_back(row);
  }
  return rows;
}

void AddBootstrapBand(std::vector<BandRow>& rows, const FitProblem& problem,
                      const std::vector<ParamVector>& fits, const ConfidenceLevel& level) {
  std::vector<Extended> values;
  values.reserve(fits.size());
  for (BandRow& row : rows) {
    values.clear();
    // Replicates whose model value cannot be had at this x are left out of this row only, so the
    // number of values behind the percentiles can differ from row to row.
    for (const ParamVector& fit : fits)
      if (const MaybeReal value = ModelValue(CurveModel(problem), fit, row.x))
        values.push_back(*value);
    if (values.size() < 2) continue;
    std::sort(values.begin(), values.end());
    MaybeReal low, high;
    if (GuardedChecked([&] {
          low = Finite(SortedQuantile(values, level.lowTail));
          high = Finite(SortedQuantile(values, level.highTail));
        }) &&
        low && high)
      row.bootstrap = Interval{low, high};
  }
}

std::string BandTable(const std::vector<BandRow>& rows, bool bootstrap) {
  std::string text = "x,fitted,confidence_low,confidence_high,prediction_low,prediction_high";
  if (bootstrap) text += ",bootstrap_low,bootstrap_high";
  text += LINE_END;
  for (const BandRow& row : rows) {
    // The order here must match the header's column names, and the bootstrap pair must be added
    // under the same flag as its two names.
    std::vector<MaybeReal> fields{row.fitted, row.confidence.low, row.confidence.high,
                                  row.prediction.low, row.prediction.high};
    if (bootstrap) {
      fields.push_back(row.bootstrap.low);
      fields.push_back(row.bootstrap.high);
    }
    text += FormatExact(row.x);
    for (const MaybeReal& field : fields) {
      text += ',';
      text += Field(field);
    }
    text += LINE_END;
  }
  return text;
}

}  // namespace fit
