// bootfit's options: --seed N, --csv FILE, --summary, --quiet, --plot FILE.svg
// after STEM and R, and --help / --version as the first argument.
#pragma once

#include <cstdint>

#include "fit_inference.h"
#include "fit_problem.h"
#include "options.h"
#include "statistics.h"

namespace fit {

const ProgramDescription& BootFitDescription();

// The options of this run, read and checked before anything else runs.
struct BootFitRequest {
  Options options;
  bool keepFits = false;  // --csv, --summary, --plot or --json need every fit
  ConfidenceLevel level;  // --level, 0.95 by default
  bool levelGiven = false;
};

// Answers --help / --version, reads the options and sets the bootstrap's
// choices (seed, quiet).  Ends the program on a refused option.
BootFitRequest ReadBootFitOptions();

// After the problem is read and R is known: makes the store's room when the
// options need every fit, and keeps the starting guesses.
void PrepareBootFitStore(const BootFitRequest& request, const FitProblem& problem, int requested);

// After the usual summary: the --summary lines (with the inference lines
// when --level or --json is given too), then the files of --csv, --plot and
// --json.  `spread` holds the spreads of the bootstrap.
void FinishBootFitOptions(const BootFitRequest& request, const FitProblem& problem,
                          const ParamVector& spread);

// The --plot picture (boot_plot.cc); the band covers the level's share of
// the replicate curves.
void WriteBootFitPlot(const ReplicateStore& store, const FitProblem& problem,
                      const std::string& path, const ConfidenceLevel& level);

}  // namespace fit
