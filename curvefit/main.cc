// curvefit STEM: fits the plateau model to STEM.dat from the guesses in STEM.cst.
#include "common/common.h"
#include "curvefit/curvefit.h"
#include "curvefit/options.h"

int main(int argc, char** argv) {
  fit::StartProgram(argc, argv);
  const fit::CurveFitRequest request = fit::ReadCurveFitOptions();
  fit::RunCurveFit(request);
  fit::StopProgram(0);
}
