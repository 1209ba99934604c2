// The bootstrap of bootfit: the full-data fit, the replicate fits, boot.res
// and the spreads.
//
// Bootstrap, one call:
//   1. makes its generator, seeded from the clock, or from the seed of its
//      choices (--seed);
//   2. empties boot.res (delete and close: failures discarded; a failed
//      create stops with its file code) and holds it open for appending
//      (a failure there stops with the file code);
//   3. fits the full data set from the starting guesses into bestFit;
//   4. per replicate r = 1..R: draws m points with replacement in point order
//      (m generator steps), fits from the whole full-data fit, counts the
//      replicate out when its fit stopped on the iteration limit, else adds
//      its squared deviations from the full-data fit; then one boot.res line
//      (n + 1 scientific fields of width 13, each followed by a blank) and
//      the console block;
//   5. spread[i] = sqrt(sum of squared deviations / (fitted - n)), or 0 in
//      every slot when no more than n replicates fitted;
//   6. closes boot.res and returns the fitted number and the generator as it
//      started (a copy of it draws the replicates again).
// Every vector lists slots 1..n + 1: the last is the fit's objective value.
// Each boot.res line reaches the file whole when it is written, so a stop in
// a later replicate keeps every earlier line and never leaves part of one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/console.h"
#include "common/files.h"
#include "common/random.h"
#include "fitproblem/fit_problem.h"
#include "inference/minimiser.h"

namespace fit {

// The largest number of replicates one call can draw (a 16-bit counter).
inline constexpr std::int32_t MAX_REPLICATES = 32767;

class ReplicateStore;

// What the options change in a bootstrap call; the default is the plain run.
struct BootstrapChoices {
  std::optional<std::uint32_t> seed;      // the generator's start instead of the clock
  bool quiet = false;                     // leave out the replicate blocks
  ReplicateStore* store = nullptr;        // when set, keeps every fit (made ready by the caller)
  OutputSink* report = &ConsoleOutput();  // where the blocks of every fit go
  // A bootstrap of one group among others, on whatever thread runs it
  // (inside CatchFault): when set, the boot.res lines go here (each ended by
  // CR LF) and boot.res is not touched, every fit runs without the final
  // handler of a run's fit, and *fitting is true while a fit runs, so that
  // a fault caught meanwhile can be told as one of a fit.
  std::string* bootLines = nullptr;
  bool* fitting = nullptr;
  int threads = 0;  // the replicate fits' threads; 0: ReplicateThreads
};

// What a bootstrap call gives back besides its vectors.
struct BootstrapResult {
  std::int32_t fitted = 0;  // replicates that fitted
  Random start;             // the generator before the first draw: chosen, or from the clock
};

// The bootstrap of one problem.  fitSpec.paramCount (n) is 1..8,
// fitSpec.pointCount (m) the size of the data set and of every replicate,
// `requested` the number to draw (0 or less draws none).  The replicate fits
// share the values that fitSpec.model keeps across fits (ShareModelValues).  bestFit holds the
// starting guesses on entry and the full-data fit on return.  `spread` is also the working vector
// of each replicate fit: every replicate starts from a copy of the whole bestFit in it and leaves
// its fit there, so on return slots 1..n + 1 hold the spreads and the slots beyond keep those of
// bestFit (when at least one replicate was drawn).
BootstrapResult Bootstrap(const FitSpec& fitSpec, DataSet points, ParamVector& bestFit,
                          ParamVector& spread, std::int32_t requested,
                          const BootstrapChoices& choices);

// The steps of one replicate, in the order the bootstrap takes them.

// Points 1..m of `replicate` := copies of points of `full` drawn with
// replacement: for j = 1..m, u = generator.NextRandom(), k = integer part of
// 1 + m u (u = 1 gives m, so k stays within 1..m).
// With a `groupColumn` (the model's, ModelDescriptor::groupColumn) the
// points are drawn within their groups instead (DrawWithinGroups).
void DrawReplicate(const DataSet& full, int m, Random& generator, DataSet& replicate,
                   int groupColumn = 0);

// Points 1..m of `replicate` := copies drawn with replacement within each
// group, the groups' points consecutive in `full` and told apart by the
// value in column `groupColumn`: for j = 1..m, u = generator.NextRandom(),
// k = the integer part of 1 + s u (at most s), s the size of point j's
// group, and point j := the k-th point of that group.  Every replicate
// keeps each group's points in their places and each group's size; one
// group of m points draws what DrawReplicate draws.
void DrawWithinGroups(const DataSet& full, int m, int groupColumn, Random& generator,
                      DataSet& replicate);

// The iterations a replicate fit counts with: its own, or the iteration
// limit for a Levenberg-Marquardt fit that did not converge (on its limit or
// not at a minimum), so that it counts as not fitted as a fit on the limit
// does.
std::int32_t ReplicateIterations(const FitResult& fit, std::int32_t iterationLimit);

// The account of one finished replicate fit.  A fit that used up the
// iteration limit did not fit: `fitted` goes down by one and the sums stay.
// Otherwise (bestFit[i] - replicateFit[i])^2 is added to squaredDeviations[i]
// for i = 1..n + 1.  True when the replicate fitted.
bool AccountReplicate(const ParamVector& bestFit, const ParamVector& replicateFit, int paramCount,
                      std::int32_t iterations, std::int32_t iterationLimit,
                      ParamVector& squaredDeviations, std::int32_t& fitted);

// True when `fitted` replicates give a spread: more of them than parameters.
bool HasSpread(std::int32_t fitted, int paramCount);

// spread[i] := sqrt(squaredDeviations[i] / (fitted - n)) for i = 1..n + 1,
// or 0 in each of these slots when !HasSpread(fitted, n).
void ComputeSpreads(const ParamVector& squaredDeviations, int paramCount, std::int32_t fitted,
                    ParamVector& spread);

// Empties boot.res, whatever it held and whether it existed, then opens it
// for appending.  A failure to create the file (a folder that refuses it) or
// to open it for appending stops the program with the file layer's code for
// that step.
void OpenBootFile(TextWriter& bootFile);

// The boot.res line of a replicate fit, without its line end.
std::string FormatBootLine(const ParamVector& fit, int paramCount);

// The console blocks: " best fit:" or "bootstrapped set #r of R : parameters
// are", then slots 1..n + 1, then "it took N iterations".
void WriteFullFitBlock(OutputSink& out, const ParamVector& bestFit, int paramCount,
                       std::int32_t iterations);
void WriteReplicateBlock(OutputSink& out, int replicate, int requested, const ParamVector& fit,
                         int paramCount, std::int32_t iterations);

}  // namespace fit
