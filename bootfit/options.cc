/*
 * Turns bootfit's command line into one BootFitRequest and, once the bootstrap is done, turns its
 * fits into the requested console lines and files. A single option table drives the parsing: each
 * given option is matched to its row and its value stored in the request. Then the combinations
 * that span several options are checked, and with --check the input findings are reported. A
 * refusal ends the program on the spot, so each later step takes the earlier checks as passed. The
 * closing functions work on the same request: derived formulas are tried out before the bootstrap
 * and bound again for the results, and the files are gathered first and placed together at the
 * end.
 */
#include "bootfit/options.h"

#include <memory>
#include <string>

#include "bootfit/boot_inference.h"
#include "bootfit/bootstrap.h"
#include "datatable/data_options.h"
#include "fitproblem/plateau_model.h"
#include "inference/bands.h"
#include "inference/json_report.h"
#include "models/shared_model.h"
#include "options/option_file.h"
#include "picture/fit_plot.h"

namespace fit {

namespace {

// The place a failed --json file has always shown.
constexpr FaultSite JSON_FILE{UnitNumber("bootfit/options.cc"), 0x007C};

// The rows of the option table, by their place in BootFitRequest.
enum OptionId {
  // These ids are the case labels of the switch in ReadBootFitOptions. The rows that WithDataRows
  // adds are handled by its default branch, so none of their ids may equal one listed here, or a
  // data option would be stored as one of bootfit's own.
  SEED = 1,
  CSV,
  SUMMARY,
  QUIET,
  PLOT,
  LEVEL,
  JSON,
  TITLE,
  XLABEL,
  YLABEL,
  CHECK,
  START,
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
  GROUP,
  TABLE,
  SHARED
};

// What the check says of R: nothing when it is missing (the check stands in
// its place) or a count the run draws; a warning when the run would take it
// for 0 or draw nothing; an error when the run would refuse it.
std::vector<InputFinding> ReplicateCountFindings(const std::string& argument) {
  // An empty argument yields no finding, so the parse below never sees one.
  if (argument.empty()) return {};
  const std::string quoted = "R \"" + EscapeControlBytes(argument) + "\"";
  const ParsedInteger parsed = ParseInteger(argument);
  // The fourth field is true for a warning and false for an error; the two zeros stand where a
  // file finding has its line and column. The value is looked at only after this test, because a
  // text that did not parse has no count to judge.
  if (parsed.errorPosition != 0)
    return {{"command line", 0, 0, true,
             "warning: " + quoted + " is not a whole number: the run would draw 0 replicates"}};
  // "-5" parses without an error position and stops here as a warning, before the upper limit is
  // tested.
  if (parsed.value < 0)
    return {{"command line", 0, 0, true,
             "warning: " + quoted + " is negative: the run would draw no replicates"}};
  // Only a count above the limit is an error: "40000" is neither malformed nor negative, so it
  // gets this far and is reported with the false flag, while "200" falls through to the empty
  // result.
  if (parsed.value > MAX_REPLICATES)
    return {{"command line", 0, 0, false, quoted + ": at most 32767 replicates can be drawn"}};
  return {};
}

// True when a --param is a guess of the model's (always with --model, and
// for the plateau without --data), not one of the table's fit.
bool IsModelParam(const GivenOption& option, const ModelRequest& model, const ProgramWords& words) {
  // The answer rests on what `model` holds at the time of the call, so the --model row has to be
  // handled before the --param row; otherwise a named model's guess would be taken for one of the
  // table's.
  if (option.rule->name != "--param") return false;
  if (model.OtherModel()) return true;
  // The words of the command line are searched rather than the request, so it does not matter
  // whether the --data row has been handled yet.
  for (const GivenOption& given : words.options)
    if (given.rule->name == DATA_OPTION) return false;
  return true;
}

}  // namespace

// The description is built on the first call and the same object is returned from then on.
// ReadBootFitOptions relies on that: it recognises an option by comparing the address of its rule
// with the rows of this table, which a fresh copy for each call would break.
const ProgramDescription& BootFitDescription() {
  // A row holds the name, the kind, the id for the switch, the placeholder of the value and the
  // help lines; the extra true at the end of --derive lets that option be given more than once.
  // The order of the rows matters beyond the help, since the values are parsed in it: --derive has
  // to stay ahead of --legend.
  static const ProgramDescription program{
      "bootfit",
      {"STEM", "R"},
      // The usage line of every refusal stays as it was; --help lists every
      // option.
      "usage: bootfit STEM R [--seed N] [--csv FILE] [--summary] [--quiet] [--plot FILE.svg]",
      WithDataRows({
          {"--seed",
           OptionKind::Value,
           SEED,
           "N",
           {"start the generator from N (0..4294967295, or $ and hex",
            "digits) instead of the time of day"}},
          {"--csv",
           OptionKind::File,
           CSV,
           "FILE",
           {"every fit as a table, the full-data fit as replicate 0,", "21 significant digits"}},
          {"--summary",
           OptionKind::Flag,
           SUMMARY,
           "",
           {"after the summary: the seed used; per slot the full-data",
            "value, mean, standard deviation, 2.5 % and 97.5 %",
            "percentiles of the fitted replicates; their correlations"}},
          {"--quiet",
           OptionKind::Flag,
           QUIET,
           "",
           {"leave out the console block of every replicate"}},
          {"--plot",
           OptionKind::File,
           PLOT,
           "FILE.svg",
           {"a picture: data, fit, 95 % band, residuals, p1 against p2"}},
          {"--level",
           OptionKind::Value,
           LEVEL,
           "P",
           {"the level of every interval and of the band, 0 < P < 1",
            "(0.95 by default); with --summary it adds the standard",
            "errors, the Wald, profile, percentile, basic, normal and",
            "BCa intervals, median, MAD and the diagnostics"}},
          {"--json",
           OptionKind::File,
           JSON,
           "FILE",
           {"the whole result as JSON (and, with --summary, the lines", "that --level adds)"}},
          {"--title",
           OptionKind::Value,
           TITLE,
           "TEXT",
           {"the picture's title (\"bootfit: STEM\" without it)"}},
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
            "problem found (FILE:LINE:COLUMN), fit nothing; also in", "the place of R"}},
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
           {"with --data: fits and bootstraps every group of rows (the",
            "same text in column COL) on its own, one report block each,",
            "boot.res holding their replicates in group order, groups on",
            "all cores (BOOTFIT_THREADS=N: at most N); status 9 when any", "failed"}},
          {"--table",
           OptionKind::File,
           TABLE,
           "FILE",
           {"with --group: one row per group (full-data fit, spreads,",
            "standard deviations, percentile and BCa intervals,",
            "diagnostics, status); CSV, or JSON lines for a FILE ending", "in .jsonl"}},
          {"--shared",
           OptionKind::Value,
           SHARED,
           "A,B,...",
           {"with --group: one global fit of all groups, these",
            "parameters common to every group and the others one per",
            "group (named NAME[GROUP]), bootstrapped within each group"}},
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
           {"the minimiser of every fit: the simplex (the plateau's",
            "default) or Levenberg-Marquardt (every other model's)"}},
          {"--derive",
           OptionKind::Value,
           DERIVE,
           "NAME=FORMULA",
           {"a quantity derived from the parameters (Vmax=10^p1);",
            "repeatable: its value, delta-method standard error,",
            "Wald, profile and bootstrap intervals, also in the JSON"},
           true},
          {"--band",
           OptionKind::File,
           BAND,
           "FILE.csv",
           {"x, the fitted curve, its pointwise confidence and",
            "prediction bands at --level and the bootstrap percentile",
            "band on a grid of x, 21 significant digits"}},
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
          "Fits the plateau model to STEM.dat from the guesses in STEM.cst, refits it on R",
          "bootstrap replicates of the data (0..32767) and reports every slot of the fit",
          "with its bootstrap spread.",
      },
      {
          "files: reads STEM.cst and STEM.dat, or the table of --data; writes boot.res,",
          "  one line per replicate, and the files of --csv, --plot and --json, each whole",
          "  or not at all (never STEM.cst, STEM.dat, the table or boot.res)",
          "environment: FIT_CLOCK=HH:MM:SS.hh fixes the clock; BOOTFIT_THREADS=N limits",
          "  the threads that fit the replicates (the output is the same)",
      },
      DATA_OPTION,
      {"R"},
      "--data FILE.csv --x COL --y COL R"};
  return program;
}

// The numbering is that of the plain form even with --data: argument 1 is then empty and argument
// 2 is still R, although R was the first word typed. Any other n gives an empty string.
std::string BootFitRequest::CommandArgument(int n) const {
  if (n == 1) return stemArgument;
  if (n == 2) return replicateArgument;
  return {};
}

namespace {

// With --data the table stands for the stem (in the title and the JSON) and
// R is the one positional argument.  --start auto then asks for what the
// table's fit does anyway, so only a guess of --param beside it is refused.
void UseDataTable(const ProgramDescription& program, const ProgramWords& words,
                  BootFitRequest& request, bool titleGiven) {
  // The caller has already stored the first positional word as the stem, but with --data that word
  // is R. For "--data t.csv --x a --y b 200" the stem argument goes from "200" to empty, the stem
  // becomes "t.csv" and R becomes "200".
  request.stemArgument.clear();
  request.stem = request.data.table.path;
  request.replicateArgument = words.CommandArgument(1);
  // The default title was made from the wrong word, so it is made again from the table's name. The
  // flag, not the text, tells whether --title was given, so an empty title is kept as well.
  if (!titleGiven) request.title = "bootfit: " + request.stem;
  // Only the table's own guesses are tested. With another model a --param is stored in
  // request.model.settings, so it may stand beside --start auto.
  if (request.startFromData && (request.data.guesses[0] || request.data.guesses[1]))
    RefuseOption(program, "options --start and --param cannot be given together");
}

// --group needs the table, --table needs --group, and the files of one
// bootstrap have no meaning for many.  The groups come from the table's
// column.  --shared needs --group, its list names parameters of the model,
// and its one global fit has no table, picture or weights.
void RefuseGroupRequest(const ProgramDescription& program, BootFitRequest& request) {
  // The two options that depend on --group are tested before the early return, which would
  // otherwise let them pass unnoticed when --group is missing.
  if (request.table && !request.group) RefuseOption(program, "option --table needs --group");
  if (request.shared && !request.group) RefuseOption(program, "option --shared needs --group");
  if (!request.group) return;
  if (!request.data.given) RefuseOption(program, "option --group needs --data");
  if (request.csv) RefuseOption(program, "option --csv cannot be given with --group");
  // The derived quantities and the bands are those of one fit.
  if (!request.derived.empty() || request.band)
    RefuseOption(program, "options --derive and --band cannot be given with --group");
  // The column name is copied into the table request, where the reading of the data looks for it.
  // This has to happen before the input check of --check, which is handed request.data and not
  // request.group.
  request.data.table.groupColumn = *request.group;
  if (!request.shared) return;
  if (request.table || request.plot)
    RefuseOption(program, "options --table and --plot cannot be given with --shared");
  if (IsWeighted(request.data))
    RefuseOption(program, "options --sd and --weights cannot be given with --shared");
  // A null pointer stands for the plateau, whose descriptor and two parameters are then used in
  // its place. A model that cannot be had is refused here, before the list is compared with its
  // parameter names.
  const std::unique_ptr<ModelAsDescriptor> model = ChooseModelOrRefuse(request.model);
  std::string error;
  // The parsed list is dropped: the call serves only to refuse a bad one early, with the text left
  // in `error`. The request keeps the list as typed.
  if (!ParseSharedList(*request.shared, model != nullptr ? model->Descriptor() : PLATEAU_MODEL,
                       model != nullptr ? model->ParamCount() : 2, error))
    RefuseOption(program, error);
}

}  // namespace

// The work goes in three stages: the values one by one, then the rules between options, which need
// every value in place, and last the input check. Both positional words are read as stem and R
// first and put right later if --data was given.
BootFitRequest ReadBootFitOptions(const CommandLine& line) {
  const ProgramDescription& program = BootFitDescription();
  const ProgramWords words = ReadProgramOptions(program, line);
  BootFitRequest request;
  request.stemArgument = words.CommandArgument(1);
  request.stem = StemOf(request.stemArgument);
  request.replicateArgument = words.CommandArgument(2);
  request.title = "bootfit: " + request.stem;
  bool titleGiven = false;
  // Checked in the order of the table, as the values always were.
  for (const OptionRule& rule : program.options) {
    // The outer loop follows the table and the inner one the command line. With several bad values
    // the refusal is therefore that of the earliest row: for "--level P --seed x" the seed is
    // refused before P is looked at. A repeated option still keeps the order in which it was
    // typed.
    for (const GivenOption& option : words.options) {
      if (option.rule != &rule) continue;
      switch (rule.id) {
        case SEED:
          // The test is for a missing result, not for zero, so a seed parsed as 0 is accepted.
          request.seed = ParseSeed(option.value);
          if (!request.seed) RefuseOption(program, "option --seed: bad value " + option.value);
          break;
        case CSV:
          request.csv = ReservedFileOf(option);
          break;
        case SUMMARY:
          request.summary = true;
          break;
        case QUIET:
          request.quiet = true;
          break;
        case PLOT:
          request.plot = ReservedFileOf(option);
          break;
        case LEVEL:
          request.level = ParseLevelOption(program, option.value);
          // Kept apart from the value, because giving the default level explicitly still has an
          // effect: together with --summary it brings the inference lines.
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
        case MODEL:
          request.model.model = option.value;
          break;
        case PARAMS:
          request.model.order = option.value;
          break;
        case METHOD:
          request.model.method = ParseFitMethod(option.value);
          if (!request.model.method)
            RefuseOption(program, "option --method: bad value " + option.value);
          break;
        case DERIVE:
          // At this point the formula is not yet tied to the model's parameters; that needs the
          // problem and is done in RefuseUnboundDerived. Repeated names are looked for once the
          // whole list has been read.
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
          // The derived quantities are handed over as read so far. They are complete because the
          // --derive row comes before this one in the table, wherever the two options stand on the
          // command line.
          request.legendDerived = ParseLegendOption(program, option.value, request.derived);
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
        default:
          // --param (a data row) gives a model's guesses, and the plateau's
          // without --data; with --data the table's.
          if (IsModelParam(option, request.model, words)) {
            if (const std::optional<ParamSetting> setting = ParseParamSetting(option.value))
              request.model.settings.push_back(*setting);
            else
              RefuseOption(program, "option --param: bad value " + option.value + " (NAME=VALUE)");
          } else {
            ReadDataOption(program, option, request.data);
          }
          break;
      }
    }
  }
  RefuseGridWithoutBand(program, words, request.band.has_value());
  // The returned text is itself the refusal message, and it is empty when all names differ.
  if (const std::string twice = RepeatedDerivedName(request.derived); !twice.empty())
    RefuseOption(program, twice);
  RefuseIncompleteDataRequest(program, words, request.data);
  // This comes after the check for an incomplete data request, since the table's path becomes the
  // stem here, and before the input check, which needs R and the stem in their final places.
  if (request.data.given) UseDataTable(program, words, request, titleGiven);
  RefuseGroupRequest(program, request);
  // The findings are collected in a fixed order, R first, then the ignored words, then the input
  // files, and reported in one go, so that a bad R does not hide a problem in the data.
  if (request.check) {
    std::vector<InputFinding> findings = ReplicateCountFindings(request.replicateArgument);
    for (InputFinding& finding : IgnoredWordFindings(words.ignored))
      findings.push_back(std::move(finding));
    // Either the table or the stem's files are checked, not both. The chosen call returns a
    // temporary vector that lives as long as the loop, so its findings can be moved out.
    for (InputFinding& finding :
         request.data.given
             ? CheckDataInput(CheckedProgram::BootFit, request.data,
                              CheckedModelParameters(request.model))
             : CheckInputFiles(CheckedProgram::BootFit, request.stem, request.startFromData,
                               CheckedModelParameters(request.model)))
      findings.push_back(std::move(finding));
    ReportInputCheck(findings);
  }
  return request;
}

// The bound quantities are thrown away; the call is made for its refusal, so that a bad formula
// ends the run before time is spent on replicates. FinishBootFitOptions binds the same formulas
// again to use them.
void RefuseUnboundDerived(const BootFitRequest& request, const FitProblem& problem) {
  if (!request.derived.empty())
    BoundDerived(BootFitDescription(), request.derived, problem.desc.model,
                 problem.desc.paramCount);
}

// With --start auto the guesses are written into `problem` itself, not just returned, so that the
// later steps given the same problem see the values the fit started from. Without it, the guesses
// come back as they were read.
ParamVector StartingGuesses(const BootFitRequest& request, FitProblem& problem) {
  if (request.startFromData) GuessStartFromData(problem);
  return problem.guesses;
}

// The steps depend on each other: the statistics come first on the console, the inference then
// fills the derived results and the JSON text, the picture may use those results, and the files
// are placed last. `store` must already hold the fits when any of these outputs was requested.
void FinishBootFitOptions(const BootFitRequest& request, const FitProblem& problem,
                          const ReplicateStore& store, const Random& start,
                          const ParamVector& spread, const ModelAsDescriptor* model) {
  const bool json = request.json.has_value();
  if (request.summary)
    WriteStatisticsSummary(ConsoleOutput(), store, start.Seed(), request.level, problem.desc.model);
  // The inference lines come with --summary only when a newer option asks
  // for them, so that a run with --summary alone keeps its lines.
  BootInferenceRequest inference{request.level,
                                 request.summary && (request.levelGiven || json),
                                 json,
                                 request.stem,
                                 model != nullptr ? *request.model.model : std::string(),
                                 model != nullptr ? model->model().formula.Text() : std::string()};
  // Tested apart from --summary and --json, since the derived quantities have lines of their own
  // even when neither is given.
  const bool derive = !request.derived.empty();
  // Both vectors are declared out here because `inference` keeps pointers to them: they have to
  // outlive the call that fills `derived`, which the picture reads afterwards.
  std::vector<DerivedQuantity> bound;
  std::vector<DerivedInference> derived;
  if (derive) {
    bound = BoundDerived(BootFitDescription(), request.derived, problem.desc.model,
                         problem.desc.paramCount);
    inference.derived = &bound;
    inference.derivedResult = &derived;
  }
  std::string document;
  // With --summary alone none of the three holds and the inference is skipped. With --derive alone
  // it runs for its lines and its results, and the returned text is not used, because only --json
  // adds it to the files.
  if (inference.lines || inference.json || derive)
    document = FinishBootInference(inference, store, problem, spread, start);
  OptionOutputs outputs;
  if (request.csv) WriteReplicateTable(store, problem.desc, *request.csv, outputs);
  // The picture has to follow the inference: with --legend derived it is given the address of
  // `derived`, which is empty until then. Otherwise it gets a null pointer and shows no derived
  // quantities.
  if (request.plot) {
    const PictureText text{request.title, request.xLabel, request.yLabel};
    DrawPictureOrRefuse([&] {
      WriteBootFitPlot(store, problem, spread, text, request.level, *request.plot, outputs,
                       request.legendDerived ? &derived : nullptr);
    });
  }
  // The text is moved, not copied, so `document` must not be used after this line.
  if (json) outputs.Add(*request.json, std::move(document), JSON_FILE);
  if (request.band)
    outputs.Add(*request.band, BootstrapBandTable(store, problem, request.level, request.grid));
  // This comes after the last file has been added, so a picture refused above ends the run before
  // any of the gathered files is put in place.
  outputs.PlaceAll();
}

}  // namespace fit
