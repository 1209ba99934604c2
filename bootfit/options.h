// bootfit's options: --seed N, --csv FILE, --summary, --quiet, --plot FILE.svg,
// --title TEXT, --xlabel TEXT, --ylabel TEXT, --level P, --json FILE,
// --check, --start auto after STEM and R, and --help / --version as the first
// argument.  --check may also stand in the place of R (bootfit STEM --check).
//
//   --check       the input check of input_check.h instead of the run
//   --start auto  guesses 1 and 2 from the data (starting_guesses.h); the
//                 run's echo shows them under " starting guesses:"
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bootfit/statistics.h"
#include "fitproblem/fit_problem.h"
#include "fitproblem/input_check.h"
#include "fitproblem/starting_guesses.h"
#include "inference/fit_inference.h"
#include "options/exit_status.h"
#include "options/program_options.h"
#include "picture/svg.h"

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
  bool check = false;          // --check: report on the input files, fit nothing
  bool startFromData = false;  // --start auto: guesses 1 and 2 from the data
};

// Answers --help / --version and reads the options (a bad --seed value is
// refused here).  Ends the program on a refused option, and after the report
// of --check.
BootFitRequest ReadBootFitOptions();

// After ReadProblem: puts the guesses of --start auto into problem.guesses
// when it was given, and returns the guesses the full-data fit starts from.
ParamVector StartingGuesses(const BootFitRequest& request, FitProblem& problem);

// After the usual summary: the --summary lines (with the seed the bootstrap
// started from, and the inference lines when --level or --json is given
// too), then the files of --csv, --plot and --json, from the fits kept in
// `store` (filled when request.keepFits), the guesses in `problem` (as
// read, or from the data with --start auto) and the bootstrap's spreads.
void FinishBootFitOptions(const BootFitRequest& request, const FitProblem& problem,
                          const ReplicateStore& store, std::uint32_t seed,
                          const ParamVector& spread);

// The --plot picture (plot.cc): the band and the intervals at `level`, the
// parameters with their spread (when the bootstrap gave one).
void WriteBootFitPlot(const ReplicateStore& store, const FitProblem& problem,
                      const ParamVector& spread, const PictureText& text,
                      const ConfidenceLevel& level, const std::string& path);

}  // namespace fit
