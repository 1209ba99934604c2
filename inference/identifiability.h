// What the data and the arithmetic can determine at a fit: which of the
// parameters that enter the model the data determine, the relative spread
// of the sum of squares that the 80-bit arithmetic can still resolve, and
// the bound a refit can meet.  The model is known by its descriptor only.
//
// Determination.  J is the N x E matrix of the model's exact derivatives at
// the fit (E the parameters that enter it), taken in the model's own units
// without scaling.  With E = 2 and lambda_max the larger eigenvalue of J'J,
// parameter j is not determined when
//     (J'J)^-1_jj * lambda_max > DETERMINATION_LIMIT   (1 / sqrt(eps))
// or when J'J is singular: the data move the curve along that parameter by
// less than the square root of the arithmetic's precision of what they move
// it along the best-determined direction.  The test does not depend on the
// number of points or the noise, and leaves a strong correlation alone.
// With one entering parameter, J'J singular is the test; with more than two,
// the inference's own test of singularity stands alone.
//
// Resolution.  At a vector v each residual r_i carries a rounding error of
// about e_i = eps (|y_i| + 1) from the model's exponentials and logarithm,
// which moves r_i^2 by 2 |r_i| e_i; over the points these add up as random
// errors do, so the sum of squares S is resolved to about
//     floor = (sqrt(sum (2 r_i e_i)^2) + N eps S) / S
// relative: a search cannot reliably bring the relative spread of its
// simplex below that.  Residuals within 64 roundings of the values (an
// exact fit) have no floor: the relative spread means nothing there.
#pragma once

#include <optional>
#include <string>

#include "fitproblem/fit_problem.h"
#include "inference/fit_inference.h"

namespace fit {

// Keeps the caller's arithmetic flags while it lives and puts them back, so
// that what the tests here leave in the flags (an underflowed derivative,
// say) stops no later checkpoint.
class KeptArithmeticFlags {
 public:
  KeptArithmeticFlags();
  ~KeptArithmeticFlags();
  KeptArithmeticFlags(const KeptArithmeticFlags&) = delete;
  KeptArithmeticFlags& operator=(const KeptArithmeticFlags&) = delete;

 private:
  ArithmeticFlags saved_;
};

// J'J of the first two entering parameters at `fit` over points 1..count
// of `points` (a22 and a12 stay 0 with one).
struct NormalMatrix {
  Extended a11 = 0.0L;
  Extended a12 = 0.0L;
  Extended a22 = 0.0L;
};
NormalMatrix NormalMatrixAt(const ModelDescriptor& model, int entering, const DataSet& points,
                            int count, const ParamVector& fit);

// Whether parameter j (1 or 2) is determined by J'J as described above.
bool IsDetermined(const NormalMatrix& m, int j);

// Which of the entering parameters 1..min(entering, 2) of `model` the points
// determine at `fit`: bit j - 1 for parameter j; with more than two entering,
// or without derivatives, every bit.
unsigned DeterminedAt(const ModelDescriptor& model, int entering, const DataSet& points, int count,
                      const ParamVector& fit);

// The relative spread of the sum of squares the arithmetic resolves at `fit`
// over points 1..count (observed value in column `column`); 0 when S is 0
// or the fit is exact.
Extended ResolutionFloor(const ModelDescriptor& model, const DataSet& points, int count, int column,
                         const ParamVector& fit);

// A power of ten the relative spread of a refit can meet at that floor:
// the floor or above (1e-18 at the least).
Extended ReachableBound(Extended floor);

// The bound of a refit near `fit`: the problem's own bound, or the reachable
// one when the problem's lies below what the arithmetic resolves.
Extended RefitBound(const FitProblem& problem, const ParamVector& fit);

// True when a fit that stopped on the iteration limit at `fit` had reached
// what the arithmetic resolves: the bound lies below the floor, and a search
// started again from `fit` with the reachable bound meets it without
// lowering the sum of squares beyond that bound.  (The starting data are
// points 1..count of `points`; the search runs guarded: a fault is false.)
bool ConvergedAtResolution(const FitSpec& fitSpec, const DataSet& points, const ParamVector& fit);

// The "bound-unreachable" diagnostic when the problem's bound lies below the
// floor at `fit`.
std::optional<Diagnostic> UnreachableBoundDiagnostic(const FitProblem& problem,
                                                     const ParamVector& fit);

// After the inference: the parameters it may not state.  Parameters that the
// data do not determine, and every parameter of a fit that did not converge
// or that holds a parameter frozen at a guess of 0, get no standard error,
// no correlation and no Wald interval; the profile of a fit that is not the
// least-squares fit is not determined either; parameters beyond the
// model's (p3 and up) are never determined.  Each such parameter is
// marked (ParameterInference::determined) with the reason in a diagnostic.
// `converged`: the fit stopped on its bound, or at the arithmetic's
// resolution.
void WithholdUndetermined(FitInference& result, const FitOutcome& outcome, bool converged);

// The last step of the inference at a fit: a fit that stopped on the limit
// at the arithmetic's resolution counts as converged (its iteration-limit
// finding goes, bound-unreachable says why), an unreachable bound is named,
// and WithholdUndetermined runs.
void FinishDetermination(FitInference& result, const FitOutcome& outcome);

// Without the whole inference (a picture alone): whether parameter k (1..P)
// of the fit `fit` is one the inference would state, by the same tests as
// WithholdUndetermined.
bool StatedAtFit(const FitProblem& problem, const FitResult& fit, int k);

// The unit the profile's bracket steps in: the parameter's standard error,
// or, when that is not determined or wider than the data, the larger of the
// spans of x and y, never 0.
Extended BracketUnit(const FitProblem& problem, MaybeReal standardError);

// The farthest value a profile refit holds a parameter at: beyond it the
// exponentials of the models leave the arithmetic's range (the plateau
// model's at about 616).
inline constexpr Extended PROFILE_REACH = 600.0L;

}  // namespace fit
