// curvefit STEM: fits the plateau model to STEM.dat from the guesses in STEM.cst.
#include "common.h"
#include "curvefit.h"

int main(int argc, char** argv) {
  fit::StartProgram(argc, argv);
  fit::RunCurveFit();
  fit::StopProgram(0);
}
