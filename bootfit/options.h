// bootfit's options: --seed N, --csv FILE, --summary, --quiet, --plot FILE.svg
// after STEM and R, and --help / --version as the first argument.
#pragma once

#include <cstdint>

#include "fit_problem.h"
#include "options.h"
#include "statistics.h"

namespace fit {

const ProgramDescription& BootFitDescription();

// The options of this run, read and checked before anything else runs.
struct BootFitRequest {
  Options options;
  bool keepFits = false;  // --csv, --summary or --plot need every fit
};

// Answers --help / --version, reads the options and sets the bootstrap's
// choices (seed, quiet).  Ends the program on a refused option.
BootFitRequest ReadBootFitOptions();

// After the problem is read and R is known: makes the store's room when the
// options need every fit.
void PrepareBootFitStore(const BootFitRequest& request, int paramCount, int requested);

// After the usual summary: the --summary lines, then the files of --csv and
// --plot.
void FinishBootFitOptions(const BootFitRequest& request, const FitProblem& problem);

// The --plot picture (boot_plot.cc).
void WriteBootFitPlot(const ReplicateStore& store, const FitProblem& problem,
                      const std::string& path);

}  // namespace fit
