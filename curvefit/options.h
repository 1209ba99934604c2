// curvefit's options: --csv FILE, --summary, --plot FILE.svg, --title TEXT,
// --xlabel TEXT, --ylabel TEXT after STEM, and --help / --version as the
// first argument.
//
//   --csv      point,x,y,model,residual: one row per point, 21 digits
//   --summary  after the report:
//                " sum of squares            " S            (scientific, 23)
//                " degrees of freedom        " N - P
//                " residual standard error   " sqrt(S / (N - P))  (scientific, 23)
//                " search stopped on the error bound" or "... on the iteration limit"
//              (a fit whose count reached the limit counts as stopped on it,
//              as bootfit counts a replicate that did not fit)
//   --plot     the data, the fitted curve and the residuals (plot.cc), with
//              --title, --xlabel and --ylabel in place of "curvefit: STEM",
//              x and y
#pragma once

#include <cstdint>
#include <string>

#include "fit_plot.h"
#include "fit_problem.h"
#include "program_options.h"

namespace fit {

const ProgramDescription& CurveFitDescription();

// The options of one curvefit run, read and checked before anything else runs.
struct CurveFitRequest {
  Options options;
};

// Answers --help / --version and reads the options of the run; ends the
// program on a refused option.  The first call of the program.
CurveFitRequest ReadCurveFitOptions();

// At the end of the report, with problem.startValues holding the result
// vector: what the options of the run ask for (nothing when none was given).
void FinishCurveFitOptions(const CurveFitRequest& request, const FitProblem& problem,
                           std::int32_t iterations);

// The --plot picture of the fit in problem.startValues, its legend showing
// what `legend` has of each parameter.
void WriteCurveFitPlot(const FitProblem& problem, const FitLegend& legend, const PictureText& text,
                       const std::string& path);

}  // namespace fit
