// curvefit's request and what its options do.  The options themselves
// (names, values, help texts) are the rows of CurveFitDescription, the one
// list that --help, the manual page and the completion follow; below, what
// the help does not say.
//
//   --check    the input check of input_check.h instead of the run
//   --start auto  guesses 1 and 2 from the data (starting_guesses.h); the
//              run's echo shows them under " starting guesses:"
//   --csv      point,x,y,model,residual: one row per point, 21 digits; a
//              weighted fit (--sd, --weights) writes
//              point,x,y,sd,model,residual,standardised_residual (weight in
//              place of sd with --weights): the points as read, the raw
//              residual y - model and residual / sd
//   weights    a weighted fit's report shows the points as read with the
//              curve and the raw residuals; its sums are the weighted ones
//              (chi-square), followed by the chi-square lines
//              (inference/summary_lines.h)
//   --summary  after the report:
//                " sum of squares            " S            (scientific, 23)
//                " degrees of freedom        " N - P
//                " residual standard error   " sqrt(S / (N - P))  (scientific, 23)
//                " search stopped on the error bound" or "... on the iteration limit"
//              (a fit whose count reached the limit counts as stopped on it,
//              as bootfit counts a replicate that did not fit)
//   --plot     the data, the fitted curve and the residuals (plot.cc), with
//              --title, --xlabel and --ylabel in place of "curvefit: STEM",
//              x and y; its legend gives each parameter's asymptotic standard
//              error and profile interval
//   --level P  the level of the intervals, 0 < P < 1 (0.95 by default); with
//              --summary it adds the standard errors, the correlation of the
//              estimates, the Wald and profile intervals and the diagnostics
//   --json     the whole result as JSON (with --summary it adds those lines too)
//   --derive NAME=FORMULA  (repeatable) a quantity derived from the
//              parameters (inference/derived.h): its lines follow the report
//              (and the --summary lines) whether or not --summary is given;
//              the JSON gains "derived"; --legend derived puts them in the
//              picture's legend
//   --band FILE.csv  the fitted curve with its confidence and prediction
//              bands on the grid of --grid, --grid-from, --grid-to
//              (inference/bands.h); --plot draws the confidence band
//   --group, --table  every group of a --data table fitted on its own
//              (groups.h)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "datatable/data_options.h"
#include "fitproblem/fit_problem.h"
#include "fitproblem/input_check.h"
#include "fitproblem/starting_guesses.h"
#include "inference/bands.h"
#include "inference/derived.h"
#include "inference/fit_inference.h"
#include "inference/minimiser.h"
#include "models/model_choice.h"
#include "options/exit_status.h"
#include "options/program_options.h"
#include "picture/fit_plot.h"

namespace fit {

const ProgramDescription& CurveFitDescription();

// One curvefit run, read from the command line once and checked before
// anything else runs.
struct CurveFitRequest {
  std::string stemArgument;         // argument 1 as given (the echo)
  std::string stem;                 // the stem: argument 1 cut to MAX_STEM_LENGTH (also the default
                                    // title); with --data the table's name
  std::optional<ReservedFile> csv;  // --csv: the table of the points
  bool summary = false;             // --summary: the lines after the report
  std::optional<ReservedFile> plot;  // --plot: the picture
  ConfidenceLevel level;             // --level, DEFAULT_LEVEL without it
  bool levelGiven = false;
  std::optional<ReservedFile> json;      // --json: the whole result
  std::string title;                     // --title; "curvefit: " and the stem without it
  std::string xLabel = "x";              // --xlabel
  std::string yLabel = "y";              // --ylabel
  bool check = false;                    // --check: report on the input files, fit nothing
  bool startFromData = false;            // --start auto: guesses 1 and 2 from the data
  ModelRequest model;                    // --model, --params, --param, --method
  DataRequest data;                      // --data and its options: a table in place of the stem
  std::optional<std::string> group;      // --group: the column of the groups (with --data)
  std::optional<ReservedFile> table;     // --table: one row per group (with --group)
  std::vector<DerivedQuantity> derived;  // --derive, in the order given
  std::optional<ReservedFile> band;      // --band: the curve and its bands as a table
  BandGrid grid;                         // --grid, --grid-from, --grid-to
  bool legendDerived = false;            // --legend derived

  // The positional argument n as given (the stem is 1).
  std::string CommandArgument(int n) const { return n == 1 ? stemArgument : std::string(); }
};

// Answers --help / --version and reads the request of the run from its
// command line; ends the program on a refused option, and after the report
// of --check.  The first call of the program.
CurveFitRequest ReadCurveFitOptions(const CommandLine& line);

// Before the fit: refuses a --derive formula that names no parameter of the
// problem's model (the message, the usage line, exit 1).
void RefuseUnboundDerived(const CurveFitRequest& request, const FitProblem& problem);

// After ReadProblem: puts the guesses of --start auto into problem.guesses
// when it was given, and returns the guesses the fit starts from.
ParamVector StartingGuesses(const CurveFitRequest& request, FitProblem& problem);

// At the end of the report of `fit`, the fit of `problem` from its guesses
// (as read, or from the data with --start auto): what the options of the
// run ask for (nothing when none was given).
// `model`: the model of --model, nullptr for the plateau.
void FinishCurveFitOptions(const CurveFitRequest& request, const FitProblem& problem,
                           const FitResult& fit, const ModelAsDescriptor* model = nullptr);

// The lines of --summary after the report of `fit`, as a run writes them:
// the summary, then (with --level or --json) the inference lines of
// `inference` (nullptr: not formed) and the diagnostics.
void WriteSummaryLines(const CurveFitRequest& request, const FitProblem& problem,
                       const FitResult& fit, const FitInference* inference);

// The --plot picture of `fit`, as SVG text, its legend showing what
// `legend` has of each parameter, with `band` (the delta-method confidence
// band, or none) behind the curve (plot.cc).
std::string CurveFitPicture(const FitProblem& problem, const FitResult& fit,
                            const FitLegend& legend, const CurveBand& band,
                            const PictureText& text);

}  // namespace fit
