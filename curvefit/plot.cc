// The picture of curvefit's fit: the data, the fitted curve and the residuals.
#include <string>

#include "fit_plot.h"
#include "option_file.h"
#include "options.h"

namespace fit {

void WriteCurveFitPlot(const FitProblem& problem, const std::string& path) {
  SvgPicture picture(640, 480, "curvefit: " + CommandArgument(1));
  DrawFitPanels(picture, problem, problem.startValues, CurveBand{}, 70.0L, 540.0L);
  OptionFile file(path);
  file.Write(picture.Finish());
  file.Commit();
}

}  // namespace fit
