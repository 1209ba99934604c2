// curvefit: one fit of the plateau model and its report.
//
//   curvefit STEM
// reads STEM.cst and STEM.dat, echoes the problem, fits PlateauModel once
// from the starting guesses (timed), and writes the fit report: iterations,
// a table of every point with its model value and residual (observed minus
// model), the P + 1 slots of the result vector, the standard deviation
// sqrt(S / N) and the estimated error sqrt(S / N) / sqrt(N - P).
// A problem that cannot be fitted is refused after the echo (exit status 1).
// With --model the run fits that model instead (model_choice.h), by the
// minimiser of --method (inference/minimiser.h), with a model line after
// the files' echo and the same report.  A weighted fit (--sd, --weights:
// fitproblem/weights.h) shows in its table the points as read, the curve and
// the raw residuals; its sums (the last par line, the standard deviation,
// the estimated error) are those of the weighted fit, chi-square, and the
// lines of WriteChiSquareLines (inference/summary_lines.h) follow them.
#pragma once

#include <cstdint>

#include "curvefit/options.h"
#include "fitproblem/fit_problem.h"
#include "models/model_descriptor.h"
#include "simplex/simplex.h"

namespace fit {

// The main sequence of curvefit for the options read before it; returns
// after the report and what the options ask for.
void RunCurveFit(const CurveFitRequest& request);

// " model NAME FORMULA, by ...": the model and minimiser of a run with
// --model (the plateau's runs have no such line).
void WriteModelLine(const ModelAsDescriptor& model, FitMethod method);

// The report of the fit of `problem` that gave `fit`.
void WriteFitReport(const FitProblem& problem, const FitResult& fit);

}  // namespace fit
