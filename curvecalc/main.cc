// curvecalc STEM: the model curve at every point of STEM.dat (see curvecalc.h).
#include "curvecalc.h"

int main(int argc, char** argv) {
  fit::StartProgram(argc, argv);
  fit::calc::RunCurveCalc();
  fit::StopProgram(0);
}
