// A whole bootstrap run (echo, full-data fit, replicates, boot.res) with the
// plateau model either as itself, which brings its prepared sum of squares,
// or behind another function pointer, which the fit evaluates point by point.
// Tests run both in child processes and compare every byte and the status.
//   objective_probe STEM R prepared|plain
#include <string>

#include "bootstrap.h"
#include "common.h"
#include "plateau_model.h"

namespace {

fit::FitProblem problem;
fit::ParamVector spread;

// The same six steps, but not the model's own pointer.
fit::Extended PlateauPointByPoint(fit::ParamVector p, fit::DataPoint pt) {
  return fit::PlateauModel(p, pt);
}

}  // namespace

int main(int argc, char** argv) {
  fit::StartProgram(argc, argv);
  problem.model = fit::CommandArgument(3) == "plain" ? PlateauPointByPoint : fit::PlateauModel;
  fit::ReadProblem(problem);
  fit::RefuseUnfittableProblem(problem, false);
  const fit::ParsedInteger parsed = fit::ParseInteger(fit::CommandArgument(2));
  std::int32_t replicates = parsed.errorPosition == 0 ? parsed.value : 0;
  replicates =
      fit::Bootstrap(problem.model, problem.columnCount, problem.paramCount, problem.pointCount,
                     problem.iterationLimit, problem.errorBound, problem.points,
                     problem.startValues, spread, replicates, fit::BootstrapChoices{})
          .fitted;
  fit::WriteLine("fitted " + fit::FormatInteger(replicates, 0));
  fit::StopProgram(0);
}
