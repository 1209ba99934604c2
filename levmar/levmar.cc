#include "levmar/levmar.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>

#include "common/one_based.h"
#include "common/platform.h"

namespace fit {

void LinearAlgebraRangeFault() { RangeFault(std::source_location::current()); }

const char* LmStopName(LmStop stop) {
  switch (stop) {
    case LmStop::Gradient:
      return "gradient";
    case LmStop::SumOfSquares:
      return "sum-of-squares";
    case LmStop::RelativeStep:
      return "relative-step";
    case LmStop::Limit:
      return "iteration-limit";
    case LmStop::Fault:
      break;
  }
  return "fault";
}

namespace {

using SvdOfTriangle = Eigen::JacobiSVD<LmMatrix, Eigen::NoQRPreconditioner>;

// The largest Newton steps spent on the radius of one step, and the failed
// steps tried in one iteration before it ends as a stall on the step test.
constexpr int SECULAR_STEPS = 40;

// Geodesic acceleration: the finite-difference length of the second
// directional derivative (a share of the step) and the largest ratio of
// twice the correction to the step that is still taken.
constexpr Extended GEODESIC_H = 0.1L;
constexpr Extended GEODESIC_RATIO = 0.75L;

// The relative reduction of S below which the ratio of actual to predicted
// reduction is rounding noise, and the share by which a step taken there
// must be shorter than the one before.
constexpr Extended NOISE_REDUCTION = 1e-15L;
constexpr Extended CONTRACTION = 0.9L;

// The range of the share of a Gauss-Newton step taken (at 2 the linear
// model would predict no reduction at all).
constexpr Extended MIN_FRACTION = 0.1L;
constexpr Extended MAX_FRACTION = 1.5L;

// The column-pivoted QR of the scaled Jacobian, A P = Q R with A = J D^-1,
// by Householder reflections: made once per Jacobian, it serves every trial
// damping of the iteration.  The reflectors stay in `a` below the diagonal;
// R is n x n (rows from m on are zero); c holds the first n entries of Q'r.
struct Triangle {
  Extended a[MAX_POINTS * LM_MAX_PARAMS];    // A column by column, then the reflectors
  Extended beta[LM_MAX_PARAMS];              // H_i = I - beta_i v_i v_i'
  Extended r[LM_MAX_PARAMS][LM_MAX_PARAMS];  // R, row by row
  int perm[LM_MAX_PARAMS];                   // column i of R is parameter perm[i]
  Extended c[LM_MAX_PARAMS];                 // (Q'r) head
  int steps = 0;                             // reflectors: min(m, n)
  int rank = 0;  // leading diagonal entries of R above the rank threshold
};

// The state of a fit: the accepted vector with its residuals and Jacobian,
// the scaling, the radius, and the decomposition of the scaled Jacobian.
struct LmState {
  int m = 0;                           // points
  int n = 0;                           // parameters
  LmParams x;                          // the accepted vector
  LmResiduals r;                       // its residuals
  LmJacobian jacobian[2];              // [current]: its Jacobian; the other: a trial's
  int current = 0;                     // which Jacobian belongs to x
  Extended sum = 0.0L;                 // S = r'r
  LmParams scale;                      // D, More's column scaling
  Extended radius = 0.0L;              // the trust region's radius in D-scaled units
  Extended lambda = 0.0L;              // the damping of the last step
  Extended fraction = 1.0L;            // the share of a Gauss-Newton step taken
  SvdOfTriangle svd;                   // R P' = U S V', at the end only
  LmParams sigma;                      // the singular values kept (rank of them)
  int rank = 0;                        // how many are above the threshold
  LmParams projected;                  // U'Q'r, the residuals in the singular basis
  LmResiduals rTrial;                  // residuals at a trial vector
  LmResiduals rCurve;                  // residuals along the step, for the second derivative
  LmResiduals linear;                  // J step, the linear model's change
  Triangle tri;                        // J D^-1 P = Q R, made once per Jacobian
  Extended columnNorm[LM_MAX_PARAMS];  // |J_j| of the current Jacobian
  Extended columnDot[LM_MAX_PARAMS];   // J_j'r
  Extended work[MAX_POINTS];           // Q'r while it is formed, and Q' of other vectors
  std::int32_t evaluations = 0;
  Extended lastStep =
      std::numeric_limits<Extended>::infinity();  // scaled length of the last step taken
};

const LmJacobian& CurrentJacobian(const LmState& s) { return s.jacobian[s.current]; }

Extended Square(Extended v) { return v * v; }

// The flags that are arithmetic faults.
constexpr int FAULT_FLAGS = FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID;

bool AllFinite(const Extended* v, int count) {
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Calls the callback at `params` with the fault flags of the fit put aside;
// returns 0 when it gave finite residuals (and Jacobian) without a fault,
// else the fault's code.  The fault flags are as they were before the call
// either way (the flags that are no fault, inexact and underflow, are left
// as they come: nothing reads them, and putting them back costs more than
// the evaluation of a small model).
int Evaluate(const LmProblem& problem, LmState& s, const LmParams& params, LmResiduals& residuals,
             LmJacobian* jacobian) {
  const int saved = std::fetestexcept(FAULT_FLAGS);
  if (saved != 0) std::feclearexcept(FAULT_FLAGS);
  residuals.resize(s.m);
  if (jacobian != nullptr) jacobian->resize(s.m, s.n);
  ++s.evaluations;
  int code = problem.evaluate(problem.context, params, residuals, jacobian);
  if (code == 0) code = PendingArithmeticFault();
  if (code == 0 && !AllFinite(residuals.data(), s.m)) code = 207;
  if (code == 0 && jacobian != nullptr && !AllFinite(jacobian->data(), s.m * s.n)) code = 207;
  if (std::fetestexcept(FAULT_FLAGS) != 0) std::feclearexcept(FAULT_FLAGS);
  if (saved != 0) std::feraiseexcept(saved);
  return code;
}

// The fault raised by the arithmetic of the fit since the last clear, with
// the fault flags cleared again.
int TakeFault() {
  const int code = PendingArithmeticFault();
  if (code != 0) std::feclearexcept(FAULT_FLAGS);
  return code;
}

// The norms of the columns of J and their products with r, one pass.
void MeasureColumns(LmState& s) {
  const LmJacobian& jac = CurrentJacobian(s);
  const Extended* r = s.r.data();
  for (int j = 0; j < s.n; ++j) {
    const Extended* column = jac.data() + static_cast<std::ptrdiff_t>(j) * jac.outerStride();
    Extended norm2 = 0.0L;
    Extended dot = 0.0L;
    for (int k = 0; k < s.m; ++k) {
      norm2 += column[k] * column[k];
      dot += column[k] * r[k];
    }
    s.columnNorm[j] = std::sqrt(norm2);
    s.columnDot[j] = dot;
  }
}

// Raises each scale to the norm of its column of J (a zero column keeps 1
// at the start).
void UpdateScale(LmState& s, bool first) {
  for (int j = 0; j < s.n; ++j) {
    const Extended norm = s.columnNorm[j];
    if (first)
      s.scale(j) = norm > 0.0L ? norm : 1.0L;
    else
      s.scale(j) = std::max(s.scale(j), norm);
  }
}

// The largest cosine between a column of J and r: 0 for a zero column, and
// 0 for every column when r is 0.
Extended LargestCosine(const LmState& s) {
  const Extended rNorm = std::sqrt(s.sum);
  if (!(rNorm > 0.0L)) return 0.0L;
  Extended largest = 0.0L;
  for (int j = 0; j < s.n; ++j) {
    const Extended columnNorm = s.columnNorm[j];
    if (!(columnNorm > 0.0L)) continue;
    const Extended cosine = std::fabs(s.columnDot[j]) / (columnNorm * rNorm);
    largest = std::max(largest, cosine);
  }
  return largest;
}

// The scaled step for `lambda` on the singular value decomposition, applied
// to the projection `c` (U'Q' of a vector): -sum over kept i of
// sigma_i c_i / (sigma_i^2 + lambda) v_i.
LmParams ScaledStep(const LmState& s, const LmParams& c, Extended lambda) {
  LmParams z = LmParams::Zero(s.n);
  for (int i = 0; i < s.rank; ++i) {
    const Extended weight = s.sigma(i) * c(i) / (Square(s.sigma(i)) + lambda);
    z -= weight * s.svd.matrixV().col(i);
  }
  return z;
}

// Sums with two partial sums, which halves the chain of dependent additions.
Extended Dot(const Extended* a, const Extended* b, int count) {
  Extended even = 0.0L;
  Extended odd = 0.0L;
  int k = 0;
  for (; k + 1 < count; k += 2) {
    even += a[k] * b[k];
    odd += a[k + 1] * b[k + 1];
  }
  if (k < count) even += a[k] * b[k];
  return even + odd;
}

Extended SumOfSquares(const Extended* a, int count) { return Dot(a, a, count); }

// Decomposes A = J D^-1 of the current Jacobian: A P = Q R with the column of
// largest remaining norm taken first, and c = (Q'r) head.  The rank is the
// number of leading diagonal entries of R above max(m, n) eps |R_00|.
void Decompose(LmState& s) {
  Triangle& t = s.tri;
  const int m = s.m;
  const int n = s.n;
  const LmJacobian& jac = CurrentJacobian(s);
  // The squared norms of the remaining parts of the columns, downdated by
  // each row of R and formed afresh when downdating has cancelled most of
  // them; they only choose the pivot, whose norm is then formed exactly.
  Extended remaining[LM_MAX_PARAMS];
  Extended formed[LM_MAX_PARAMS];
  for (int j = 0; j < n; ++j) {
    const Extended inverse = 1.0L / s.scale(j);
    const Extended* from = jac.data() + static_cast<std::ptrdiff_t>(j) * jac.outerStride();
    Extended* to = t.a + static_cast<std::ptrdiff_t>(j) * m;
    Extended even = 0.0L;
    Extended odd = 0.0L;
    int k = 0;
    for (; k + 1 < m; k += 2) {
      to[k] = from[k] * inverse;
      to[k + 1] = from[k + 1] * inverse;
      even += to[k] * to[k];
      odd += to[k + 1] * to[k + 1];
    }
    if (k < m) {
      to[k] = from[k] * inverse;
      even += to[k] * to[k];
    }
    remaining[j] = even + odd;
    formed[j] = remaining[j];
    t.perm[j] = j;
  }
  for (int k = 0; k < m; ++k) s.work[k] = s.r(k);
  Extended diagonal[LM_MAX_PARAMS] = {};
  t.steps = std::min(m, n);
  for (int i = 0; i < t.steps; ++i) {
    int best = i;
    for (int j = i + 1; j < n; ++j)
      if (remaining[j] > remaining[best]) best = j;
    Extended* x = t.a + static_cast<std::ptrdiff_t>(i) * m;
    if (best != i) {
      std::swap_ranges(x, x + m, t.a + static_cast<std::ptrdiff_t>(best) * m);
      std::swap(t.perm[i], t.perm[best]);
      std::swap(remaining[i], remaining[best]);
      std::swap(formed[i], formed[best]);
    }
    const Extended norm = std::sqrt(SumOfSquares(x + i, m - i));
    if (!(norm > 0.0L)) {
      t.beta[i] = 0.0L;
      continue;
    }
    // H x = alpha e_1 with v = x - alpha e_1 and beta = 2 / v'v = -1 / (alpha v_0).
    const Extended alpha = x[i] >= 0.0L ? -norm : norm;
    x[i] -= alpha;
    const Extended beta = -1.0L / (alpha * x[i]);
    t.beta[i] = beta;
    diagonal[i] = alpha;
    const auto reflect = [&](Extended* y) {
      const Extended f = beta * Dot(x + i, y + i, m - i);
      for (int k = i; k < m; ++k) y[k] -= f * x[k];
    };
    for (int j = i + 1; j < n; ++j) {
      Extended* y = t.a + static_cast<std::ptrdiff_t>(j) * m;
      reflect(y);
      remaining[j] -= y[i] * y[i];
      if (!(remaining[j] > 1e-4L * formed[j])) {
        remaining[j] = SumOfSquares(y + i + 1, m - i - 1);
        formed[j] = remaining[j];
      }
    }
    reflect(s.work);
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      Extended value = 0.0L;
      if (i < t.steps && j > i) value = t.a[static_cast<std::ptrdiff_t>(j) * m + i];
      if (j == i) value = diagonal[i];
      t.r[i][j] = value;
    }
    t.c[i] = i < t.steps ? s.work[i] : 0.0L;
  }
  const Extended threshold = std::fabs(diagonal[0]) * static_cast<Extended>(std::max(m, n)) *
                             std::numeric_limits<Extended>::epsilon();
  t.rank = 0;
  while (t.rank < t.steps && std::fabs(diagonal[t.rank]) > threshold) ++t.rank;
}

// Q'v in place for a vector of residual size (the reflectors of Decompose).
void ApplyReflectors(const Triangle& t, int m, Extended* v) {
  for (int i = 0; i < t.steps; ++i) {
    if (t.beta[i] == 0.0L) continue;
    const Extended* x = t.a + static_cast<std::ptrdiff_t>(i) * m;
    Extended dot = 0.0L;
    for (int k = i; k < m; ++k) dot += x[k] * v[k];
    const Extended f = t.beta[i] * dot;
    for (int k = i; k < m; ++k) v[k] -= f * x[k];
  }
}

// The singular value decomposition of the scaled Jacobian, for the rank
// and the covariance at the end: J D^-1 = Q R P' (Decompose), then
// R P' = U S V' by Eigen's Jacobi SVD of the n x n triangle, and r
// projected on U.
void Factorize(LmState& s) {
  Decompose(s);
  const Triangle& t = s.tri;
  LmMatrix rotated = LmMatrix::Zero(s.n, s.n);
  for (int i = 0; i < s.n; ++i)
    for (int j = i; j < s.n; ++j) rotated(i, t.perm[j]) = t.r[i][j];
  s.svd.compute(rotated, Eigen::ComputeFullU | Eigen::ComputeFullV);
  LmParams head(s.n);
  for (int i = 0; i < s.n; ++i) head(i) = t.c[i];
  s.projected = s.svd.matrixU().transpose() * head;
  const auto& values = s.svd.singularValues();
  const Extended threshold = values(0) * static_cast<Extended>(std::max(s.m, s.n)) *
                             std::numeric_limits<Extended>::epsilon();
  s.sigma = values;
  s.rank = 0;
  for (int i = 0; i < s.n; ++i)
    if (values(i) > threshold) s.rank = i + 1;
}

using SquareOfParams = Extended[LM_MAX_PARAMS][LM_MAX_PARAMS];

// The damped subproblem in the pivoted coordinates of R, over its first
// rank coordinates (the others 0): w minimises |R w + c|^2 + lambda |w|^2.
// The rows sqrt(lambda) I are rotated into R one by one (Givens), giving
// the triangle S with S'S = R'R + lambda I, then S w = -(rotated c).
void SolveDamped(const Triangle& t, Extended lambda, const Extended* c, Extended* w,
                 SquareOfParams& S) {
  const int nr = t.rank;
  Extended b[LM_MAX_PARAMS];
  for (int i = 0; i < nr; ++i) {
    for (int j = i; j < nr; ++j) S[i][j] = t.r[i][j];
    b[i] = -c[i];
  }
  if (lambda > 0.0L) {
    const Extended root = std::sqrt(lambda);
    for (int j = 0; j < nr; ++j) {
      // The row sqrt(lambda) e_j: only its entries j.. are read.
      Extended d[LM_MAX_PARAMS];
      d[j] = root;
      for (int l = j + 1; l < nr; ++l) d[l] = 0.0L;
      Extended bd = 0.0L;
      for (int k = j; k < nr; ++k) {
        if (d[k] == 0.0L) continue;
        const Extended h = std::sqrt(S[k][k] * S[k][k] + d[k] * d[k]);
        const Extended cs = S[k][k] / h;
        const Extended sn = d[k] / h;
        S[k][k] = h;
        for (int l = k + 1; l < nr; ++l) {
          const Extended u = S[k][l];
          S[k][l] = cs * u + sn * d[l];
          d[l] = cs * d[l] - sn * u;
        }
        const Extended u = b[k];
        b[k] = cs * u + sn * bd;
        bd = cs * bd - sn * u;
      }
    }
  }
  for (int i = nr - 1; i >= 0; --i) {
    Extended sum = b[i];
    for (int l = i + 1; l < nr; ++l) sum -= S[i][l] * w[l];
    w[i] = sum / S[i][i];
  }
  for (int i = nr; i < LM_MAX_PARAMS; ++i) w[i] = 0.0L;
}

Extended Norm(const Extended* v, int count) {
  Extended sum = 0.0L;
  for (int i = 0; i < count; ++i) sum += v[i] * v[i];
  return std::sqrt(sum);
}

// |S'^-1 w|^2 / |w|^2: the derivative of |w(lambda)| in lambda is -|w| times it.
Extended InverseTransposeNorm2(const SquareOfParams& S, const Extended* w, Extended wNorm, int nr) {
  Extended y[LM_MAX_PARAMS];
  Extended sum = 0.0L;
  for (int i = 0; i < nr; ++i) {
    Extended v = w[i] / wNorm;
    for (int l = 0; l < i; ++l) v -= S[l][i] * y[l];
    y[i] = v / S[i][i];
    sum += y[i] * y[i];
  }
  return sum;
}

// The damping whose scaled step w has the length of the radius to within
// 10 %, or 0 when the Gauss-Newton step is at most 1.1 radius long; w is
// left as its step.  Newton's method on 1/|w| - 1/radius, which is nearly
// linear in lambda, kept inside a bracket that each iterate narrows: below
// by the Newton step from 0, above by |R'c| / radius.
Extended SolveDamping(LmState& s, Extended* w) {
  const Triangle& t = s.tri;
  const int nr = t.rank;
  SquareOfParams S;
  SolveDamped(t, 0.0L, t.c, w, S);
  Extended wNorm = Norm(w, nr);
  Extended phi = wNorm - s.radius;
  if (phi <= 0.1L * s.radius) return 0.0L;
  Extended lower = (phi / s.radius) / InverseTransposeNorm2(S, w, wNorm, nr);
  Extended gradient[LM_MAX_PARAMS];
  for (int i = 0; i < nr; ++i) {
    Extended sum = 0.0L;
    for (int l = 0; l <= i; ++l) sum += t.r[l][i] * t.c[l];
    gradient[i] = sum;
  }
  const Extended gNorm = Norm(gradient, nr);
  Extended upper = gNorm / s.radius;
  if (!(upper > 0.0L)) upper = std::numeric_limits<Extended>::min() / std::min(s.radius, 0.1L);
  Extended lambda = std::min(std::max(s.lambda, lower), upper);
  if (lambda == 0.0L) lambda = gNorm / wNorm;
  Extended previousPhi = phi;
  for (int iteration = 1;; ++iteration) {
    if (lambda == 0.0L) lambda = std::max(std::numeric_limits<Extended>::min(), 0.001L * upper);
    SolveDamped(t, lambda, t.c, w, S);
    wNorm = Norm(w, nr);
    phi = wNorm - s.radius;
    if (std::fabs(phi) <= 0.1L * s.radius ||
        (lower == 0.0L && phi <= previousPhi && previousPhi < 0.0L) || iteration == SECULAR_STEPS)
      break;
    previousPhi = phi;
    const Extended correction = (phi / s.radius) / InverseTransposeNorm2(S, w, wNorm, nr);
    if (phi > 0.0L) lower = std::max(lower, lambda);
    if (phi < 0.0L) upper = std::min(upper, lambda);
    lambda = std::max(lower, lambda + correction);
  }
  return lambda;
}

// The scaled step z (parameter order) of a step w in R's pivoted coordinates.
LmParams Unpivot(const Triangle& t, const Extended* w, int n) {
  LmParams z = LmParams::Zero(n);
  for (int i = 0; i < t.rank; ++i) z(t.perm[i]) = w[i];
  return z;
}

// J v by columns, into `out`.
void JacobianTimes(const LmJacobian& jac, const LmParams& v, int m, int n, LmResiduals& out) {
  out.resize(m);
  Extended* o = out.data();
  for (int k = 0; k < m; ++k) o[k] = 0.0L;
  for (int j = 0; j < n; ++j) {
    const Extended vj = v(j);
    const Extended* column = jac.data() + static_cast<std::ptrdiff_t>(j) * jac.outerStride();
    for (int k = 0; k < m; ++k) o[k] += column[k] * vj;
  }
}

// The outcome of one trial step.
struct Trial {
  bool accepted = false;
  bool measured = false;      // S was evaluated at the trial vector
  Extended actual = 0.0L;     // relative actual reduction of S (-1 when it rose far)
  Extended predicted = 0.0L;  // relative predicted reduction
  Extended ratio = 0.0L;      // actual / predicted
  int fault = 0;              // a fault at the trial vector
  Extended curvature = 0.0L;  // 2 |correction| / |step| of an accelerated step
  bool tooCurved = false;     // refused for it
  bool negligible = false;    // a Gauss-Newton step below the bound, not taken
};

// Sets the radius after a step of scaled length `stepNorm`.
void UpdateRadius(LmState& s, const Trial& t, Extended stepNorm) {
  if (t.tooCurved) {
    // The correction grows with the square of the step, so their ratio with
    // its length: the radius shrinks at once to where it would pass.
    const Extended factor = std::clamp(0.9L * GEODESIC_RATIO / t.curvature, 0.1L, 0.5L);
    s.radius = factor * std::min(s.radius, stepNorm);
  } else if (t.fault != 0 || t.ratio < 0.25L) {
    const Extended factor = t.fault == 0 && t.actual >= 0.0L ? 0.5L : 0.1L;
    s.radius = factor * std::min(s.radius, 10.0L * stepNorm);
    // A failed step is never tried again: the next one is at most half as long.
    if (!t.accepted) s.radius = std::min(s.radius, 0.5L * stepNorm);
  } else if (s.lambda == 0.0L || t.ratio >= 0.75L) {
    // Twice the step, but not so far that its correction would be refused.
    Extended growth = 2.0L;
    if (t.curvature > 0.0L) growth = std::clamp(0.9L * GEODESIC_RATIO / t.curvature, 1.0L, 2.0L);
    s.radius = std::max(s.radius, growth * stepNorm);
  }
}

// -(R w)'(R w + 2 c): the reduction of S that the linear model predicts for
// the step w in R's pivoted coordinates, as a sum of differences.
Extended PredictedReduction(const Triangle& t, const Extended* w) {
  Extended sum = 0.0L;
  for (int i = 0; i < t.rank; ++i) {
    Extended rw = 0.0L;
    for (int l = i; l < t.rank; ++l) rw += t.r[i][l] * w[l];
    sum += rw * (rw + 2.0L * t.c[i]);
  }
  return -sum;
}

// Tries one step from the current vector within the radius.
Trial TryStep(const LmProblem& problem, const LmOptions& options, LmState& s, Extended bound,
              Extended& stepNorm) {
  Trial t;
  const Triangle& tri = s.tri;
  Extended w[LM_MAX_PARAMS];
  s.lambda = SolveDamping(s, w);
  // A Gauss-Newton step is shortened to the fraction that the last one's
  // measured reduction gave (below).
  const Extended fullPredicted = PredictedReduction(tri, w);
  Extended fraction = 1.0L;
  if (s.lambda == 0.0L) {
    // Longer than the Gauss-Newton step only as far as the radius allows.
    const Extended length = Norm(w, tri.rank);
    fraction = s.fraction;
    if (fraction > 1.0L && fraction * length > s.radius)
      fraction = std::max(1.0L, s.radius / length);
  }
  for (int i = 0; i < tri.rank; ++i) w[i] *= fraction;
  LmParams z = Unpivot(tri, w, s.n);
  LmParams step = z.cwiseQuotient(s.scale.head(s.n));
  if (s.lambda == 0.0L && z.norm() <= bound) {
    // The Gauss-Newton step from here is below the step test: the vector
    // is where the step would leave it, and its evaluation would be spent
    // on the test alone.
    stepNorm = z.norm();
    t.negligible = true;
    return t;
  }
  if (options.geodesicAcceleration && s.lambda > 0.0L) {
    // r_vv ~ (2/h) ((r(x + h v) - r(x)) / h - J v), then the acceleration
    // a = -(J'J + lambda D'D)^-1 J' r_vv; the step becomes v + a/2.
    const LmParams probe = s.x + GEODESIC_H * step;
    t.fault = Evaluate(problem, s, probe, s.rCurve, nullptr);
    if (t.fault == 0) {
      JacobianTimes(CurrentJacobian(s), step, s.m, s.n, s.linear);
      for (int k = 0; k < s.m; ++k)
        s.work[k] = (2.0L / GEODESIC_H) * ((s.rCurve(k) - s.r(k)) / GEODESIC_H - s.linear(k));
      ApplyReflectors(tri, s.m, s.work);
      Extended wAcc[LM_MAX_PARAMS];
      SquareOfParams S;
      SolveDamped(tri, s.lambda, s.work, wAcc, S);
      const Extended zNorm = Norm(w, tri.rank);
      if (zNorm > 0.0L) t.curvature = 2.0L * Norm(wAcc, tri.rank) / zNorm;
      if (zNorm > 0.0L && 2.0L * Norm(wAcc, tri.rank) > GEODESIC_RATIO * zNorm) {
        // Too curved for the region: a failed step.
        stepNorm = zNorm;
        t.ratio = -1.0L;
        t.tooCurved = true;
        if (TakeFault() != 0) t.fault = 207;
        return t;
      }
      for (int i = 0; i < tri.rank; ++i) w[i] += 0.5L * wAcc[i];
      z = Unpivot(tri, w, s.n);
      step = z.cwiseQuotient(s.scale.head(s.n));
    }
    if (TakeFault() != 0 && t.fault == 0) t.fault = 207;
    if (t.fault != 0) {
      stepNorm = z.norm();
      return t;
    }
  }
  stepNorm = z.norm();
  const LmParams trialX = s.x + step;
  const int other = 1 - s.current;
  t.fault = Evaluate(problem, s, trialX, s.rTrial, &s.jacobian[other]);
  if (t.fault != 0) return t;
  const Extended trialSum = s.rTrial.squaredNorm();
  // The reductions as sums of differences, S - S' = -sum (r'_k - r_k)(r'_k + r_k)
  // and S - |r + J step|^2 = -(R w)'(R w + 2 Q'r): near the minimum they lie
  // far below the rounding of S itself, where S - S' formed from the two sums
  // would be noise.
  Extended actual = 0.0L;
  for (int k = 0; k < s.m; ++k) actual -= (s.rTrial(k) - s.r(k)) * (s.rTrial(k) + s.r(k));
  // The acceleration's share is left out of the prediction: the linear
  // model knows nothing of the curvature it corrects for.
  const Extended predicted = fraction * (2.0L - fraction) * fullPredicted;
  if (TakeFault() != 0) {
    t.fault = 205;
    return t;
  }
  t.actual = trialSum < 100.0L * s.sum ? actual / s.sum : -1.0L;
  t.predicted = predicted / s.sum;
  t.ratio = t.predicted > 0.0L ? t.actual / t.predicted : -1.0L;
  t.measured = true;
  // Below the noise of S (the residuals themselves are rounded) the ratio
  // says nothing; the Gauss-Newton iteration still contracts there, so a
  // step shorter than the last one taken is taken, until the steps stop
  // shrinking at the rounding of the step itself.
  const Extended rawRatio = t.ratio;
  const bool belowNoise = t.predicted <= NOISE_REDUCTION && t.actual >= -NOISE_REDUCTION;
  if (t.ratio < 1e-4L && belowNoise && stepNorm < CONTRACTION * s.lastStep) t.ratio = 0.5L;
  if (s.lambda == 0.0L && fullPredicted > 0.0L && rawRatio >= 0.0L && rawRatio <= 2.0L) {
    // S along the Gauss-Newton direction, the parabola through S at 0, its
    // slope there (-2 P, P the full step's predicted reduction, exact as J
    // is) and S at the fraction f taken: its minimum is at P f^2 / (2 P f - A),
    // A the actual reduction.  Where the residuals are large, the second
    // derivatives of r make the Gauss-Newton step overshoot by a steady
    // share, and the iteration contracts only linearly; the next step is
    // shortened to that minimum, between 1/10 and 1.
    const Extended denominator = 2.0L * fullPredicted * fraction - actual;
    const Extended best =
        denominator > 0.0L ? fullPredicted * fraction * fraction / denominator : 1.0L;
    s.fraction = std::clamp(best, MIN_FRACTION, MAX_FRACTION);
  }
  if (t.ratio >= 1e-4L) {
    t.accepted = true;
    s.x = trialX;
    s.r = s.rTrial;
    s.sum = trialSum;
    s.current = other;
    s.lastStep = stepNorm;
  }
  return t;
}

// The first-order measure, the rank and the covariance at the final vector.
void Finish(LmState& s, const LmOptions& options, LmResult& result) {
  result.params = s.x;
  result.sumOfSquares = s.sum;
  result.evaluations = s.evaluations;
  MeasureColumns(s);
  Factorize(s);
  result.largestCosine = LargestCosine(s);
  result.rank = s.rank;
  result.covariance = LmMatrix::Zero(s.n, s.n);
  result.standardErrors = LmParams::Zero(s.n);
  if (s.rank == s.n && s.m > s.n) {
    // s^2 (J'J)^-1 = s^2 D^-1 V S^-2 V' D^-1.
    const Extended variance = s.sum / static_cast<Extended>(s.m - s.n);
    LmMatrix scaledV = s.svd.matrixV();
    for (int i = 0; i < s.n; ++i) scaledV.col(i) /= s.sigma(i);
    for (int j = 0; j < s.n; ++j) scaledV.row(j) /= s.scale(j);
    result.covariance = variance * (scaledV * scaledV.transpose());
    for (int j = 0; j < s.n; ++j) result.standardErrors(j) = std::sqrt(result.covariance(j, j));
    result.haveCovariance = true;
  }
  if (const int code = TakeFault(); code != 0) {
    result.stop = LmStop::Fault;
    result.faultCode = code;
    result.haveCovariance = false;
    result.covariance.setZero();
    result.standardErrors.setZero();
    result.largestCosine = 0.0L;
    result.firstOrderPassed = false;
    return;
  }
  // The Gauss-Newton step from the final vector, relative to it: where the
  // residuals are rounding noise (an exact fit) their cosines say nothing, but
  // a vector that the Gauss-Newton step would not move is still stationary.
  const Extended xNorm = s.x.cwiseProduct(s.scale.head(s.n)).norm();
  const Extended newton = ScaledStep(s, s.projected, 0.0L).norm();
  result.newtonStep = xNorm > 0.0L ? newton / xNorm : newton;
  if (const int code = TakeFault(); code != 0) result.newtonStep = 1.0L;
  // The step counts only where J has full rank: a direction the rank test
  // dropped is one the step cannot see, as at a plateau where a column of J
  // has all but vanished while S still falls along it.
  result.firstOrderPassed = result.largestCosine <= options.firstOrderTolerance ||
                            (result.newtonStep <= options.firstOrderTolerance && s.rank == s.n);
}

}  // namespace

LmResult LevMarFit(const LmProblem& problem, const LmParams& start, const LmOptions& options) {
  LmResult result;
  result.params = start;
  const int m = problem.pointCount;
  const int n = problem.paramCount;
  if (m < 1 || m > MAX_POINTS || n < 1 || n > LM_MAX_PARAMS || start.size() != n ||
      problem.evaluate == nullptr) {
    result.faultCode = 201;
    return result;
  }
  const ArithmeticFlags callerFlags = SaveArithmeticFlags();
  ClearArithmeticFaults();
  LmState s;
  s.m = m;
  s.n = n;
  s.x = start;
  s.scale = LmParams::Ones(n);
  const auto fail = [&](int code) {
    result.stop = LmStop::Fault;
    result.faultCode = code;
    result.params = s.x;
    result.evaluations = s.evaluations;
    RestoreArithmeticFlags(callerFlags);
    return result;
  };
  if (const int code = Evaluate(problem, s, s.x, s.r, &s.jacobian[s.current]); code != 0)
    return fail(code);
  s.sum = s.r.squaredNorm();
  MeasureColumns(s);
  UpdateScale(s, true);
  const Extended startNorm = s.x.cwiseProduct(s.scale.head(n)).norm();
  s.radius = startNorm > 0.0L ? 100.0L * startNorm : 100.0L;
  if (const int code = TakeFault(); code != 0) return fail(code);

  for (bool first = true;; first = false) {
    if (!first) {
      MeasureColumns(s);
      UpdateScale(s, false);
    }
    Decompose(s);
    const Extended cosine = LargestCosine(s);
    if (const int code = TakeFault(); code != 0) return fail(code);
    if (s.sum == 0.0L || cosine <= options.gradientTolerance) {
      result.stop = LmStop::Gradient;
      break;
    }
    if (result.iterations >= options.iterationLimit) {
      result.stop = LmStop::Limit;
      break;
    }
    ++result.iterations;
    PollBreak();
    // Trial steps until one is taken or a test ends the fit.
    bool done = false;
    for (;;) {
      Extended stepNorm = 0.0L;
      const Extended xNorm = s.x.cwiseProduct(s.scale.head(n)).norm();
      const Extended bound = options.stepTolerance * (xNorm > 0.0L ? xNorm : 1.0L);
      const Trial t = TryStep(problem, options, s, bound, stepNorm);
      if (t.negligible) {
        if (const int code = TakeFault(); code != 0) return fail(code);
        result.stop = LmStop::RelativeStep;
        done = true;
        break;
      }
      if (t.fault != 0 && !options.rejectFaultedTrials) return fail(t.fault);
      UpdateRadius(s, t, stepNorm);
      if (t.measured && s.lambda == 0.0L && std::fabs(t.actual) <= options.sumTolerance &&
          t.predicted <= options.sumTolerance && 0.5L * t.ratio <= 1.0L) {
        result.stop = LmStop::SumOfSquares;
        done = true;
      } else {
        if (s.radius <= bound || (t.accepted && stepNorm <= bound)) {
          result.stop = LmStop::RelativeStep;
          done = true;
        }
      }
      if (const int code = TakeFault(); code != 0) return fail(code);
      if (done || t.accepted) break;
    }
    if (done) break;
  }
  Finish(s, options, result);
  RestoreArithmeticFlags(callerFlags);
  return result;
}

}  // namespace fit
