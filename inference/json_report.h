// The whole result of a curvefit or bootfit run as one JSON document.
//
// UTF-8 (bytes of the stem that are not UTF-8 become U+FFFD), numbers with
// 21 significant digits (enough to give back the extended value), CR LF line
// ends.  A value that is not finite or not determined is null, and so is one
// that a double cannot hold, since that is what a reader of JSON keeps a
// number in: beyond about 1.797e308 in magnitude (it would read as
// infinity), or not 0 and below the smallest normal double, about 2.225e-308
// (it would read as 0 or with fewer digits).  Keys:
//   program, version, stem, points, parameters (the count; for a model
//   other than the plateau the names, then model, formula and method), level,
//   start, estimates,
//   objective (S at the fitted vector, from which the inference starts),
//   simplex_objective (the fit's slot P + 1: the mean of the final simplex's
//   objective values, the console's last par row), iterations, stopped_on
//   ("error bound" | "iteration limit"),
//   degrees_of_freedom, residual_standard_error,
//   (a weighted fit, after residual_standard_error: weights (each point's,
//   1 / sd^2 with --sd), weight_column, weight_kind ("sd" | "weight"),
//   chi_square (= objective), reduced_chi_square (chi-square / degrees of
//   freedom), absolute_sigma (true | false)), critical_value,
//   standard_errors, correlation (P x P), wald and profile (P pairs
//   [low, high]), diagnostics (objects with code and text, and parameter,
//   replicates, not_fitted, first_replicates and reason where they apply);
// and for bootfit also seed, replicates (R), fitted (F, as the console
// counts them), replicate_classes (fitted, at_resolution, stopped_on_limit,
// not_identifiable, interpolating: the first two set the intervals),
// bootstrap (one object per slot 1..P + 1, the last the objective slot,
// named simplex_objective as its full value is that of the key above: slot,
// name, full, mean, sd, median, mad, spread, percentile, basic, normal, bca, and acceleration
// and z0 for slots 1..P) and bootstrap_correlation (P x P).
// The file is written as every option file is: whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inference/derived.h"
#include "inference/fit_inference.h"
#include "inference/resampling.h"

namespace fit {

// The replicates of each class (replicate_classes.h).
struct ClassCounts {
  int fitted = 0;
  int atResolution = 0;
  int onLimit = 0;
  int notIdentifiable = 0;
  int interpolating = 0;
};

// The bootstrap part of a bootfit run.
struct BootstrapReport {
  std::uint32_t seed = 0;
  int replicates = 0;  // R, as asked for
  int fitted = 0;      // F, as the console counts them
  ClassCounts classes;
  std::vector<SlotBootstrap> slots;  // slots 1..P + 1 at index 0..P
  // The correlations of the fitted replicates' parameters, P x P.
  std::vector<std::vector<MaybeReal>> correlation;
};

struct JsonRun {
  std::string_view program;  // "curvefit" or "bootfit"
  std::string stem;
  const FitOutcome& outcome;
  const FitInference& inference;
  const BootstrapReport* bootstrap = nullptr;  // bootfit only
  const std::vector<Diagnostic>& diagnostics;  // all of the run's, in order
  // The text of a model other than the plateau (a named model's name or a
  // formula), empty for the plateau.  With it, "parameters" is the list of
  // the parameters' names, "model" the text, "formula" the formula and
  // "method" the minimiser; a Levenberg-Marquardt fit adds "at_minimum" and
  // gives its own stop in "stopped_on" ("gradient", "sum-of-squares",
  // "relative-step", "iteration-limit").
  std::string_view modelText = {};
  std::string_view formulaText = {};
  const std::vector<DerivedInference>* derived = nullptr;  // --derive, when given
};

// The document, lines ending in CR LF.
std::string JsonDocument(const JsonRun& run);

// True when x is 0 or its magnitude lies in the normal range of a double.
bool FitsADouble(Extended x);

namespace detail {
// x with 21 significant digits, or null (see above); exported for its tests.
std::string JsonNumber(MaybeReal x);
// s as a JSON string, quotes included; exported for its tests.
std::string JsonString(std::string_view s);
}  // namespace detail

}  // namespace fit
