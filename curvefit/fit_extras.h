// curvefit's options: --csv FILE, --summary, --plot FILE.svg after STEM, and
// --help / --version as the first argument.
//
//   --csv      point,x,y,model,residual: one row per point, 21 digits
//   --summary  after the report:
//                " sum of squares            " S            (scientific, 23)
//                " degrees of freedom        " N - P
//                " residual standard error   " sqrt(S / (N - P))  (scientific, 23)
//                " search stopped on the error bound" or "... on the iteration limit"
//              (a fit whose count reached the limit counts as stopped on it,
//              as bootfit counts a replicate that did not fit)
//   --plot     the data, the fitted curve and the residuals
//   --level P  the level of the intervals, 0 < P < 1 (0.95 by default); with
//              --summary it adds the standard errors, the correlation of the
//              estimates, the Wald and profile intervals and the diagnostics
//   --json     the whole result as JSON (with --summary it adds those lines too)
#pragma once

#include <cstdint>

#include "fit_problem.h"
#include "options.h"

namespace fit {

const ProgramDescription& CurveFitDescription();

// Answers --help / --version and reads and keeps the options of the run;
// ends the program on a refused option.  The first call of the program.
void ReadCurveFitOptions();

// Before the fit: keeps the starting guesses for the inference.
void KeepStartingGuesses(const ParamVector& guesses);

// At the end of the report, with problem.startValues holding the result
// vector: what the options of the run ask for (nothing when none was read).
void FinishCurveFitOptions(const FitProblem& problem, std::int32_t iterations);

}  // namespace fit
