/*
 * Decides which fitted parameters may be stated and how small an error bound a refit can meet.
 * NormalMatrixAt sums J'J and IsDetermined judges it, for DeterminedAt and WithholdUndetermined
 * alike; ResolutionFloor measures the rounding in the sum of squares, and ReachableBound turns
 * that into a bound. FinishDetermination edits an inference that is already filled in: it settles
 * first whether the fit converged, because what is withheld depends on that. StatedAtFit answers
 * for one parameter without such an inference. The matrix tests and trial searches keep the
 * caller's arithmetic flags aside.
 */
#include "inference/identifiability.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "inference/guarded.h"
#include "simplex/simplex.h"

namespace fit {

namespace {

// The gap between 1 and the next larger value: 2^-63, about 1.08e-19, in the 80-bit format.
constexpr Extended EPSILON = std::numeric_limits<Extended>::epsilon();
// 1 / sqrt(eps): about 3.04e9.
const Extended DETERMINATION_LIMIT = 1.0L / std::sqrt(EPSILON);

std::string Short(Extended x) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.3Lg", x);
  return buffer;
}

// The optional fields of the diagnostic stay empty here, so the JSON report leaves their members
// out.
void AddDiagnostic(FitInference& result, std::string code, std::string text, int parameter) {
  Diagnostic d;
  d.code = std::move(code);
  d.text = std::move(text);
  d.parameter = parameter;
  result.diagnostics.push_back(std::move(d));
}

Extended SumAt(const ModelDescriptor& model, const DataSet& points, int count, int column,
               const ParamVector& v) {
  // The visitor does nothing because only the total that VisitResiduals hands back is wanted.
  const auto none = [](int, const DataPoint&, Extended, Extended) {};
  return Checked(
      VisitResiduals(model, points, count, column, v, std::source_location::current(), none));
}

}  // namespace

// Unlike Guarded, this neither clears the flags on entry nor catches a fault: it only undoes flag
// changes when the scope ends, on an early return too.
KeptArithmeticFlags::KeptArithmeticFlags() : saved_(SaveArithmeticFlags()) {}
KeptArithmeticFlags::~KeptArithmeticFlags() { RestoreArithmeticFlags(saved_); }

NormalMatrix NormalMatrixAt(const ModelDescriptor& model, int entering, const DataSet& points,
                            int count, const ParamVector& fit) {
  NormalMatrix m;
  // The sums cover two columns at most, although JacobianRow is asked for all the entering ones.
  const int columns = entering < 2 ? entering : 2;
  ParamVector row{};
  for (int i = 1; i <= count; ++i) {
    model.JacobianRow(fit, points[i], entering, row);
    m.a11 = m.a11 + row[1] * row[1];
    if (columns == 2) {
      m.a12 = m.a12 + row[1] * row[2];
      m.a22 = m.a22 + row[2] * row[2];
    }
  }
  // A column of length 0 cannot be scaled, so the matrix then stays as summed and its determinant
  // fails IsDetermined. Example: a11 = 9, a12 = 6, a22 = 16 gives the cosine 6 / (3 * 4) = 0.5.
  // Taking the roots one by one keeps the product a11 a22 from overflowing.
  if (model.ownUnits && columns == 2 && m.a11 > 0.0L && m.a22 > 0.0L) {
    // Columns of length 1: J'J becomes the matrix of their cosines, and the
    // test asks whether the two directions are nearly the same.
    const Extended cosine = m.a12 / (std::sqrt(m.a11) * std::sqrt(m.a22));
    m = NormalMatrix{1.0L, cosine, 1.0L};
  }
  return m;
}

unsigned DeterminedAt(const ModelDescriptor& model, int entering, const DataSet& points, int count,
                      const ParamVector& fit) {
  // Both bits set means "no objection": there is no two-column test to make in these cases.
  if (entering > 2 || entering < 1 || !model.HasDerivatives()) return 3u;
  const KeptArithmeticFlags kept;
  const NormalMatrix m = NormalMatrixAt(model, entering, points, count, fit);
  // Bit 2 stays set with one entering parameter, since there is no second one to object to; only
  // bit 1 depends on the data.
  if (entering == 1) return m.a11 > 0.0L && std::isfinite(m.a11) ? 3u : 2u;
  return (IsDetermined(m, 1) ? 1u : 0u) | (IsDetermined(m, 2) ? 2u : 0u);
}

bool IsDetermined(const NormalMatrix& m, int j) {
  const Extended det = m.a11 * m.a22 - m.a12 * m.a12;
  // Written as a negation so that a NaN fails too. Rounding can also push the determinant of a
  // nearly singular matrix to 0 or below.
  if (!(det > 0.0L) || !std::isfinite(det)) return false;
  const Extended half = (m.a11 + m.a22) / 2.0L;
  const Extended gap =
      std::sqrt(((m.a11 - m.a22) / 2.0L) * ((m.a11 - m.a22) / 2.0L) + m.a12 * m.a12);
  // The larger eigenvalue of a symmetric 2 x 2 matrix is half its trace plus the gap. With a11 =
  // a22 = 1 and cosine c >= 0 it is 1 + c and the determinant is (1 - c)(1 + c), so the test below
  // passes while 1 / (1 - c) <= 3.04e9, that is until c comes within about 3.3e-10 of 1.
  const Extended largest = half + gap;
  // (J'J)^-1_jj * lambda_max <= limit, multiplied out: no quotient can
  // overflow however small det is.
  return (j == 1 ? m.a22 : m.a11) * largest <= DETERMINATION_LIMIT * det;
}

Extended ResolutionFloor(const ModelDescriptor& model, const DataSet& points, int count, int column,
                         const ParamVector& fit) {
  // Stays 0 when the guarded body faults before it assigns a value, and callers read 0 as no limit
  // on the bound.
  Extended floor = 0.0L;
  Guarded([&] {
    Extended sum = 0.0L, error = 0.0L, rounding = 0.0L;
    for (int i = 1; i <= count; ++i) {
      const Extended y = points[i][column];
      const Extended r = y - model(fit, points[i]);
      // The rounding of one model value, and what it does to r^2.
      const Extended e = EPSILON * (std::fabs(y) + 1.0L);
      // Example: 4 points with y = 99 and r = 0.1 have e = 1.08e-17 each. The sum is 0.04 and the
      // root of error is 4.3e-18, so the floor comes to about 1.1e-16.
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

// Climbs by powers of ten from 1e-18: a floor of 1.1e-16 passes 1e-17 and 1e-16 and gives 1e-15.
// The second test ends the climb near 1 however large the floor is.
Extended ReachableBound(Extended floor) {
  Extended bound = 1e-18L;
  while (bound < floor && bound < 1.0L) bound = bound * 10.0L;
  return bound;
}

Extended RefitBound(const FitProblem& problem, const ParamVector& fit) {
  const FitSpec& desc = problem.desc;
  const Extended floor =
      ResolutionFloor(desc.model, problem.points, desc.pointCount, desc.columnCount, fit);
  if (desc.errorBound >= floor) return desc.errorBound;
  const Extended reachable = ReachableBound(floor);
  // The comparison matters when the floor lies above 1, where ReachableBound stops climbing: the
  // problem's own bound may then be the larger one.
  return reachable > desc.errorBound ? reachable : desc.errorBound;
}

bool ConvergedAtResolution(const FitSpec& fitSpec, const DataSet& points, const ParamVector& fit) {
  // The error bound is the simplex's: a Levenberg-Marquardt fit has its own
  // tests of convergence, and one that failed them stays not converged.
  if (fitSpec.method != FitMethod::Simplex) return false;
  const Extended floor =
      ResolutionFloor(fitSpec.model, points, fitSpec.pointCount, fitSpec.columnCount, fit);
  // With a bound at or above the floor, rounding does not explain the stop on the limit, so the
  // fit stays not converged.
  if (!(fitSpec.errorBound < floor)) return false;
  FitSpec again = fitSpec;
  again.errorBound = ReachableBound(floor);
  FitResult refit;
  Extended before = 0.0L, after = 0.0L;
  const bool done = Guarded([&] {
    // The fitted vector serves as the starting guess, so this search tests whether it can stay
    // where the first one ended.
    refit = RunSimplexSearch(again, points, fit);
    before = SumAt(again.model, points, again.pointCount, again.columnCount, fit);
    after = SumAt(again.model, points, again.pointCount, again.columnCount, refit.vector);
  });
  if (!done || refit.StoppedOnLimit()) return false;
  // The drop is judged relative to the sum at the old vector: with a bound of 1e-15 and a sum of
  // 4, a drop of up to 4e-15 still counts as converged. A refit that ends higher passes as well.
  return before - after <= again.errorBound * before;
}

std::optional<Diagnostic> UnreachableBoundDiagnostic(const FitProblem& problem,
                                                     const ParamVector& fit) {
  const FitSpec& desc = problem.desc;
  if (desc.method != FitMethod::Simplex) return std::nullopt;  // the bound is the simplex's
  const Extended floor =
      ResolutionFloor(desc.model, problem.points, desc.pointCount, desc.columnCount, fit);
  if (!(desc.errorBound < floor)) return std::nullopt;
  Diagnostic d;
  d.code = "bound-unreachable";
  d.text = "the error bound " + Short(desc.errorBound) +
           " lies below what the arithmetic resolves at this sum of squares (a relative spread "
           "of about " +
           Short(floor) + "), so the search can meet it only by chance: a bound of " +
           Short(ReachableBound(floor)) +
           " would do; the refits of the profile and the jackknife stop at that bound";
  return d;
}

void WithholdUndetermined(FitInference& result, const FitOutcome& outcome, bool converged) {
  const FitProblem& problem = outcome.problem;
  const ModelDescriptor& model = problem.desc.model;
  const int p = result.parameters;
  const int used = model.Entering(p);
  // The simplex never moves a guess of 0 (its step is a fraction of the
  // guess); the Levenberg-Marquardt's step comes from the Jacobian.
  bool frozen = false;
  if (problem.desc.method == FitMethod::Simplex)
    for (int k = 1; k <= used; ++k) frozen = frozen || problem.guesses[k] == 0.0L;
  // Clears the row and the column of k, diagonal included, so that the correlation matrix stays
  // symmetric. The profile is a separate choice because it comes from refits, not from the inverse
  // of J'J.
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
  // One frozen parameter spoils them all, since the others were fitted around its value of 0.
  if (!converged || frozen) {
    for (int k = 1; k <= used; ++k) withhold(k, true);
    // The profile is not stated at all, so its ends need no finding.
    std::erase_if(result.diagnostics, [](const Diagnostic& d) { return d.code == "open-profile"; });
    std::string names;
    for (int k = 1; k <= used; ++k)
      names += (k == 1 ? "" : k == used ? " or " : ", ") + model.Name(k);
    AddDiagnostic(result, "not-determined",
                  std::string(frozen ? "a parameter frozen at its guess of 0"
                                     : "a fit stopped on the iteration limit") +
                      " is not the least-squares fit, so no standard error, correlation or "
                      "interval of " +
                      names + " is stated",
                  0);
    return;
  }
  if (used != 2 || !model.HasDerivatives()) return;
  const KeptArithmeticFlags kept;
  const int count = problem.desc.pointCount;
  const NormalMatrix m = NormalMatrixAt(model, used, problem.points, count, outcome.result.vector);
  // Exact singularity has its own finding already (the inference's own
  // test); this is the near kind.
  const Extended det = m.a11 * m.a22 - m.a12 * m.a12;
  // Relative to a11 a22 the determinant is 1 less the squared cosine, so the size of the columns
  // drops out. This flag silences the message only; the loop still withholds. Example: columns of
  // equal length with a cosine 1e-12 short of 1 leave 2e-12, which is not singular here but fails
  // IsDetermined, so the message is added.
  const bool singular =
      DistinctXCount(problem.points, count) < 2 || !(det > 1e-15L * m.a11 * m.a22);
  for (int k = 1; k <= used; ++k) {
    if (IsDetermined(m, k)) continue;
    withhold(k, false);
    if (!singular)
      AddDiagnostic(result, "not-identifiable",
                    "the data move the model so little along " + model.Name(k) +
                        " (J'J is nearly singular in its direction) that they do not determine "
                        "it: its standard error and its Wald and bootstrap intervals are not "
                        "stated, and only the profile ends the data bound are",
                    k);
  }
}

void FinishDetermination(FitInference& result, const FitOutcome& outcome) {
  const FitProblem& problem = outcome.problem;
  const ParamVector& fit = outcome.result.vector;
  bool converged = !outcome.result.StoppedOnLimit();
  // The iteration-limit finding must go together with the change of verdict, or the report would
  // contradict itself.
  if (!converged && ConvergedAtResolution(problem.desc, problem.points, fit)) {
    converged = true;
    std::erase_if(result.diagnostics,
                  [](const Diagnostic& d) { return d.code == "iteration-limit"; });
  }
  if (std::optional<Diagnostic> d = UnreachableBoundDiagnostic(problem, fit))
    result.diagnostics.push_back(*d);
  WithholdUndetermined(result, outcome, converged);
}

bool StatedAtFit(const FitProblem& problem, const FitResult& fit, int k) {
  const FitSpec& desc = problem.desc;
  const int used = desc.model.Entering(desc.paramCount);
  if (k > used) return false;
  for (int j = 1; j <= used; ++j)
    if (problem.guesses[j] == 0.0L) return false;
  // This test may run a whole search, so it stands after the cheap ones.
  if (fit.StoppedOnLimit() && !ConvergedAtResolution(desc, problem.points, fit.vector))
    return false;
  if (used >= 2 && DistinctXCount(problem.points, desc.pointCount) < 2) return false;
  // DeterminedAt carries bits for the first two parameters only, so a later one has no matrix test
  // to pass.
  if (k > 2) return true;
  const unsigned determined =
      DeterminedAt(desc.model, used, problem.points, desc.pointCount, fit.vector);
  return (determined & (1u << (k - 1))) != 0;
}

Extended BracketUnit(const FitProblem& problem, MaybeReal standardError) {
  const FitSpec& desc = problem.desc;
  Extended span = 0.0L;
  // Column 1 holds x and the last column the observed value.
  for (int column : {1, static_cast<int>(desc.columnCount)}) {
    Extended low = 0.0L, high = 0.0L;
    for (int i = 1; i <= desc.pointCount; ++i) {
      const Extended v = problem.points[i][column];
      if (i == 1 || v < low) low = v;
      if (i == 1 || v > high) high = v;
    }
    if (high - low > span) span = high - low;
  }
  if (!(span > 0.0L) || !std::isfinite(span)) span = 1.0L;
  // Example: x from 0 to 10 and y from 2 to 5 give a span of 10. A standard error of 0.3 is then
  // the unit itself, while one of 40 gives way to 10.
  if (standardError && *standardError > 0.0L && *standardError <= span) return *standardError;
  return span;
}

}  // namespace fit
