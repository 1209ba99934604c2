#include "inference/fit_inference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "common/number_syntax.h"
#include "common/platform.h"
#include "fitproblem/plateau_model.h"
#include "inference/identifiability.h"
#include "inference/quantiles.h"
#include "simplex/simplex.h"

namespace fit {

namespace {

// The steps of the bracket, in standard errors from the estimate: 1, 2, 4,
// ..., 512, then the bound of 1000.
constexpr int BRACKET_DOUBLINGS = 9;
constexpr Extended BRACKET_BOUND = 1000.0L;
constexpr int ROOT_STEPS = 200;
// |correlation of p1 and p2| from which they count as not identifiable.
constexpr Extended CORRELATION_LIMIT = 0.999L;

std::string Short(Extended x) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.6Lg", x);
  return buffer;
}

// The plateau model with p1 held at column 2 of the point and p2 the one
// parameter of the search; column 3 is the observed value.
Extended LevelHeldModel(ParamVector p, DataPoint pt) {
  const Extended a = PlateauExpOfX(pt[1]);
  const Extended k = PlateauExpOfLevel(pt[2]);
  const Extended b = PlateauExpOfBend(p[1]);
  return PlateauFromExps(a, k, b);
}

// The plateau model with p2 held at column 2 of the point.
Extended BendHeldModel(ParamVector p, DataPoint pt) {
  const Extended a = PlateauExpOfX(pt[1]);
  const Extended k = PlateauExpOfLevel(p[1]);
  const Extended b = PlateauExpOfBend(pt[2]);
  return PlateauFromExps(a, k, b);
}

// Runs body() so that no fault of it ends the run: the arithmetic flags of
// the caller are put aside and restored, and a fault comes back as false.
// A break still ends the run, as a break during a fit does.
template <class Body>
bool Guarded(Body&& body) {
  const ArithmeticFlags saved = SaveArithmeticFlags();
  ClearArithmeticFaults();
  const std::optional<Fault> fault = CatchFault(std::forward<Body>(body));
  RestoreArithmeticFlags(saved);
  if (fault && fault->code == BREAK_CODE) AbnormalExit(*fault);
  return !fault;
}

// The sum of squares of `model` over points 1..count of `data` at v, with
// the observed value in column `column`; a checkpoint at the end.
Extended SumOver(ModelFunction model, const DataSet& data, int count, int column,
                 const ParamVector& v) {
  Extended sum = 0.0L;
  for (int i = 1; i <= count; ++i) {
    const DataPoint& point = data[i];
    const Extended residual = point.at(column) - model(v, point);
    sum = sum + residual * residual;
  }
  return Checked(sum);
}

// One end of the profile interval of parameter j: the root of
// S_j(theta) - target beyond the estimate in `direction` (+1 or -1).
struct ProfileEnd {
  MaybeReal value;
  std::string problem;  // why the end is not determined, when it is not
  std::string reason;   // "unbounded" or "refit-failed", when it is not
};

// Keeps the bracket's next point `outer` within the reach of the model's
// arithmetic; false when the bracket stands at that edge already.  A fit
// beyond the reach brackets as it always has.
bool ReachAllows(Extended start, int direction, Extended inner, Extended& outer) {
  if (std::fabs(start) >= PROFILE_REACH) return true;
  const Extended edge = static_cast<Extended>(direction) * PROFILE_REACH;
  if ((direction > 0 && outer > edge) || (direction < 0 && outer < edge)) outer = edge;
  return inner != edge;
}

std::string UnboundedProfileText(Extended last) {
  if (std::fabs(last) >= PROFILE_REACH)
    return "the data do not bound it: its profile stays below the level out to " + Short(last) +
           ", beyond which the model's exponentials leave the arithmetic's range";
  return "the data do not bound it at this level: its profile stays below the level out to " +
         Short(last) + ", 1000 bracket steps from the estimate";
}

ProfileEnd FindProfileEnd(const FitProblem& problem, const ParamVector& fit, int j, int direction,
                          Extended objective, Extended target, Extended unit) {
  const Extended start = fit[j];
  const auto g = [&](Extended theta, std::string& why) -> MaybeReal {
    bool converged = true;
    const MaybeReal s = ProfileSumOfSquares(problem, fit, j, theta, &converged);
    if (!s) {
      why = converged ? "the refit with " + ParameterName(j) + " held at " + Short(theta) +
                            " left the range of the model's arithmetic"
                      : "the refit with " + ParameterName(j) + " held at " + Short(theta) +
                            " stopped on the iteration limit";
      return std::nullopt;
    }
    return *s - target;
  };
  std::string why;
  Extended inner = start;
  Extended gInner = objective - target;
  if (!(gInner < 0.0L)) return {start, {}, {}};
  Extended outer = start;
  MaybeReal gOuter;
  for (int k = 0; k <= BRACKET_DOUBLINGS + 1; ++k) {
    const Extended steps = k <= BRACKET_DOUBLINGS ? std::ldexp(1.0L, k) : BRACKET_BOUND;
    outer = start + static_cast<Extended>(direction) * steps * unit;
    if (!ReachAllows(start, direction, inner, outer)) break;
    gOuter = g(outer, why);
    if (!gOuter) return {std::nullopt, why, "refit-failed"};
    if (*gOuter >= 0.0L) break;
    inner = outer;
    gInner = *gOuter;
    gOuter.reset();
  }
  if (!gOuter) return {std::nullopt, UnboundedProfileText(inner), "unbounded"};
  // Illinois: regula falsi that halves the value kept at an end twice running.
  Extended a = inner, ga = gInner, b = outer, gb = *gOuter;
  Extended c = b;
  int kept = 0;
  for (int step = 0; step < ROOT_STEPS; ++step) {
    c = b - gb * (b - a) / (gb - ga);
    if (!(c != a && c != b)) break;
    const MaybeReal gc = g(c, why);
    if (!gc) return {std::nullopt, why, "refit-failed"};
    if (*gc == 0.0L) break;
    if (*gc > 0.0L) {
      b = c;
      gb = *gc;
      if (kept == -1) ga = ga / 2.0L;
      kept = -1;
    } else {
      a = c;
      ga = *gc;
      if (kept == 1) gb = gb / 2.0L;
      kept = 1;
    }
    if (std::fabs(b - a) <= 1e-15L * (std::fabs(start) + unit)) break;
  }
  return {c, {}, {}};
}

void AddDiagnostic(FitInference& result, std::string code, std::string text, int parameter = 0) {
  Diagnostic d;
  d.code = std::move(code);
  d.text = std::move(text);
  d.parameter = parameter;
  result.diagnostics.push_back(std::move(d));
}

}  // namespace

std::string ParameterName(int k) {
  std::string name = std::to_string(k);
  name.insert(name.begin(), 'p');
  return name;
}

Extended SumOfSquaresAt(const FitProblem& problem, const ParamVector& fit) {
  return SumOver(problem.model.value, problem.points, problem.pointCount, problem.columnCount, fit);
}

Extended PlateauBendSlope(Extended p2, Extended x) {
  const Extended w = LN10_APPROX * (p2 - x);
  // e / (1 + e) as 1 / (1 + 1/e) when e > 1: no exponential overflows.
  if (w > 0.0L) return -1.0L / (1.0L + std::exp(-w));
  const Extended e = std::exp(w);
  return -e / (1.0L + e);
}

int DistinctXCount(const DataSet& points, int count) {
  int distinct = 0;
  for (int i = 1; i <= count; ++i) {
    bool seen = false;
    for (int k = 1; k < i && !seen; ++k) seen = points[k][1] == points[i][1];
    if (!seen) ++distinct;
  }
  return distinct;
}

MaybeReal ProfileSumOfSquares(const FitProblem& problem, const ParamVector& fit, int held,
                              Extended value, bool* converged) {
  if (converged != nullptr) *converged = true;
  const int n = problem.pointCount;
  Extended sum = 0.0L;
  if (problem.paramCount < 2) {
    ParamVector v = fit;
    v[1] = value;
    if (!Guarded([&] { sum = SumOfSquaresAt(problem, v); })) return std::nullopt;
    return sum;
  }
  // Column 1 x, column 2 the held value, column 3 the observed value.
  DataSet data;
  for (int i = 1; i <= n; ++i) {
    data[i][1] = problem.points[i][1];
    data[i][2] = value;
    data[i][3] = problem.points[i].at(problem.columnCount);
  }
  const ModelFunction model = held == 1 ? LevelHeldModel : BendHeldModel;
  const int other = 3 - held;
  ParamVector start;
  start[1] = fit[other];
  ParamVector refit = start;
  std::int32_t iterations = 0;
  bool stoppedOnLimit = false;
  const bool done = Guarded([&] {
    const FitSpec fitSpec{.model = ModelDescriptor{.value = model},
                          .columnCount = 3,
                          .paramCount = 1,
                          .pointCount = static_cast<std::int16_t>(n),
                          .iterationLimit = problem.iterationLimit,
                          .errorBound = problem.errorBound};
    RunSimplexSearch(fitSpec, data, refit, iterations);
    stoppedOnLimit = StoppedOnLimit(iterations, problem.iterationLimit);
    // The least of the refit and its start: either bounds the profile.
    const Extended atRefit = SumOver(model, data, n, 3, refit);
    const Extended atStart = SumOver(model, data, n, 3, start);
    sum = atRefit < atStart ? atRefit : atStart;
  });
  if (!done) return std::nullopt;
  if (stoppedOnLimit) {
    if (converged != nullptr) *converged = false;
    return std::nullopt;
  }
  return sum;
}

namespace {

// Keeps the caller's arithmetic flags while it lives and puts them back: the
// inference raises no fault, and what its arithmetic leaves in the flags
// (a logarithm of an underflowed tail, say) must not stop a later checkpoint.
class KeptFlags {
 public:
  KeptFlags() : saved_(SaveArithmeticFlags()) {}
  ~KeptFlags() { RestoreArithmeticFlags(saved_); }
  KeptFlags(const KeptFlags&) = delete;
  KeptFlags& operator=(const KeptFlags&) = delete;

 private:
  ArithmeticFlags saved_;
};

void KeepFinite(MaybeReal& x) {
  if (x && !std::isfinite(*x)) x.reset();
}

// Every value that is not finite becomes not determined.
void KeepFinite(FitInference& result) {
  KeepFinite(result.objective);
  KeepFinite(result.residualStandardError);
  KeepFinite(result.criticalValue);
  for (int k = 1; k <= result.parameters; ++k) {
    ParameterInference& par = result.parameter[k];
    for (MaybeReal* x :
         {&par.standardError, &par.wald.low, &par.wald.high, &par.profile.low, &par.profile.high})
      KeepFinite(*x);
    for (int j = 1; j <= result.parameters; ++j) KeepFinite(result.correlation[k][j]);
  }
}

FitInference InferWithin(const FitOutcome& outcome, const ConfidenceLevel& level);

}  // namespace

FitInference InferAtFit(const FitOutcome& outcome, const ConfidenceLevel& level) {
  FitInference result;
  {
    const KeptFlags kept;
    // The refits of the profile stop at a bound the arithmetic can meet.
    const auto refits = std::make_unique<FitProblem>(outcome.problem);
    refits->errorBound = RefitBound(outcome.problem, outcome.fit);
    result =
        InferWithin(FitOutcome{*refits, outcome.guesses, outcome.fit, outcome.iterations}, level);
    FinishDetermination(result, outcome);
  }
  KeepFinite(result);
  return result;
}

namespace {

FitInference InferWithin(const FitOutcome& outcome, const ConfidenceLevel& level) {
  const FitProblem& problem = outcome.problem;
  const ParamVector& fit = outcome.fit;
  FitInference result;
  const int n = problem.pointCount;
  const int p = problem.paramCount;
  result.points = n;
  result.parameters = p;
  result.level = level;
  result.degreesOfFreedom = n - ModelParameterCount(p);
  for (int k = 1; k <= p; ++k) result.parameter[k].value = fit[k];
  Extended s = 0.0L;
  if (Guarded([&] { s = SumOfSquaresAt(problem, fit); })) result.objective = s;
  const int nu = result.degreesOfFreedom;

  for (int k = 1; k <= p; ++k) {
    if (outcome.guesses[k] == 0.0L)
      AddDiagnostic(result, "zero-start",
                    "the starting guess of " + ParameterName(k) +
                        " is 0, so its step is 0 and the search never moves it: give a small "
                        "non-zero guess of roughly the right sign and size",
                    k);
  }
  if (StoppedOnLimit(outcome.iterations, problem.iterationLimit))
    AddDiagnostic(result, "iteration-limit",
                  "the fit stopped on the iteration limit of " +
                      std::to_string(problem.iterationLimit) +
                      ", so it has not converged: raise the limit or start closer");
  for (int k = 3; k <= p; ++k)
    AddDiagnostic(result, "unused-parameter",
                  ParameterName(k) +
                      " does not enter the model (only p1 and p2 do): its value is not "
                      "fitted and its error and intervals are not determined",
                  k);
  if (p == 1)
    AddDiagnostic(result, "objective-as-p2",
                  "with one parameter the model reads slot 2, the objective value, as p2: the "
                  "error and intervals of p1 hold p2 at " +
                      Short(fit[2]));

  // J'J of the parameters that enter the model: p1 alone, or p1 and p2.
  const int used = p >= 2 ? 2 : 1;
  Extended a11 = static_cast<Extended>(n), a12 = 0.0L, a22 = 0.0L;
  if (used == 2) {
    for (int i = 1; i <= n; ++i) {
      const Extended d = PlateauBendSlope(fit[2], problem.points[i][1]);
      a12 = a12 + d;
      a22 = a22 + d * d;
    }
  }
  // The inverse of J'J, when it exists.
  bool invertible = a11 > 0.0L;
  Extended inv11 = 0.0L, inv22 = 0.0L;
  if (used == 1) {
    if (invertible) inv11 = 1.0L / a11;
  } else {
    const int distinct = DistinctXCount(problem.points, n);
    const Extended det = a11 * a22 - a12 * a12;
    invertible = distinct >= 2 && det > 1e-15L * a11 * a22 && std::isfinite(det);
    if (distinct < 2) {
      AddDiagnostic(result, "not-identifiable",
                    "the data have fewer than two distinct x values, so p1 and p2 cannot both be "
                    "determined");
    } else if (!invertible) {
      AddDiagnostic(result, "not-identifiable",
                    "the derivatives of the model in p1 and p2 are proportional at the fit (J'J "
                    "is singular), so p1 and p2 cannot both be determined");
    }
    if (invertible) {
      inv11 = a22 / det;
      inv22 = a11 / det;
      const Extended r = std::clamp(-a12 / std::sqrt(a11 * a22), -1.0L, 1.0L);
      result.correlation[1][1] = 1.0L;
      result.correlation[2][2] = 1.0L;
      result.correlation[1][2] = r;
      result.correlation[2][1] = r;
      if (std::fabs(r) >= CORRELATION_LIMIT)
        AddDiagnostic(result, "not-identifiable",
                      "p1 and p2 are correlated at " + Short(r) +
                          ": the data determine only a combination of them");
    }
  }
  if (used == 1 && invertible) result.correlation[1][1] = 1.0L;
  if (nu <= 0)
    AddDiagnostic(result, "few-points",
                  std::to_string(n) + " points for " + std::to_string(p) +
                      " parameters: the fit can pass through every point, so the residual error, "
                      "the standard errors and the Wald and profile intervals are not determined, "
                      "and every bootstrap replicate interpolates too, so its spreads and "
                      "intervals mean nothing");

  if (nu <= 0 || !result.objective) return result;
  const Extended s2 = s / static_cast<Extended>(nu);
  result.residualStandardError = std::sqrt(s2);
  const Extended q = StudentQuantile(level.highTail, nu);
  result.criticalValue = q;
  if (!invertible) return result;
  for (int j = 1; j <= used; ++j) {
    const Extended se = std::sqrt(s2 * (j == 1 ? inv11 : inv22));
    if (!std::isfinite(se)) continue;
    ParameterInference& par = result.parameter[j];
    par.standardError = se;
    par.wald = Interval{par.value - q * se, par.value + q * se};
  }

  // The profile intervals.
  const Extended target = s * (1.0L + q * q / static_cast<Extended>(nu));
  for (int j = 1; j <= used; ++j) {
    ParameterInference& par = result.parameter[j];
    // A standard error of 0 (an exact fit) pins the parameter; one that is
    // not determined brackets on the data's span.
    const Extended unit = par.standardError && *par.standardError == 0.0L
                              ? 0.0L
                              : BracketUnit(problem, j, par.standardError);
    if (unit == 0.0L) {
      par.profile = Interval{par.value, par.value};
      continue;
    }
    if (used == 2 && fit[3 - j] == 0.0L) {
      AddDiagnostic(result, "open-profile",
                    "the profile of " + ParameterName(j) + " is not determined: the refit of " +
                        ParameterName(3 - j) +
                        " starts from its estimate 0, where the search cannot move",
                    j);
      result.diagnostics.back().reason = "refit-failed";
      continue;
    }
    const ProfileEnd low = FindProfileEnd(problem, fit, j, -1, s, target, unit);
    const ProfileEnd high = FindProfileEnd(problem, fit, j, +1, s, target, unit);
    par.profile = Interval{low.value, high.value};
    if (!low.value)
      AddDiagnostic(result, "open-profile",
                    "the lower end of the profile interval of " + ParameterName(j) +
                        " is open: " + low.problem,
                    j);
    if (!low.value) result.diagnostics.back().reason = low.reason;
    if (!high.value)
      AddDiagnostic(result, "open-profile",
                    "the upper end of the profile interval of " + ParameterName(j) +
                        " is open: " + high.problem,
                    j);
    if (!high.value) result.diagnostics.back().reason = high.reason;
  }
  return result;
}

}  // namespace

}  // namespace fit
