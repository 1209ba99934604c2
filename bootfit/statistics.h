// What bootfit keeps of every fit for its options, and the statistics made
// from it.
//
// ReplicateStore holds the full-data fit and every replicate fit (all n + 1
// slots, the iteration count, whether it fitted).  Its room is made once,
// before the full-data fit, for the number of replicates asked for; the fits
// themselves only copy into it, so nothing is allocated while they run.
//
// The statistics are taken over the fitted replicates only (those that did
// not stop on the iteration limit), slot by slot:
//   mean                  the sum over F fitted replicates, divided by F
//   standard deviation    sqrt(sum of (value - mean)^2 / (F - 1))
//                         (the deviations are summed in units of the power of
//                         two next below the largest of them, and the result
//                         scaled back: exact, so the same bits, but no square
//                         overflows unless the result does; the same for the
//                         sums of the correlation, which the units leave alone)
//   percentile q          the sorted values v[0..F-1] read at h = (F - 1) q,
//                         v[floor h] + (h - floor h) (v[floor h + 1] - v[floor h])
//                         (linear between order statistics)
//   correlation of i, j   sum (vi - mi)(vj - mj) / sqrt(sum (vi - mi)^2 sum (vj - mj)^2),
//                         undefined when either sum of squares is 0
// Every result passes an arithmetic checkpoint before it is used, so an
// overflow stops the program with its code and no infinity reaches a field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/console.h"
#include "fitproblem/fit_problem.h"
#include "inference/fit_inference.h"
#include "inference/quantiles.h"
#include "options/option_file.h"

namespace fit {

struct FitRecord {
  ParamVector fit;  // slots 1..n + 1
  std::int32_t iterations = 0;
  bool fitted = false;  // did not stop on the iteration limit
};

class ReplicateStore {
 public:
  // Room for the full-data fit and `requested` replicates; the one allocation.
  void Prepare(int paramCount, int requested);

  void RecordFullFit(const ParamVector& fit, std::int32_t iterations, bool fitted);
  void RecordReplicate(int r, const ParamVector& fit, std::int32_t iterations, bool fitted);

  int ParamCount() const { return paramCount_; }
  int Requested() const { return requested_; }
  // Record 0 is the full-data fit, records 1..Requested() the replicates.
  const FitRecord& Record(int r) const;
  int FittedCount() const;

  // Slot `slot` of every fitted replicate, in replicate order.
  std::vector<Extended> FittedValues(int slot) const;

 private:
  int paramCount_ = 0;
  int requested_ = 0;
  std::vector<FitRecord> records_;
};

// The statistics of one slot over the fitted replicates (at least two).
struct SlotStatistics {
  Extended mean = 0.0L;
  Extended deviation = 0.0L;
  Extended low = 0.0L;   // the low tail's percentile (2.5 % by default)
  Extended high = 0.0L;  // the high tail's percentile (97.5 % by default)
};

// The percentile q (0 <= q <= 1) of values in ascending order, linear
// between order statistics; at least one value.
Extended SortedPercentile(const std::vector<Extended>& sorted, Extended q);

SlotStatistics StatisticsOf(std::vector<Extended> values,
                            const ConfidenceLevel& level = ConfidenceLevel{});

// The correlation of two equally long series, or nothing when either does
// not vary.
std::optional<Extended> Correlation(const std::vector<Extended>& a, const std::vector<Extended>& b);

// The lines that --summary adds after the usual summary; the percentile
// columns are those of the level's tails, the rows labelled as the
// inference's lines label them (summary_lines.h: "par  1" for the plateau,
// the parameters' names for another model).
void WriteStatisticsSummary(OutputSink& out, const ReplicateStore& store, std::uint32_t seed,
                            const ConfidenceLevel& level, const ModelDescriptor& model);

// The --csv table: a header, then the full-data fit as replicate 0 and one
// row per replicate.  The header names the slots p1..pn and
// simplex_objective for a model that names no parameters of its own (the
// plateau, by either minimiser, as it always has); for another model the
// parameters by its names and the last slot simplex_objective (the simplex)
// or sum_of_squares (the Levenberg-Marquardt).
void WriteReplicateTable(const ReplicateStore& store, const FitSpec& fit, const ReservedFile& path,
                         OptionOutputs& outputs);

}  // namespace fit
