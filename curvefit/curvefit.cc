#include "curvefit/curvefit.h"

#include <memory>

#include "common/clock.h"
#include "common/console.h"
#include "common/fields.h"
#include "fitproblem/plateau_model.h"
#include "simplex/simplex.h"

namespace fit {

void RunCurveFit(const CurveFitRequest& request) {
  // The one problem of the run, off the stack (its points take 24 KB), held
  // until the run ends.
  const std::unique_ptr<FitProblem> held = std::make_unique<FitProblem>();
  FitProblem& problem = *held;
  problem.model = PLATEAU_MODEL;
  if (request.data.given) {
    ReadDataProblem(problem, request.data);
  } else {
    ReadProblem(problem, request.stem);
    WriteReadingFilesLine(request.stemArgument);
  }
  const ParamVector guesses = StartingGuesses(request, problem);  // before startValues is the fit
  WriteProblemEcho(problem);
  RefuseUnfittableProblem(problem, PointsNeeded::MoreThanParameters);

  std::int32_t iterations = 0;
  const Extended start = SecondsOfDay(TimeOfDay());
  SimplexFit(FitSpecOf(problem), problem.points, problem.startValues, iterations);
  const Extended elapsed = ElapsedSeconds(start, SecondsOfDay(TimeOfDay()));
  WriteLine(" after " + FormatFixed(elapsed, 9, 3) + " seconds");
  WriteFitReport(problem, iterations);
  FinishCurveFitOptions(request, problem, guesses, iterations);
}

void WriteFitReport(const FitProblem& problem, std::int32_t iterations) {
  const int c = problem.columnCount;
  const int p = problem.paramCount;
  const int n = problem.pointCount;
  const ParamVector& result = problem.startValues;

  WriteLine(" program exited after " + FormatInteger(iterations, 5) + " iterations");
  WriteLine();
  std::string header = FormatText(" #", 3);
  for (int column = 1; column <= c - 1; ++column)
    header += FormatChar('x', 10) + FormatInteger(column, 1);
  header += FormatChar('y', 12) + FormatText("y\"", 12) + FormatText("dy", 12);
  WriteLine(header);

  Extended sumOfSquares = 0.0L;
  for (int i = 1; i <= n; ++i) {
    const DataPoint& point = problem.points[i];
    const Extended modelValue = Checked(problem.model(result, point));
    const Extended residual = point.at(c) - modelValue;
    sumOfSquares = sumOfSquares + residual * residual;
    std::string line = FormatInteger(i, 4);
    for (int j = 1; j <= c; ++j) line += FormatScientific(point.at(j), 12) + " ";
    line += FormatScientific(modelValue, 12) + " " + FormatScientific(residual, 12);
    WriteLine(line);
  }

  WriteLine(" the mean is");
  for (int k = 1; k <= p + 1; ++k)
    WriteLine("par" + FormatInteger(k, 3) + " " + FormatScientific(result.at(k), 14));

  // The divisor of the deviation is the number of points, not N - P.
  const Extended deviation = Sqrt(sumOfSquares / static_cast<Extended>(n));
  const std::int32_t freedom = n - p;
  const Extended error = deviation / Sqrt(static_cast<Extended>(freedom));
  WriteLine(" the standard deviation is " + FormatScientific(Checked(deviation), 23));
  WriteLine(" the estimated error is    " + FormatScientific(Checked(error), 23));
}

}  // namespace fit
