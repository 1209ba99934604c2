#include "bootfit/statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "inference/summary_lines.h"
#include "options/option_file.h"
#include "picture/svg.h"

namespace fit {

namespace {

// The place a failed file of --csv has always shown.
constexpr FaultSite TABLE_FILE{UnitNumber("bootfit/statistics.cc"), 0x00C7};

// The heading of a percentile column: "2.5 %", "97.5 %".
std::string TailHeading(Extended tail) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.10Lg %%", 100.0L * tail);
  return buffer;
}

// The label of a slot in the table: p1..pn (or the model's names), then
// the objective slot: the mean of the final simplex's objective values (not
// S at the fitted vector), or the Levenberg-Marquardt's S at it.
std::string SlotName(int slot, const FitSpec& fit) {
  const bool named = fit.model.NamesParameters(fit.paramCount);
  if (slot <= fit.paramCount) return named ? fit.model.Name(slot) : ParamLabel(slot);
  return named && fit.method == FitMethod::LevenbergMarquardt ? "sum_of_squares"
                                                              : "simplex_objective";
}

FitRecord& RecordAt(std::vector<FitRecord>& records, int r, std::source_location where) {
  if (r < 0 || static_cast<std::size_t>(r) >= records.size()) [[unlikely]]
    RangeFault(where);
  return records[static_cast<std::size_t>(r)];
}

// The exponent of the power of two next below the largest |value - mean| of
// the first `count` values (0 when none differs from the mean): dividing the
// deviations by it is exact and leaves them below 2 in magnitude.
int DeviationScale(const std::vector<Extended>& values, std::size_t count, Extended mean) {
  Extended largest = 0.0L;
  for (std::size_t k = 0; k < count; ++k) largest = std::max(largest, std::fabs(values[k] - mean));
  Checked(largest);
  return largest == 0.0L ? 0 : std::ilogb(largest);
}

}  // namespace

void ReplicateStore::Prepare(int paramCount, int requested) {
  paramCount_ = paramCount;
  requested_ = std::max(requested, 0);
  records_.assign(static_cast<std::size_t>(requested_) + 1, FitRecord{});
}

void ReplicateStore::RecordFullFit(const ParamVector& fit, std::int32_t iterations, bool fitted) {
  RecordAt(records_, 0, std::source_location::current()) = FitRecord{fit, iterations, fitted};
}

void ReplicateStore::RecordReplicate(int r, const ParamVector& fit, std::int32_t iterations,
                                     bool fitted) {
  if (r < 1) RangeFault(std::source_location::current());
  RecordAt(records_, r, std::source_location::current()) = FitRecord{fit, iterations, fitted};
}

const FitRecord& ReplicateStore::Record(int r) const {
  return RecordAt(const_cast<std::vector<FitRecord>&>(records_), r,
                  std::source_location::current());
}

int ReplicateStore::FittedCount() const {
  int count = 0;
  for (int r = 1; r <= requested_; ++r)
    if (Record(r).fitted) ++count;
  return count;
}

std::vector<Extended> ReplicateStore::FittedValues(int slot) const {
  std::vector<Extended> values;
  values.reserve(static_cast<std::size_t>(requested_));
  for (int r = 1; r <= requested_; ++r) {
    const FitRecord& record = Record(r);
    if (record.fitted) values.push_back(record.fit.at(slot));
  }
  return values;
}

Extended SortedPercentile(const std::vector<Extended>& sorted, Extended q) {
  if (sorted.empty()) RangeFault(std::source_location::current());
  // The sample quantile of the inference (quantiles.h), which every interval
  // of the suite reads its ends with, checked here: the summary's fault
  // place stays this unit's.  The same operations as before it moved there,
  // so the same bits.
  return Checked(SortedQuantile(sorted, q));
}

SlotStatistics StatisticsOf(std::vector<Extended> values, const ConfidenceLevel& level) {
  SlotStatistics result;
  const Extended count = static_cast<Extended>(values.size());
  Extended sum = 0.0L;
  for (Extended v : values) sum = sum + v;
  result.mean = Checked(sum / count);
  const int scale = DeviationScale(values, values.size(), result.mean);
  Extended squares = 0.0L;
  for (Extended v : values) {
    const Extended d = std::ldexp(v - result.mean, -scale);
    squares = squares + d * d;
  }
  result.deviation = Checked(std::ldexp(Checked(Sqrt(Checked(squares) / (count - 1.0L))), scale));
  std::sort(values.begin(), values.end());
  result.low = SortedPercentile(values, level.lowTail);
  result.high = SortedPercentile(values, level.highTail);
  return result;
}

std::optional<Extended> Correlation(const std::vector<Extended>& a,
                                    const std::vector<Extended>& b) {
  const std::size_t count = std::min(a.size(), b.size());
  if (count < 2) return std::nullopt;
  Extended sumA = 0.0L, sumB = 0.0L;
  for (std::size_t k = 0; k < count; ++k) {
    sumA = sumA + a[k];
    sumB = sumB + b[k];
  }
  const Extended meanA = Checked(sumA / static_cast<Extended>(count));
  const Extended meanB = Checked(sumB / static_cast<Extended>(count));
  // The correlation does not change with the units of either series.
  const int scaleA = DeviationScale(a, count, meanA);
  const int scaleB = DeviationScale(b, count, meanB);
  Extended cross = 0.0L, squaresA = 0.0L, squaresB = 0.0L;
  for (std::size_t k = 0; k < count; ++k) {
    const Extended da = std::ldexp(a[k] - meanA, -scaleA);
    const Extended db = std::ldexp(b[k] - meanB, -scaleB);
    cross = cross + da * db;
    squaresA = squaresA + da * da;
    squaresB = squaresB + db * db;
  }
  Checked(cross);
  // A series that does not vary has no correlation; the test comes after the
  // checkpoint, so a faulted sum never steers it.
  if (Checked(squaresA) == 0.0L || Checked(squaresB) == 0.0L) return std::nullopt;
  const Extended r = Checked(cross / Checked(Sqrt(squaresA) * Sqrt(squaresB)));
  // Rounding can carry |r| a last bit beyond 1.
  return std::clamp(r, -1.0L, 1.0L);
}

void WriteStatisticsSummary(OutputSink& out, const ReplicateStore& store, std::uint32_t seed,
                            const ConfidenceLevel& level, const ModelDescriptor& model) {
  const int n = store.ParamCount();
  const SlotLabels labels(model, n);
  out.WriteLine("seed: " + std::to_string(seed));
  const int fitted = store.FittedCount();
  if (fitted < 2) {
    out.WriteLine("fewer than two fitted replicates: no statistics");
    return;
  }
  out.WriteLine("statistics of " + FormatInteger(fitted, 0) + " fitted replicates:");
  out.WriteLine(FormatText("", labels.Width()) + FormatText("full fit", 15) +
                FormatText("mean", 15) + FormatText("std. dev.", 15) +
                FormatText(TailHeading(level.lowTail), 15) +
                FormatText(TailHeading(level.highTail), 15));
  for (int i = 1; i <= n + 1; ++i) {
    const SlotStatistics s = StatisticsOf(store.FittedValues(i), level);
    out.WriteLine(labels.Row(i) + " " + FormatScientific(store.Record(0).fit.at(i), 14) + " " +
                  FormatScientific(s.mean, 14) + " " + FormatScientific(s.deviation, 14) + " " +
                  FormatScientific(s.low, 14) + " " + FormatScientific(s.high, 14));
  }
  out.WriteLine("correlation of the parameters:");
  const int column = labels.CorrelationWidth();
  std::string header = FormatText("", labels.Width());
  for (int j = 1; j <= n; ++j) header += labels.Column(j);
  out.WriteLine(header);
  std::vector<std::vector<Extended>> values;
  for (int i = 1; i <= n; ++i) values.push_back(store.FittedValues(i));
  for (int i = 1; i <= n; ++i) {
    std::string line = labels.Row(i);
    for (int j = 1; j <= n; ++j) {
      const std::optional<Extended> r = Correlation(values[static_cast<std::size_t>(i - 1)],
                                                    values[static_cast<std::size_t>(j - 1)]);
      line += r ? FormatFixed(*r, column, 6) : FormatText("undefined", column);
    }
    out.WriteLine(line);
  }
}

void WriteReplicateTable(const ReplicateStore& store, const FitSpec& fit, const ReservedFile& path,
                         OptionOutputs& outputs) {
  const int n = store.ParamCount();
  FileText file;
  std::string header = "replicate";
  for (int i = 1; i <= n + 1; ++i) {
    header += ',';
    header += SlotName(i, fit);
  }
  file.WriteLine(header + ",iterations,fitted");
  for (int r = 0; r <= store.Requested(); ++r) {
    const FitRecord& record = store.Record(r);
    std::string row = std::to_string(r);
    for (int i = 1; i <= n + 1; ++i) {
      row += ',';
      row += FormatExact(record.fit.at(i));
    }
    row += ',';
    row += std::to_string(record.iterations);
    row += record.fitted ? ",1" : ",0";
    file.WriteLine(row);
  }
  outputs.Add(path, file.Text(), TABLE_FILE);
}

}  // namespace fit
