// Bootstrap intervals of one slot of the fit, the jackknife that gives the
// BCa acceleration, and the diagnostics of the replicates.
//
// Over the F fitted replicates' values v of a slot, with full-data value t,
// level tails a = (1 - level) / 2 and 1 - a, and q(.) the percentile that is
// linear between order statistics (R's type 7):
//   percentile  [q(a), q(1 - a)]
//   basic       [2t - q(1 - a), 2t - q(a)]
//   normal      t - b -+ z(1 - a) sd, bias b = mean - t, sd with divisor F - 1
//   BCa         z0 = Phi^-1(#{v < t} / F); acceleration A from the N
//               leave-one-out fits of the full data set (each started from
//               the full-data fit, as every replicate is), t_(i) their
//               values: L_i = (N - 1)(mean of t_(.) - t_(i)),
//               A = sum L_i^3 / (6 (sum L_i^2)^(3/2)); the ends are
//               q(Phi(z0 + (z0 + z_a) / (1 - A (z0 + z_a)))) for z_a = z(a)
//               and z(1 - a) (Efron 1987, as R's boot.ci, which reads the
//               order statistics on the normal scale instead)
//   median      q(1/2);  MAD  1.4826 x the median of |v - median| (as R's mad)
// BCa is not given when z0 is infinite (no replicate, or every one, lies
// below t), when a jackknife fit failed, when the jackknife values do not
// vary (A = 0 / 0), or when 1 - A (z0 + z_a) is not positive; the reason
// comes back with it.  Values that leave the extended range are not
// determined; nothing here raises a fault that ends the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inference/fit_inference.h"

namespace fit {

// The bootstrap's account of one slot.
struct SlotBootstrap {
  Extended full = 0.0L;  // the full-data value
  MaybeReal mean;
  MaybeReal deviation;  // standard deviation, divisor F - 1
  MaybeReal median;
  MaybeReal mad;     // scaled by 1.4826
  MaybeReal spread;  // the summary's value after the plus-minus sign
  Interval percentile;
  Interval basic;
  Interval normal;
  Interval bca;
  MaybeReal acceleration;  // slots 1..P only
  MaybeReal z0;            // slots 1..P only
  std::string bcaProblem;  // why BCa is not given, when it is not
};

// The N leave-one-out fits of the full data set.
struct Jackknife {
  bool complete = false;          // every fit fitted
  int failedPoint = 0;            // the first point whose fit failed, or 0
  std::string failure;            // how it failed
  std::vector<ParamVector> fits;  // fit i leaves out point i (index i - 1)
};

// Fits the full data set without point i, for i = 1..N, from `start` (the
// full-data fit) on up to `threads` threads (1: this thread alone).  The
// same results whatever the number of threads; a fit that faults or stops on
// the iteration limit marks the jackknife incomplete.  A break ends the run
// as a break during a fit does.
Jackknife RunJackknife(const FitProblem& problem, const ParamVector& start, int threads);

// The acceleration of slot `slot` from complete jackknife fits; empty when
// the values do not vary.
MaybeReal Acceleration(const Jackknife& jackknife, int slot);

// The account of one slot from the fitted replicates' values (any order,
// at least one), their mean and standard deviation as the summary forms
// them, and the acceleration (empty: no BCa; `noAcceleration` says why).
SlotBootstrap BootstrapSlot(std::vector<Extended> values, Extended full, MaybeReal mean,
                            MaybeReal deviation, MaybeReal spread, const ConfidenceLevel& level,
                            bool withBca, MaybeReal acceleration,
                            const std::string& noAcceleration);

// Replicates that have a parameter beyond Tukey's far-out fences (below
// Q1 - 3 IQR or above Q3 + 3 IQR of that parameter's fitted values): their
// replicate numbers in order.  `values[k - 1]` holds parameter k of the
// fitted replicates numbered `replicates`.
std::vector<int> FarOutReplicates(const std::vector<int>& replicates,
                                  const std::vector<std::vector<Extended>>& values);

// The diagnostics of the replicates, when there is something to say.
// `reachesIntervals`: an end of a percentile, basic or BCa interval lies
// beyond the fences, so the sentence does not call those intervals unmoved.
std::optional<Diagnostic> OutlyingDiagnostic(const std::vector<int>& farOut,
                                             bool reachesIntervals = false);

}  // namespace fit
