#include "levmar/levmar.h"

#include <algorithm>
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

using QrOfJacobian = Eigen::ColPivHouseholderQR<LmJacobian>;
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

// The state of a fit: the accepted vector with its residuals and Jacobian,
// the scaling, the radius, and the decomposition of the scaled Jacobian.
struct LmState {
  int m = 0;               // points
  int n = 0;               // parameters
  LmParams x;              // the accepted vector
  LmResiduals r;           // its residuals
  LmJacobian jacobian[2];  // [current]: its Jacobian; the other: a trial's
  int current = 0;         // which Jacobian belongs to x
  Extended sum = 0.0L;     // S = r'r
  LmParams scale;          // D, More's column scaling
  Extended radius = 0.0L;  // the trust region's radius in D-scaled units
  Extended lambda = 0.0L;  // the damping of the last step
  QrOfJacobian qr;         // J D^-1 P = Q R
  SvdOfTriangle svd;       // R P' = U S V'
  LmParams sigma;          // the singular values kept (rank of them)
  int rank = 0;            // how many are above the threshold
  LmParams projected;      // U'Q'r, the residuals in the singular basis
  LmResiduals scratch;     // Q'-transformed vectors
  LmResiduals rTrial;      // residuals at a trial vector
  LmResiduals rCurve;      // residuals along the step, for the second derivative
  LmResiduals linear;      // r + J step, the linear model
  std::int32_t evaluations = 0;
  Extended lastStep =
      std::numeric_limits<Extended>::infinity();  // scaled length of the last step taken
};

const LmJacobian& CurrentJacobian(const LmState& s) { return s.jacobian[s.current]; }

Extended Square(Extended v) { return v * v; }

// Calls the callback at `params` with the flags of the fit put aside; returns
// 0 when it gave finite residuals (and Jacobian) without a fault, else the
// fault's code.  The flags are as they were before the call either way.
int Evaluate(const LmProblem& problem, LmState& s, const LmParams& params, LmResiduals& residuals,
             LmJacobian* jacobian) {
  const ArithmeticFlags saved = SaveArithmeticFlags();
  ClearArithmeticFaults();
  residuals.resize(s.m);
  if (jacobian != nullptr) jacobian->resize(s.m, s.n);
  ++s.evaluations;
  int code = problem.evaluate(problem.context, params, residuals, jacobian);
  if (code == 0) code = PendingArithmeticFault();
  if (code == 0 && !residuals.allFinite()) code = 207;
  if (code == 0 && jacobian != nullptr && !jacobian->allFinite()) code = 207;
  RestoreArithmeticFlags(saved);
  return code;
}

// The fault raised by the arithmetic of the fit since the last clear, with
// the flags cleared again.
int TakeFault() {
  const int code = PendingArithmeticFault();
  ClearArithmeticFaults();
  return code;
}

// Raises each scale to the norm of its column of J (a zero column keeps 1
// at the start).
void UpdateScale(LmState& s, bool first) {
  const LmJacobian& jac = CurrentJacobian(s);
  for (int j = 0; j < s.n; ++j) {
    const Extended norm = jac.col(j).norm();
    if (first)
      s.scale(j) = norm > 0.0L ? norm : 1.0L;
    else
      s.scale(j) = std::max(s.scale(j), norm);
  }
}

// The largest cosine between a column of J and r: 0 for a zero column, and
// 0 for every column when r is 0.
Extended LargestCosine(const LmState& s) {
  const Extended rNorm = s.r.norm();
  if (!(rNorm > 0.0L)) return 0.0L;
  const LmJacobian& jac = CurrentJacobian(s);
  Extended largest = 0.0L;
  for (int j = 0; j < s.n; ++j) {
    const Extended columnNorm = jac.col(j).norm();
    if (!(columnNorm > 0.0L)) continue;
    const Extended cosine = std::fabs(jac.col(j).dot(s.r)) / (columnNorm * rNorm);
    largest = std::max(largest, cosine);
  }
  return largest;
}

// Q'v in place, one reflector at a time (H_0 first), without forming Q.
void ApplyQTranspose(const LmState& s, LmResiduals& v) {
  const auto& packed = s.qr.matrixQR();
  const int reflectors = std::min(s.m - 1, s.n);
  for (int i = 0; i < reflectors; ++i) {
    const Extended tau = s.qr.hCoeffs()(i);
    if (tau == 0.0L) continue;
    const auto essential = packed.col(i).tail(s.m - i - 1);
    // H = I - tau w w' with w = (1, essential).
    const Extended dot = v(i) + essential.dot(v.segment(i + 1, s.m - i - 1));
    const Extended f = tau * dot;
    v(i) -= f;
    v.segment(i + 1, s.m - i - 1) -= f * essential;
  }
}

// Decomposes J D^-1 = Q R P' and R P' = U S V' and projects r on U.
void Factorize(LmState& s) {
  const LmJacobian& jac = CurrentJacobian(s);
  s.qr.compute(jac * s.scale.head(s.n).cwiseInverse().asDiagonal());
  LmMatrix triangle =
      s.qr.matrixR().topLeftCorner(s.n, s.n).template triangularView<Eigen::Upper>();
  if (s.m < s.n) {
    // A short Jacobian has only m rows of R.
    triangle.bottomRows(s.n - s.m).setZero();
  }
  LmMatrix rotated = triangle * s.qr.colsPermutation().transpose();
  s.svd.compute(rotated, Eigen::ComputeFullU | Eigen::ComputeFullV);
  s.scratch = s.r;
  ApplyQTranspose(s, s.scratch);
  LmParams head = LmParams::Zero(s.n);
  const int rows = std::min(s.m, s.n);
  head.head(rows) = s.scratch.head(rows);
  s.projected = s.svd.matrixU().transpose() * head;
  const auto& values = s.svd.singularValues();
  const Extended threshold = values(0) * static_cast<Extended>(std::max(s.m, s.n)) *
                             std::numeric_limits<Extended>::epsilon();
  s.sigma = values;
  s.rank = 0;
  for (int i = 0; i < s.n; ++i)
    if (values(i) > threshold) s.rank = i + 1;
}

// |z(lambda)|^2 and its derivative in lambda, for the damped scaled step
// z(lambda) = -sum over kept i of sigma_i c_i / (sigma_i^2 + lambda) v_i.
void StepLength(const LmState& s, Extended lambda, Extended& length2, Extended& slope) {
  length2 = 0.0L;
  slope = 0.0L;
  for (int i = 0; i < s.rank; ++i) {
    const Extended denominator = Square(s.sigma(i)) + lambda;
    const Extended term = s.sigma(i) * s.projected(i) / denominator;
    length2 += Square(term);
    slope -= 2.0L * Square(term) / denominator;
  }
}

// The scaled step for `lambda`, applied to the projection `c` (U'Q' of a
// vector): -sum over kept i of sigma_i c_i / (sigma_i^2 + lambda) v_i.
LmParams ScaledStep(const LmState& s, const LmParams& c, Extended lambda) {
  LmParams z = LmParams::Zero(s.n);
  for (int i = 0; i < s.rank; ++i) {
    const Extended weight = s.sigma(i) * c(i) / (Square(s.sigma(i)) + lambda);
    z -= weight * s.svd.matrixV().col(i);
  }
  return z;
}

// The damping whose step has the length of the radius to within 10 % (0 when
// the Gauss-Newton step lies inside), by Newton's method on 1/|z| - 1/radius,
// which is nearly linear in lambda; it rises monotonically from 0.
Extended SolveDamping(const LmState& s) {
  Extended length2 = 0.0L;
  Extended slope = 0.0L;
  StepLength(s, 0.0L, length2, slope);
  if (std::sqrt(length2) <= s.radius) return 0.0L;
  Extended lambda = 0.0L;
  for (int k = 0; k < SECULAR_STEPS; ++k) {
    const Extended length = std::sqrt(length2);
    if (std::fabs(length - s.radius) <= 0.1L * s.radius || !(slope < 0.0L)) break;
    // psi = 1/|z| - 1/radius, psi' = -slope / (2 |z|^3).
    const Extended psi = 1.0L / length - 1.0L / s.radius;
    const Extended psiSlope = -slope / (2.0L * length2 * length);
    lambda = std::max(0.0L, lambda - psi / psiSlope);
    StepLength(s, lambda, length2, slope);
  }
  return lambda;
}

// The projection U'Q' of a vector of residual size.
LmParams Project(LmState& s, const LmResiduals& v) {
  s.scratch = v;
  ApplyQTranspose(s, s.scratch);
  LmParams head = LmParams::Zero(s.n);
  const int rows = std::min(s.m, s.n);
  head.head(rows) = s.scratch.head(rows);
  return s.svd.matrixU().transpose() * head;
}

// The outcome of one trial step.
struct Trial {
  bool accepted = false;
  bool measured = false;      // S was evaluated at the trial vector
  Extended actual = 0.0L;     // relative actual reduction of S (-1 when it rose far)
  Extended predicted = 0.0L;  // relative predicted reduction
  Extended ratio = 0.0L;      // actual / predicted
  int fault = 0;              // a fault at the trial vector
};

// Sets the radius after a step of scaled length `stepNorm`.
void UpdateRadius(LmState& s, const Trial& t, Extended stepNorm) {
  if (t.fault != 0 || t.ratio < 0.25L) {
    const Extended factor = t.fault == 0 && t.actual >= 0.0L ? 0.5L : 0.1L;
    s.radius = factor * std::min(s.radius, 10.0L * stepNorm);
  } else if (s.lambda == 0.0L || t.ratio >= 0.75L) {
    s.radius = std::max(s.radius, 2.0L * stepNorm);
  }
}

// Tries one step from the current vector within the radius.
Trial TryStep(const LmProblem& problem, const LmOptions& options, LmState& s, Extended& stepNorm) {
  Trial t;
  s.lambda = SolveDamping(s);
  LmParams z = ScaledStep(s, s.projected, s.lambda);
  LmParams step = z.cwiseQuotient(s.scale.head(s.n));
  if (options.geodesicAcceleration && s.lambda >= 0.0L) {
    // r_vv ~ (2/h) ((r(x + h v) - r(x)) / h - J v), then the acceleration
    // a = -(J'J + lambda D'D)^-1 J' r_vv; the step becomes v + a/2.
    const LmParams probe = s.x + GEODESIC_H * step;
    t.fault = Evaluate(problem, s, probe, s.rCurve, nullptr);
    if (t.fault == 0) {
      s.linear = CurrentJacobian(s) * step;
      s.rCurve = (2.0L / GEODESIC_H) * ((s.rCurve - s.r) / GEODESIC_H - s.linear);
      const LmParams zAcc = ScaledStep(s, Project(s, s.rCurve), s.lambda);
      const Extended zNorm = z.norm();
      if (zNorm > 0.0L && 2.0L * zAcc.norm() > GEODESIC_RATIO * zNorm) {
        // Too curved for the region: a failed step.
        stepNorm = zNorm;
        t.ratio = -1.0L;
        return t;
      }
      z += 0.5L * zAcc;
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
  // and S - |r + J step|^2 = -sum (J step)_k (2 r_k + (J step)_k): near the
  // minimum they lie far below the rounding of S itself, where S - S' formed
  // from the two sums would be noise.
  s.linear = CurrentJacobian(s) * step;
  const Extended actual = -((s.rTrial - s.r).dot(s.rTrial + s.r));
  const Extended predicted = -(s.linear.dot(2.0L * s.r + s.linear));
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
  const bool belowNoise = t.predicted <= NOISE_REDUCTION && t.actual >= -NOISE_REDUCTION;
  if (t.ratio < 1e-4L && belowNoise && stepNorm < CONTRACTION * s.lastStep) t.ratio = 0.5L;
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
  result.firstOrderPassed = result.largestCosine <= options.firstOrderTolerance ||
                            result.newtonStep <= options.firstOrderTolerance;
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
  UpdateScale(s, true);
  const Extended startNorm = s.x.cwiseProduct(s.scale.head(n)).norm();
  s.radius = startNorm > 0.0L ? 100.0L * startNorm : 100.0L;
  if (const int code = TakeFault(); code != 0) return fail(code);

  for (bool first = true;; first = false) {
    if (!first) UpdateScale(s, false);
    Factorize(s);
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
      const Trial t = TryStep(problem, options, s, stepNorm);
      if (t.fault != 0 && !options.rejectFaultedTrials) return fail(t.fault);
      UpdateRadius(s, t, stepNorm);
      if (t.measured && s.lambda == 0.0L && std::fabs(t.actual) <= options.sumTolerance &&
          t.predicted <= options.sumTolerance && 0.5L * t.ratio <= 1.0L) {
        result.stop = LmStop::SumOfSquares;
        done = true;
      } else {
        const Extended xNorm = s.x.cwiseProduct(s.scale.head(n)).norm();
        const Extended bound = options.stepTolerance * (xNorm > 0.0L ? xNorm : 1.0L);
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
