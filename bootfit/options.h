// bootfit's options: --seed N, --csv FILE, --summary, --quiet, --plot FILE.svg,
// --title TEXT, --xlabel TEXT, --ylabel TEXT after STEM and R, and --help /
// --version as the first argument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fit_inference.h"
#include "fit_problem.h"
#include "program_options.h"
#include "statistics.h"
#include "svg.h"

namespace fit {

const ProgramDescription& BootFitDescription();

// The options of one bootfit run, read and checked before anything else runs.
struct BootFitRequest {
  Options options;
  std::optional<std::uint32_t> seed;  // --seed: the generator's start
  bool quiet = false;                 // --quiet: no replicate blocks
  bool keepFits = false;              // --csv, --summary, --plot or --json need every fit
  ConfidenceLevel level;              // --level, 0.95 by default
  bool levelGiven = false;
};

// Answers --help / --version and reads the options (a bad --seed value is
// refused here).  Ends the program on a refused option.
BootFitRequest ReadBootFitOptions();

// After the usual summary: the --summary lines (with the seed the bootstrap
// started from, and the inference lines when --level or --json is given
// too), then the files of --csv, --plot and --json, from the fits kept in
// `store` (filled when request.keepFits), the guesses as read and the
// bootstrap's spreads.
void FinishBootFitOptions(const BootFitRequest& request, const FitProblem& problem,
                          const ReplicateStore& store, std::uint32_t seed,
                          const ParamVector& guesses, const ParamVector& spread);

// The --plot picture (plot.cc): the band and the intervals at `level`, the
// parameters with their spread (when the bootstrap gave one).
void WriteBootFitPlot(const ReplicateStore& store, const FitProblem& problem,
                      const ParamVector& spread, const PictureText& text,
                      const ConfidenceLevel& level, const std::string& path);

}  // namespace fit
