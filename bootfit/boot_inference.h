// How firmly a bootfit run determines the fit: the inference at the
// full-data fit, the bootstrap intervals of every slot with the jackknife's
// acceleration, the diagnostics of the replicates, and the JSON document.
//
// The jackknife (the N leave-one-out fits of the full data set, each started
// from the full-data fit) runs on as many threads as the replicates do,
// with the same results whatever their number, and only when the console
// lines or the JSON document are asked for.  The count of replicates that
// drew fewer than two distinct x values draws them again after the
// bootstrap, with a copy of the generator as the bootstrap started it.
#pragma once

#include <cstdint>
#include <string>

#include "bootfit/statistics.h"
#include "common/random.h"
#include "inference/derived.h"
#include "inference/fit_inference.h"
#include "inference/json_report.h"

namespace fit {

struct BootInferenceRequest {
  ConfidenceLevel level;
  bool lines = false;       // the --summary lines (with --level or --json)
  bool json = false;        // --json
  std::string stem;         // the stem of the run, as the document names it
  std::string modelText;    // --model's text, empty for the plateau
  std::string formulaText;  // its formula
  // --derive: the bound quantities (written after the other lines, whether
  // or not `lines`, and into the document), and where their inference goes.
  const std::vector<DerivedQuantity>* derived = nullptr;
  std::vector<DerivedInference>* derivedResult = nullptr;
  int threads = 0;  // the jackknife's threads; 0: as many as the replicates'
  // When set, receive the bootstrap's report and the run's diagnostics (a
  // grouped run's table row).
  BootstrapReport* report = nullptr;
  std::vector<Diagnostic>* diagnostics = nullptr;
};

// After the --summary statistics: writes the console lines (when asked for)
// and returns the JSON document (empty when not asked for), which the
// caller writes after the other files.  `spread` are the spreads the
// bootstrap returned.
std::string FinishBootInference(const BootInferenceRequest& request, const ReplicateStore& store,
                                const FitProblem& problem, const ParamVector& spread,
                                const Random& start);

}  // namespace fit
