// The bootstrap: the full-data fit, the replicate fits, boot.res and the
// spreads.  Each step of a replicate is a function of its own, so that the
// loop reads draw, fit, account, write the line, write the block.
#include "bootfit/bootstrap.h"

#include <memory>
#include <string>

#include "bootfit/parallel.h"
#include "bootfit/statistics.h"
#include "common/console.h"
#include "common/fields.h"
#include "common/random.h"
#include "simplex/simplex.h"

namespace fit {

namespace {

const std::string BOOT_FILE = "boot.res";

// One line of boot.res, sent to the file as a whole at its line end.
void WriteBootLine(TextWriter& bootFile, const ParamVector& fit, int paramCount) {
  bootFile.Write(FormatBootLine(fit, paramCount));
  bootFile.WriteLineEnd();
}

// The generator of the run: from the chosen seed, or from the clock.
Random BootstrapGenerator(const BootstrapChoices& choices) {
  return Random(choices.seed ? *choices.seed : SeedFromClock());
}

void WriteSlots(OutputSink& out, const ParamVector& fit, int paramCount) {
  for (int i = 1; i <= paramCount + 1; ++i) out.WriteLine(FormatScientific(fit.at(i), 23));
}

void WriteIterations(OutputSink& out, std::int32_t iterations) {
  out.WriteLine("it took " + FormatInteger(iterations, 4) + " iterations");
}

// Stops on an arithmetic fault of the bookkeeping.  Unlike CheckArithmetic
// it does not act on a pending break: between the end of a replicate fit and
// its boot.res line nothing may stop the program but a fault.
void CheckBookkeeping(std::source_location where = std::source_location::current()) {
  if (const int code = PendingArithmeticFault(); code != 0) [[unlikely]]
    RunError(code, where);
}

}  // namespace

// Deleting and closing may fail (an absent file cannot be deleted); their
// failure is read and dropped.
void OpenBootFile(TextWriter& bootFile) {
  DeleteFile(BOOT_FILE, IoCheck::Tested);
  ClearIoResult();
  bootFile.Create(BOOT_FILE, IoCheck::Stop);
  bootFile.Close(IoCheck::Tested);
  ClearIoResult();
  bootFile.Append(BOOT_FILE, IoCheck::Stop);
}

void DrawReplicate(const DataSet& full, int m, Random& generator, DataSet& replicate,
                   int groupColumn) {
  if (groupColumn != 0) {
    DrawWithinGroups(full, m, groupColumn, generator, replicate);
    return;
  }
  const Extended size = static_cast<Extended>(m);
  for (int j = 1; j <= m; ++j) {
    const Extended u = generator.NextRandom();
    // Truncation toward zero; u = 1 would name point m + 1, so it draws m.
    int k = static_cast<int>(1.0L + size * u);
    if (k > m) k = m;
    replicate.at(j) = full.at(k);
  }
}

void DrawWithinGroups(const DataSet& full, int m, int groupColumn, Random& generator,
                      DataSet& replicate) {
  // The first point and the size of the block of every point's group (the
  // groups' points are consecutive).
  OneBased<int, MAX_POINTS> first{};
  OneBased<int, MAX_POINTS> size{};
  for (int j = 1; j <= m;) {
    const Extended group = full.at(j).at(groupColumn);
    int end = j;
    while (end < m && full.at(end + 1).at(groupColumn) == group) ++end;
    for (int i = j; i <= end; ++i) {
      first.at(i) = j;
      size.at(i) = end - j + 1;
    }
    j = end + 1;
  }
  for (int j = 1; j <= m; ++j) {
    const Extended u = generator.NextRandom();
    // As the plain draw, within the block: u = 1 draws its last point.
    int k = static_cast<int>(1.0L + static_cast<Extended>(size.at(j)) * u);
    if (k > size.at(j)) k = size.at(j);
    replicate.at(j) = full.at(first.at(j) + k - 1);
  }
}

bool AccountReplicate(const ParamVector& bestFit, const ParamVector& replicateFit, int paramCount,
                      std::int32_t iterations, std::int32_t iterationLimit,
                      ParamVector& squaredDeviations, std::int32_t& fitted) {
  // A fit that used up the limit did not fit, even if it met the error bound
  // in that last iteration.
  if (StoppedOnLimit(iterations, iterationLimit)) {
    --fitted;
    return false;
  }
  // Deviations from the full-data fit, not from the mean of the replicates.
  for (int i = 1; i <= paramCount + 1; ++i) {
    const Extended deviation = bestFit.at(i) - replicateFit.at(i);
    squaredDeviations.at(i) = squaredDeviations.at(i) + deviation * deviation;
  }
  CheckBookkeeping();
  return true;
}

bool HasSpread(std::int32_t fitted, int paramCount) { return fitted > paramCount; }

void ComputeSpreads(const ParamVector& squaredDeviations, int paramCount, std::int32_t fitted,
                    ParamVector& spread) {
  if (!HasSpread(fitted, paramCount)) {
    for (int i = 1; i <= paramCount + 1; ++i) spread.at(i) = 0.0L;
    return;
  }
  // The divisor is the number of fitted replicates less the parameters,
  // formed as a 32-bit integer.
  const std::int32_t freedom = fitted - paramCount;
  const Extended divisor = static_cast<Extended>(freedom);
  for (int i = 1; i <= paramCount + 1; ++i) spread.at(i) = Sqrt(squaredDeviations.at(i) / divisor);
  CheckArithmetic();
}

std::string FormatBootLine(const ParamVector& fit, int paramCount) {
  std::string line;
  for (int i = 1; i <= paramCount + 1; ++i) line += FormatScientific(fit.at(i), 13) + " ";
  return line;
}

void WriteFullFitBlock(OutputSink& out, const ParamVector& bestFit, int paramCount,
                       std::int32_t iterations) {
  out.WriteLine(" best fit:");
  WriteSlots(out, bestFit, paramCount);
  WriteIterations(out, iterations);
}

void WriteReplicateBlock(OutputSink& out, int replicate, int requested, const ParamVector& fit,
                         int paramCount, std::int32_t iterations) {
  out.WriteLine("bootstrapped set #" + FormatInteger(replicate, 4) + " of " +
                FormatInteger(requested, 4) + " : parameters are");
  WriteSlots(out, fit, paramCount);
  WriteIterations(out, iterations);
}

BootstrapResult Bootstrap(const FitSpec& fitSpec, DataSet points, ParamVector& bestFit,
                          ParamVector& spread, std::int32_t requestedCount,
                          const BootstrapChoices& choices) {
  // A negative count draws nothing, as 0 does; a count beyond the 16-bit
  // replicate counter is a range fault (the driver refuses it earlier).
  const int requested = Narrow<std::int16_t>(requestedCount > 0 ? requestedCount : 0);
  const int n = fitSpec.paramCount;

  BootstrapResult result;
  result.start = BootstrapGenerator(choices);
  Random generator = result.start;
  TextWriter bootFile;
  const bool grouped = choices.bootLines != nullptr;
  if (!grouped) OpenBootFile(bootFile);
  // A grouped bootstrap's fits run as a worker's do, with no final handler.
  const auto fitFrom = [&](const DataSet& data, const ParamVector& start,
                           SharedModelValues* values) {
    if (!grouped) return ChosenFit(fitSpec, data, start, values);
    *choices.fitting = true;
    const FitResult fit = RunChosenSearch(fitSpec, data, start, values);
    *choices.fitting = false;
    return fit;
  };

  ParamVector squaredDeviations;  // all 0.0
  std::int32_t fitted = requested;
  // The full-data fit from the guesses in bestFit.
  const FitResult full = fitFrom(points, bestFit, nullptr);
  bestFit = full.vector;
  OutputSink& out = *choices.report;
  WriteFullFitBlock(out, bestFit, n, full.iterations);
  if (choices.store != nullptr)
    choices.store->RecordFullFit(bestFit, full.iterations,
                                 /*converged=*/!full.StoppedOnLimit());

  // Model values kept across the replicate fits, which all draw from `points`.
  const std::unique_ptr<SharedModelValues> shared = ShareModelValues(fitSpec, points);

  // What follows each replicate fit, in replicate order.  In a grouped
  // bootstrap on worker threads a fault caught while the replicates are
  // fitted (and awaited) is one of a fit; during the account of one it is
  // not.
  bool pipelined = false;
  const auto finished = [&](int r, const ParamVector& fit, std::int32_t fitIterations) {
    if (grouped) *choices.fitting = false;
    spread = fit;
    const bool replicateFitted = AccountReplicate(
        bestFit, spread, n, fitIterations, fitSpec.iterationLimit, squaredDeviations, fitted);
    if (grouped)
      *choices.bootLines += FormatBootLine(spread, n) + "\r\n";
    else
      WriteBootLine(bootFile, spread, n);
    if (choices.store != nullptr)
      choices.store->RecordReplicate(r, spread, fitIterations, replicateFitted);
    if (!choices.quiet) WriteReplicateBlock(out, r, requested, spread, n, fitIterations);
    if (grouped) *choices.fitting = pipelined;
  };

  const int threads = choices.threads > 0 ? choices.threads : ReplicateThreads(requested);
  const ReplicateFitSetup setup{fitSpec, points, bestFit, shared.get(), generator};
  // When the system refuses every worker thread, the loop below fits the
  // replicates instead, with the same bytes.
  bool inParallel = false;
  if (threads > 1) {
    pipelined = grouped;
    if (grouped) *choices.fitting = true;
    inParallel = FitReplicatesInParallel(setup, requested, threads, finished);
    pipelined = false;
    if (grouped) *choices.fitting = false;
  }
  if (!inParallel) {
    DataSet replicate;
    for (int r = 1; r <= requested; ++r) {
      DrawReplicate(points, fitSpec.pointCount, generator, replicate, fitSpec.model.groupColumn);
      // Every replicate starts from the whole full-data fit.
      const FitResult fit = fitFrom(replicate, bestFit, shared.get());
      spread = fit.vector;
      finished(r, spread, ReplicateIterations(fit, fitSpec.iterationLimit));
    }
  }

  ComputeSpreads(squaredDeviations, n, fitted, spread);
  result.fitted = fitted;
  if (!grouped) bootFile.Close();
  return result;
}

std::int32_t ReplicateIterations(const FitResult& fit, std::int32_t iterationLimit) {
  return fit.lmStop != nullptr && fit.StoppedOnLimit() ? iterationLimit : fit.iterations;
}

}  // namespace fit
