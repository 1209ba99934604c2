/*
 * Carries a fit on a CSV table from the command line to a ready problem. A program adds these rows
 * to its own with WithDataRows, passes each option it is given to ReadDataOption, and calls
 * RefuseIncompleteDataRequest once all are read, since what one option needs may come later on the
 * line. The DataRequest filled that way is the only state handed on. From there a run goes through
 * ReadDataProblem and then WeighDataProblem, which needs the points already in place. A check goes
 * through CheckDataInput instead, which builds no problem and returns its findings as a list.
 */
#include "datatable/data_options.h"

#include <cmath>
#include <string>

#include "common/console.h"
#include "common/fields.h"
#include "common/number_syntax.h"
#include "fitproblem/starting_guesses.h"

namespace fit {

namespace {

// The ids start at DATA_OPTION_ID so that they stay clear of a program's own, which are numbered
// below it. DATA has to stay first: RefuseIncompleteDataRequest takes every id above
// DATA_OPTION_ID as an option that depends on --data.
enum DataOptionId {
  DATA = DATA_OPTION_ID,
  X_COLUMN,
  Y_COLUMN,
  WHERE,
  LOG10,
  DELIMITER,
  LIMIT,
  BOUND,
  PARAM,
  SD,
  WEIGHTS,
  ABSOLUTE_SIGMA,
};

constexpr int PARAMETERS = 2;  // the plateau's p1 and p2

[[noreturn]] void RefuseValue(const ProgramDescription& program, const GivenOption& option,
                              const std::string& why) {
  RefuseOption(program, "option " + std::string(option.rule->name) + ": " + why);
}

[[noreturn]] void RefuseBadValue(const ProgramDescription& program, const GivenOption& option) {
  RefuseValue(program, option, "bad value " + option.value);
}

// Splits at the first '='. For "p2=0.5" the name is "p2", k is 2 and the value goes to guesses[1].
// A word without '=' becomes the name as a whole, so a bare "p1" would pass the name test; that is
// why npos is tested as well.
void ReadParam(const ProgramDescription& program, const GivenOption& option, DataRequest& request) {
  const std::size_t equals = option.value.find('=');
  const std::string name = option.value.substr(0, equals);
  int k = 0;
  if (name == "p1") k = 1;
  if (name == "p2") k = 2;
  if (equals == std::string::npos || k == 0)
    RefuseValue(program, option, "bad value " + option.value + " (p1=VALUE or p2=VALUE)");
  Extended value = 0.0L;
  if (!ParseRealToken(std::string_view(option.value).substr(equals + 1), value))
    RefuseBadValue(program, option);
  std::optional<Extended>& slot = request.guesses.at(static_cast<std::size_t>(k - 1));
  // The option is repeatable, but each parameter takes one value. The test asks whether the slot
  // is filled, not what it holds, so a first guess of 0 also counts as given.
  if (slot) RefuseValue(program, option, name + " given twice");
  slot = value;
}

}  // namespace

std::string LeftOutLine(int count) {
  std::string line = " ";
  line += FormatInteger(count, 0);
  line += count == 1 ? " row" : " rows";
  line += " left out for an empty or NA cell";
  return line;
}

std::vector<OptionRule> WithDataRows(std::vector<OptionRule> rows) {
  // The ids here are what ReadDataOption switches on, so a new row needs a case there too. The
  // closing true marks the options that may be repeated: --where, --log10 and --param.
  const std::vector<OptionRule> data{
      {"--data",
       OptionKind::Value,
       DATA,
       "FILE.csv",
       {"the points from a CSV table with a header row, in place of",
        "STEM.cst and STEM.dat (--x and --y name the columns)"}},
      {"--x",
       OptionKind::Value,
       X_COLUMN,
       "COL",
       {"the column of x: header name or number from 1"}},
      {"--y",
       OptionKind::Value,
       Y_COLUMN,
       "COL",
       {"the column of y: header name or number from 1"}},
      {"--where",
       OptionKind::Value,
       WHERE,
       "COL=VALUE",
       {"only the rows whose cell in COL is VALUE (repeatable: all", "must hold)"},
       true},
      {"--log10",
       OptionKind::Value,
       LOG10,
       "x|y|both",
       {"the decimal logarithm of x, y or both on reading", "(repeatable)"},
       true},
      {"--delimiter",
       OptionKind::Value,
       DELIMITER,
       "D",
       {"the table's delimiter: , (default), ; or tab"}},
      {"--limit",
       OptionKind::Value,
       LIMIT,
       "N",
       {"the iteration limit with --data (5000 by default)"}},
      {"--bound",
       OptionKind::Value,
       BOUND,
       "E",
       {"the error bound with --data (1e-10 by default)"}},
      {"--param",
       OptionKind::Value,
       PARAM,
       "NAME=VALUE",
       {"the starting guess of one parameter (repeatable), over",
        "STEM.cst and the self-start; with --data of p1 or p2, a",
        "guess not given coming from the data"},
       true},
      {"--sd",
       OptionKind::Value,
       SD,
       "COL",
       {"the column of each point's standard deviation: a fit by",
        "weighted least squares, weights 1/sd^2"}},
      {"--weights",
       OptionKind::Value,
       WEIGHTS,
       "COL",
       {"the column of each point's weight (in place of --sd)"}},
      {"--absolute-sigma",
       OptionKind::Flag,
       ABSOLUTE_SIGMA,
       "",
       {"with --sd or --weights: the sd are known, the covariance",
        "is not scaled by the reduced chi-square"}},
  };
  rows.insert(rows.end(), data.begin(), data.end());
  return rows;
}

// Returns false, with the request untouched, for an id that is not of these rows, so a caller can
// tell its own options apart. A value that cannot be read ends the program and never comes back as
// false.
bool ReadDataOption(const ProgramDescription& program, const GivenOption& option,
                    DataRequest& request) {
  switch (option.rule->id) {
    case DATA:
      request.given = true;
      request.table.path = option.value;
      return true;
    case X_COLUMN:
      request.table.xColumn = option.value;
      request.xGiven = true;
      return true;
    case Y_COLUMN:
      request.table.yColumn = option.value;
      request.yGiven = true;
      return true;
    case WHERE: {
      const std::optional<CsvRowFilter> filter = ParseRowFilter(option.value);
      if (!filter) RefuseBadValue(program, option);
      // Filters add up, one per --where, while the path and the column names are single values
      // that a later assignment would replace.
      request.table.where.push_back(*filter);
      return true;
    }
    case LOG10:
      // The flags are only ever set, never cleared, so "--log10 x --log10 y" leaves both on, just
      // as "both" does. A word that is none of the three sets neither flag and is refused below.
      if (option.value == "x" || option.value == "both") request.table.log10X = true;
      if (option.value == "y" || option.value == "both") request.table.log10Y = true;
      if (option.value != "x" && option.value != "y" && option.value != "both")
        RefuseBadValue(program, option);
      return true;
    case DELIMITER: {
      const std::optional<char> delimiter = ParseDelimiter(option.value);
      if (!delimiter) RefuseBadValue(program, option);
      request.table.delimiter = *delimiter;
      return true;
    }
    case LIMIT:
      // The number is parsed straight into the request and its range tested afterwards. Refusing a
      // limit below 1 matters later: UnfittableReason in fit_problem.cc turns down any problem
      // without a positive limit.
      if (!ParseIntegerToken(option.value, request.iterationLimit) || request.iterationLimit < 1)
        RefuseBadValue(program, option);
      return true;
    case BOUND:
      // A bound of exactly 0 is accepted, unlike a limit of 0, because the iteration limit is at
      // least 1 here and still ends the search.
      if (!ParseRealToken(option.value, request.errorBound) || request.errorBound < 0.0L)
        RefuseBadValue(program, option);
      return true;
    case PARAM:
      ReadParam(program, option, request);
      return true;
    case SD:
    case WEIGHTS: {
      const CsvSpread spread =
          option.rule->id == SD ? CsvSpread::StandardDeviation : CsvSpread::Weight;
      // The kind set by the earlier option decides: --sd after --weights, or the reverse, is
      // refused in either order. Both share one column name, so letting the pair through would
      // lose the first column.
      if (request.table.spread != CsvSpread::None && request.table.spread != spread)
        RefuseOption(program, "options --sd and --weights cannot be given together");
      request.table.spread = spread;
      request.table.spreadColumn = option.value;
      return true;
    }
    case ABSOLUTE_SIGMA:
      request.absoluteSigma = true;
      return true;
    default:
      return false;
  }
}

void RefuseIncompleteDataRequest(const ProgramDescription& program, const ProgramWords& words,
                                 const DataRequest& request) {
  // The refusal ends the program, so only the first dependent option on the line is named. Without
  // --data none of the checks further down applies, hence the early return.
  if (!request.given) {
    for (const GivenOption& option : words.options)
      // --param also gives the guesses of a stem's fit (models/model_choice.h).
      if (option.rule->id > DATA_OPTION_ID && option.rule->id != PARAM)
        RefuseOption(program, "option " + std::string(option.rule->name) + " needs --data");
    return;
  }
  // Checked after all options are read, so --absolute-sigma may stand before --sd or --weights on
  // the command line.
  if (request.absoluteSigma && request.table.spread == CsvSpread::None)
    RefuseOption(program, "option --absolute-sigma needs --sd or --weights");
  if (!request.xGiven) RefuseOption(program, "option --data needs --x");
  if (!request.yGiven) RefuseOption(program, "option --data needs --y");
  // The words left over are those beyond the program's positional arguments for the data form. If
  // that form has none, the text says "takes no STEM"; otherwise it names the first positional.
  // Only the first surplus word is quoted.
  if (!words.ignored.empty()) {
    const std::string form = program.dataPositional.empty()
                                 ? "takes no STEM"
                                 : "takes " + std::string(program.dataPositional.front()) + " only";
    RefuseOption(program, "with --data " + std::string(program.name) + " " + form + ": " +
                              words.ignored.front() + " is one word too many");
  }
}

void ReadDataProblem(FitProblem& problem, const DataRequest& request, TableGuesses guesses) {
  const CsvData data = LoadCsvData(request.table);
  // Stays 2 even when an sd or weight is put in column 3 below. The echo loops run up to
  // columnCount, so the spread is not printed among the points and a weighted run echoes the same
  // data lines as an unweighted one.
  problem.desc.columnCount = 2;
  problem.desc.iterationLimit = request.iterationLimit;
  problem.desc.errorBound = request.errorBound;
  problem.desc.pointCount = FillDataSet(data, 0, problem.points);
  // The sd or weight of each point beside it, for WeighPoints (weights.h).
  if (request.table.spread != CsvSpread::None)
    for (int i = 1; i <= problem.desc.pointCount; ++i)
      problem.points[i].at(3) = data.points.at(static_cast<std::size_t>(i - 1)).spread;
  // Zero is the final count for TableGuesses::None: the echo then has no line under "start
  // coord.:" and ends with "0 parameters and N points". The plateau raises it to 2 just below.
  problem.desc.paramCount = 0;
  if (guesses == TableGuesses::Plateau) {
    problem.desc.paramCount = PARAMETERS;
    // One missing guess is enough to call GuessStartFromData; the values given by --param are laid
    // over its result afterwards, so the order matters. With "--param p1=3" alone, p1 is 3 and p2
    // comes from the data. With both given the data are not asked at all.
    bool allGiven = true;
    for (const std::optional<Extended>& guess : request.guesses) allGiven = allGiven && guess;
    if (!allGiven) GuessStartFromData(problem);
    for (int k = 1; k <= PARAMETERS; ++k)
      if (const std::optional<Extended>& guess =
              request.guesses.at(static_cast<std::size_t>(k - 1)))
        problem.guesses.at(k) = *guess;
  }

  // The echo of STEM.cst and STEM.dat, as ReadProblem writes it.
  WriteLine("maximum number iterations is := " + FormatInteger(problem.desc.iterationLimit, 6));
  WriteLine("max. error.: " + FormatScientific(problem.desc.errorBound, 23));
  WriteLine("start coord.:");
  for (int k = 1; k <= problem.desc.paramCount; ++k)
    WriteLine(FormatInteger(k, 4) + FormatChar(' ', 0) + FormatScientific(problem.guesses[k], 12));
  WriteLine("data:");
  for (int i = 1; i <= problem.desc.pointCount; ++i) {
    std::string line;
    for (int j = 1; j <= problem.desc.columnCount; ++j)
      line += FormatScientific(problem.points[i][j], 23);
    WriteLine(line);
  }
  WriteLine(FormatInteger(problem.desc.paramCount, 0) + " parameters and " +
            FormatInteger(problem.desc.pointCount, 0) + " points");
  WriteLine(" reading file " + request.table.path);
  if (data.leftOutRows > 0) WriteLine(LeftOutLine(data.leftOutRows));
}

std::unique_ptr<PointWeights> WeighDataProblem(FitProblem& problem, const DataRequest& request) {
  if (!IsWeighted(request)) return nullptr;
  // An unweighted request has already returned, so whatever is not a standard deviation here is a
  // weight.
  const bool sd = request.table.spread == CsvSpread::StandardDeviation;
  std::unique_ptr<PointWeights> weights =
      WeighPoints(problem, sd ? WeightKind::StandardDeviation : WeightKind::Weight,
                  request.absoluteSigma, request.table.spreadColumn);
  WriteLine(std::string(" weighted least squares: ") + (sd ? "sd" : "weights") + " from column " +
            request.table.spreadColumn + (request.absoluteSigma ? ", taken as known" : ""));
  return weights;
}

namespace {

// The findings of one fit's points (their x values, at least one): too few
// for the parameters, fewer than two distinct x.  `prefix` names the group
// of a grouped run ("" for the whole table); it follows a warning's
// "warning: ".  Too few points are an error of a run, but only a warning
// of a group: the run goes ahead and refuses that group.
void AddPointFindings(CheckedProgram program, const std::string& file, const std::string& prefix,
                      const std::vector<Extended>& xs, const CheckedParameters& parameters,
                      std::vector<InputFinding>& findings) {
  // The fourth member of a finding is true for a warning and false for an error, as the texts
  // below show. As many points as parameters is already too few: 2 points for 2 parameters leave
  // no degrees of freedom.
  const int points = static_cast<int>(xs.size());
  // The texts of the stem's check (input_check.h).
  if (points <= parameters.count) {
    const std::string counts = FormatInteger(points, 0) + (points == 1 ? " point" : " points") +
                               " for " + FormatInteger(parameters.count, 0) +
                               (parameters.count == 1 ? " parameter" : " parameters");
    // Tested before the prefix, so bootfit gets this warning for a group and for a whole table
    // alike; the two branches after it concern the other programs.
    if (program == CheckedProgram::BootFit)
      findings.push_back({file, 0, 0, true,
                          "warning: " + prefix + counts +
                              ": every replicate passes through its points, so the spreads "
                              "mean nothing"});
    else if (prefix.empty())
      findings.push_back({file, 0, 0, false, "too few data points: " + counts});
    else
      // The run goes ahead and refuses this group alone.
      findings.push_back({file, 0, 0, true,
                          "warning: " + prefix + "too few data points: " + counts +
                              ": the group would be refused"});
  }
  // Comparing with the first value is enough: if two values differ, at least one of them differs
  // from the first. A single point counts as not distinct, so with two parameters it brings this
  // warning besides the one about too few points.
  bool distinct = false;
  for (const Extended x : xs) distinct = distinct || x != xs.front();
  if (!distinct && parameters.count >= 2)
    findings.push_back(
        {file, 0, 0, true,
         "warning: " + prefix + "fewer than two distinct x values: " + parameters.names +
             (parameters.count == 2 ? " cannot both" : " cannot all") + " be determined"});
}

}  // namespace

// Works in stages, each needing the one before: the file opens, its cells read without error, then
// the points are judged as a fit. A failure at one stage returns what was found so far.
std::vector<InputFinding> CheckDataInput(CheckedProgram program, const DataRequest& request,
                                         const CheckedParameters& parameters) {
  const CsvData data = ReadCsvData(request.table, CsvReading::WholeFile);
  std::vector<InputFinding> findings;
  if (!data.opened) {
    findings.push_back({request.table.path, 0, 0, false,
                        "the file cannot be opened (missing, unreadable or a folder)"});
    return findings;
  }
  for (const CsvFinding& finding : data.findings) findings.push_back(finding.finding);
  // Warnings alone let the check go on. After an error the points are not judged, since their
  // number and x values could not be relied on.
  if (data.FirstError() != nullptr) return findings;
  const std::string file = request.table.path;
  if (data.points.empty()) {
    findings.push_back({file, 0, 0, false, "no data points to fit"});
  } else if (request.table.groupColumn) {
    // Each group is a fit of its own: its findings name it.  Its x values
    // are gathered in one pass over the points, however many groups.
    std::vector<std::vector<Extended>> xs(data.groups.size());
    // Groups are numbered from 1 in the points but from 0 in xs and data.groups, hence the
    // subtraction.
    for (const CsvPoint& point : data.points)
      xs.at(static_cast<std::size_t>(point.group - 1)).push_back(point.x);
    for (std::size_t g = 0; g < data.groups.size(); ++g)
      AddPointFindings(program, file,
                       "group \"" + EscapeControlBytes(data.groups[g]) + "\": ", xs[g], parameters,
                       findings);
  } else {
    std::vector<Extended> xs;
    for (const CsvPoint& point : data.points) xs.push_back(point.x);
    AddPointFindings(program, file, "", xs, parameters, findings);
  }
  // The plateauGuesses test sits in the loop condition, so for another model the loop does not run
  // at all. Only guesses given by --param are looked at; those that would come from the data are
  // not worked out here.
  for (int k = 1; k <= PARAMETERS && parameters.plateauGuesses; ++k) {
    const std::optional<Extended>& guess = request.guesses.at(static_cast<std::size_t>(k - 1));
    if (guess && *guess == 0.0L)
      findings.push_back({"command line", 0, 0, true,
                          "warning: guess p" + FormatInteger(k, 0) +
                              " is 0: its step is 0, so the search never moves it"});
  }
  return findings;
}

}  // namespace fit
