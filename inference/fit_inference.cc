#include "inference/fit_inference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "common/number_syntax.h"
#include "common/platform.h"
#include "fitproblem/weights.h"
#include "inference/guarded.h"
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

// The sum of squares of `model` over points 1..count of `data` at v, with
// the observed value in column `column`, checked.
Extended SumOver(const ModelDescriptor& model, const DataSet& data, int count, int column,
                 const ParamVector& v) {
  const auto none = [](int, const DataPoint&, Extended, Extended) {};
  return Checked(
      VisitResiduals(model, data, count, column, v, std::source_location::current(), none));
}

// One end of the profile interval of parameter j: the root of
// S_j(theta) - target beyond the estimate in `direction` (+1 or -1).
struct ProfileEnd {
  MaybeReal value;
  std::string problem;  // why the end is not determined, when it is not
  std::string reason;   // "unbounded" or "refit-failed", when it is not
};

// Keeps the bracket's next point `outer` within the reach of the models'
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
    const MaybeReal s = detail::ProfileSumOfSquares(problem, fit, j, theta, &converged);
    if (!s) {
      const std::string name = problem.desc.model.Name(j);
      why = converged ? "the refit with " + name + " held at " + Short(theta) +
                            " left the range of the model's arithmetic"
                      : "the refit with " + name + " held at " + Short(theta) +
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

// A weighted fit whose sd are taken as known (--absolute-sigma).
bool KnownScale(const FitProblem& problem) {
  return problem.weights != nullptr && problem.weights->absoluteSigma;
}

void AddDiagnostic(FitInference& result, std::string code, std::string text, int parameter = 0) {
  Diagnostic d;
  d.code = std::move(code);
  d.text = std::move(text);
  d.parameter = parameter;
  result.diagnostics.push_back(std::move(d));
}

}  // namespace

Extended SumOfSquaresAt(const FitProblem& problem, const ParamVector& fit) {
  return SumOver(problem.desc.model, problem.points, problem.desc.pointCount,
                 problem.desc.columnCount, fit);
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

MaybeReal detail::ProfileSumOfSquares(const FitProblem& problem, const ParamVector& fit, int held,
                                      Extended value, bool* converged) {
  if (converged != nullptr) *converged = true;
  const FitSpec& desc = problem.desc;
  const int entering = desc.model.Entering(desc.paramCount);
  Extended sum = 0.0L;
  if (entering < 2) {
    // Nothing else to refit: the sum of squares with the one parameter held.
    ParamVector v = fit;
    v[held] = value;
    if (!Guarded([&] { sum = SumOfSquaresAt(problem, v); })) return std::nullopt;
    return sum;
  }
  const HeldParameterModel heldModel(desc.model, entering, fit, held, value);
  const ModelDescriptor model = heldModel.Descriptor();
  const int n = desc.pointCount;
  const int column = desc.columnCount;
  // The others start from their fitted values.
  ParamVector start{};
  for (int k = 1; k <= heldModel.ParamCount(); ++k) start[k] = fit[k < held ? k : k + 1];
  bool stoppedOnLimit = false;
  const bool done = Guarded([&] {
    const FitSpec refitSpec{.model = model,
                            .columnCount = desc.columnCount,
                            .paramCount = static_cast<std::uint8_t>(heldModel.ParamCount()),
                            .pointCount = desc.pointCount,
                            .iterationLimit = desc.iterationLimit,
                            .errorBound = desc.errorBound,
                            .method = desc.method};
    const FitResult refit = RunChosenSearch(refitSpec, problem.points, start);
    stoppedOnLimit = refit.StoppedOnLimit();
    // The least of the refit and its start: either bounds the profile.
    const Extended atRefit = SumOver(model, problem.points, n, column, refit.vector);
    const Extended atStart = SumOver(model, problem.points, n, column, start);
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

// "p1", "p1 and p2", "p1, p2 and p3": the names of parameters 1..count.
std::string NameList(const ModelDescriptor& model, int count) {
  std::string list;
  for (int k = 1; k <= count; ++k) {
    if (k > 1) list += k == count ? " and " : ", ";
    list += model.Name(k);
  }
  return list;
}

// "two", "three", ...: a small count in words, as the texts spell it.
std::string CountWord(int count) {
  static constexpr const char* WORDS[] = {"zero", "one", "two",   "three", "four",
                                          "five", "six", "seven", "eight", "nine"};
  if (count >= 0 && count <= 9) return WORDS[count];
  return std::to_string(count);
}

// The first step: the counts and what the start and the search's end say.
FitInference DiagnoseFit(const FitOutcome& outcome, const ConfidenceLevel& level) {
  const FitProblem& problem = outcome.problem;
  const FitSpec& desc = problem.desc;
  const ModelDescriptor& model = desc.model;
  const ParamVector& fit = outcome.result.vector;
  FitInference result;
  const int n = desc.pointCount;
  const int p = desc.paramCount;
  const int entering = model.Entering(p);
  result.points = n;
  result.parameters = p;
  result.level = level;
  result.degreesOfFreedom = n - entering;
  for (int k = 1; k <= p; ++k) result.parameter[k].value = fit[k];
  Extended s = 0.0L;
  if (Guarded([&] { s = SumOfSquaresAt(problem, fit); })) result.objective = s;

  for (int k = 1; k <= p && desc.method == FitMethod::Simplex; ++k) {
    if (problem.guesses[k] == 0.0L)
      AddDiagnostic(result, "zero-start",
                    "the starting guess of " + model.Name(k) +
                        " is 0, so its step is 0 and the search never moves it: give a small "
                        "non-zero guess of roughly the right sign and size",
                    k);
  }
  const FitResult& end = outcome.result;
  if (end.lmStop != nullptr && end.StoppedOnLimit() &&
      std::string_view(end.lmStop) != "iteration-limit")
    AddDiagnostic(result, "not-at-minimum",
                  std::string("the fit stopped on ") + StopWords(end) +
                      " where the first-order test fails (largest cosine of the residuals and a "
                      "column of the Jacobian " +
                      Short(end.largestCosine) +
                      "), so it has not converged to a minimum: start closer");
  else if (outcome.result.StoppedOnLimit())
    AddDiagnostic(result, "iteration-limit",
                  "the fit stopped on the iteration limit of " +
                      std::to_string(desc.iterationLimit) +
                      ", so it has not converged: raise the limit or start closer");
  for (int k = entering + 1; k <= p; ++k)
    AddDiagnostic(result, "unused-parameter",
                  model.Name(k) + " does not enter the model (only " + NameList(model, entering) +
                      (entering == 1 ? " does" : " do") +
                      "): its value is not fitted and its error and intervals are not determined",
                  k);
  // A model that reads one slot more than it is given takes the objective
  // value in that slot as a parameter.
  if (p >= 1 && model.SlotsRead(p) == p + 1) {
    const std::string count = p == 1 ? "one parameter" : CountWord(p) + " parameters";
    const std::string slot = std::to_string(p + 1);
    AddDiagnostic(result, "objective-as-p" + slot,
                  "with " + count + " the model reads slot " + slot + ", the objective value, as " +
                      model.Name(p + 1) + ": the error and intervals of " + NameList(model, p) +
                      " hold " + model.Name(p + 1) + " at " + Short(fit[p + 1]));
  }
  return result;
}

// The second step: the covariance shape (J'J)^-1 of the parameters that
// enter the model, from its exact derivatives at the fit.
struct Covariance {
  int entering = 0;             // the parameters it covers, 1..entering
  bool invertible = false;      // J'J could be inverted
  ParamVector inverseDiagonal;  // the diagonal of (J'J)^-1, 1..entering
};

// The inverse of the symmetric positive definite matrix a (rows and columns
// 1..m, m >= 3) by Gauss-Jordan elimination on the diagonal; false when a
// pivot is not positive beyond rounding (the matrix is singular).
using SquareMatrix = OneBased<ParamVector, MAX_FITTED_PARAMS>;
bool InvertSymmetric(SquareMatrix& a, int m) {
  ParamVector scale;
  for (int i = 1; i <= m; ++i) scale[i] = a[i][i];
  for (int k = 1; k <= m; ++k) {
    const Extended pivot = a[k][k];
    if (!(pivot > 1e-15L * scale[k]) || !std::isfinite(pivot)) return false;
    for (int j = 1; j <= m; ++j) a[k][j] = j == k ? 1.0L / pivot : a[k][j] / pivot;
    for (int i = 1; i <= m; ++i) {
      if (i == k) continue;
      const Extended factor = a[i][k];
      a[i][k] = 0.0L;
      for (int j = 1; j <= m; ++j) a[i][j] = a[i][j] - factor * a[k][j];
    }
  }
  return true;
}

Covariance EstimateCovariance(const FitOutcome& outcome, FitInference& result) {
  const FitProblem& problem = outcome.problem;
  const FitSpec& desc = problem.desc;
  const ModelDescriptor& model = desc.model;
  const ParamVector& fit = outcome.result.vector;
  const int n = desc.pointCount;
  Covariance cov;
  const int m = model.HasDerivatives() ? model.Entering(desc.paramCount) : 0;
  cov.entering = m;
  if (!model.HasDerivatives())
    AddDiagnostic(result, "no-derivatives",
                  "the model gives no derivatives in its parameters, so the standard errors and "
                  "the Wald and profile intervals are not determined");
  if (m < 1) return cov;
  // J'J, the upper triangle summed point by point.
  SquareMatrix a{};
  ParamVector row{};
  for (int i = 1; i <= n; ++i) {
    model.JacobianRow(fit, problem.points[i], m, row);
    for (int j = 1; j <= m; ++j)
      for (int k = j; k <= m; ++k) a[j][k] = a[j][k] + row[j] * row[k];
  }
  for (int j = 1; j <= m; ++j)
    for (int k = 1; k < j; ++k) a[j][k] = a[k][j];
  if (m == 1) {
    cov.invertible = a[1][1] > 0.0L;
    if (cov.invertible) {
      cov.inverseDiagonal[1] = 1.0L / a[1][1];
      result.correlation[1][1] = 1.0L;
    }
    return cov;
  }
  const std::string names = NameList(model, m);
  const std::string all = m == 2 ? "both" : "all";
  const int distinct = DistinctXCount(problem.points, n);
  if (m == 2) {
    const Extended det = a[1][1] * a[2][2] - a[1][2] * a[1][2];
    cov.invertible = distinct >= 2 && det > 1e-15L * a[1][1] * a[2][2] && std::isfinite(det);
    if (cov.invertible) {
      cov.inverseDiagonal[1] = a[2][2] / det;
      cov.inverseDiagonal[2] = a[1][1] / det;
      const Extended r = std::clamp(-a[1][2] / std::sqrt(a[1][1] * a[2][2]), -1.0L, 1.0L);
      result.correlation[1][2] = r;
      result.correlation[2][1] = r;
    }
  } else {
    SquareMatrix inverse = a;
    cov.invertible = distinct >= m && InvertSymmetric(inverse, m);
    for (int j = 1; j <= m && cov.invertible; ++j) {
      cov.inverseDiagonal[j] = inverse[j][j];
      if (!(inverse[j][j] > 0.0L) || !std::isfinite(inverse[j][j])) cov.invertible = false;
    }
    for (int j = 1; j <= m && cov.invertible; ++j)
      for (int k = 1; k <= m; ++k)
        if (k != j)
          result.correlation[j][k] =
              std::clamp(inverse[j][k] / std::sqrt(inverse[j][j] * inverse[k][k]), -1.0L, 1.0L);
  }
  if (distinct < m) {
    AddDiagnostic(result, "not-identifiable",
                  "the data have fewer than " + CountWord(m) + " distinct x values, so " + names +
                      " cannot " + all + " be determined");
  } else if (!cov.invertible) {
    AddDiagnostic(result, "not-identifiable",
                  "the derivatives of the model in " + names +
                      " are proportional at the fit (J'J is singular), so " + names + " cannot " +
                      all + " be determined");
  }
  if (!cov.invertible) return cov;
  for (int j = 1; j <= m; ++j) result.correlation[j][j] = 1.0L;
  for (int j = 1; j <= m; ++j)
    for (int k = j + 1; k <= m; ++k) {
      const Extended r = *result.correlation[j][k];
      if (std::fabs(r) >= CORRELATION_LIMIT)
        AddDiagnostic(result, "not-identifiable",
                      model.Name(j) + " and " + model.Name(k) + " are correlated at " + Short(r) +
                          ": the data determine only a combination of them");
    }
  return cov;
}

// The third step: the residual error, the critical value, the standard
// errors and the Wald intervals; false when the profile has nothing to go on.
bool EstimateWald(const Covariance& cov, bool knownScale, FitInference& result) {
  const int n = result.points;
  const int p = result.parameters;
  const int nu = result.degreesOfFreedom;
  if (nu <= 0)
    AddDiagnostic(result, "few-points",
                  std::to_string(n) + " points for " + std::to_string(p) +
                      " parameters: the fit can pass through every point, so the residual error, "
                      "the standard errors and the Wald and profile intervals are not determined, "
                      "and every bootstrap replicate interpolates too, so its spreads and "
                      "intervals mean nothing");
  if (nu <= 0 || !result.objective) return false;
  const Extended reduced = *result.objective / static_cast<Extended>(nu);
  result.residualStandardError = std::sqrt(reduced);
  // Known sd (--absolute-sigma): the covariance is (J'J)^-1 itself and the
  // estimates are normal, not Student's t.
  result.knownScale = knownScale;
  const Extended s2 = knownScale ? 1.0L : reduced;
  const Extended q = knownScale ? NormalQuantile(result.level.highTail)
                                : StudentQuantile(result.level.highTail, nu);
  result.criticalValue = q;
  if (!cov.invertible) return false;
  for (int j = 1; j <= cov.entering; ++j) {
    const Extended se = std::sqrt(s2 * cov.inverseDiagonal[j]);
    if (!std::isfinite(se)) continue;
    ParameterInference& par = result.parameter[j];
    par.standardError = se;
    par.wald = Interval{par.value - q * se, par.value + q * se};
  }
  return true;
}

// The last step: the profile interval of every parameter that enters.
void EstimateProfiles(const FitOutcome& outcome, const Covariance& cov, FitInference& result) {
  const FitProblem& problem = outcome.problem;
  const ModelDescriptor& model = problem.desc.model;
  const ParamVector& fit = outcome.result.vector;
  const int m = cov.entering;
  const Extended s = *result.objective;
  const Extended q = *result.criticalValue;
  // Relative weights: S (1 + q^2 / v), the F test on S; known sd: the
  // likelihood-ratio test S + z^2 on chi-square.
  const Extended target = KnownScale(problem)
                              ? s + q * q
                              : s * (1.0L + q * q / static_cast<Extended>(result.degreesOfFreedom));
  for (int j = 1; j <= m; ++j) {
    ParameterInference& par = result.parameter[j];
    // A standard error of 0 (an exact fit) pins the parameter; one that is
    // not determined brackets on the data's span.
    const Extended unit = par.standardError && *par.standardError == 0.0L
                              ? 0.0L
                              : BracketUnit(problem, par.standardError);
    if (unit == 0.0L) {
      par.profile = Interval{par.value, par.value};
      continue;
    }
    // A refit from 0 cannot move (its step is 0).
    int stuck = 0;
    for (int k = 1; k <= m && stuck == 0; ++k)
      if (k != j && fit[k] == 0.0L) stuck = k;
    if (stuck != 0) {
      AddDiagnostic(result, "open-profile",
                    "the profile of " + model.Name(j) + " is not determined: the refit of " +
                        model.Name(stuck) +
                        " starts from its estimate 0, where the search cannot move",
                    j);
      result.diagnostics.back().reason = "refit-failed";
      continue;
    }
    const ProfileEnd low = FindProfileEnd(problem, fit, j, -1, s, target, unit);
    const ProfileEnd high = FindProfileEnd(problem, fit, j, +1, s, target, unit);
    par.profile = Interval{low.value, high.value};
    if (!low.value)
      AddDiagnostic(
          result, "open-profile",
          "the lower end of the profile interval of " + model.Name(j) + " is open: " + low.problem,
          j);
    if (!low.value) result.diagnostics.back().reason = low.reason;
    if (!high.value)
      AddDiagnostic(
          result, "open-profile",
          "the upper end of the profile interval of " + model.Name(j) + " is open: " + high.problem,
          j);
    if (!high.value) result.diagnostics.back().reason = high.reason;
  }
}

FitInference InferWithin(const FitOutcome& outcome, const ConfidenceLevel& level) {
  FitInference result = DiagnoseFit(outcome, level);
  const Covariance cov = EstimateCovariance(outcome, result);
  if (EstimateWald(cov, KnownScale(outcome.problem), result))
    EstimateProfiles(outcome, cov, result);
  return result;
}

}  // namespace

FitInference InferAtFit(const FitOutcome& outcome, const ConfidenceLevel& level) {
  FitInference result;
  {
    const KeptFlags kept;
    // The refits of the profile stop at a bound the arithmetic can meet.
    const auto refits = std::make_unique<FitProblem>(outcome.problem);
    refits->desc.errorBound = RefitBound(outcome.problem, outcome.result.vector);
    result = InferWithin(FitOutcome{*refits, outcome.result}, level);
    FinishDetermination(result, outcome);
  }
  KeepFinite(result);
  return result;
}

}  // namespace fit
