// The picture of curvefit's fit: the data, the fitted curve and the residuals.
#include <string>

#include "command_line.h"
#include "fit_plot.h"
#include "options.h"

namespace fit {

std::string CurveFitPicture(const FitProblem& problem) {
  SvgPicture picture(640, 480, "curvefit: " + CommandArgument(1));
  DrawFitPanels(picture, problem, problem.startValues, CurveBand{}, 70.0L, 540.0L);
  return picture.Finish();
}

}  // namespace fit
