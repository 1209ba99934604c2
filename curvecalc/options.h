// curvecalc's request and what its options do.  The options themselves
// (names, values, help texts) are the rows of CurveCalcDescription, the one
// list that --help, the manual page and the completion follow; below, what
// the help does not say (--check is the input check of input_check.h for
// STEM.dat, instead of the table).
//
//   --csv   point,x1,x2,value: one row per point, 21 significant digits
//   --plot  every tabulated point as a marker at (x1, model value), joined by
//           the model curve: one curve for each distinct second column x2,
//           over the x1 range of the points that share it, each in a colour
//           and dash of its own (the Okabe-Ito colours, readable in grey and
//           by colour-blind readers), named in the legend by its x2
//           (plot.cc); --title, --xlabel and --ylabel in place of
//           "curvecalc: STEM", x1 and "model value"
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "curvecalc/curvecalc.h"
#include "fitproblem/input_check.h"
#include "options/exit_status.h"
#include "options/program_options.h"
#include "picture/svg.h"

namespace fit {

const ProgramDescription& CurveCalcDescription();

// One curvecalc run, read from the command line once and checked before
// anything else runs.
struct CurveCalcRequest {
  std::string stemArgument;  // argument 1 as given
  std::string stem;          // the stem: argument 1 cut to MAX_STEM_LENGTH (also the default title)
  std::optional<ReservedFile> csv;     // --csv: the table
  std::optional<ReservedFile> plot;    // --plot: the picture
  std::string title;                   // --title; "curvecalc: " and the stem without it
  std::string xLabel = "x1";           // --xlabel
  std::string yLabel = "model value";  // --ylabel
  bool check = false;                  // --check: report on STEM.dat, tabulate nothing

  // The positional argument n as given (the stem is 1).
  std::string CommandArgument(int n) const { return n == 1 ? stemArgument : std::string(); }
};

// Answers --help / --version and reads the request of the run from its
// command line; ends the program on a refused option, and after the report
// of --check.
CurveCalcRequest ReadCurveCalcOptions(const CommandLine& line);

// After the table: what the options of the run ask for.
void FinishCurveCalcOptions(const CurveCalcRequest& request, const calc::CalcPoints& points,
                            std::int16_t pointCount);

// The --plot picture of points 1..pointCount.
void WriteCalcPlot(const calc::CalcPoints& points, std::int16_t pointCount, const PictureText& text,
                   const ReservedFile& path, OptionOutputs& outputs);

}  // namespace fit
