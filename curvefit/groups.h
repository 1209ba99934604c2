// curvefit --group COL: every group of a CSV table fitted on its own, in
// one run.
//
// Each group (the rows that share the group column's text, numbered in the
// order of their first row) becomes a FitProblem of its own: the run's fit
// (model, minimiser, limit, bound, guesses) with the group's points, and
// with --start auto (or, for a named model, any guess --param leaves out)
// the guesses from the group's points.  With --model the run's header names
// the model after the reading line, as a single run's does, and the table's
// columns carry the model's parameter names.  It goes through the pipeline of
// a single run (echo, refusal, fit, report, --summary lines), its console
// lines forming one block headed
//     " group G of N: NAME"
// (NAME with control bytes shown as '?').  A group that cannot be fitted
// ends its block with the refusal line (status 1), a fault in its fit with
// "abnormal exit from simplex procedure, error NNN", a fault after it with
// "Runtime error NNN at UUUU:LLLL." (status NNN), exactly the last line a
// single run of that group's points would write; the other groups go on.
//
// The groups are fitted on several threads (one fit per thread at a time:
// the processors the process may use, lowered by CURVEFIT_THREADS;
// CURVEFIT_THREADS=1 fits them in turn on the main thread), and the main
// thread writes the blocks strictly in group order, so the output is the
// same byte for byte on any number of threads.  A break ends the run at
// the turn of the group it stopped, after the blocks before it and the
// lines that group wrote (with the abnormal-exit line when it came during
// the group's fit), as it ends a run; no file is written.
//
// Files, each whole or not at all:
//   --table FILE   one row per group in group order: CSV (CR LF) or, for a
//                  name ending in ".jsonl", one JSON object per line, with
//                  the columns of GroupTableColumns
//   --json FILE    a JSON array with one object per group:
//                  {"group": NAME, "status": S, "result": DOCUMENT or null}
//                  where DOCUMENT is the single run's --json document
//
// The run ends with status 0 when every group fitted, and with
// GROUP_FAILED_STATUS when any did not (each group's own status is in the
// table and the JSON).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/stop.h"
#include "csvdata/csv_data.h"
#include "curvefit/options.h"
#include "fitproblem/fit_problem.h"
#include "models/model_descriptor.h"

namespace fit {

// The status of a run in which the fit of at least one group failed or was
// refused.
inline constexpr int GROUP_FAILED_STATUS = 9;

// What one group's pass through the pipeline gave.
struct GroupOutcome {
  std::string block;          // the console lines, each ended by CR LF
  int status = 0;             // 0 fitted; 1 refused; else the code of its fault
  std::string row;            // its table row, without the line end (with --table)
  std::string json;           // its element of the --json array (with --json)
  std::optional<Fault> stop;  // a break: the run ends at this group's turn
  bool stopInFit = false;     // the break came during the group's fit
};

// What every group's fit shares.
struct GroupRun {
  const CurveFitRequest& request;
  const FitProblem& base;  // the fit and guesses; its points are not used
  const CsvData& data;     // the points with their groups
  // For each group (index group - 1) the indices of its points in
  // data.points, in file order (GroupMembers).
  std::vector<std::vector<std::size_t>> members;
  bool jsonLines = false;  // the table as JSON lines rather than CSV
  // The model of --model, or nullptr for the plateau.  With a model every
  // group takes its guesses as a table's single fit does (--param, else the
  // model's self-start on the group's own points) and is fitted by the
  // run's minimiser; a guess that cannot be had is that group's refusal.
  const ModelAsDescriptor* model = nullptr;
};

// For each group of `data` the indices of its points, in file order.
std::vector<std::vector<std::size_t>> GroupMembers(const CsvData& data);

// The columns of the table for `base`'s parameters:
//   group, status, points, iterations, stopped_on, sum_of_squares,
//   degrees_of_freedom, residual_standard_error, then for each parameter
//   NAME: NAME, se_NAME, wald_low_NAME, wald_high_NAME, profile_low_NAME,
//   profile_high_NAME, and last diagnostics (the codes, blank-separated).
// A cell with nothing to show (a failed group, a value that is not
// determined) is empty (null in JSON lines); numbers have 21 digits.
std::vector<std::string> GroupTableColumns(const FitProblem& base);

// Group `group` (from 1) through the pipeline, its faults caught.  Safe on
// any thread: it writes only to the outcome.
GroupOutcome FitGroup(const GroupRun& run, int group);

// The threads the group fits run on (see above), never more than `groups`.
int GroupThreads(int groups);

// The run of curvefit --group: reads the table (ending the program on its
// first error, as a table's single fit does), writes " reading file FILE"
// (and the count of rows left out), "N groups", then the groups' blocks and
// files; returns the run's status (1 when no row holds a point).
int RunGroupedCurveFit(const CurveFitRequest& request);

// Fits every group on `threads` threads, writes the blocks and the files,
// and returns the run's status (0 or GROUP_FAILED_STATUS).
int RunGroupFits(const GroupRun& run, int threads);

// `text` as a CSV field: quoted (with "" for ") when it holds the
// delimiter, a quote, a CR or LF, or blanks at either end.
std::string CsvField(const std::string& text);

}  // namespace fit
