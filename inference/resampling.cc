/*
 * Computes the bootstrap intervals of a slot, the leave-one-out fits behind the BCa acceleration,
 * and the report on outlying replicates. RunJackknife spreads the refits over threads and records
 * the first failure; Acceleration reduces the finished fits to one number for a slot, and
 * BootstrapSlot takes that number along with the replicate values. FarOutReplicates and
 * OutlyingDiagnostic form a separate path from the same kind of values to a message. The
 * statistical steps save the arithmetic flags before they calculate and restore them before they
 * return.
 */
#include "inference/resampling.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "common/platform.h"
#include "inference/guarded.h"
#include "inference/quantiles.h"
#include "simplex/simplex.h"

namespace fit {

namespace {

// The scale that makes the median absolute deviation estimate the standard
// deviation of normal data (R's mad).
constexpr Extended MAD_SCALE = 1.4826L;
// Replicate numbers a diagnostic names at most.
constexpr std::size_t FIRST_REPLICATES = 5;
// How a leave-one-out fit ended.
constexpr int FIT_DONE = 0;
// These two values share one int with the fault codes, so they can be told apart only while no
// fault has the code 0 or -1.
constexpr int FIT_ON_LIMIT = -1;

Interval FiniteInterval(Extended low, Extended high) { return Interval{Finite(low), Finite(high)}; }

// The leave-one-out fit of point `left` into `result`; its status.
int FitLeavingOut(const FitProblem& problem, const ParamVector& start, int left,
                  ParamVector& result) {
  // The remaining points are packed into 1..count without a gap: leaving out point 3 of 5 moves
  // points 4 and 5 to places 3 and 4. The copied specification must carry the reduced count to
  // match.
  DataSet data;
  int count = 0;
  for (int i = 1; i <= problem.desc.pointCount; ++i)
    if (i != left) data[++count] = problem.points[i];
  // A search that faults never reaches the assignment of its vector, so the result then stays at
  // the start.
  result = start;
  int status = FIT_DONE;
  const ArithmeticFlags saved = SaveArithmeticFlags();
  ClearArithmeticFaults();
  FitSpec fitSpec = problem.desc;
  fitSpec.pointCount = static_cast<std::int16_t>(count);
  bool onLimit = false;
  const std::optional<Fault> fault = CatchFault([&] {
    const FitResult fit = RunChosenSearch(fitSpec, data, start);
    result = fit.vector;
    onLimit = fit.StoppedOnLimit();
  });
  RestoreArithmeticFlags(saved);
  // A fault takes precedence over the limit, and its code is kept for the failure text and for the
  // break test in RunJackknife.
  if (fault)
    status = fault->code;
  else if (onLimit)
    status = FIT_ON_LIMIT;
  return status;
}

}  // namespace

Jackknife RunJackknife(const FitProblem& problem, const ParamVector& start, int threads) {
  const int n = problem.desc.pointCount;
  Jackknife jackknife;
  jackknife.fits.assign(static_cast<std::size_t>(std::max(n, 0)), ParamVector{});
  // Both vectors get their full size before a thread starts, and are not resized while the workers
  // hold references into them.
  std::vector<int> status(jackknife.fits.size(), FIT_DONE);
  std::atomic<int> next{1};
  std::atomic<bool> broken{false};
  // Each worker takes the next point to leave out; every fit lands in its
  // own place, so the order in which they finish does not matter.
  const auto work = [&] {
    for (;;) {
      if (broken.load(std::memory_order_relaxed)) return;
      // The counter hands out each point number once, so no two threads write the same place.
      // Relaxed order is enough because the results are read only after the joins.
      const int i = next.fetch_add(1, std::memory_order_relaxed);
      if (i > n) return;
      const std::size_t place = static_cast<std::size_t>(i - 1);
      status.at(place) = FitLeavingOut(problem, start, i, jackknife.fits.at(place));
      if (status.at(place) == BREAK_CODE) broken.store(true, std::memory_order_relaxed);
    }
  };
  std::vector<std::thread> workers;
  if (threads > 1) {
    workers.resize(static_cast<std::size_t>(std::min(threads, n)));
    std::size_t started = 0;
    while (started < workers.size() && StartWorkerThread(workers[started], work)) ++started;
    // If a thread cannot be started, the list is cut to those that were, so that only running
    // threads are joined. The points they would have taken remain in the shared counter.
    workers.resize(started);
  }
  // This thread fits what the workers leave (all of it without workers).
  {
    // The workers refer to this function's local variables, so they must be joined before it is
    // left. The scope ends the hold before the break is tested.
    const BreakHold hold;
    work();
    for (std::thread& worker : workers) worker.join();
  }
  // This must come before the scan of the statuses: after a break, places that were not reached
  // still hold FIT_DONE and would pass for completed fits.
  if (broken.load() || BreakRequested()) AbnormalExit(Fault{BREAK_CODE, std::nullopt});
  jackknife.complete = true;
  // Scanning in point order reports the lowest failed point, whichever thread failed first.
  for (int i = 1; i <= n; ++i) {
    const int code = status.at(static_cast<std::size_t>(i - 1));
    if (code == FIT_DONE) continue;
    jackknife.complete = false;
    jackknife.failedPoint = i;
    jackknife.failure = code == FIT_ON_LIMIT
                            ? "stopped on the iteration limit"
                            : "ended with arithmetic fault " + std::to_string(code);
    break;
  }
  return jackknife;
}

// The slot indexes the fitted vector directly, without a shift. For three fits with 1, 2 and 6 the
// mean is 3, the l values are 4, 2 and -6, the squares sum to 56 and the cubes to -144, so the
// result is about -0.057.
MaybeReal Acceleration(const Jackknife& jackknife, int slot) {
  const std::size_t n = jackknife.fits.size();
  if (!jackknife.complete || n < 2) return std::nullopt;
  const ArithmeticFlags saved = SaveArithmeticFlags();
  Extended sum = 0.0L;
  for (const ParamVector& fit : jackknife.fits) sum = sum + fit.at(slot);
  const Extended mean = sum / static_cast<Extended>(n);
  const Extended factor = static_cast<Extended>(n - 1);
  Extended squares = 0.0L, cubes = 0.0L;
  for (const ParamVector& fit : jackknife.fits) {
    const Extended l = factor * (mean - fit.at(slot));
    squares = squares + l * l;
    cubes = cubes + l * l * l;
  }
  const Extended a = cubes / (6.0L * std::pow(squares, 1.5L));
  RestoreArithmeticFlags(saved);
  // Equal fits give squares of 0 and a quotient without meaning, which is dropped here. The
  // negated test also rejects a NaN.
  if (!(squares > 0.0L)) return std::nullopt;
  return Finite(a);
}

// The values come in by copy, so sorting them leaves the caller's replicate order alone. Without
// values, only the figures passed in are returned. Each interval is filled independently, so a
// missing BCa does not affect the others.
SlotBootstrap BootstrapSlot(std::vector<Extended> values, Extended full, MaybeReal mean,
                            MaybeReal deviation, MaybeReal spread, const ConfidenceLevel& level,
                            bool withBca, MaybeReal acceleration,
                            const std::string& noAcceleration) {
  SlotBootstrap slot;
  slot.full = full;
  slot.mean = mean;
  slot.deviation = deviation;
  slot.spread = spread;
  if (values.empty()) return slot;
  const ArithmeticFlags saved = SaveArithmeticFlags();
  std::sort(values.begin(), values.end());
  const Extended low = SortedQuantile(values, level.lowTail);
  const Extended high = SortedQuantile(values, level.highTail);
  const Extended median = SortedQuantile(values, 0.5L);
  slot.median = Finite(median);
  // The distances lose the order of the values and need a sort of their own. For 1, 2, 3, 4, 100
  // they become 0, 1, 1, 2, 97, with median 1, so the scaled result is 1.4826.
  std::vector<Extended> distances;
  distances.reserve(values.size());
  for (Extended v : values) distances.push_back(std::fabs(v - median));
  std::sort(distances.begin(), distances.end());
  slot.mad = Finite(MAD_SCALE * SortedQuantile(distances, 0.5L));
  slot.percentile = FiniteInterval(low, high);
  // Reflection about the full-data value swaps the ends: with full = 10 and percentiles 8 and 15,
  // the interval is 5 to 12.
  slot.basic = FiniteInterval(2.0L * full - high, 2.0L * full - low);
  if (mean && deviation) {
    const Extended z = NormalQuantile(level.highTail);
    // The bias is subtracted: a full value of 10 and a mean of 10.5 centre the interval on 9.5.
    const Extended centre = full - (*mean - full);
    slot.normal = FiniteInterval(centre - z * *deviation, centre + z * *deviation);
  }
  if (withBca) {
    // Only values strictly below count, so ties with the full-data value do not. For 1, 2, 2, 3
    // and full = 2 the share is 1/4. The search relies on the sort above.
    const auto below = std::lower_bound(values.begin(), values.end(), full) - values.begin();
    const Extended share = static_cast<Extended>(below) / static_cast<Extended>(values.size());
    slot.acceleration = acceleration;
    // NormalQuantile needs an argument strictly between 0 and 1; a share at either end leaves z0
    // empty, which selects the reason below.
    if (share > 0.0L && share < 1.0L) slot.z0 = NormalQuantile(share);
    if (!slot.z0) {
      slot.bcaProblem = below == 0 ? "no fitted replicate lies below the full-data value, so z0 is "
                                     "infinite"
                                   : "every fitted replicate lies below the full-data value, so z0 "
                                     "is infinite";
    } else if (!acceleration) {
      slot.bcaProblem = noAcceleration;
    } else {
      const Extended z0 = *slot.z0;
      const Extended a = *acceleration;
      // Maps a nominal tail to the percentile actually read. With z0 = 0 and a = 0 it gives the
      // tail back, and so the percentile interval. With z0 = 0 and a = 0.1, the tail 0.975 has zt
      // = 1.96 and denominator 0.804, and moves to about 0.993.
      const auto end = [&](Extended tail) -> MaybeReal {
        const Extended zt = z0 + NormalQuantile(tail);
        const Extended denominator = 1.0L - a * zt;
        if (!(denominator > 0.0L)) return std::nullopt;
        const Extended adjusted = NormalCdf(z0 + zt / denominator);
        if (!(adjusted >= 0.0L && adjusted <= 1.0L)) return std::nullopt;
        return Finite(SortedQuantile(values, adjusted));
      };
      slot.bca = Interval{end(level.lowTail), end(level.highTail)};
      // One missing end discards both, so a half-open BCa interval is not returned.
      if (!slot.bca.low || !slot.bca.high) {
        slot.bca = Interval{};
        slot.bcaProblem = "the acceleration is so large that 1 - a (z0 + z) is not positive";
      }
    }
  }
  RestoreArithmeticFlags(saved);
  return slot;
}

// A replicate is marked if any one of its parameters is far out, and is listed once however many
// are. The two inputs are matched by position, so a parameter with a different number of values is
// skipped.
std::vector<int> FarOutReplicates(const std::vector<int>& replicates,
                                  const std::vector<std::vector<Extended>>& values) {
  std::vector<bool> out(replicates.size(), false);
  const ArithmeticFlags saved = SaveArithmeticFlags();
  for (const std::vector<Extended>& parameter : values) {
    if (parameter.size() != replicates.size() || parameter.size() < 2) continue;
    std::vector<Extended> sorted = parameter;
    std::sort(sorted.begin(), sorted.end());
    const Extended q1 = SortedQuantile(sorted, 0.25L);
    const Extended q3 = SortedQuantile(sorted, 0.75L);
    // When the middle half of the values coincide the range is 0, and the fences close onto the
    // quartiles: every differing value is then far out.
    const Extended iqr = q3 - q1;
    const Extended lowFence = q1 - 3.0L * iqr;
    const Extended highFence = q3 + 3.0L * iqr;
    for (std::size_t k = 0; k < parameter.size(); ++k)
      if (parameter[k] < lowFence || parameter[k] > highFence) out[k] = true;
  }
  RestoreArithmeticFlags(saved);
  std::vector<int> numbers;
  for (std::size_t k = 0; k < replicates.size(); ++k)
    if (out[k]) numbers.push_back(replicates[k]);
  return numbers;
}

std::optional<Diagnostic> OutlyingDiagnostic(const std::vector<int>& farOut,
                                             bool reachesIntervals) {
  if (farOut.empty()) return std::nullopt;
  Diagnostic d;
  d.code = "outlying-replicates";
  std::string first;
  for (std::size_t k = 0; k < farOut.size() && k < FIRST_REPLICATES; ++k) {
    if (k > 0) first += ", ";
    first += std::to_string(farOut[k]);
  }
  // Seven replicates are shown as five numbers followed by the dots, while the count in the text
  // and in the record stays seven.
  if (farOut.size() > FIRST_REPLICATES) first += ", ...";
  d.text = std::to_string(farOut.size()) +
           (farOut.size() == 1 ? " fitted replicate has" : " fitted replicates have") +
           " a parameter beyond the far-out fences (3 interquartile ranges outside the "
           "quartiles; replicate " +
           first +
           (reachesIntervals
                ? "): the mean and standard deviation are driven by them, and so many lie out "
                  "there that an end of the percentile, basic or BCa interval does too: read the "
                  "profile interval"
                : "): the mean and standard deviation are driven by them, while the median, the "
                  "MAD and the percentile, basic and BCa intervals are not");
  d.replicates = static_cast<int>(farOut.size());
  for (std::size_t k = 0; k < farOut.size() && k < FIRST_REPLICATES; ++k)
    d.firstReplicates.push_back(farOut[k]);
  return d;
}

}  // namespace fit
