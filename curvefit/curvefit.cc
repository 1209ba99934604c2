#include "curvefit/curvefit.h"

#include <memory>

#include "common/clock.h"
#include "common/console.h"
#include "common/fields.h"
#include "curvefit/groups.h"
#include "fitproblem/plateau_model.h"
#include "inference/minimiser.h"
#include "inference/summary_lines.h"
#include "models/model_choice.h"
#include "simplex/simplex.h"

namespace fit {

namespace {

// The places the report's faults have always shown.
constexpr FaultSite REPORT_MODEL{UnitNumber("curvefit/curvefit.cc"), 0x0034};
constexpr FaultSite REPORT_DEVIATION{UnitNumber("curvefit/curvefit.cc"), 0x0045};
constexpr FaultSite REPORT_ERROR{UnitNumber("curvefit/curvefit.cc"), 0x0046};

}  // namespace

void RunCurveFit(const CurveFitRequest& request) {
  // The one problem of the run, off the stack (its points take 24 KB), held
  // until the run ends.
  const std::unique_ptr<FitProblem> held = std::make_unique<FitProblem>();
  FitProblem& problem = *held;
  if (request.group) StopProgram(RunGroupedCurveFit(request));
  // --model: a named model or a formula in place of the plateau, held to the
  // end of the run (the descriptor's context).
  const std::unique_ptr<ModelAsDescriptor> chosen = ChooseModelOrRefuse(request.model);
  problem.desc.model = chosen != nullptr ? chosen->Descriptor() : PLATEAU_MODEL;
  problem.desc.method = ChosenMethod(request.model, chosen.get());
  if (request.data.given) {
    ReadDataProblem(problem, request.data,
                    chosen != nullptr ? TableGuesses::None : TableGuesses::Plateau);
  } else {
    ReadProblem(problem, request.stem);
    WriteReadingFilesLine(request.stemArgument);
  }
  if (chosen != nullptr) {
    WriteModelLine(*chosen, problem.desc.method);
    SetModelGuesses(problem, *chosen, request.model, request.startFromData,
                    request.data.given ? GuessFiles::Table : GuessFiles::Stem);
  } else {
    StartingGuesses(request, problem);  // --start auto: the guesses from the data
    SetPlateauGuesses(problem, request.model);
  }
  WriteProblemEcho(problem);
  // --sd or --weights: the fit, its refits and replicates on the weighted
  // points, the outputs on the points as read.
  const std::unique_ptr<PointWeights> weights = WeighDataProblem(problem, request.data);
  RefuseUnfittableProblem(problem, PointsNeeded::MoreThanParameters);
  RefuseUnboundDerived(request, problem);

  // problem -> result -> report and what the options ask for.
  const Extended start = SecondsOfDay(TimeOfDay());
  const FitResult fit = ChosenFit(problem.desc, problem.points, problem.guesses);
  const Extended elapsed = ElapsedSeconds(start, SecondsOfDay(TimeOfDay()));
  WriteLine(" after " + FormatFixed(elapsed, 9, 3) + " seconds");
  WriteFitReport(problem, fit);
  FinishCurveFitOptions(request, problem, fit, chosen.get());
}

void WriteFitReport(const FitProblem& problem, const FitResult& fit) {
  const int c = problem.desc.columnCount;
  const int p = problem.desc.paramCount;
  const int n = problem.desc.pointCount;
  const ParamVector& result = fit.vector;

  WriteLine(" program exited after " + FormatInteger(fit.iterations, 5) + " iterations");
  WriteLine();
  std::string header = FormatText(" #", 3);
  for (int column = 1; column <= c - 1; ++column)
    header += FormatChar('x', 10) + FormatInteger(column, 1);
  header += FormatChar('y', 12) + FormatText("y\"", 12) + FormatText("dy", 12);
  WriteLine(header);

  const auto writePoint = [&](int i, const DataPoint& point, Extended modelValue,
                              Extended residual) {
    std::string line = FormatInteger(i, 4);
    for (int j = 1; j <= c; ++j) line += FormatScientific(point.at(j), 12) + " ";
    line += FormatScientific(modelValue, 12) + " " + FormatScientific(residual, 12);
    WriteLine(line);
  };
  // A weighted fit shows the points as read, its curve and raw residuals;
  // its sums are those of the weighted fit, chi-square.
  Extended sumOfSquares = 0.0L;
  if (problem.weights == nullptr) {
    sumOfSquares =
        VisitResiduals(problem.desc.model, problem.points, n, c, result, REPORT_MODEL, writePoint);
  } else {
    VisitResiduals(CurveModel(problem), ReadPoints(problem), n, c, result, REPORT_MODEL,
                   writePoint);
    sumOfSquares = VisitResiduals(problem.desc.model, problem.points, n, c, result, REPORT_MODEL,
                                  [](int, const DataPoint&, Extended, Extended) {});
  }

  WriteLine(" the mean is");
  for (int k = 1; k <= p + 1; ++k)
    WriteLine("par" + FormatInteger(k, 3) + " " + FormatScientific(result.at(k), 14));

  // The divisor of the deviation is the number of points, not N - P.
  const Extended deviation = Sqrt(sumOfSquares / static_cast<Extended>(n));
  const std::int32_t freedom = n - p;
  const Extended error = deviation / Sqrt(static_cast<Extended>(freedom));
  WriteLine(" the standard deviation is " +
            FormatScientific(Checked(deviation, REPORT_DEVIATION), 23));
  WriteLine(" the estimated error is    " + FormatScientific(Checked(error, REPORT_ERROR), 23));
  if (problem.weights != nullptr) WriteChiSquareLines(sumOfSquares, freedom);
}

void WriteModelLine(const ModelAsDescriptor& model, FitMethod method) {
  const Model& chosen = model.model();
  std::string line = " model ";
  if (!chosen.name.empty()) line += chosen.name + " ";
  line += chosen.formula.Text();
  line += method == FitMethod::Simplex ? ", by the simplex" : ", by Levenberg-Marquardt";
  WriteLine(line);
}

}  // namespace fit
