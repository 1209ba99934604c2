// A fit's problem from a CSV table instead of STEM.cst and STEM.dat: the
// options that name the table, its columns, rows and transforms, and what
// STEM.cst would hold (the limit, the bound, the guesses); shared by curvefit
// and bootfit, which add these rows to their own tables (WithDataRows).
//
//   --data FILE.csv      the table (csv_data.h); with it there is no STEM
//   --x COL, --y COL     the columns of x and y, by header name or number
//   --where COL=VALUE    keeps the rows whose cell is VALUE (repeatable: all
//                        must hold)
//   --log10 x|y|both     log10 of x, of y or of both, on reading (repeatable:
//                        --log10 x --log10 y is --log10 both)
//   --delimiter D        ',' (the default), ';' or tab
//   --limit N            the iteration limit, N >= 1 (DEFAULT_ITERATION_LIMIT)
//   --bound E            the error bound, E >= 0 (DEFAULT_ERROR_BOUND)
//   --param NAME=VALUE   the guess of p1 or p2 (repeatable); a guess not
//                        given comes from the data (starting_guesses.h), as
//                        with --start auto
//   --sd COL             the column of each point's standard deviation: the
//                        fit is by weighted least squares (weights.h)
//   --weights COL        the column of each point's weight (not with --sd)
//   --absolute-sigma     the sd (or 1/sqrt of the weights) are known: the
//                        covariance is not scaled by the reduced chi-square
//
// The options other than --data are refused without it, and --data without
// --x and --y.  The plateau model has two parameters: its problem always
// has two guesses.  For another model (--model) the table gives no guesses:
// the problem is that of a STEM.cst without any, whose guesses come from
// --param and the model's self-start (models/model_choice.h).
//
// The echo of the problem keeps the form of the stem's: the lines of the
// constants (limit, bound, guesses as "start coord.:"), the points as
// "data:" with 23 columns each, "2 parameters and N points", so that a run
// on a table gives the bytes of a run on the STEM.cst and STEM.dat that hold
// the same numbers (the data written with 21 significant digits).  Only the
// reading line differs, since it names the file read:
//   " reading file FILE.csv"
// and when rows were left out for an empty or NA cell, a line after it:
//   " N rows left out for an empty or NA cell"   (" 1 row left out ...")
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "csvdata/csv_data.h"
#include "fitproblem/fit_problem.h"
#include "fitproblem/input_check.h"
#include "fitproblem/weights.h"
#include "options/program_options.h"

namespace fit {

// The limit and bound of a table's fit when no option gives them: those of
// the shipped examples' STEM.cst.  The bound stops the search once the sum
// of squares at the simplex's worst vertex is within a relative 1e-10 of the
// best, nine orders above the 80-bit rounding (about 1e-19), so a search
// reaches it, and below the digits a report shows; the limit lets the
// simplex reach it from guesses far off (the plateau's fits take some
// hundreds of iterations) while a search that cannot converge still ends.
inline constexpr std::int32_t DEFAULT_ITERATION_LIMIT = 5000;
inline constexpr Extended DEFAULT_ERROR_BOUND = 1e-10L;

// The first option id of the data rows; a program numbers its own below it.
inline constexpr int DATA_OPTION_ID = 100;

// The option that names the table.
inline constexpr std::string_view DATA_OPTION = "--data";

// What the data options ask for.
struct DataRequest {
  bool given = false;  // --data
  CsvRequest table;
  bool xGiven = false;
  bool yGiven = false;
  std::int32_t iterationLimit = DEFAULT_ITERATION_LIMIT;
  Extended errorBound = DEFAULT_ERROR_BOUND;
  std::array<std::optional<Extended>, 2> guesses;  // p1, p2 from --param
  bool absoluteSigma = false;                      // --absolute-sigma
};

// True when the table gives each point an sd or a weight.
inline bool IsWeighted(const DataRequest& request) {
  return request.given && request.table.spread != CsvSpread::None;
}

// A program's own option rows with the rows of the data options after them.
std::vector<OptionRule> WithDataRows(std::vector<OptionRule> rows);

// True when `option` is a data option; its value is then read into
// `request` (a bad value is refused).
bool ReadDataOption(const ProgramDescription& program, const GivenOption& option,
                    DataRequest& request);

// After every option was read: refuses the data options without --data,
// --data without --x or --y, and words beyond the positional arguments of
// the data form.
void RefuseIncompleteDataRequest(const ProgramDescription& program, const ProgramWords& words,
                                 const DataRequest& request);

// Whose guesses a table's problem holds.
enum class TableGuesses {
  Plateau,  // p1 and p2: from --param, the others from the data
  None,     // none (another model's, set after the reading)
};

// Fills `problem` (its model set) from the table: the points (with --sd or
// --weights their sd or weight in column 3, for WeighPoints), the limit and
// the bound, and with TableGuesses::Plateau two parameters with their
// guesses (with None no parameter); writes the echo of the constants and
// the data, then the reading line and the count of rows left out.  Ends the
// program on the table's first error (LoadCsvData).
void ReadDataProblem(FitProblem& problem, const DataRequest& request,
                     TableGuesses guesses = TableGuesses::Plateau);

// " 1 row left out for an empty or NA cell", " 3 rows left out ...": the
// line after a table's reading line when rows were left out.
std::string LeftOutLine(int count);

// With --sd or --weights: makes `problem` (read by ReadDataProblem, its
// guesses set) the weighted problem of weights.h and writes the line
//   " weighted least squares: sd from column COL"   (or "weights from ...")
// with ", taken as known" after it under --absolute-sigma; returns the
// weights, which must outlive every use of the problem.  nullptr (and no
// line) without a weight column.
std::unique_ptr<PointWeights> WeighDataProblem(FitProblem& problem, const DataRequest& request);

// The findings of --check for the table: every finding of the whole file,
// then those of the problem, in the words of the stem's check: no points;
// no more points than parameters (an error for curvefit, a warning for
// bootfit); fewer than two distinct x values for two parameters or more (a
// warning); for the plateau a guess of 0 given by --param (a warning).
std::vector<InputFinding> CheckDataInput(CheckedProgram program, const DataRequest& request,
                                         const CheckedParameters& parameters = {});

}  // namespace fit
