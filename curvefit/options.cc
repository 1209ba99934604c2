#include "options.h"

#include <string>

#include "fit_plot.h"
#include "option_file.h"
#include "simplex.h"

namespace fit {

namespace {

void WriteFitSummary(const FitProblem& problem, std::int32_t iterations) {
  const Extended sum = SumOfSquares(problem, problem.startValues);
  const std::int32_t freedom = problem.pointCount - problem.paramCount;
  const Extended error = Checked(Sqrt(sum / static_cast<Extended>(freedom)));
  WriteLine(" sum of squares            " + FormatScientific(sum, 23));
  WriteLine(" degrees of freedom        " + FormatInteger(freedom, 0));
  WriteLine(" residual standard error   " + FormatScientific(error, 23));
  WriteLine(StoppedOnLimit(iterations, problem.iterationLimit)
                ? " search stopped on the iteration limit"
                : " search stopped on the error bound");
}

void WritePointTable(const FitProblem& problem, const std::string& path) {
  OptionFile file(path);
  file.WriteLine("point,x,y,model,residual");
  for (int i = 1; i <= problem.pointCount; ++i) {
    const DataPoint& point = problem.points.at(i);
    const Extended model = Checked(problem.model(problem.startValues, point));
    const Extended y = point.at(problem.columnCount);
    file.WriteLine(std::to_string(i) + "," + FormatExact(point.at(1)) + "," + FormatExact(y) + "," +
                   FormatExact(model) + "," + FormatExact(y - model));
  }
  file.Commit();
}

}  // namespace

const ProgramDescription& CurveFitDescription() {
  static const ProgramDescription program = [] {
    ProgramDescription described{
        "curvefit",
        1,
        "usage: curvefit STEM [--csv FILE] [--summary] [--plot FILE.svg]",
        {{"--csv", OptionKind::File},
         {"--summary", OptionKind::Flag},
         {"--plot", OptionKind::File},
         {"--check", OptionKind::Flag},
         {"--start", OptionKind::Value}},
        {
            "Fits the plateau model to STEM.dat from the guesses in STEM.cst and reports",
            "the iterations, every point with its model value and residual, the fitted",
            "vector, the standard deviation and the estimated error.",
            "options, after STEM (a value follows as the next word or after '='):",
            "  --csv FILE       point, x, y, model value and residual, 21 significant digits",
            "  --summary        after the report: the sum of squares, the degrees of freedom",
            "                   N - P, the residual standard error sqrt(S / (N - P)) and",
            "                   whether the search stopped on the error bound or the limit",
            "  --plot FILE.svg  a picture: data, fitted curve and residuals",
            "  --help, -h       this text (first argument only)",
            "  --version        the version (first argument only)",
            "files: reads STEM.cst and STEM.dat; writes only the files of --csv and --plot,",
            "  each whole or not at all (never STEM.cst, STEM.dat or boot.res)",
            "environment: FIT_CLOCK=HH:MM:SS.hh fixes the clock (the elapsed time)",
        }};
    for (const std::string& line : ExitStatusHelpLines()) described.helpLines.push_back(line);
    return described;
  }();
  return program;
}

CurveFitRequest ReadCurveFitOptions() {
  const ProgramDescription& program = CurveFitDescription();
  CurveFitRequest request{ReadProgramOptions(program)};
  request.check = request.options.Has(CHECK_OPTION);
  request.startFromData = StartFromData(program, request.options);
  if (request.check)
    ReportInputCheck(CheckInputFiles(CheckedProgram::CurveFit, request.startFromData));
  return request;
}

ParamVector StartingGuesses(const CurveFitRequest& request, FitProblem& problem) {
  if (request.startFromData) GuessStartFromData(problem);
  return problem.startValues;
}

void FinishCurveFitOptions(const CurveFitRequest& request, const FitProblem& problem,
                           std::int32_t iterations, const ParamVector& start) {
  (void)start;  // the guesses the fit started from, for the options that show them
  const Options& options = request.options;
  if (options.Has("--summary")) WriteFitSummary(problem, iterations);
  if (options.Has("--csv")) WritePointTable(problem, options.Value("--csv"));
  if (options.Has("--plot")) WriteCurveFitPlot(problem, options.Value("--plot"));
}

}  // namespace fit
