/*
 * Turns the command line of curvefit into one CurveFitRequest and, once a fit is done, turns that
 * request and the fit into console lines and files. ReadCurveFitOptions walks the option table of
 * CurveFitDescription, stores each value, and then refuses combinations that do not go together,
 * so the other functions take a request whose options have been checked against each other.
 * StartingGuesses and RefuseUnboundDerived work on the problem's guesses and derived quantities,
 * apart from any fit result. FinishCurveFitOptions computes the inference at most once, shares it
 * between the lines, the picture, the JSON and the band, and collects the files in one
 * OptionOutputs that is placed at the very end.
 */
#include "curvefit/options.h"

#include <memory>
#include <optional>
#include <string>

#include "common/console.h"
#include "common/fields.h"
#include "common/input_files.h"
#include "curvefit/shared_fit.h"
#include "datatable/data_options.h"
#include "inference/fit_inference.h"
#include "inference/json_report.h"
#include "inference/summary_lines.h"
#include "options/option_file.h"
#include "picture/fit_plot.h"
#include "simplex/simplex.h"

namespace fit {

namespace {

// The places a failed file of --csv, --plot and --json has always shown.
constexpr FaultSite TABLE_FILE{UnitNumber("curvefit/options.cc"), 0x003B};
constexpr FaultSite PLOT_FILE{UnitNumber("curvefit/options.cc"), 0x0045};
constexpr FaultSite JSON_FILE{UnitNumber("curvefit/options.cc"), 0x00B0};

// The legend of the fit: each parameter with its asymptotic standard error
// and its profile interval at the level, where the inference gives them.
FitLegend InferenceLegend(const FitInference& inference, const FitOutcome& outcome,
                          const std::vector<DerivedInference>* derived) {
  // The legend starts with the bare values; errors and intervals are filled in below only where
  // the inference has them, so a parameter without them still gets its entry.
  FitLegend legend = ValuesOnlyLegend(outcome.result.vector, outcome.problem.desc.paramCount);
  legend.level = inference.level.level;
  legend.errorName = "asymptotic standard error";
  legend.intervalName = "profile interval";
  // Both counts bound the loop: a parameter the inference does not cover keeps its value alone.
  // Parameters are numbered from 1 here and from 0 in the legend, so k = 1 fills
  // legend.parameters.at(0).
  for (int k = 1; k <= outcome.problem.desc.paramCount && k <= inference.parameters; ++k) {
    ParameterEstimate& estimate = legend.parameters.at(static_cast<std::size_t>(k - 1));
    const ParameterInference& known = inference.parameter[k];
    if (known.standardError) estimate.error = *known.standardError;
    // An interval needs both ends. When the profile gives only a low or only a high end, the
    // legend shows no interval for that parameter.
    if (known.profile.low && known.profile.high)
      estimate.interval = ValueRange{*known.profile.low, *known.profile.high};
  }
  // The caller passes nullptr unless --legend asked for the derived quantities; the legend then
  // holds the model's parameters alone.
  if (derived != nullptr) {
    for (const DerivedInference& d : *derived) {
      // A derived quantity without a value is left out entirely, unlike a parameter, which keeps
      // its entry when its error or interval is missing.
      if (!d.value) continue;
      ParameterEstimate estimate{*d.value, d.standardError, {}};
      if (d.profile.low && d.profile.high)
        estimate.interval = ValueRange{*d.profile.low, *d.profile.high};
      legend.derived.emplace_back(d.name, estimate);
    }
  }
  return legend;
}

// The delta-method confidence band of the fit at the curve's x values, when
// it is determined at every one of them; otherwise no band.
CurveBand ConfidenceBand(const FitOutcome& outcome, const FitInference& inference) {
  CurveBand band;
  for (const BandRow& row : DeltaBand(outcome, inference, CurveAbscissae(outcome.problem))) {
    // One undetermined end drops the whole band, including the rows already collected: if 200 rows
    // are good and the next has no upper end, the result is an empty band with no label, not a
    // band that breaks off.
    if (!row.confidence.low || !row.confidence.high) return CurveBand{};
    band.lower.emplace_back(row.x, *row.confidence.low);
    band.upper.emplace_back(row.x, *row.confidence.high);
  }
  band.label = LevelPercent(inference.level.level) + " pointwise confidence band (delta method)";
  return band;
}

// Writes the four lines of --summary. With 10 points, 2 parameters and a sum of squares of 2, the
// degrees of freedom are 10 - 2 = 8 and the residual standard error is sqrt(2 / 8) = 0.5. The sum
// is computed anew from the fitted vector through ShownSumOfSquares, not taken from the result.
void WriteFitSummary(const FitProblem& problem, const FitResult& fit) {
  const Extended sum = ShownSumOfSquares(problem, fit.vector);
  const std::int32_t freedom = problem.desc.pointCount - problem.desc.paramCount;
  const Extended error = Checked(Sqrt(sum / static_cast<Extended>(freedom)));
  WriteLine(" sum of squares            " + FormatScientific(sum, 23));
  WriteLine(" degrees of freedom        " + FormatInteger(freedom, 0));
  WriteLine(" residual standard error   " + FormatScientific(error, 23));
  // The simplex's two stops read as they always have; the minimiser's own after them.
  WriteLine(std::string(" search stopped on ") + StopWords(fit) +
            (fit.atMinimum ? "" : ", not at a minimum"));
}

// The table of --csv for an unweighted fit. The text is built in memory and handed to outputs
// under the fault site of the tables; FinishCurveFitOptions places it later together with the
// run's other files.
void WritePointTable(const FitProblem& problem, const FitResult& fit, const ReservedFile& path,
                     OptionOutputs& outputs) {
  FileText file;
  file.WriteLine("point,x,y,model,residual");
  for (int i = 1; i <= problem.desc.pointCount; ++i) {
    const DataPoint& point = problem.points.at(i);
    // The curve is evaluated again at the fitted vector for each point, through Checked, so the
    // table does not depend on values kept from the search.
    const Extended model = Checked(problem.desc.model(fit.vector, point));
    // The measured y sits in the column numbered columnCount, while x is column 1.
    const Extended y = point.at(problem.desc.columnCount);
    // The residual is data minus curve, so it is positive for a point above the curve: y = 5 with
    // a model value of 4.5 gives 0.5.
    file.WriteLine(std::to_string(i) + "," + FormatExact(point.at(1)) + "," + FormatExact(y) + "," +
                   FormatExact(model) + "," + FormatExact(y - model));
  }
  outputs.Add(path, file.Text(), TABLE_FILE);
}

// The file of --plot.  Added here, beside the table of --csv, so that a
// failed file names this unit in its error place, as both always have.
void WriteFitPlot(const FitProblem& problem, const FitResult& fit, const FitLegend& legend,
                  const CurveBand& band, const PictureText& text, const ReservedFile& path,
                  OptionOutputs& outputs) {
  // The picture is drawn in full before Add is called, so a failure while drawing leaves nothing
  // of it in outputs.
  outputs.Add(path, CurveFitPicture(problem, fit, legend, band, text), PLOT_FILE);
}

// A weighted fit's table of --csv: the points as read with their sd (or
// weight), the curve, the raw residual and the standardised one (residual
// / sd).
void WriteWeightedPointTable(const FitProblem& problem, const FitResult& fit,
                             const ReservedFile& path, OptionOutputs& outputs) {
  // Needs a problem that has weights, since the pointer is followed without a test;
  // FinishCurveFitOptions picks this table only when problem.weights is not null.
  const PointWeights& weights = *problem.weights;
  // The kind only changes the heading of the fourth column. The number under it is the one read
  // from the input, be it an sd or a weight.
  const bool sd = weights.kind == WeightKind::StandardDeviation;
  FileText file;
  file.WriteLine(std::string("point,x,y,") + (sd ? "sd" : "weight") +
                 ",model,residual,standardised_residual");
  for (int i = 1; i <= problem.desc.pointCount; ++i) {
    // Two sets of points are in play: weights.raw holds the points as read, which go with
    // weights.curve, and problem.points holds those of the fit. Taking x, y and the curve from the
    // raw set keeps the table in the units of the input.
    const DataPoint& point = weights.raw.at(i);
    const Extended model = Checked(weights.curve(fit.vector, point));
    const Extended y = point.at(problem.desc.columnCount);
    const Extended residual = Checked(y - model);
    // The divisor comes from column 3 of the fit's own points, not from the raw point, because the
    // raw column may hold a weight instead of an sd. A residual of 0.3 with an sd of 0.1 is shown
    // as 3.
    const Extended standardised = Checked(residual / problem.points.at(i).at(3));
    file.WriteLine(std::to_string(i) + "," + FormatExact(point.at(1)) + "," + FormatExact(y) + "," +
                   FormatExact(point.at(3)) + "," + FormatExact(model) + "," +
                   FormatExact(residual) + "," + FormatExact(standardised));
  }
  outputs.Add(path, file.Text(), TABLE_FILE);
}

}  // namespace

namespace {

// The rows of the option table, by their place in CurveFitRequest.
enum OptionId {
  // These values are the ids of the table's rows and the cases of the switch in
  // ReadCurveFitOptions. A new option needs an id here, a row in the table and a case there;
  // without the case it falls to the default branch and is read as a data option. The ids of the
  // rows that WithDataRows adds must not equal one that has a case, or that case would take them.
  // The order here does not set the order of checking, which follows the rows.
  CSV = 1,
  SUMMARY,
  PLOT,
  LEVEL,
  JSON,
  TITLE,
  XLABEL,
  YLABEL,
  CHECK,
  START,
  GROUP,
  TABLE,
  MODEL,
  PARAMS,
  PARAM,
  METHOD,
  DERIVE,
  BAND,
  GRID,
  GRID_FROM,
  GRID_TO,
  LEGEND,
  SHARED,
  COMPARE,
  COMPARE_MODEL
};

// True when a --param is a guess of the model's (always with --model, and
// for the plateau without --data), not one of the table's fit.
bool IsModelParam(const GivenOption& option, const ModelRequest& model, const ProgramWords& words) {
  // The answer depends on what is already stored in the model request, so the row of --model has
  // to be handled before that of --param. The search for --data covers all the words given, so its
  // place on the command line does not matter.
  if (option.rule->name != "--param") return false;
  if (model.OtherModel()) return true;
  for (const GivenOption& given : words.options)
    if (given.rule->name == DATA_OPTION) return false;
  return true;
}

// --model, --params, --param and --method into the run's model request.
void ReadModelOption(const ProgramDescription& program, int id, const std::string& value,
                     ModelRequest& model) {
  // Each value is stored in the request with little or no interpretation: the model and the
  // parameter order stay plain text here, and only --param and --method are parsed. An id outside
  // these four changes nothing.
  switch (id) {
    case MODEL:
      model.model = value;
      break;
    case PARAMS:
      model.order = value;
      break;
    case PARAM:
      // Settings are appended in the order given, so several --param options add up instead of
      // replacing one another. A text that does not parse as NAME=VALUE is refused with the value
      // quoted in the message.
      if (const std::optional<ParamSetting> setting = ParseParamSetting(value))
        model.settings.push_back(*setting);
      else
        RefuseOption(program, "option --param: bad value " + value + " (NAME=VALUE)");
      break;
    case METHOD:
      // The parsed method is optional: empty after parsing means an unknown word and is refused,
      // while empty because --method was not given leaves the choice of minimiser to the model's
      // default.
      model.method = ParseFitMethod(value);
      if (!model.method) RefuseOption(program, "option --method: bad value " + value);
      break;
  }
}

}  // namespace

// The program's words for the option reader, for --help and for the refusals. The order of the
// rows matters beyond the help text, since ReadCurveFitOptions handles the options in that order:
// --derive must stay ahead of --legend, whose parser is given the derived quantities read so far.
const ProgramDescription& CurveFitDescription() {
  // Built once, at the first call, and kept to the end of the program, so the address of each row
  // stays the same. ReadCurveFitOptions relies on that when it matches given options to rows by
  // pointer; returning a fresh copy per call would break the match.
  static const ProgramDescription program{
      "curvefit",
      {"STEM"},
      // The usage line of every refusal stays as it was; --help lists every
      // option.
      "usage: curvefit STEM [--csv FILE] [--summary] [--plot FILE.svg]",
      WithDataRows({
          {"--csv",
           OptionKind::File,
           CSV,
           "FILE",
           {"point, x, y, model value and residual, 21 significant digits"}},
          {"--summary",
           OptionKind::Flag,
           SUMMARY,
           "",
           {"after the report: the sum of squares, the degrees of freedom",
            "N - P, the residual standard error sqrt(S / (N - P)) and",
            "whether the search stopped on the error bound or the limit"}},
          {"--plot",
           OptionKind::File,
           PLOT,
           "FILE.svg",
           {"a picture: data, fitted curve and residuals"}},
          {"--level",
           OptionKind::Value,
           LEVEL,
           "P",
           {"the level of the intervals, 0 < P < 1 (0.95 by default);",
            "with --summary it adds the standard errors, the correlation",
            "of the estimates, the Wald and profile intervals and the", "diagnostics"}},
          {"--json",
           OptionKind::File,
           JSON,
           "FILE",
           {"the whole result as JSON (and, with --summary, the lines", "that --level adds)"}},
          {"--title",
           OptionKind::Value,
           TITLE,
           "TEXT",
           {"the picture's title (\"curvefit: STEM\" without it)"}},
          {"--xlabel",
           OptionKind::Value,
           XLABEL,
           "TEXT",
           {"the label of the picture's x axis (x without it)"}},
          {"--ylabel",
           OptionKind::Value,
           YLABEL,
           "TEXT",
           {"the label of the picture's y axis (y without it)"}},
          {"--check",
           OptionKind::Flag,
           CHECK,
           "",
           {"read the input files as the run would and report every",
            "problem found (FILE:LINE:COLUMN), fit nothing"}},
          {"--start",
           OptionKind::Value,
           START,
           "auto",
           {"guesses from the data, not from STEM.cst (p1 and p2 of the",
            "plateau; a named model's self-start)"}},
          {"--group",
           OptionKind::Value,
           GROUP,
           "COL",
           {"with --data: fits every group of rows (the same text in",
            "column COL) on its own, one report block each, on all cores",
            "(CURVEFIT_THREADS=N: at most N); status 9 when any failed"}},
          {"--table",
           OptionKind::File,
           TABLE,
           "FILE",
           {"with --group: one row per group (estimates, errors,",
            "intervals, S, diagnostics, status); CSV, or JSON lines for a",
            "FILE ending in .jsonl"}},
          {"--shared",
           OptionKind::Value,
           SHARED,
           "A,B,...",
           {"with --group: one global fit of all groups, these",
            "parameters common to every group and the others one per",
            "group (named NAME[GROUP]); --table gives a row per group"}},
          {"--compare",
           OptionKind::Flag,
           COMPARE,
           "",
           {"with --shared: fits every group on its own too, then the",
            "F test of the shared against the separate model, AIC, AICc",
            "and BIC of both, and which the data prefer at --level"}},
          {"--compare-model",
           OptionKind::Value,
           COMPARE_MODEL,
           "NAME|FORMULA",
           {"without --group: fits this model too and",
            "compares it with the run's model as --compare does (one of",
            "them nested in the other)"}},
          {"--model",
           OptionKind::Value,
           MODEL,
           "NAME|FORMULA",
           {"the model: plateau (the default), a named model",
            "(michaelis-menten, hill, logistic, logistic4, asymptotic,",
            "asymptotic-origin, asymptotic-offset, biexponential,",
            "gompertz, weibull) or a formula in x such as 'a*exp(-b*x)'"}},
          {"--params",
           OptionKind::Value,
           PARAMS,
           "A,B,...",
           {"the order of a formula's parameters (first appearance", "without it)"}},
          {"--method",
           OptionKind::Value,
           METHOD,
           "simplex|lm",
           {"the minimiser: the simplex (the plateau's default) or",
            "Levenberg-Marquardt (the default of every other model)"}},
          {"--derive",
           OptionKind::Value,
           DERIVE,
           "NAME=FORMULA",
           {"a quantity derived from the parameters (Vmax=10^p1);",
            "repeatable: its value, delta-method standard error,",
            "Wald and profile intervals, also in the JSON"},
           true},
          {"--band",
           OptionKind::File,
           BAND,
           "FILE.csv",
           {"x, the fitted curve and its pointwise confidence and",
            "prediction bands at --level on a grid of x, 21", "significant digits"}},
          {"--grid",
           OptionKind::Value,
           GRID,
           "N",
           {"the points of the --band grid, 2 to 100000 (101 by default)"}},
          {"--grid-from",
           OptionKind::Value,
           GRID_FROM,
           "X",
           {"the first x of the --band grid (the smallest x of the data)"}},
          {"--grid-to",
           OptionKind::Value,
           GRID_TO,
           "X",
           {"the last x of the --band grid (the largest x of the data)"}},
          {"--legend",
           OptionKind::Value,
           LEGEND,
           "derived",
           {"the picture's legend adds the quantities of --derive"}},
      }),
      {
          "Fits the plateau model to STEM.dat from the guesses in STEM.cst and reports",
          "the iterations, every point with its model value and residual, the fitted",
          "vector, the standard deviation and the estimated error.",
      },
      {
          "files: reads STEM.cst and STEM.dat, or the table of --data; writes only the",
          "  files of --csv, --plot and --json, each whole or not at all (never STEM.cst,",
          "  STEM.dat, the table or boot.res)",
          "environment: FIT_CLOCK=HH:MM:SS.hh fixes the clock (the elapsed time);",
          "  CURVEFIT_THREADS=N: the fits of --group on at most N threads",
      },
      DATA_OPTION,
      {},
      "--data FILE.csv --x COL --y COL"};
  return program;
}

namespace {

// With --data the table stands for the stem: in the title and the JSON.
// --start auto then asks for what the table's fit does anyway, so only a
// guess of --param beside it is refused.
void UseDataTable(const ProgramDescription& program, CurveFitRequest& request, bool titleGiven) {
  // The stem taken from the command argument is replaced by the table's path, and the default
  // title has to be made again from it: with --data runs.csv it becomes "curvefit: runs.csv". A
  // title from --title is kept.
  request.stem = request.data.table.path;
  if (!titleGiven) request.title = "curvefit: " + request.stem;
  // Only guesses stored with the data request count here. With a model other than the plateau,
  // --param goes to the model's settings instead, so there it can stand beside --start auto.
  if (request.startFromData && (request.data.guesses[0] || request.data.guesses[1]))
    RefuseOption(program, "options --start and --param cannot be given together");
}

// --group needs the table, --table needs --group, and the files of one fit
// have no meaning for many.  The groups come from the table's column.
void RefuseGroupRequest(const ProgramDescription& program, CurveFitRequest& request) {
  // When several rules are broken, the first test that fails gives the message. The tests above
  // the early return concern options that depend on --group or exclude it, so they must also run
  // when --group is absent; the ones below it hold only for a grouped run.
  if (request.table && !request.group) RefuseOption(program, "option --table needs --group");
  if (request.shared && !request.group) RefuseOption(program, "option --shared needs --group");
  if (request.compare && !request.shared)
    RefuseOption(program, "option --compare needs --shared (two models: --compare-model)");
  if (request.compareModel && request.group)
    RefuseOption(
        program,
        "option --compare-model cannot be given with --group (use --shared and --compare)");
  // The global fit and the second model take the points as read.
  if ((request.shared || request.compareModel) && IsWeighted(request.data))
    RefuseOption(program,
                 "options --sd and --weights cannot be given with --shared or --compare-model");
  // An ungrouped run is done here and leaves the table's group column as it was.
  if (!request.group) return;
  if (!request.data.given) RefuseOption(program, "option --group needs --data");
  if (request.csv) RefuseOption(program, "option --csv cannot be given with --group");
  // The derived quantities and the bands are those of one fit.
  if (!request.derived.empty() || request.band)
    RefuseOption(program, "options --derive and --band cannot be given with --group");
  // Copied only after the refusals, and before the input is checked or read, because the table's
  // reader gets the group column from the table request and not from request.group.
  request.data.table.groupColumn = *request.group;
}

}  // namespace

// Works in three stages: defaults from the command argument, one pass over the option table, then
// the rules that involve more than one option. The last stage must wait for the whole pass, since
// an option may depend on one whose row comes later. With --check the input files are examined at
// the end, once the request is complete.
CurveFitRequest ReadCurveFitOptions(const CommandLine& line) {
  const ProgramDescription& program = CurveFitDescription();
  const ProgramWords words = ReadProgramOptions(program, line);
  CurveFitRequest request;
  request.stemArgument = words.CommandArgument(1);
  request.stem = StemOf(request.stemArgument);
  request.title = "curvefit: " + request.stem;
  // The title already has a default at this point, so its text cannot show whether --title was
  // given; this flag tells UseDataTable whether it may replace it.
  bool titleGiven = false;
  // Checked in the order of the table, as the values always were.
  for (const OptionRule& rule : program.options) {
    // The rows are the outer loop, so bad values are met in table order and not in the order
    // typed: for "--start x --level 2" the level is looked at first. Within one row the options
    // keep the order typed, which gives repeated --derive options their order.
    for (const GivenOption& option : words.options) {
      // Compares addresses, not names: option.rule has to point into this same table.
      if (option.rule != &rule) continue;
      switch (rule.id) {
        case CSV:
          request.csv = ReservedFileOf(option);
          break;
        case SUMMARY:
          request.summary = true;
          break;
        case PLOT:
          request.plot = ReservedFileOf(option);
          break;
        case LEVEL:
          request.level = ParseLevelOption(program, option.value);
          // Remembers that the level was asked for, because the value alone cannot tell: "--level
          // 0.95" equals the default, yet together with --summary it adds the inference lines.
          request.levelGiven = true;
          break;
        case JSON:
          request.json = ReservedFileOf(option);
          break;
        case TITLE:
          request.title = option.value;
          titleGiven = true;
          break;
        case XLABEL:
          request.xLabel = option.value;
          break;
        case YLABEL:
          request.yLabel = option.value;
          break;
        case CHECK:
          request.check = true;
          break;
        case START:
          request.startFromData = ParseStartOption(program, option.value);
          break;
        case GROUP:
          request.group = option.value;
          break;
        case TABLE:
          request.table = ReservedFileOf(option);
          break;
        case SHARED:
          request.shared = option.value;
          break;
        case COMPARE:
          request.compare = true;
          break;
        case COMPARE_MODEL:
          request.compareModel = option.value;
          break;
        case MODEL:
        case PARAMS:
        case METHOD:
          ReadModelOption(program, rule.id, option.value, request.model);
          break;
        case DERIVE:
          request.derived.push_back(ParseDerivedOption(program, option.value));
          break;
        case BAND:
          request.band = ReservedFileOf(option);
          break;
        case GRID:
          request.grid.points = ParseGridPoints(program, option.value);
          break;
        case GRID_FROM:
          request.grid.from = ParseGridEnd(program, "--grid-from", option.value);
          break;
        case GRID_TO:
          request.grid.to = ParseGridEnd(program, "--grid-to", option.value);
          break;
        case LEGEND:
          // The quantities of --derive are passed along, so this case counts on their row having
          // been handled already.
          request.legendDerived = ParseLegendOption(program, option.value, request.derived);
          break;
        default:
          // --param (a data row) gives a model's guesses, and the plateau's
          // without --data; with --data the table's.
          if (IsModelParam(option, request.model, words))
            ReadModelOption(program, PARAM, option.value, request.model);
          else
            ReadDataOption(program, option, request.data);
          break;
      }
    }
  }
  // Needs request.band in its final state, so it cannot be part of the switch.
  RefuseGridWithoutBand(program, words, request.band.has_value());
  // The function returns the complete message, or an empty text when no name occurs twice, so the
  // text serves both as the test and as the refusal.
  if (const std::string twice = RepeatedDerivedName(request.derived); !twice.empty())
    RefuseOption(program, twice);
  // The order of these calls carries meaning: the data request is checked for completeness before
  // UseDataTable takes the path from it, and the group rules run before RefuseSharedList looks at
  // the list of --shared.
  RefuseIncompleteDataRequest(program, words, request.data);
  if (request.data.given) UseDataTable(program, request, titleGiven);
  RefuseGroupRequest(program, request);
  RefuseSharedList(request);
  if (request.check) {
    // The report starts with the command-line words that were ignored, followed by what the input
    // check finds. Either check hands back a list of its own that lives until the loop ends, so
    // its findings can be moved out instead of copied.
    std::vector<InputFinding> findings = IgnoredWordFindings(words.ignored);
    for (InputFinding& finding :
         request.data.given
             ? CheckDataInput(CheckedProgram::CurveFit, request.data,
                              CheckedModelParameters(request.model))
             : CheckInputFiles(CheckedProgram::CurveFit, request.stem, request.startFromData,
                               CheckedModelParameters(request.model)))
      findings.push_back(std::move(finding));
    ReportInputCheck(findings);
  }
  return request;
}

// Binds the derived formulas to the model's parameters only for the refusal this can cause; the
// bound result is dropped. FinishCurveFitOptions binds them again for use, so a caller that runs
// this before the fit learns of a bad formula without waiting for the fit.
void RefuseUnboundDerived(const CurveFitRequest& request, const FitProblem& problem) {
  if (!request.derived.empty())
    BoundDerived(CurveFitDescription(), request.derived, problem.desc.model,
                 problem.desc.paramCount);
}

// With --start auto the problem itself is changed: its guesses are overwritten from its points,
// which must therefore be loaded already. The vector handed back is a copy, so later changes to it
// do not reach the problem.
ParamVector StartingGuesses(const CurveFitRequest& request, FitProblem& problem) {
  if (request.startFromData) GuessStartFromData(problem);
  return problem.guesses;
}

// The console part of --summary alone, with no files and no derived quantities. The inference
// comes from the caller and may be nullptr, in which case only the four summary lines are written.
// The condition for the further lines matches the one in FinishCurveFitOptions; change both
// together.
void WriteSummaryLines(const CurveFitRequest& request, const FitProblem& problem,
                       const FitResult& fit, const FitInference* inference) {
  if (request.summary) WriteFitSummary(problem, fit);
  if (request.summary && (request.levelGiven || request.json) && inference != nullptr) {
    WriteInferenceLines(*inference, problem.desc.model, nullptr, false);
    WriteDiagnosticLines(inference->diagnostics);
  }
}

// Does everything the options ask for after a fit. The console lines come in a fixed order:
// summary, inference and diagnostics, derived quantities, second model; the files follow. A model
// of nullptr leaves the model and formula texts of the JSON empty.
void FinishCurveFitOptions(const CurveFitRequest& request, const FitProblem& problem,
                           const FitResult& fit, const ModelAsDescriptor* model) {
  // A model that is not nullptr requires that --model was given, since its text is read from the
  // request without a test.
  const std::string modelText = model != nullptr ? *request.model.model : std::string();
  const std::string formulaText = model != nullptr ? model->model().formula.Text() : std::string();
  if (request.summary) WriteFitSummary(problem, fit);
  // The inference lines come with --summary only when a newer option asks
  // for them, so that a run with --summary alone keeps its lines.
  const bool json = request.json.has_value();
  // Thus --summary alone writes four lines, and --level or --json without --summary writes none of
  // the inference lines.
  const bool lines = request.summary && (request.levelGiven || json);
  const FitOutcome outcome{problem, fit};
  const bool derive = !request.derived.empty();
  std::optional<FitInference> inference;
  // Computed only when something below uses it. Each later use of *inference sits under one of
  // these five conditions, so a new use must add its own here, or it would read an empty optional.
  // The --csv table and --compare-model do without it.
  if (lines || json || request.plot || derive || request.band)
    inference = InferAtFit(outcome, request.level);
  if (lines) {
    WriteInferenceLines(*inference, problem.desc.model, nullptr, false);
    WriteDiagnosticLines(inference->diagnostics);
  }
  // The derived quantities, after the parameters' lines: asked for by
  // --derive itself, so they need no --summary.
  std::vector<DerivedInference> derived;
  if (derive) {
    // The list is kept after its lines are written, because the picture's legend and the JSON show
    // the same quantities.
    derived = InferDerived(BoundDerived(CurveFitDescription(), request.derived, problem.desc.model,
                                        problem.desc.paramCount),
                           outcome, *inference);
    WriteDerivedLines(derived, request.level);
  }
  // --compare-model: the second model and the comparison, after every line
  // of the run's own fit.
  std::vector<std::pair<std::string, std::string>> members;
  // What the comparison returns is passed on to the JSON document only; when it is empty the
  // document gets nullptr instead of an empty list.
  if (request.compareModel) members = CompareSecondModel(request, problem, fit, model);
  // Gathers every file of the run. PlaceAll is called once, after the last Add, so a refusal or
  // fault while a later file's content is being made comes before any of them is placed.
  OptionOutputs outputs;
  // Both writers take the same arguments, so the choice is one of function only. It must follow
  // problem.weights, because the weighted writer reads through that pointer.
  if (request.csv)
    (problem.weights != nullptr ? WriteWeightedPointTable : WritePointTable)(problem, fit,
                                                                             *request.csv, outputs);
  if (request.plot) {
    const PictureText text{request.title, request.xLabel, request.yLabel};
    // The legend and the band are worked out inside the callable as well, so trouble in preparing
    // them is handled in the same way as trouble in the drawing itself.
    DrawPictureOrRefuse([&] {
      WriteFitPlot(problem, fit,
                   InferenceLegend(*inference, outcome, request.legendDerived ? &derived : nullptr),
                   ConfidenceBand(outcome, *inference), text, *request.plot, outputs);
    });
  }
  if (json)
    outputs.Add(
        *request.json,
        JsonDocument(JsonRun{"curvefit", request.stem, outcome, *inference, nullptr,
                             inference->diagnostics, modelText, formulaText,
                             derive ? &derived : nullptr, members.empty() ? nullptr : &members}),
        JSON_FILE);
  // This band uses the grid of --grid, --grid-from and --grid-to and keeps its undetermined rows
  // for BandTable to deal with, whereas the picture's band uses the x values of the drawn curve
  // and vanishes if one row is undetermined.
  if (request.band)
    outputs.Add(
        *request.band,
        BandTable(DeltaBand(outcome, *inference, GridAbscissae(problem, request.grid)), false));
  outputs.PlaceAll();
}

}  // namespace fit
