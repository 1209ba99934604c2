// bootfit's request and what its options do.  The options themselves (names,
// values, help texts) are the rows of BootFitDescription, the one list that
// --help, the manual page and the completion follow; below, what the help
// does not say.  --check may also stand in the place of R (bootfit STEM
// --check); any other option there is refused.
//
//   --check       the input check of input_check.h instead of the run
//   --start auto  guesses 1 and 2 from the data (starting_guesses.h); the
//                 run's echo shows them under " starting guesses:"
//   --derive      (repeatable) a quantity derived from the parameters
//                 (inference/derived.h), with its bootstrap intervals from
//                 each fitted replicate's derived value: its lines follow
//                 the summary (and the inference lines) whether or not
//                 --summary is given; the JSON gains "derived"
//   --group, --table  every group of a --data table fitted and bootstrapped
//                 on its own (groups.h)
//   --shared      with --group: one global fit of every group, the
//                 parameters of --shared common to all groups
//                 (models/shared_model.h); each replicate is drawn within
//                 each group, so it keeps every group's size (bootstrap.h)
//   --band        the delta-method bands of the full-data fit and the
//                 bootstrap percentile band of the fitted replicates on the
//                 grid of --grid, --grid-from, --grid-to (inference/bands.h)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bootfit/statistics.h"
#include "common/random.h"
#include "datatable/data_options.h"
#include "fitproblem/fit_problem.h"
#include "fitproblem/input_check.h"
#include "fitproblem/starting_guesses.h"
#include "inference/bands.h"
#include "inference/derived.h"
#include "inference/fit_inference.h"
#include "models/model_choice.h"
#include "options/exit_status.h"
#include "options/program_options.h"
#include "picture/svg.h"

namespace fit {

const ProgramDescription& BootFitDescription();

// One bootfit run, read from the command line once and checked before
// anything else runs.
struct BootFitRequest {
  std::string stemArgument;       // argument 1 as given (the echo)
  std::string stem;               // the stem: argument 1 cut to MAX_STEM_LENGTH (also the default
                                  // title); with --data the table's name
  std::string replicateArgument;  // R as given ("" when missing): argument 2, or 1 with --data
  std::optional<std::uint32_t> seed;  // --seed: the generator's start; the clock without it
  std::optional<ReservedFile> csv;    // --csv: every fit as a table
  bool summary = false;               // --summary: the statistics of the replicates
  bool quiet = false;                 // --quiet: no replicate blocks
  std::optional<ReservedFile> plot;   // --plot: the picture
  ConfidenceLevel level;              // --level, DEFAULT_LEVEL without it
  bool levelGiven = false;
  std::optional<ReservedFile> json;      // --json: the whole result
  std::string title;                     // --title; "bootfit: " and the stem without it
  std::string xLabel = "x";              // --xlabel
  std::string yLabel = "y";              // --ylabel
  bool check = false;                    // --check: report on the input files, fit nothing
  bool startFromData = false;            // --start auto: guesses 1 and 2 from the data
  ModelRequest model;                    // --model, --params, --param, --method
  DataRequest data;                      // --data and its options: a table in place of the stem
  std::vector<DerivedQuantity> derived;  // --derive, in the order given
  std::optional<ReservedFile> band;      // --band: the curve and its bands as a table
  BandGrid grid;                         // --grid, --grid-from, --grid-to
  bool legendDerived = false;            // --legend derived
  std::optional<std::string> group;      // --group: the column of the groups (with --data)
  std::optional<ReservedFile> table;     // --table: one row per group (with --group)
  std::optional<std::string> shared;     // --shared: the parameters common to every group

  // Every fit is kept: --csv, --summary, --plot, --json, --derive or --band
  // need them.
  bool KeepFits() const {
    return csv || summary || plot || json || !derived.empty() || band || table;
  }
  // The positional argument n as given (the stem is 1, R is 2).
  std::string CommandArgument(int n) const;
};

// Answers --help / --version and reads the request of the run from its
// command line (a bad --seed value is refused here).  Ends the program on a
// refused option, and after the report of --check.
BootFitRequest ReadBootFitOptions(const CommandLine& line);

// Before the bootstrap: refuses a --derive formula that names no parameter
// of the problem's model (the message, the usage line, exit 1).
void RefuseUnboundDerived(const BootFitRequest& request, const FitProblem& problem);

// After ReadProblem: puts the guesses of --start auto into problem.guesses
// when it was given, and returns the guesses the full-data fit starts from.
ParamVector StartingGuesses(const BootFitRequest& request, FitProblem& problem);

// After the usual summary: the --summary lines (with the seed of `start`,
// the generator as the bootstrap started it, and the inference lines when
// --level or --json is given too), then the files of --csv, --plot and
// --json, from the fits kept in `store` (filled when request.KeepFits()), the
// guesses in `problem` (as read, or from the data with --start auto) and the
// bootstrap's spreads.
void FinishBootFitOptions(const BootFitRequest& request, const FitProblem& problem,
                          const ReplicateStore& store, const Random& start,
                          const ParamVector& spread, const ModelAsDescriptor* model = nullptr);

// The --plot picture (plot.cc): the band and the intervals at `level`, the
// parameters with their spread (when the bootstrap gave one), and with
// `derived` the derived quantities with the standard deviation of their
// replicate values and their percentile intervals.
void WriteBootFitPlot(const ReplicateStore& store, const FitProblem& problem,
                      const ParamVector& spread, const PictureText& text,
                      const ConfidenceLevel& level, const ReservedFile& path,
                      OptionOutputs& outputs,
                      const std::vector<DerivedInference>* derived = nullptr);

// The file of --band: the delta-method bands of the full-data fit and the
// percentile band of the fitted replicates on the grid.
std::string BootstrapBandTable(const ReplicateStore& store, const FitProblem& problem,
                               const ConfidenceLevel& level, const BandGrid& grid);

}  // namespace fit
