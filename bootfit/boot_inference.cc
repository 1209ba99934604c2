/*
 * Turns the stored fits of a finished bootstrap into intervals, correlations, diagnostics and, on
 * request, a JSON document. The store's record 0 is the full-data fit and records 1 to Requested()
 * are the replicates; parameters sit in slots 1 to n and the objective in slot n + 1.
 * FinishBootInference first infers at the full-data fit, then runs the jackknife, then draws the
 * replicates again to classify them. These three results decide which replicates count for a slot
 * and which intervals are withheld. Derived quantities come after the parameters, from the same
 * store and jackknife fits.
 */
#include "bootfit/boot_inference.h"

#include <memory>

#include "bootfit/bootstrap.h"
#include "bootfit/parallel.h"
#include "inference/identifiability.h"
#include "inference/json_report.h"
#include "inference/replicate_classes.h"
#include "inference/resampling.h"
#include "inference/summary_lines.h"

namespace fit {

namespace {

// The class of every replicate, each drawn again by a copy of the run's
// generator as it started.
ReplicateCensus TakeCensus(const ReplicateStore& store, const FitProblem& problem,
                           Random generator) {
  // The generator comes by value, so the caller's copy stays where the bootstrap began.
  ReplicateCensus census;
  const FitSpec& fitSpec = problem.desc;
  DataSet replicate;
  for (int r = 1; r <= store.Requested(); ++r) {
    // Each draw moves the generator on, so every replicate must be drawn, in order from 1, whether
    // or not it was fitted; skipping one would pair all later records with the wrong points.
    DrawReplicate(problem.points, problem.desc.pointCount, generator, replicate,
                  problem.desc.model.groupColumn);
    const FitRecord& record = store.Record(r);
    unsigned determined = 0;
    census.classes.push_back(
        ClassifyReplicate(fitSpec, replicate, record.fit, record.iterations, &determined));
    // The three lists grow together, so entry r - 1 of each belongs to replicate r.
    census.consoleFitted.push_back(record.fitted);
    census.determined.push_back(determined);
  }
  return census;
}

// Slot `slot` of the replicates numbered `used`, in that order.
std::vector<Extended> ValuesOf(const ReplicateStore& store, const std::vector<int>& used,
                               int slot) {
  std::vector<Extended> values;
  values.reserve(used.size());
  for (int r : used) values.push_back(store.Record(r).fit.at(slot));
  return values;
}

// No bootstrap interval for a parameter the full-data inference does not
// determine: its replicates follow the start, not the data.
void WithholdIntervals(SlotBootstrap& slot) {
  // The full-data value, mean and deviation stay. Clearing bcaProblem matters too: otherwise
  // FinishBootInference would add a BCa diagnostic for an interval withheld for another reason.
  slot.percentile = Interval{};
  slot.basic = Interval{};
  slot.normal = Interval{};
  slot.bca = Interval{};
  slot.z0.reset();
  slot.acceleration.reset();
  slot.bcaProblem.clear();
}

// Exact comparison with the first value: {2, 2, 2} gives false and {2, 2, 3} true. An empty list
// gives false as well, without front() being evaluated.
bool Varies(const std::vector<Extended>& values) {
  for (Extended v : values)
    if (v != values.front()) return true;
  return false;
}

Diagnostic UnvariedDiagnostic(const FitProblem& problem, int k) {
  Diagnostic d;
  d.code = "no-spread";
  d.text = "every replicate that sets the intervals of " + problem.desc.model.Name(k) +
           " gives the same value (or none does), so no bootstrap interval of it is stated: an "
           "interval of width 0 would claim what the resampling cannot show";
  d.parameter = k;
  return d;
}

Diagnostic BcaDiagnostic(const FitProblem& problem, int k, const std::string& why) {
  Diagnostic d;
  d.code = "bca-undefined";
  d.text = "the BCa interval of " + problem.desc.model.Name(k) + " is not given: " + why;
  d.parameter = k;
  return d;
}

// The bootstrap account of a derived quantity from the fitted replicates'
// derived values, its acceleration from the jackknife fits' ones.
SlotBootstrap DerivedBootstrap(const DerivedQuantity& quantity, const ReplicateStore& store,
                               const Jackknife& jackknife, Extended full,
                               const ConfidenceLevel& level) {
  // Takes every fitted replicate at which the quantity has a value, not the census's choice that
  // the parameters use, so the list can be shorter than the count of fitted replicates.
  std::vector<Extended> values;
  for (int r = 1; r <= store.Requested(); ++r) {
    if (!store.Record(r).fitted) continue;
    if (const MaybeReal value = DerivedValue(quantity, store.Record(r).fit))
      values.push_back(*value);
  }
  if (values.empty()) {
    SlotBootstrap none;
    none.full = full;
    return none;
  }
  MaybeReal mean, deviation;
  // A deviation needs two values; a single one gives only a mean.
  if (values.size() >= 2) {
    const SlotStatistics statistics = StatisticsOf(values);
    mean = statistics.mean;
    deviation = statistics.deviation;
  } else {
    mean = values.front();
  }
  // The jackknife of the derived value: slot 1 of each fit holds it.
  Jackknife derived;
  // The jackknife's state is carried over, so a failed jackknife skips the loop below and leaves
  // the acceleration unset.
  derived.complete = jackknife.complete;
  derived.failedPoint = jackknife.failedPoint;
  derived.failure = jackknife.failure;
  std::string noAcceleration;
  for (std::size_t i = 0; i < jackknife.fits.size() && derived.complete; ++i) {
    ParamVector slot{};
    const MaybeReal value = DerivedValue(quantity, jackknife.fits[i]);
    // One missing value spoils the whole jackknife, since the acceleration is computed only from a
    // complete set. The fits are 0-based and the points 1-based: fits[4] is reported as point 5.
    if (!value) {
      derived.complete = false;
      noAcceleration = "its value at the jackknife fit that leaves out point " +
                       std::to_string(i + 1) + " is not determined";
      break;
    }
    slot[1] = *value;
    derived.fits.push_back(slot);
  }
  MaybeReal acceleration;
  if (derived.complete) acceleration = Acceleration(derived, 1);
  // The reasons go from the most specific down: the quantity's own missing value, then the failed
  // jackknife fit, then values that do not vary.
  if (noAcceleration.empty() && !jackknife.complete)
    noAcceleration = "the jackknife fit that leaves out point " +
                     std::to_string(jackknife.failedPoint) + " " + jackknife.failure;
  else if (noAcceleration.empty() && !acceleration)
    noAcceleration = "its jackknife values do not vary, so the acceleration is not determined";
  // The empty MaybeReal stands where the parameters pass their spread: a derived quantity has none
  // from the bootstrap.
  return BootstrapSlot(std::move(values), full, mean, deviation, MaybeReal{}, level, true,
                       acceleration, noAcceleration);
}

}  // namespace

std::string FinishBootInference(const BootInferenceRequest& request, const ReplicateStore& store,
                                const FitProblem& problem, const ParamVector& spread,
                                const Random& start) {
  const int n = problem.desc.paramCount;
  const FitRecord& full = store.Record(0);
  // The store keeps no FitResult, so one is put together from record 0; its stop reason is
  // inferred from the fitted flag alone.
  const FitResult fit{.vector = full.fit,
                      .objective = full.fit.at(n + 1),
                      .iterations = full.iterations,
                      .stopped = full.fitted ? SearchStop::ErrorBound : SearchStop::IterationLimit};
  const FitOutcome outcome{problem, fit};
  const FitInference inference = InferAtFit(outcome, request.level);
  // The jackknife's fits stop at a bound the arithmetic can meet.
  const auto refits = std::make_unique<FitProblem>(problem);
  // Set on a copy, so that the caller's problem keeps its own bound.
  refits->desc.errorBound = RefitBound(problem, full.fit);
  const Jackknife jackknife = RunJackknife(
      *refits, full.fit,
      request.threads > 0 ? request.threads : ReplicateThreads(problem.desc.pointCount));
  const int fitted = store.FittedCount();
  const ReplicateCensus census = TakeCensus(store, problem, start);
  // One common list for all parameters, used for the correlations and the outlier check; the
  // intervals use UsedFor(i), which is asked slot by slot.
  const std::vector<int> used = census.Used();

  std::vector<int> unvaried;  // parameters whose replicates give one value
  BootstrapReport boot;
  boot.seed = start.Seed();
  boot.replicates = store.Requested();
  boot.fitted = fitted;
  boot.classes = ClassCounts{
      census.Count(ReplicateClass::Fitted), census.Count(ReplicateClass::AtResolution),
      census.Count(ReplicateClass::OnLimit), census.Count(ReplicateClass::NotIdentifiable),
      census.Count(ReplicateClass::Interpolating)};
  // With n = 2, slots 1 and 2 are the parameters and slot 3 the objective, which gets no BCa
  // interval and is never withheld below.
  for (int i = 1; i <= n + 1; ++i) {
    std::vector<Extended> values = ValuesOf(store, census.UsedFor(i), i);
    MaybeReal mean, deviation;
    if (values.size() >= 2) {
      const SlotStatistics statistics = StatisticsOf(values);
      mean = statistics.mean;
      deviation = statistics.deviation;
    } else if (values.size() == 1) {
      mean = values.front();
    }
    MaybeReal slotSpread;
    if (HasSpread(fitted, n)) slotSpread = spread.at(i);
    const bool withBca = i <= n;
    MaybeReal acceleration;
    std::string noAcceleration;
    if (withBca) {
      acceleration = Acceleration(jackknife, i);
      // A failed jackknife is named before the lack of variation, because the acceleration is
      // missing in both cases.
      if (!jackknife.complete)
        noAcceleration = "the jackknife fit that leaves out point " +
                         std::to_string(jackknife.failedPoint) + " " + jackknife.failure;
      else if (!acceleration)
        noAcceleration = "its jackknife values do not vary, so the acceleration is not determined";
    }
    // The values are moved away here, which is why the test for variation below collects them from
    // the store again.
    boot.slots.push_back(BootstrapSlot(std::move(values), full.fit.at(i), mean, deviation,
                                       slotSpread, request.level, withBca, acceleration,
                                       noAcceleration));
    // Tested before the variation, so an undetermined parameter does not enter the unvaried list
    // and gets no no-spread diagnostic as well.
    if (i <= n && !inference.parameter[i].determined) {
      WithholdIntervals(boot.slots.back());
    } else if (i <= n && !Varies(ValuesOf(store, census.UsedFor(i), i))) {
      // Replicates that all give one value (the same points drawn each
      // time) make an interval of width 0 that says nothing.
      WithholdIntervals(boot.slots.back());
      unvaried.push_back(i);
    }
  }
  std::vector<std::vector<Extended>> parameters;
  // Every column uses the same list, so position j is the same replicate in each; lists that
  // differ by parameter would correlate values of unrelated fits.
  for (int i = 1; i <= n; ++i) parameters.push_back(ValuesOf(store, used, i));
  for (int i = 1; i <= n; ++i) {
    std::vector<MaybeReal> row;
    for (int j = 1; j <= n; ++j)
      row.push_back(Correlation(parameters.at(static_cast<std::size_t>(i - 1)),
                                parameters.at(static_cast<std::size_t>(j - 1))));
    boot.correlation.push_back(std::move(row));
  }

  // The diagnostics: those of the fit, then those of the replicates, then
  // the intervals that are not given.
  std::vector<Diagnostic> diagnostics;
  // The open-profile diagnostics are held back here and added after those of the replicates.
  for (const Diagnostic& d : inference.diagnostics)
    if (d.code != "open-profile") diagnostics.push_back(d);
  if (inference.degreesOfFreedom > 0)
    if (std::optional<Diagnostic> d =
            SmallSampleDiagnostic(problem.desc.pointCount, problem.desc.model.Entering(n)))
      diagnostics.push_back(*d);
  for (Diagnostic& d : CensusDiagnostics(census, problem.desc.model.Entering(n)))
    diagnostics.push_back(std::move(d));
  if (std::optional<Diagnostic> d = OutlyingDiagnostic(
          FarOutReplicates(used, parameters), IntervalsReachFences(parameters, boot.slots)))
    diagnostics.push_back(*d);
  for (int k : unvaried) diagnostics.push_back(UnvariedDiagnostic(problem, k));
  for (const Diagnostic& d : inference.diagnostics)
    if (d.code == "open-profile") diagnostics.push_back(d);
  for (int i = 1; i <= n; ++i) {
    const SlotBootstrap& slot = boot.slots.at(static_cast<std::size_t>(i - 1));
    // Only slots whose intervals were not withheld can still carry a reason here.
    if (!slot.bcaProblem.empty()) diagnostics.push_back(BcaDiagnostic(problem, i, slot.bcaProblem));
  }

  std::vector<DerivedInference> derived;
  if (request.derived != nullptr) {
    derived = InferDerived(*request.derived, outcome, inference);
    for (std::size_t q = 0; q < derived.size(); ++q)
      if (derived[q].value)
        derived[q].bootstrap = DerivedBootstrap(request.derived->at(q), store, jackknife,
                                                *derived[q].value, request.level);
  }

  if (request.lines) {
    WriteRobustStatistics(boot.slots, n, problem.desc.model);
    WriteInferenceLines(inference, problem.desc.model, &boot.slots, true);
    WriteDiagnosticLines(diagnostics);
  }
  if (request.derived != nullptr) WriteDerivedLines(derived, request.level);
  if (request.derivedResult != nullptr) *request.derivedResult = derived;
  if (request.report != nullptr) *request.report = boot;
  if (request.diagnostics != nullptr) *request.diagnostics = diagnostics;
  if (!request.json) return {};
  // The run takes the addresses of boot and derived, both locals, so the document has to be built
  // before this function returns.
  const JsonRun run{"bootfit",
                    request.stem,
                    outcome,
                    inference,
                    &boot,
                    diagnostics,
                    request.modelText,
                    request.formulaText,
                    request.derived != nullptr ? &derived : nullptr};
  return JsonDocument(run);
}

}  // namespace fit
