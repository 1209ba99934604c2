// bootfit STEM R: fits the plateau model to STEM.dat and to R bootstrap
// replicates of it, writing the replicate fits to boot.res.
#include "bootfit.h"
#include "common.h"

int main(int argc, char** argv) {
  fit::StartProgram(argc, argv);
  fit::RunBootFit();
  fit::StopProgram(0);
}
