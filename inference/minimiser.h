// The minimiser a fit asks for (FitSpec::method), with one result type:
//
//   Simplex             the downhill simplex exactly as simplex.h runs it
//   LevenbergMarquardt  levmar.h on the model's exact Jacobian (the
//                       descriptor's jacobianRow), residuals model - observed
//
// For the Levenberg-Marquardt the result vector holds the fitted parameters in
// slots 1..n and, in slot n + 1 (and `objective`), the sum of squares S at
// them; `iterations` counts its iterations (one Jacobian each).  Its limit is
// the problem's iteration limit (1000 when that is below 1); the error bound
// is the simplex's alone.  Its trial vectors run under QuietDomainFaults, so a
// trial whose logarithm leaves the domain is a failed step, not the end of the
// run.  A fit that does not converge (stopped on its limit, or where the
// first-order test fails) has `stopped` IterationLimit and says why in lmStop
// and atMinimum.  A fault at the start vector is a RunError with its code.
#pragma once

#include "fitproblem/fit_problem.h"
#include "simplex/simplex.h"

namespace fit {

// The search alone (as RunSimplexSearch): for refits inside CatchFault.
FitResult RunChosenSearch(const FitSpec& fitSpec, const DataSet& points, const ParamVector& start,
                          SharedModelValues* shared = nullptr);

// The fit of a run (as SimplexFit): any stop during it writes the
// abnormal-exit line of simplex.h.
FitResult ChosenFit(const FitSpec& fitSpec, const DataSet& points, const ParamVector& start,
                    SharedModelValues* shared = nullptr);

// The words of a stop in the report: "the gradient", "the sum of squares",
// "the relative step", "the iteration limit" (simplex: "the error bound" or
// "the iteration limit").
const char* StopWords(const FitResult& fit);

}  // namespace fit
