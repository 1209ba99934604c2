// A whole bootstrap run (echo, full-data fit, replicates, boot.res) with the
// plateau model either as itself, which brings its prepared sum of squares
// and its shared values, or as its bare function, which the fit evaluates
// point by point.
// Tests run both in child processes and compare every byte and the status.
//   objective_probe STEM R prepared|plain
#include <string>

#include "bootfit/bootstrap.h"
#include "common/common.h"
#include "fitproblem/plateau_model.h"
#include "tests/support/fit_setups.h"

namespace {

fit::FitProblem problem;
fit::ParamVector spread;

}  // namespace

int main(int argc, char** argv) {
  fit::StartProgram();
  const fit::CommandLine line(argc, argv);
  problem.desc.model =
      line.Argument(3) == "plain" ? fit::testing::PLATEAU_POINT_BY_POINT : fit::PLATEAU_MODEL;
  fit::ReadProblem(problem, fit::StemOf(line.Argument(1)));
  fit::RefuseUnfittableProblem(problem, fit::PointsNeeded::AtLeastOne);
  const fit::ParsedInteger parsed = fit::ParseInteger(line.Argument(2));
  std::int32_t replicates = parsed.errorPosition == 0 ? parsed.value : 0;
  replicates = fit::Bootstrap(problem.desc, problem.points, problem.guesses, spread, replicates,
                              fit::BootstrapChoices{})
                   .fitted;
  fit::WriteLine("fitted " + fit::FormatInteger(replicates, 0));
  fit::StopProgram(0);
}
