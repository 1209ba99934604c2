// bootfit --group COL: every group of a CSV table fitted and bootstrapped
// on its own, in one run.
//
// Each group (the rows that share the group column's text, numbered in the
// order of their first row) becomes a FitProblem of its own: the run's fit
// (model, minimiser, limit, bound, guesses) with the group's points, the
// guesses not given coming from the group's own points (the plateau's from
// the data, a model's from its self-start).  A --param that names no
// parameter of the model is refused once, before the groups.  It goes through the pipeline
// of a single run on those points (the echo, the refusal, the bootstrap
// with its blocks, the summary, the --summary lines), its console lines
// forming one block headed " group G of N: NAME" (grouping/group_runner.h).
// A group that cannot be fitted ends its block with the refusal line
// (status 1), a fault in a fit with "abnormal exit from simplex procedure,
// error NNN", a fault after it with "Runtime error NNN at UUUU:LLLL."
// (status NNN); the other groups go on.
//
// The generator: the run takes one seed, that of --seed or else the clock
// read once before the first group, and group G draws from the generator
// started at GroupSeed(seed, G), so that what a group draws depends on
// neither the other groups nor the threads.  A group's --summary lines show
// its own seed, and a run of that group's rows alone (--where) with --seed
// and that seed draws the same replicates.
//
// The threads: the processors the process may use, lowered by
// BOOTFIT_THREADS.  With at least as many groups as threads the groups are
// bootstrapped side by side (one group per thread at a time, its replicates
// in turn on that thread); with fewer groups they are taken in turn on the
// main thread, each with its replicates (and its jackknife) on all threads,
// as a single run's.  The main thread writes the blocks strictly in group
// order, and a group's replicates come out the same on any number of
// threads, so the output is the same byte for byte either way.
//
// boot.res keeps its line format: it is emptied at the start, as by a
// single run, and holds the replicate lines of group 1, then those of group
// 2, and so on (a refused group has none, a group whose bootstrap faulted
// those of the replicates before the fault); the table's boot_lines column
// says how many lines each group holds.  Each line reaches the file whole
// in its group's turn.
//
// Files, each whole or not at all:
//   --table FILE   one row per group in group order: CSV (CR LF) or, for a
//                  name ending in ".jsonl", one JSON object per line, with
//                  the columns of BootGroupTableColumns
//   --json FILE    a JSON array with one object per group:
//                  {"group": NAME, "status": S, "result": DOCUMENT or null}
//                  where DOCUMENT is the single run's --json document
//   --plot FILE    every group in one picture (picture/group_plot.h): its
//                  data and fitted curve (bootfit: the full-data fit), and
//                  its residuals; a group whose curve cannot be drawn
//                  refuses the picture as a single run's --plot is refused
//
// The run ends with status 0 when every group fitted, and with
// GROUP_FAILED_STATUS when any did not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bootfit/options.h"
#include "csvdata/csv_data.h"
#include "fitproblem/fit_problem.h"
#include "grouping/group_runner.h"
#include "models/model_descriptor.h"

namespace fit {

// What every group's bootstrap shares.
struct BootGroupRun {
  const BootFitRequest& request;
  const FitProblem& base;                         // the fit and guesses; its points are not used
  const CsvData& data;                            // the points with their groups
  std::vector<std::vector<std::size_t>> members;  // GroupMembers(data)
  std::int32_t requested = 0;                     // R
  std::uint32_t seed = 0;                         // the run's seed
  bool jsonLines = false;                         // the table as JSON lines rather than CSV
  // The threads of each group's replicate fits and jackknife: 1, or 0 for
  // as many as a single run takes.
  int replicateThreads = 1;
  // The model of --model, or nullptr for the plateau.  With a model every
  // group takes its guesses as a table's single run does (--param, else the
  // model's self-start on the group's own points) and is fitted by the
  // run's minimiser; a guess that cannot be had is that group's refusal.
  const ModelAsDescriptor* model = nullptr;
};

// The seed of group `group` (from 1) for the run's seed: the 32-bit
// finaliser of MurmurHash3 applied to seed + group * 0x9E3779B9 (mod 2^32),
// so that neighbouring groups start far apart in the generator's sequence.
std::uint32_t GroupSeed(std::uint32_t seed, int group);

// The columns of the table for `base`'s parameters:
//   group, status, points, replicates, fitted, seed, boot_lines, then for
//   each parameter NAME: NAME (the full-data fit), spread_NAME (the value
//   after the plus-minus sign), sd_NAME (the replicates' standard
//   deviation), percentile_low_NAME, percentile_high_NAME, bca_low_NAME,
//   bca_high_NAME; then sum_of_squares and spread_sum_of_squares, and last
//   diagnostics (the codes, blank-separated).
// A cell with nothing to show is empty (null in JSON lines); numbers have
// 21 digits.
std::vector<std::string> BootGroupTableColumns(const FitProblem& base);

// Group `group` (from 1) through the pipeline, its faults caught.  Safe on
// any thread: it writes only to the outcome.
GroupOutcome BootstrapGroup(const BootGroupRun& run, int group);

// The run of bootfit --group: reads the table (ending the program on its
// first error), writes " reading file FILE" (and the count of rows left
// out), "N groups", then the groups' blocks, boot.res and the files;
// returns the run's status (1 when no row holds a point or R is refused).
int RunGroupedBootFit(const BootFitRequest& request);

// Bootstraps every group on `threads` threads, writes the blocks, boot.res
// and the files, and returns the run's status (0 or GROUP_FAILED_STATUS).
int RunGroupBootstraps(const BootGroupRun& run, int threads);

}  // namespace fit
