// curvefit STEM: fits the plateau model to STEM.dat from the guesses in STEM.cst.
#include "common/common.h"
#include "curvefit/curvefit.h"
#include "curvefit/options.h"

int main(int argc, char** argv) {
  fit::StartProgram();
  const fit::CurveFitRequest request = fit::ReadCurveFitOptions(fit::CommandLine(argc, argv));
  fit::RunCurveFit(request);
  fit::StopProgram(0);
}
