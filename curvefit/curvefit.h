// curvefit: one fit of the plateau model and its report.
//
//   curvefit STEM
// reads STEM.cst and STEM.dat, echoes the problem, fits PlateauModel once
// from the starting guesses (timed), and writes the fit report: iterations,
// a table of every point with its model value and residual (observed minus
// model), the P + 1 slots of the result vector, the standard deviation
// sqrt(S / N) and the estimated error sqrt(S / N) / sqrt(N - P).
// A problem that cannot be fitted is refused after the echo (exit status 1).
#pragma once

#include <cstdint>

#include "curvefit/options.h"
#include "fitproblem/fit_problem.h"
#include "simplex/simplex.h"

namespace fit {

// The main sequence of curvefit for the options read before it; returns
// after the report and what the options ask for.
void RunCurveFit(const CurveFitRequest& request);

// The report of the fit of `problem` that gave `fit`.
void WriteFitReport(const FitProblem& problem, const FitResult& fit);

}  // namespace fit
