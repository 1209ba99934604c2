#include "options.h"

#include <string>

#include "command_line.h"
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
        // The usage line of every refusal stays as it was; --help lists the
        // picture's texts.
        "usage: curvefit STEM [--csv FILE] [--summary] [--plot FILE.svg]",
        {{"--csv", OptionKind::File},
         {"--summary", OptionKind::Flag},
         {"--plot", OptionKind::File},
         {"--title", OptionKind::Value},
         {"--xlabel", OptionKind::Value},
         {"--ylabel", OptionKind::Value}},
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
            "  --title TEXT     the picture's title (\"curvefit: STEM\" without it)",
            "  --xlabel TEXT    the label of the picture's x axis (x without it)",
            "  --ylabel TEXT    the label of the picture's y axis (y without it)",
            "  --help, -h       this text (first argument only)",
            "  --version        the version (first argument only)",
            "files: reads STEM.cst and STEM.dat; writes only the files of --csv and --plot,",
            "  each whole or not at all (never STEM.cst, STEM.dat or boot.res)",
            "environment: FIT_CLOCK=HH:MM:SS.hh fixes the clock (the elapsed time)",
        }};
    described.helpLines.insert(described.helpLines.end(), FIT_EXIT_STATUS_HELP.begin(),
                               FIT_EXIT_STATUS_HELP.end());
    return described;
  }();
  return program;
}

CurveFitRequest ReadCurveFitOptions() {
  const ProgramDescription& program = CurveFitDescription();
  return CurveFitRequest{ReadProgramOptions(program)};
}

void FinishCurveFitOptions(const CurveFitRequest& request, const FitProblem& problem,
                           std::int32_t iterations) {
  const Options& options = request.options;
  if (options.Has("--summary")) WriteFitSummary(problem, iterations);
  if (options.Has("--csv")) WritePointTable(problem, options.Value("--csv"));
  if (options.Has("--plot")) {
    // The values alone: no error or interval is worked out for this fit.
    const PictureText text{options.ValueOr("--title", "curvefit: " + CommandArgument(1)),
                           options.ValueOr("--xlabel", "x"), options.ValueOr("--ylabel", "y")};
    WriteCurveFitPlot(problem, ValuesOnlyLegend(problem.startValues, problem.paramCount), text,
                      options.Value("--plot"));
  }
}

}  // namespace fit
