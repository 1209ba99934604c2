/*
 * Puts one bootstrap replicate into a class by a fixed sequence of tests, then turns the classes
 * of a run into counts, lists of replicate numbers and diagnostics. SetsIntervals holds the one
 * rule for which classes may set an interval end, and both the classifier and the census lists go
 * through it. The census vectors run in parallel, index k standing for replicate k + 1, so they
 * must be filled together. CensusDiagnostics puts the census into words, while the last two
 * functions work from finished intervals and from the sample's size instead.
 */
#include "inference/replicate_classes.h"

#include <algorithm>
#include <array>
#include <string>

#include "inference/identifiability.h"
#include "simplex/simplex.h"

namespace fit {

namespace {

// Replicate numbers a diagnostic names at most.
constexpr std::size_t FIRST_REPLICATES = 5;

std::string Replicates(int count) {
  return std::to_string(count) + (count == 1 ? " replicate" : " replicates");
}

// Zero is tested first, so a count of 0 would read as all fitted; CensusDiagnostics does not ask
// for that, because it skips empty classes.
std::string FittedPart(int count, int notFitted) {
  if (notFitted == 0) return "all of them counted as fitted by the search";
  if (notFitted == count) return "none of them counted as fitted by the search";
  return std::to_string(notFitted) + " of them counted as not fitted by the search";
}

// True when points 1..count hold more than `k` (at most 8) distinct x
// values: one pass that stops at the (k + 1)-th.
bool MoreDistinctXThan(const DataSet& points, int count, int k) {
  // At most k values are stored, since the (k + 1)-th distinct one returns before it is written.
  // With k = 2 and x = 1, 1, 2, 3, the array holds 1 and 2 when 3 arrives and the answer is true.
  // Values are compared exactly, which suits draws that repeat a point.
  std::array<Extended, MAX_PARAMS> seen{};
  int distinct = 0;
  for (int i = 1; i <= count; ++i) {
    const Extended x = points[i][1];
    bool known = false;
    for (int j = 0; j < distinct && !known; ++j) known = seen.at(static_cast<std::size_t>(j)) == x;
    if (known) continue;
    if (distinct == k) return true;
    seen.at(static_cast<std::size_t>(distinct++)) = x;
  }
  return false;
}

}  // namespace

// The order of the tests decides the class when several would fit. Too few distinct x values
// settles the matter before the fit is examined, and an undetermined fit is reported as such even
// when it also stopped on the limit. That is why UsedFor has to ask consoleFitted separately.
ReplicateClass ClassifyReplicate(const FitSpec& fitSpec, const DataSet& replicate,
                                 const ParamVector& fit, std::int32_t iterations,
                                 unsigned* determined) {
  // The object needs a name: a temporary would be destroyed at the end of this statement, before
  // the arithmetic below.
  const KeptArithmeticFlags kept;
  unsigned ignored = 0;
  // The mask is written through a reference in either case, so a caller that passes nullptr needs
  // no test further down. Clearing it first makes the interpolating return report no determined
  // parameter.
  unsigned& mask = determined != nullptr ? *determined : ignored;
  mask = 0;
  const int count = fitSpec.pointCount;
  const int used = fitSpec.model.Entering(fitSpec.paramCount);
  if (!MoreDistinctXThan(replicate, count, used)) return ReplicateClass::Interpolating;
  const unsigned both = DeterminedAt(fitSpec.model, used, replicate, count, fit);
  // Bit 0 stands for p1 and bit 1 for p2, so 3 means both are determined. A result of 1 keeps the
  // replicate out of the general lists but lets UsedFor(1) still take it.
  if (both != 3u) {
    mask = both;
    return ReplicateClass::NotIdentifiable;
  }
  ReplicateClass c = ReplicateClass::Fitted;
  if (StoppedOnLimit(iterations, fitSpec.iterationLimit))
    c = ConvergedAtResolution(fitSpec, replicate, fit) ? ReplicateClass::AtResolution
                                                       : ReplicateClass::OnLimit;
  // A replicate left on the limit keeps the mask 0, although its fit passed the test for both
  // parameters.
  if (SetsIntervals(c)) mask = 3u;
  return c;
}

bool SetsIntervals(ReplicateClass c) {
  return c == ReplicateClass::Fitted || c == ReplicateClass::AtResolution;
}

int ReplicateCensus::Count(ReplicateClass c) const {
  return static_cast<int>(std::count(classes.begin(), classes.end(), c));
}

int ReplicateCensus::NotFittedCount(ReplicateClass c) const {
  int count = 0;
  for (std::size_t k = 0; k < classes.size(); ++k)
    if (classes[k] == c && !consoleFitted.at(k)) ++count;
  return count;
}

std::vector<int> ReplicateCensus::Numbers(ReplicateClass c) const {
  std::vector<int> numbers;
  for (std::size_t k = 0; k < classes.size(); ++k)
    if (classes[k] == c) numbers.push_back(static_cast<int>(k) + 1);
  return numbers;
}

std::vector<int> ReplicateCensus::Used() const {
  std::vector<int> numbers;
  for (std::size_t k = 0; k < classes.size(); ++k)
    if (SetsIntervals(classes[k])) numbers.push_back(static_cast<int>(k) + 1);
  return numbers;
}

std::vector<int> ReplicateCensus::UsedFor(int slot) const {
  // Only p1 and p2 have a bit in the mask. Slots start at 1: slot 1 gives bit 1 and slot 2 gives
  // bit 2, while slot 0 would shift by a negative amount.
  if (slot > 2) return Used();
  const unsigned bit = 1u << (slot - 1);
  std::vector<int> numbers;
  for (std::size_t k = 0; k < classes.size(); ++k) {
    // All three conditions are needed: a runaway that stopped on the limit is refused even for a
    // parameter it determines.
    const bool partly = classes[k] == ReplicateClass::NotIdentifiable && consoleFitted.at(k) &&
                        (determined.at(k) & bit) != 0;
    if (SetsIntervals(classes[k]) || partly) numbers.push_back(static_cast<int>(k) + 1);
  }
  return numbers;
}

std::vector<Diagnostic> CensusDiagnostics(const ReplicateCensus& census, int modelParameters) {
  std::vector<Diagnostic> found;
  // An empty class adds nothing, so the result holds between zero and four entries, in the order
  // of the calls below. The count covers the whole class, while the listed numbers stop at
  // FIRST_REPLICATES.
  const auto add = [&](ReplicateClass c, const char* code, const std::string& what) {
    const int count = census.Count(c);
    if (count == 0) return;
    Diagnostic d;
    d.code = code;
    d.text =
        Replicates(count) + " " + what + " (" + FittedPart(count, census.NotFittedCount(c)) + ")";
    d.replicates = count;
    d.notFitted = census.NotFittedCount(c);
    const std::vector<int> numbers = census.Numbers(c);
    for (std::size_t k = 0; k < numbers.size() && k < FIRST_REPLICATES; ++k)
      d.firstReplicates.push_back(numbers[k]);
    found.push_back(std::move(d));
  };
  add(ReplicateClass::Interpolating, "interpolating-replicates",
      "drew no more distinct x values than the model's " + std::to_string(modelParameters) +
          " parameters: each curve passes through its points, so its estimate has no error and "
          "is left out of the intervals");
  add(ReplicateClass::NotIdentifiable, "runaway-replicates",
      "drew points that do not determine p1 and p2 (J'J of their own fit is nearly singular, "
      "and the estimate runs off along the direction they leave open): no least-squares "
      "estimate exists, so they are left out of the intervals of every parameter their fit "
      "does not determine");
  add(ReplicateClass::OnLimit, "unconverged-replicates",
      "stopped on the iteration limit before the search converged: left out of the intervals; "
      "raise the limit");
  add(ReplicateClass::AtResolution, "resolution-replicates",
      "stopped on the iteration limit with the simplex at the arithmetic's resolution, below an "
      "error bound they could not meet: they count as converged for the intervals");
  return found;
}

// Each parameter is paired with its intervals by index, and extra entries on the longer side are
// ignored. One end outside the fences is enough for true.
bool IntervalsReachFences(const std::vector<std::vector<Extended>>& values,
                          const std::vector<SlotBootstrap>& slots) {
  const ArithmeticFlags saved = SaveArithmeticFlags();
  bool reach = false;
  for (std::size_t k = 0; k < values.size() && k < slots.size(); ++k) {
    std::vector<Extended> sorted = values[k];
    if (sorted.size() < 2) continue;
    std::sort(sorted.begin(), sorted.end());
    const auto quantile = [&](Extended q) {
      const Extended h = static_cast<Extended>(sorted.size() - 1) * q;
      const auto index = static_cast<std::size_t>(h);
      // At q = 1 the index is the last one and has no right neighbour to interpolate with.
      if (index + 1 >= sorted.size()) return sorted.back();
      return sorted[index] +
             (h - static_cast<Extended>(index)) * (sorted[index + 1] - sorted[index]);
    };
    // For 1, 2, 3, 4, 100 the positions are 1 and 3, so the quartiles are 2 and 4 and the fences
    // -4 and 10.
    const Extended q1 = quantile(0.25L), q3 = quantile(0.75L);
    const Extended low = q1 - 3.0L * (q3 - q1), high = q3 + 3.0L * (q3 - q1);
    const SlotBootstrap& slot = slots[k];
    // An end that was not determined is passed over, and one exactly on a fence does not count as
    // beyond it.
    for (const Interval* interval : {&slot.percentile, &slot.basic, &slot.bca})
      for (const MaybeReal& end : {interval->low, interval->high})
        if (end && (*end < low || *end > high)) reach = true;
  }
  RestoreArithmeticFlags(saved);
  return reach;
}

// With 2 parameters, 9 points give the diagnostic and 10 do not.
std::optional<Diagnostic> SmallSampleDiagnostic(int points, int modelParameters) {
  if (points >= 5 * modelParameters) return std::nullopt;
  Diagnostic d;
  d.code = "small-sample";
  d.text = std::to_string(points) + " points for " + std::to_string(modelParameters) +
           " parameters that enter the model: a case bootstrap of fewer than 5 points per "
           "parameter draws few distinct replicates, many of them repeat points or interpolate, "
           "and its spreads and intervals (BCa's jackknife too) mean little: read the profile "
           "interval first";
  return d;
}

}  // namespace fit
