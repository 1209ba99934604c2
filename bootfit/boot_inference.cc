#include "bootfit/boot_inference.h"

#include "bootfit/bootstrap.h"
#include "bootfit/parallel.h"
#include "inference/json_report.h"
#include "inference/resampling.h"
#include "inference/summary_lines.h"

namespace fit {

namespace {

// The replicates that drew one x value only (all points at the same x), and
// how many of those did not fit: drawn again by a copy of the run's
// generator as it started.
struct FewDistinctCount {
  int drawn = 0;
  int notFitted = 0;
};

FewDistinctCount CountFewDistinctReplicates(const ReplicateStore& store, const FitProblem& problem,
                                            Random generator) {
  FewDistinctCount count;
  const int m = problem.spec.pointCount;
  DataSet replicate;
  for (int r = 1; r <= store.Requested(); ++r) {
    DrawReplicate(problem.points, m, generator, replicate);
    bool oneX = true;
    for (int j = 2; j <= m && oneX; ++j) oneX = replicate[j][1] == replicate[1][1];
    if (!oneX) continue;
    ++count.drawn;
    if (!store.Record(r).fitted) ++count.notFitted;
  }
  return count;
}

Diagnostic BcaDiagnostic(const FitProblem& problem, int k, const std::string& why) {
  Diagnostic d;
  d.code = "bca-undefined";
  d.text = "the BCa interval of " + problem.spec.model.Name(k) + " is not given: " + why;
  d.parameter = k;
  return d;
}

// The bootstrap account of a derived quantity from the fitted replicates'
// derived values, its acceleration from the jackknife fits' ones.
SlotBootstrap DerivedBootstrap(const DerivedQuantity& quantity, const ReplicateStore& store,
                               const Jackknife& jackknife, Extended full,
                               const ConfidenceLevel& level) {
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
  if (values.size() >= 2) {
    const SlotStatistics statistics = StatisticsOf(values);
    mean = statistics.mean;
    deviation = statistics.deviation;
  } else {
    mean = values.front();
  }
  // The jackknife of the derived value: slot 1 of each fit holds it.
  Jackknife derived;
  derived.complete = jackknife.complete;
  derived.failedPoint = jackknife.failedPoint;
  derived.failure = jackknife.failure;
  std::string noAcceleration;
  for (std::size_t i = 0; i < jackknife.fits.size() && derived.complete; ++i) {
    ParamVector slot{};
    const MaybeReal value = DerivedValue(quantity, jackknife.fits[i]);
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
  if (noAcceleration.empty() && !jackknife.complete)
    noAcceleration = "the jackknife fit that leaves out point " +
                     std::to_string(jackknife.failedPoint) + " " + jackknife.failure;
  else if (noAcceleration.empty() && !acceleration)
    noAcceleration = "its jackknife values do not vary, so the acceleration is not determined";
  return BootstrapSlot(std::move(values), full, mean, deviation, MaybeReal{}, level, true,
                       acceleration, noAcceleration);
}

}  // namespace

std::string FinishBootInference(const BootInferenceRequest& request, const ReplicateStore& store,
                                const FitProblem& problem, const ParamVector& spread,
                                const Random& start) {
  const int n = problem.spec.paramCount;
  const FitRecord& full = store.Record(0);
  const FitResult fit{.vector = full.fit,
                      .objective = full.fit.at(n + 1),
                      .iterations = full.iterations,
                      .stopped = full.fitted ? SearchStop::ErrorBound : SearchStop::IterationLimit};
  const FitOutcome outcome{problem, fit};
  const FitInference inference = InferAtFit(outcome, request.level);
  const Jackknife jackknife =
      RunJackknife(problem, full.fit, ReplicateThreads(problem.spec.pointCount));
  const int fitted = store.FittedCount();

  BootstrapReport boot;
  boot.seed = start.Seed();
  boot.replicates = store.Requested();
  boot.fitted = fitted;
  for (int i = 1; i <= n + 1; ++i) {
    std::vector<Extended> values = store.FittedValues(i);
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
      if (!jackknife.complete)
        noAcceleration = "the jackknife fit that leaves out point " +
                         std::to_string(jackknife.failedPoint) + " " + jackknife.failure;
      else if (!acceleration)
        noAcceleration = "its jackknife values do not vary, so the acceleration is not determined";
    }
    boot.slots.push_back(BootstrapSlot(std::move(values), full.fit.at(i), mean, deviation,
                                       slotSpread, request.level, withBca, acceleration,
                                       noAcceleration));
  }
  std::vector<std::vector<Extended>> parameters;
  for (int i = 1; i <= n; ++i) parameters.push_back(store.FittedValues(i));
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
  for (const Diagnostic& d : inference.diagnostics)
    if (d.code != "open-profile") diagnostics.push_back(d);
  // One x value leaves p1 and p2 undetermined; with one parameter it does not.
  if (n >= 2) {
    const FewDistinctCount few = CountFewDistinctReplicates(store, problem, start);
    if (std::optional<Diagnostic> d = FewDistinctDiagnostic(few.drawn, few.notFitted))
      diagnostics.push_back(*d);
  }
  std::vector<int> numbers;
  for (int r = 1; r <= store.Requested(); ++r)
    if (store.Record(r).fitted) numbers.push_back(r);
  if (std::optional<Diagnostic> d = OutlyingDiagnostic(FarOutReplicates(numbers, parameters)))
    diagnostics.push_back(*d);
  for (const Diagnostic& d : inference.diagnostics)
    if (d.code == "open-profile") diagnostics.push_back(d);
  for (int i = 1; i <= n; ++i) {
    const SlotBootstrap& slot = boot.slots.at(static_cast<std::size_t>(i - 1));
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
    WriteRobustStatistics(boot.slots, n);
    WriteInferenceLines(inference, &boot.slots, true);
    WriteDiagnosticLines(diagnostics);
  }
  if (request.derived != nullptr) WriteDerivedLines(derived, request.level);
  if (request.derivedResult != nullptr) *request.derivedResult = derived;
  if (!request.json) return {};
  const JsonRun run{"bootfit",
                    request.stem,
                    outcome,
                    inference,
                    &boot,
                    diagnostics,
                    request.derived != nullptr ? &derived : nullptr};
  return JsonDocument(run);
}

}  // namespace fit
