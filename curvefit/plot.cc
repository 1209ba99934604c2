// The picture of curvefit's fit: the data, the fitted curve and the residuals.
#include <string>

#include "common/command_line.h"
#include "curvefit/options.h"
#include "picture/fit_plot.h"

namespace fit {

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr Extended LEFT = 75.0L;
constexpr Extended PANEL_WIDTH = 545.0L;

}  // namespace

std::string CurveFitPicture(const FitProblem& problem, const FitResult& fit,
                            const FitLegend& legend, const CurveBand& band,
                            const PictureText& text) {
  SvgPicture picture(WIDTH, HEIGHT, text.title, LEFT + PANEL_WIDTH / 2.0L);
  DrawFitPanels(picture, problem, fit.vector, legend, band, FitLabels{text.x, text.y}, LEFT,
                PANEL_WIDTH);
  return picture.Finish();
}

}  // namespace fit
