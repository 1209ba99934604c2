#include "inference/identifiability.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "simplex/simplex.h"

namespace fit {

namespace {

constexpr Extended EPSILON = std::numeric_limits<Extended>::epsilon();
// 1 / sqrt(eps): about 3.04e9.
const Extended DETERMINATION_LIMIT = 1.0L / std::sqrt(EPSILON);

std::string Short(Extended x) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.3Lg", x);
  return buffer;
}

void AddDiagnostic(FitInference& result, std::string code, std::string text, int parameter) {
  Diagnostic d;
  d.code = std::move(code);
  d.text = std::move(text);
  d.parameter = parameter;
  result.diagnostics.push_back(std::move(d));
}

// Runs body() with the caller's arithmetic flags kept aside; false on a
// fault.  A break ends the run, as during a fit.
template <class Body>
bool Guarded(Body&& body) {
  const ArithmeticFlags saved = SaveArithmeticFlags();
  ClearArithmeticFaults();
  const std::optional<Fault> fault = CatchFault(std::forward<Body>(body));
  RestoreArithmeticFlags(saved);
  if (fault && fault->code == 255) AbnormalExit(*fault);
  return !fault;
}

Extended SumAt(ModelFunction model, const DataSet& points, int count, int column,
               const ParamVector& v) {
  Extended sum = 0.0L;
  for (int i = 1; i <= count; ++i) {
    const Extended r = points[i].at(column) - model(v, points[i]);
    sum = sum + r * r;
  }
  return Checked(sum);
}

}  // namespace

KeptArithmeticFlags::KeptArithmeticFlags() : saved_(SaveArithmeticFlags()) {}
KeptArithmeticFlags::~KeptArithmeticFlags() { RestoreArithmeticFlags(saved_); }

int ModelParameterCount(int paramCount) { return paramCount >= 2 ? 2 : paramCount; }

NormalMatrix NormalMatrixAt(const DataSet& points, int count, const ParamVector& fit) {
  NormalMatrix m;
  m.a11 = static_cast<Extended>(count);
  for (int i = 1; i <= count; ++i) {
    const Extended d = PlateauBendSlope(fit[2], points[i][1]);
    m.a12 = m.a12 + d;
    m.a22 = m.a22 + d * d;
  }
  return m;
}

bool IsDetermined(const NormalMatrix& m, int j) {
  const Extended det = m.a11 * m.a22 - m.a12 * m.a12;
  if (!(det > 0.0L) || !std::isfinite(det)) return false;
  const Extended half = (m.a11 + m.a22) / 2.0L;
  const Extended gap =
      std::sqrt(((m.a11 - m.a22) / 2.0L) * ((m.a11 - m.a22) / 2.0L) + m.a12 * m.a12);
  const Extended largest = half + gap;
  // (J'J)^-1_jj * lambda_max <= limit, multiplied out: no quotient can
  // overflow however small det is.
  return (j == 1 ? m.a22 : m.a11) * largest <= DETERMINATION_LIMIT * det;
}

Extended ResolutionFloor(ModelFunction model, const DataSet& points, int count, int column,
                         const ParamVector& fit) {
  Extended floor = 0.0L;
  Guarded([&] {
    Extended sum = 0.0L, error = 0.0L, rounding = 0.0L;
    for (int i = 1; i <= count; ++i) {
      const Extended y = points[i].at(column);
      const Extended r = y - model(fit, points[i]);
      // The rounding of one model value, and what it does to r^2.
      const Extended e = EPSILON * (std::fabs(y) + 1.0L);
      sum = sum + r * r;
      error = error + (2.0L * r * e) * (2.0L * r * e);
      rounding = rounding + e * e;
    }
    // Residuals at the rounding of the values themselves: the curve passes
    // through the points, and the relative spread means nothing there.
    const bool exact = sum <= 4096.0L * rounding;
    if (sum > 0.0L && !exact)
      floor = (std::sqrt(error) + static_cast<Extended>(count) * EPSILON * sum) / sum;
    if (!std::isfinite(floor)) floor = 0.0L;
  });
  return floor;
}

Extended ReachableBound(Extended floor) {
  Extended bound = 1e-18L;
  while (bound < floor && bound < 1.0L) bound = bound * 10.0L;
  return bound;
}

Extended RefitBound(const FitProblem& problem, const ParamVector& fit) {
  const Extended floor = ResolutionFloor(problem.model.value, problem.points, problem.pointCount,
                                         problem.columnCount, fit);
  if (problem.errorBound >= floor) return problem.errorBound;
  const Extended reachable = ReachableBound(floor);
  return reachable > problem.errorBound ? reachable : problem.errorBound;
}

bool ConvergedAtResolution(const FitSpec& fitSpec, const DataSet& points, const ParamVector& fit) {
  const Extended floor =
      ResolutionFloor(fitSpec.model.value, points, fitSpec.pointCount, fitSpec.columnCount, fit);
  if (!(fitSpec.errorBound < floor)) return false;
  FitSpec again = fitSpec;
  again.errorBound = ReachableBound(floor);
  ParamVector refit = fit;
  std::int32_t iterations = 0;
  Extended before = 0.0L, after = 0.0L;
  const bool done = Guarded([&] {
    RunSimplexSearch(again, points, refit, iterations);
    before = SumAt(again.model.value, points, again.pointCount, again.columnCount, fit);
    after = SumAt(again.model.value, points, again.pointCount, again.columnCount, refit);
  });
  if (!done || StoppedOnLimit(iterations, again.iterationLimit)) return false;
  return before - after <= again.errorBound * before;
}

std::optional<Diagnostic> UnreachableBoundDiagnostic(const FitProblem& problem,
                                                     const ParamVector& fit) {
  const Extended floor = ResolutionFloor(problem.model.value, problem.points, problem.pointCount,
                                         problem.columnCount, fit);
  if (!(problem.errorBound < floor)) return std::nullopt;
  Diagnostic d;
  d.code = "bound-unreachable";
  d.text = "the error bound " + Short(problem.errorBound) +
           " lies below what the arithmetic resolves at this sum of squares (a relative spread "
           "of about " +
           Short(floor) + "), so the search can meet it only by chance: a bound of " +
           Short(ReachableBound(floor)) +
           " would do; the refits of the profile and the jackknife stop at that bound";
  return d;
}

void WithholdUndetermined(FitInference& result, const FitOutcome& outcome, bool converged) {
  const int p = result.parameters;
  const int used = ModelParameterCount(p);
  bool frozen = false;
  for (int k = 1; k <= used; ++k) frozen = frozen || outcome.guesses[k] == 0.0L;
  const auto withhold = [&](int k, bool profileToo) {
    ParameterInference& par = result.parameter[k];
    par.determined = false;
    par.standardError.reset();
    par.wald = Interval{};
    if (profileToo) par.profile = Interval{};
    for (int j = 1; j <= p; ++j) {
      result.correlation[k][j].reset();
      result.correlation[j][k].reset();
    }
  };
  // Parameters beyond the model's are not fitted: nothing of theirs is stated.
  for (int k = used + 1; k <= p; ++k) result.parameter[k].determined = false;
  if (!converged || frozen) {
    for (int k = 1; k <= used; ++k) withhold(k, true);
    // The profile is not stated at all, so its ends need no finding.
    std::erase_if(result.diagnostics, [](const Diagnostic& d) { return d.code == "open-profile"; });
    AddDiagnostic(result, "not-determined",
                  std::string(frozen ? "a parameter frozen at its guess of 0"
                                     : "a fit stopped on the iteration limit") +
                      " is not the least-squares fit, so no standard error, correlation or "
                      "interval of p1 or p2 is stated",
                  0);
    return;
  }
  if (used < 2) return;
  const NormalMatrix m =
      NormalMatrixAt(outcome.problem.points, outcome.problem.pointCount, outcome.fit);
  // Exact singularity has its own finding already (the inference's own
  // test); this is the near kind.
  const Extended det = m.a11 * m.a22 - m.a12 * m.a12;
  const bool singular = DistinctXCount(outcome.problem.points, outcome.problem.pointCount) < 2 ||
                        !(det > 1e-15L * m.a11 * m.a22);
  for (int k = 1; k <= used; ++k) {
    if (IsDetermined(m, k)) continue;
    withhold(k, false);
    if (!singular)
      AddDiagnostic(result, "not-identifiable",
                    "the data move the model so little along " + ParameterName(k) +
                        " (J'J is nearly singular in its direction) that they do not determine "
                        "it: its standard error and its Wald and bootstrap intervals are not "
                        "stated, and only the profile ends the data bound are",
                    k);
  }
}

void FinishDetermination(FitInference& result, const FitOutcome& outcome) {
  const FitProblem& problem = outcome.problem;
  bool converged = !StoppedOnLimit(outcome.iterations, problem.iterationLimit);
  if (!converged && ConvergedAtResolution(FitSpecOf(problem), problem.points, outcome.fit)) {
    converged = true;
    std::erase_if(result.diagnostics,
                  [](const Diagnostic& d) { return d.code == "iteration-limit"; });
  }
  if (std::optional<Diagnostic> d = UnreachableBoundDiagnostic(problem, outcome.fit))
    result.diagnostics.push_back(*d);
  WithholdUndetermined(result, outcome, converged);
}

bool StatedAtFit(const FitProblem& problem, const ParamVector& fit, std::int32_t iterations,
                 int k) {
  const KeptArithmeticFlags kept;
  const int used = ModelParameterCount(problem.paramCount);
  if (k > used) return false;
  for (int j = 1; j <= used; ++j)
    if (fit[j] == 0.0L) return false;
  if (StoppedOnLimit(iterations, problem.iterationLimit) &&
      !ConvergedAtResolution(FitSpecOf(problem), problem.points, fit))
    return false;
  if (used < 2) return true;
  if (DistinctXCount(problem.points, problem.pointCount) < 2) return false;
  return IsDetermined(NormalMatrixAt(problem.points, problem.pointCount, fit), k);
}

Extended BracketUnit(const FitProblem& problem, int j, MaybeReal standardError) {
  Extended low = 0.0L, high = 0.0L;
  for (int i = 1; i <= problem.pointCount; ++i) {
    const Extended v = j == 1 ? problem.points[i].at(problem.columnCount) : problem.points[i][1];
    if (i == 1 || v < low) low = v;
    if (i == 1 || v > high) high = v;
  }
  Extended span = high - low;
  if (!(span > 0.0L) || !std::isfinite(span)) span = 1.0L;
  if (standardError && *standardError > 0.0L && *standardError <= span) return *standardError;
  return span;
}

}  // namespace fit
