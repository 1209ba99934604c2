// bootfit's options: --seed N, --csv FILE, --summary, --quiet, --plot FILE.svg,
// --title TEXT, --xlabel TEXT, --ylabel TEXT after STEM and R, and --help /
// --version as the first argument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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
  bool keepFits = false;              // --csv, --summary or --plot need every fit
};

// Answers --help / --version and reads the options (a bad --seed value is
// refused here).  Ends the program on a refused option.
BootFitRequest ReadBootFitOptions();

// After the usual summary: the --summary lines (with the seed the bootstrap
// started from), then the files of --csv and --plot, from the fits kept in
// `store` (filled when request.keepFits) and the bootstrap's `spread`.
void FinishBootFitOptions(const BootFitRequest& request, const FitProblem& problem,
                          const ReplicateStore& store, const ParamVector& spread,
                          std::uint32_t seed);

// The --plot picture (plot.cc): the band and the intervals at `level`, the
// parameters with their spread (when the bootstrap gave one).
void WriteBootFitPlot(const ReplicateStore& store, const FitProblem& problem,
                      const ParamVector& spread, const PictureText& text, Extended level,
                      const std::string& path);

}  // namespace fit
