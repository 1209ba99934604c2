#include "curvefit/options.h"

#include <optional>
#include <string>

#include "common/command_line.h"
#include "common/console.h"
#include "common/fields.h"
#include "common/input_files.h"
#include "inference/fit_inference.h"
#include "inference/json_report.h"
#include "inference/summary_lines.h"
#include "options/option_file.h"
#include "picture/fit_plot.h"
#include "simplex/simplex.h"

namespace fit {

namespace {

// The legend of the fit: each parameter with its asymptotic standard error
// and its profile interval at the level, where the inference gives them.
FitLegend InferenceLegend(const FitInference& inference, const FitProblem& problem) {
  FitLegend legend = ValuesOnlyLegend(problem.startValues, problem.paramCount);
  legend.level = inference.level.level;
  legend.errorName = "asymptotic standard error";
  legend.intervalName = "profile interval";
  for (int k = 1; k <= problem.paramCount && k <= inference.parameters; ++k) {
    ParameterEstimate& estimate = legend.parameters.at(static_cast<std::size_t>(k - 1));
    const ParameterInference& known = inference.parameter[k];
    if (known.standardError) estimate.error = *known.standardError;
    if (known.profile.low && known.profile.high)
      estimate.interval = ValueRange{*known.profile.low, *known.profile.high};
  }
  return legend;
}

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

// The file of --plot.  Written here, beside the table of --csv, so that a
// failed file names this unit in its error place, as both always have.
void WriteFitPlot(const FitProblem& problem, const FitLegend& legend, const PictureText& text,
                  const std::string& path) {
  const std::string picture = CurveFitPicture(problem, legend, text);
  OptionFile file(path);
  file.Write(picture);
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
         {"--level", OptionKind::Value},
         {"--json", OptionKind::File},
         {"--title", OptionKind::Value},
         {"--xlabel", OptionKind::Value},
         {"--ylabel", OptionKind::Value},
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
            "  --level P        the level of the intervals, 0 < P < 1 (0.95 by default);",
            "                   with --summary it adds the standard errors, the correlation",
            "                   of the estimates, the Wald and profile intervals and the",
            "                   diagnostics",
            "  --json FILE      the whole result as JSON (and, with --summary, the lines",
            "                   that --level adds)",
            "  --title TEXT     the picture's title (\"curvefit: STEM\" without it)",
            "  --xlabel TEXT    the label of the picture's x axis (x without it)",
            "  --ylabel TEXT    the label of the picture's y axis (y without it)",
            "  --check          read the input files as the run would and report every",
            "                   problem found (FILE:LINE:COLUMN), fit nothing",
            "  --start auto     guesses of p1 and p2 from the data, not from STEM.cst",
            "  --help, -h       this text (first argument only)",
            "  --version        the version (first argument only)",
            "files: reads STEM.cst and STEM.dat; writes only the files of --csv, --plot and",
            "  --json, each whole or not at all (never STEM.cst, STEM.dat or boot.res)",
            "environment: FIT_CLOCK=HH:MM:SS.hh fixes the clock (the elapsed time)",
        }};
    for (const std::string& line : ExitStatusHelpLines()) described.helpLines.push_back(line);
    return described;
  }();
  return program;
}

CurveFitRequest ReadCurveFitOptions() {
  const ProgramDescription& program = CurveFitDescription();
  CurveFitRequest request;
  request.options = ReadProgramOptions(program);
  if (const std::optional<ConfidenceLevel> level = ReadLevelOption(program, request.options)) {
    request.level = *level;
    request.levelGiven = true;
  }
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
                           const ParamVector& guesses, std::int32_t iterations) {
  const Options& options = request.options;
  const bool summary = options.Has("--summary");
  const bool json = options.Has("--json");
  if (summary) WriteFitSummary(problem, iterations);
  // The inference lines come with --summary only when a newer option asks
  // for them, so that a run with --summary alone keeps its lines.
  const bool lines = summary && (request.levelGiven || json);
  const bool plot = options.Has("--plot");
  const FitOutcome outcome{problem, guesses, problem.startValues, iterations};
  std::optional<FitInference> inference;
  if (lines || json || plot) inference = InferAtFit(outcome, request.level);
  if (lines) {
    WriteInferenceLines(*inference, nullptr, false);
    WriteDiagnosticLines(inference->diagnostics);
  }
  std::string document;
  if (json)
    document = JsonDocument(
        JsonRun{"curvefit", StemArgument(), outcome, *inference, nullptr, inference->diagnostics});
  if (options.Has("--csv")) WritePointTable(problem, options.Value("--csv"));
  if (options.Has("--plot")) {
    const PictureText text{options.ValueOr("--title", "curvefit: " + StemArgument()),
                           options.ValueOr("--xlabel", "x"), options.ValueOr("--ylabel", "y")};
    WriteFitPlot(problem, InferenceLegend(*inference, problem), text, options.Value("--plot"));
  }
  if (json) {
    OptionFile file(options.Value("--json"));
    file.Write(document);
    file.Commit();
  }
}

}  // namespace fit
