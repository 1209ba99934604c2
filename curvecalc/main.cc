// curvecalc STEM: the model curve at every point of STEM.dat (see curvecalc.h).
#include "curvecalc/curvecalc.h"
#include "curvecalc/options.h"

int main(int argc, char** argv) {
  fit::StartProgram();
  const fit::CurveCalcRequest request = fit::ReadCurveCalcOptions(fit::CommandLine(argc, argv));
  fit::RunCurveCalc(request);
  fit::StopProgram(0);
}
