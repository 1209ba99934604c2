// curvefit STEM: fits the plateau model to STEM.dat from the guesses in STEM.cst.
#include "common.h"
#include "curvefit.h"
#include "fit_extras.h"

int main(int argc, char** argv) {
  fit::StartProgram(argc, argv);
  fit::ReadCurveFitOptions();
  fit::RunCurveFit();
  fit::StopProgram(0);
}
