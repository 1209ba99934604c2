// The Levenberg-Marquardt minimiser: a least-squares fit of up to 16
// parameters to up to 512 residuals in 80-bit arithmetic.
//
// The problem is a callback that gives the residuals r(v) (model minus
// observation, one per point) and their exact Jacobian J = dr/dv at a
// parameter vector v.  LevMarFit minimises S(v) = r(v)'r(v) from a start
// vector:
//   - a trust region in the scaled parameters D v, D the largest column
//     norms of J met so far (More's scaling, never decreasing), first radius
//     100 |D v| (100 when that is 0);
//   - one column-pivoted Householder QR of J D^-1 per Jacobian; each trial
//     step then solves the trust-region problem on its n x n triangle (More's
//     method): the Gauss-Newton step when it is at most 1.1 radius long,
//     otherwise the damped step whose length is the radius to within 10 %,
//     its damping found by Newton's method inside a bracket, each damping
//     by Givens rotations of sqrt(lambda) I into the triangle.  Diagonal
//     entries of R at most max(m, n) eps |R_00| count as rank lost: the
//     steps stay in the span of the leading pivoted columns, so a
//     rank-deficient J gives the basic least-squares step;
//   - a Gauss-Newton step is scaled by the share (1/10 to 3/2, within the
//     radius) at which the parabola through S, its slope and S at the last
//     Gauss-Newton trial has its minimum: where the residuals are large,
//     the second derivatives of r make those steps overshoot or fall short
//     by a steady share, and the plain iteration would only contract
//     linearly;
//   - geodesic acceleration (optional, on by default) for damped steps: the
//     second directional derivative of r along the step, from one more
//     residual evaluation, bends the step along the curved valley; a step
//     whose correction is more than 3/4 of its length is refused as too
//     curved, and the radius shrinks at once to where it would pass (the
//     correction grows with the square of the step); after a good
//     accelerated step the radius grows no further than that;
//   - the step is taken when it lowers S by at least 1e-4 of the reduction
//     the linear model predicts for the step without its correction (both
//     formed as sums of differences, which stay exact far below the
//     rounding of S); the radius shrinks on a poor step (a failed step is
//     never tried again: the next is at most half as long) and grows on a
//     good one.  Where the predicted reduction is below 1e-15 of S, the
//     ratio is rounding noise, and a step shorter than the last one taken
//     is taken: the Gauss-Newton iteration still contracts;
//   - the singular value decomposition (Eigen's Jacobi SVD of the triangle)
//     is made once, at the end, for the rank, the covariance and the
//     Gauss-Newton step of the first-order test.
// It stops, in the order tested:
//   Gradient      every column of J is nearly orthogonal to r: the cosine
//                 |J_j'r| / (|J_j| |r|) is at most gradientTolerance for every
//                 j (and S = 0 counts as such a point);
//   Limit         iterationLimit iterations were made;
//   SumOfSquares  the actual and the predicted relative reduction of S in a
//                 Gauss-Newton step (one the radius does not cut) are both at
//                 most sumTolerance;
//   RelativeStep  the radius, or a step taken, fell to stepTolerance |D v|,
//                 or the Gauss-Newton step from the vector is that short (it
//                 is not taken: its evaluation would serve the test alone);
//   Fault         an arithmetic fault (code 200, 205, 207 as in common/real.h,
//                 or the code the callback returned) at the start vector or in
//                 the linear algebra, or at a trial vector when
//                 rejectFaultedTrials is off; 201 for a size outside the limits.
// Whatever the stop, the result says whether its vector passes the
// first-order test: the largest cosine, or, where J has full rank, the
// length of the Gauss-Newton step from it relative to the vector (both
// scaled by D), is at most firstOrderTolerance (the cosines of residuals
// that are only rounding, as at an exact fit, are noise; the step is not,
// but it cannot see a direction the rank test dropped, such as a column of
// J that has all but vanished on a plateau while S still falls along it):
// converged() is true only for a stop on the gradient, the sum of squares or
// the step at a vector that passes it, so a search that stalls away from a
// minimum is never reported as converged.
//
// A trial vector whose evaluation faults (or whose callback returns a
// nonzero code) is, by default, a failed step: the radius shrinks and the
// fault flags are put back as they were, so it never reaches the result.
// Nothing of the fit touches the heap: every vector and matrix has its
// maximum size inside it (about 0.45 MB of stack in all).  The fit is
// reentrant (no state outside its frame) and gives the same bits on every run
// and on every thread.  The break key is polled once per iteration.
#pragma once

#include <cstdint>

#include "common/input_files.h"
#include "common/real.h"
#include "levmar/linear_algebra.h"

namespace fit {

// The most parameters the minimiser fits.
inline constexpr int LM_MAX_PARAMS = 16;

// A parameter vector, the residuals and the Jacobian (point k, parameter j),
// each with its maximum size inside it.
using LmParams = Eigen::Matrix<Extended, Eigen::Dynamic, 1, Eigen::ColMajor, LM_MAX_PARAMS, 1>;
using LmResiduals = Eigen::Matrix<Extended, Eigen::Dynamic, 1, Eigen::ColMajor, MAX_POINTS, 1>;
using LmJacobian = Eigen::Matrix<Extended, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor,
                                 MAX_POINTS, LM_MAX_PARAMS>;
using LmMatrix = Eigen::Matrix<Extended, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor,
                               LM_MAX_PARAMS, LM_MAX_PARAMS>;

// Fills `residuals` (sized pointCount) at `params` (sized paramCount) and,
// when `jacobian` is not null, the Jacobian (sized pointCount x paramCount).
// Returns 0, or a fault code of its own (say 207 for a logarithm of a
// negative number that the callback refused); arithmetic faults it leaves in
// the sticky flags are found by the minimiser.  It must not stop the program.
using LmEvaluate = int (*)(void* context, const LmParams& params, LmResiduals& residuals,
                           LmJacobian* jacobian);

// The least-squares problem.
struct LmProblem {
  int pointCount = 0;             // m, 1..MAX_POINTS
  int paramCount = 0;             // n, 1..LM_MAX_PARAMS
  LmEvaluate evaluate = nullptr;  // residuals and Jacobian
  void* context = nullptr;        // handed to evaluate unchanged
};

// The controls of a fit.
struct LmOptions {
  std::int32_t iterationLimit = 1000;    // iterations (Jacobians) at most
  Extended gradientTolerance = 1e-18L;   // stop when every cosine is at most this
  Extended sumTolerance = 1e-30L;        // stop when S falls by at most this share
  Extended stepTolerance = 1e-10L;       // stop when the radius is at most this share of |D v|
  Extended firstOrderTolerance = 1e-8L;  // the largest cosine of a vector taken as a minimum
  bool geodesicAcceleration = true;      // bend each step by the second derivative
  bool rejectFaultedTrials = true;       // a faulted trial vector is a failed step
};

// How a fit stopped.
enum class LmStop : std::uint8_t { Gradient, SumOfSquares, RelativeStep, Limit, Fault };

// The name of a stop as reports spell it: "gradient", "sum-of-squares",
// "relative-step", "iteration-limit", "fault".
const char* LmStopName(LmStop stop);

// The outcome of a fit.
struct LmResult {
  LmParams params;                // the last accepted vector (the start after a fault there)
  Extended sumOfSquares = 0.0L;   // S at params (0 after a fault at the start)
  std::int32_t iterations = 0;    // iterations made
  std::int32_t evaluations = 0;   // calls of the callback
  LmStop stop = LmStop::Fault;    // why it stopped
  int faultCode = 0;              // the fault's code for LmStop::Fault, else 0
  Extended largestCosine = 0.0L;  // the largest cosine at params
  Extended newtonStep = 0.0L;     // |D step| / |D params| of the Gauss-Newton step there
  bool firstOrderPassed = false;  // the cosine, or the step at full rank, at most the tolerance
  int rank = 0;                   // the numerical rank of J at params
  // s^2 (J'J)^-1 with s^2 = S / (m - n), when J has full rank and m > n.
  bool haveCovariance = false;
  LmMatrix covariance;
  LmParams standardErrors;  // square roots of its diagonal

  // A stop on the gradient, the sum of squares or the step at a vector that
  // passes the first-order test.
  bool converged() const {
    return firstOrderPassed && (stop == LmStop::Gradient || stop == LmStop::SumOfSquares ||
                                stop == LmStop::RelativeStep);
  }
};

// Fits `problem` from `start` (sized paramCount).  Sizes outside the limits
// or a start of another size give LmStop::Fault with code 201.
LmResult LevMarFit(const LmProblem& problem, const LmParams& start,
                   const LmOptions& options = LmOptions{});

}  // namespace fit
