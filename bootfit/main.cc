// bootfit STEM R: fits the plateau model to STEM.dat and to R bootstrap
// replicates of it, writing the replicate fits to boot.res.
#include "bootfit/bootfit.h"
#include "bootfit/options.h"
#include "common/common.h"

int main(int argc, char** argv) {
  fit::StartProgram();
  const fit::BootFitRequest request = fit::ReadBootFitOptions(fit::CommandLine(argc, argv));
  fit::RunBootFit(request);
  fit::StopProgram(0);
}
