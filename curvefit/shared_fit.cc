/*
 * Fits one model to the groups of a table in a single global problem, where some parameters are
 * common to the groups, and weighs two least-squares models against each other. RunSharedCurveFit
 * loads the table, builds the global problem, fits and reports it, then gathers the JSON, table
 * and picture and places them together at the end. With --compare it also fits each group alone
 * and hands both sums of squares to WriteModelComparison. CompareSecondModel ends in that same
 * function after refitting the run's points with the model of --compare-model. Its calls have an
 * order: RefuseComparedModel goes before the fit, because CompareSecondModel relies on what was
 * refused there.
 */
#include "curvefit/shared_fit.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/console.h"
#include "common/fields.h"
#include "common/platform.h"
#include "curvefit/curvefit.h"
#include "curvefit/groups.h"
#include "fitproblem/plateau_model.h"
#include "fitproblem/starting_guesses.h"
#include "inference/fit_inference.h"
#include "inference/json_report.h"
#include "inference/minimiser.h"
#include "inference/model_comparison.h"
#include "models/model_choice.h"
#include "models/shared_model.h"
#include "options/option_file.h"
#include "picture/group_plot.h"

namespace fit {

namespace {

using detail::JsonNumber;
using detail::JsonString;

// Ends the run with exit status 1 after one line on the console. Code after a call may rely on the
// tested condition being false.
[[noreturn]] void Refuse(const std::string& line) {
  WriteLine(line);
  StopProgram(1);
}

// The model of the run: the one of --model, or the plateau with its two
// parameters.
struct RunModel {
  std::unique_ptr<ModelAsDescriptor> chosen;  // nullptr for the plateau
  ModelDescriptor descriptor;
  int paramCount = 0;
};

// Both branches fill descriptor and paramCount, so callers can use these without asking which
// model it is; they test `chosen` just where the plateau needs other treatment.
RunModel ModelOfRun(const ModelRequest& request) {
  RunModel model;
  model.chosen = ChooseModelOrRefuse(request);
  model.descriptor = model.chosen != nullptr ? model.chosen->Descriptor() : PLATEAU_MODEL;
  model.paramCount = model.chosen != nullptr ? model.chosen->ParamCount() : 2;
  return model;
}

// "a, b, c" of the texts.
std::string Joined(const std::vector<std::string>& texts, const char* between) {
  // The separator goes before each text but the first, so {"a", "b"} with "," gives "a,b" and an
  // empty list gives an empty string. The texts are not quoted or escaped here.
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) joined += (i > 0 ? between : "") + texts[i];
  return joined;
}

// A JSON array of texts.
std::string JsonTexts(const std::vector<std::string>& texts) {
  // An empty list gives "[]", which is still a valid JSON array.
  std::string array = "[";
  for (std::size_t i = 0; i < texts.size(); ++i)
    array += (i > 0 ? ", " : "") + JsonString(texts[i]);
  return array + "]";
}

// The groups of the table, each with its points in file order.
std::vector<GroupPoints> TableGroups(const CsvData& data) {
  // members[g] holds the row indices of the group named data.groups[g]; the two lists run in the
  // same order, and at() stops a mismatch instead of reading past the end.
  const std::vector<std::vector<std::size_t>> members = GroupMembers(data);
  std::vector<GroupPoints> groups(members.size());
  for (std::size_t g = 0; g < members.size(); ++g) {
    groups[g].name = data.groups.at(g);
    for (const std::size_t i : members[g]) {
      groups[g].x.push_back(data.points.at(i).x);
      groups[g].y.push_back(data.points.at(i).y);
    }
  }
  return groups;
}

// What the global problem of the run is made of.
SharedProblemRequest SharedRequestOf(const CurveFitRequest& request, const RunModel& model) {
  // Needs --shared to be given, since request.shared is dereferenced. `named` is a bare pointer
  // into model.chosen, so the RunModel has to outlive the returned request. The plateau takes its
  // guesses from the data options; the --param settings are passed on for a chosen model.
  SharedProblemRequest shared;
  shared.model = model.descriptor;
  shared.paramCount = model.paramCount;
  shared.named = model.chosen != nullptr ? &model.chosen->model() : nullptr;
  shared.sharedList = *request.shared;
  if (model.chosen != nullptr) shared.settings = request.model.settings;
  shared.plateauGuesses = request.data.guesses;
  return shared;
}

// The figures of a fit's comparison row: the value, or "not determined".
std::string Figure(std::optional<Extended> x) {
  // One space and a field of 14 make up the 15 columns that the label and count rows ask for, so
  // the columns line up; "not determined" is itself 14 characters long.
  std::string cell(1, ' ');
  cell += x ? FormatScientific(*x, 14) : FormatText("not determined", 14);
  return cell;
}

// The separate fits of every group, from the group's values in the global
// fit (each group has at least as many points as the model has
// parameters); the sum of their sums of squares.  `json` := the array of
// the fits: group, estimates, sum_of_squares, iterations, stopped_on.
Extended SeparateFits(const FitProblem& global, const FitResult& fit,
                      const SharedParameterModel& shared, const RunModel& model,
                      std::string& json) {
  WriteLine(" separate fits, one per group:");
  const std::unique_ptr<FitProblem> alone = std::make_unique<FitProblem>();
  // Copying the global description keeps the method, the iteration limit and the error bound, so
  // the separate fits run under the same rules as the shared one. The model and its parameter
  // count must then be put back to those of a single group.
  alone->desc = global.desc;
  alone->desc.model = model.descriptor;
  alone->desc.paramCount = static_cast<std::uint8_t>(model.paramCount);
  Extended total = 0.0L;
  for (int g = 1; g <= shared.Groups(); ++g) {
    const int count = shared.PointCount(g);
    std::string name = shared.GroupName(g);
    // Control characters in a group name would upset the console line, so they are shown as '?'.
    // The cast keeps bytes from 128 up, as in UTF-8 names, from counting as negative and being
    // replaced too. The JSON below takes the name unaltered.
    for (char& c : name)
      if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    const std::string heading =
        " group " + std::to_string(g) + " of " + std::to_string(shared.Groups()) + ": " + name;
    // One problem serves the groups in turn. After a group of 9 points, one of 5 leaves points 6
    // to 9 from before in place, and pointCount is what keeps them out of the fit.
    alone->desc.pointCount = static_cast<std::int16_t>(count);
    // The global problem holds a group's points in one run, numbered from 1: with FirstPoint 6,
    // points 1, 2, 3 of the group are global points 6, 7, 8.
    for (int i = 1; i <= count; ++i)
      alone->points[i] = global.points.at(shared.FirstPoint(g) + i - 1);
    ParamVector start{};
    // Starts from the group's own view of the shared solution, its shared and separate parameters
    // together in the model's order, which is already a fitted position for these points.
    shared.GroupVector(fit.vector, g, start);
    const FitResult separate = ChosenFit(alone->desc, alone->points, start);
    const Extended sum = SumOfSquaresAt(*alone, separate.vector);
    WriteLine(heading + ", sum of squares" + FormatScientific(Checked(sum), 14) + ", " +
              std::to_string(separate.iterations) +
              (separate.iterations == 1 ? " iteration" : " iterations") +
              (separate.StoppedOnLimit() ? ", stopped on the iteration limit" : ""));
    // The sum over the groups is the sum of squares of the separate model as a whole, the figure
    // that the comparison sets against the shared fit.
    total = total + sum;
    std::string estimates = "[";
    for (int k = 1; k <= model.paramCount; ++k)
      estimates += (k > 1 ? ", " : "") + JsonNumber(separate.vector[k]);
    // Text is appended, and the opening bracket comes with group 1, so the caller must pass an
    // empty string.
    json += g > 1 ? ", " : "[";
    // lmStop, when set, names the reason for stopping and goes first; without it the reason is
    // either the iteration limit or the error bound.
    json += "{\"group\": " + JsonString(shared.GroupName(g)) + ", \"estimates\": " + estimates +
            "], \"sum_of_squares\": " + JsonNumber(sum) +
            ", \"iterations\": " + std::to_string(separate.iterations) + ", \"stopped_on\": " +
            JsonString(separate.lmStop != nullptr  ? separate.lmStop
                       : separate.StoppedOnLimit() ? "iteration limit"
                                                   : "error bound") +
            "}";
  }
  json += "]";
  return Checked(total);
}

}  // namespace

// Checks the two options independently: the model of --compare-model is examined even when
// --shared was not given. Nothing is kept from either check; the run chooses its models again
// later.
void RefuseSharedList(const CurveFitRequest& request) {
  // "plateau" is not a formula to parse, so it skips the check; its two parameters are known.
  if (request.compareModel && *request.compareModel != "plateau") {
    FormulaError error;
    const std::optional<Model> second = ChooseModel(*request.compareModel, std::nullopt, error);
    if (!second) {
      error.option = "--compare-model";
      Refuse(error.Message());
    }
    // A formula may parse and still have more parameters than a fit can hold, so the count is a
    // refusal of its own.
    if (second->formula.ParamCount() > MAX_FITTED_PARAMS)
      Refuse("--compare-model: the formula has " + std::to_string(second->formula.ParamCount()) +
             " parameters, at most " + std::to_string(MAX_FITTED_PARAMS) + " can be fitted");
  }
  if (!request.shared) return;
  // The list can be judged only against the parameter names of the run's model, so that model has
  // to be chosen first.
  const RunModel model = ModelOfRun(request.model);
  std::string error;
  if (!ParseSharedList(*request.shared, model.descriptor, model.paramCount, error))
    RefuseOption(CurveFitDescription(), error);
}

// Writes the comparison to the console and returns the same figures as a JSON object. The caller
// puts the model with fewer parameters first; the order decides the sign of the differences in the
// F test and which label counts as the larger model.
std::string WriteModelComparison(const ComparedFit& smaller, const ComparedFit& larger,
                                 const ConfidenceLevel& level) {
  const ComparedFit* fits[] = {&smaller, &larger};
  std::optional<InformationCriteria> criteria[2];
  // Criteria may be missing for one fit and present for the other; such a cell reads "not
  // determined" in the table, and the other column is unaffected.
  for (int i = 0; i < 2; ++i)
    criteria[i] = CriteriaOfFit(fits[i]->sumOfSquares, fits[i]->points, fits[i]->parameters);
  // Pads the label to 20 columns. A label must not be longer than that, since the unsigned
  // subtraction would wrap round to a huge length; the longest here, " degrees of freedom", has 19
  // characters.
  const auto row = [&](const char* label, auto cell) {
    WriteLine(FormatText(label, 0) + std::string(20 - std::string_view(label).size(), ' ') +
              cell(0) + cell(1));
  };
  row("", [&](int i) { return FormatText(fits[i]->label, 15); });
  row(" parameters", [&](int i) { return FormatInteger(fits[i]->parameters, 15); });
  row(" degrees of freedom",
      [&](int i) { return FormatInteger(fits[i]->points - fits[i]->parameters, 15); });
  row(" sum of squares", [&](int i) { return Figure(Checked(fits[i]->sumOfSquares)); });
  // Reads one member of the criteria and passes their absence through as nullopt. AICc does not go
  // through it, because that member is itself optional and can be absent while the others exist.
  const auto criterion = [&](int i, auto member) -> std::optional<Extended> {
    if (!criteria[i]) return std::nullopt;
    return member(*criteria[i]);
  };
  row(" log-likelihood", [&](int i) {
    return Figure(criterion(i, [](const InformationCriteria& c) { return c.logLikelihood; }));
  });
  row(" AIC", [&](int i) {
    return Figure(criterion(i, [](const InformationCriteria& c) { return c.aic; }));
  });
  row(" AICc", [&](int i) { return Figure(criteria[i] ? criteria[i]->aicc : std::nullopt); });
  row(" BIC", [&](int i) {
    return Figure(criterion(i, [](const InformationCriteria& c) { return c.bic; }));
  });
  // The test weighs the drop in the sum of squares per extra parameter against the residual
  // variance of the larger model. With sums 10 on 8 and 4 on 6 degrees of freedom, F = ((10 - 4) /
  // 2) / (4 / 6) = 4.5 on 2 and 6.
  const std::optional<FTest> test =
      ExtraSumOfSquaresTest(smaller.sumOfSquares, smaller.points - smaller.parameters,
                            larger.sumOfSquares, larger.points - larger.parameters);
  std::string sentence;
  if (test) {
    WriteLine(" F test: F =" + FormatScientific(test->f, 14) + " on " +
              std::to_string(test->numeratorFreedom) + " and " +
              std::to_string(test->denominatorFreedom) +
              " degrees of freedom, p =" + FormatScientific(test->p, 14));
    sentence = PreferenceSentence(*test, level, smaller.label, larger.label);
  } else {
    sentence = "no F test: it needs more parameters in the " + larger.label +
               " model than in the " + smaller.label + " model, and a residual left by it";
  }
  WriteLine(" " + sentence);

  std::string json = "{\"models\": " + JsonTexts({smaller.label, larger.label});
  // Each pair is written in the order of "models", smaller first, so position 0 and position 1
  // mean the same model throughout the object.
  const auto pair = [&](const char* key, auto value) {
    json += std::string(", ") + JsonString(key) + ": [" + value(0) + ", " + value(1) + "]";
  };
  pair("parameters", [&](int i) { return std::to_string(fits[i]->parameters); });
  pair("degrees_of_freedom",
       [&](int i) { return std::to_string(fits[i]->points - fits[i]->parameters); });
  pair("sum_of_squares", [&](int i) { return JsonNumber(fits[i]->sumOfSquares); });
  pair("log_likelihood", [&](int i) {
    return JsonNumber(criterion(i, [](const InformationCriteria& c) { return c.logLikelihood; }));
  });
  pair("aic", [&](int i) {
    return JsonNumber(criterion(i, [](const InformationCriteria& c) { return c.aic; }));
  });
  pair("aicc", [&](int i) { return JsonNumber(criteria[i] ? criteria[i]->aicc : std::nullopt); });
  pair("bic", [&](int i) {
    return JsonNumber(criterion(i, [](const InformationCriteria& c) { return c.bic; }));
  });
  // Without a test the four keys f, df1, df2 and p are still written, as null, so a reader finds
  // the same keys in either case.
  json += ", \"f\": " + (test ? JsonNumber(test->f) : std::string("null"));
  json += ", \"df1\": " + (test ? std::to_string(test->numeratorFreedom) : std::string("null"));
  json += ", \"df2\": " + (test ? std::to_string(test->denominatorFreedom) : std::string("null"));
  json += ", \"p\": " + (test ? JsonNumber(test->p) : std::string("null"));
  json += ", \"level\": " + JsonNumber(level.level);
  std::string preferred = "null";
  // The larger model has to earn its extra parameters: it is preferred only when p is below 1 -
  // level. For p = 0.064 the level 0.95 (limit 0.05) keeps the smaller model, while 0.90 (limit
  // 0.10) takes the larger. Without a test the preference stays null.
  if (test) preferred = JsonString(test->p < 1.0L - level.level ? larger.label : smaller.label);
  json += ", \"preferred\": " + preferred;
  json += ", \"sentence\": " + JsonString(sentence) + "}";
  return json;
}

// The return value is the program's exit status: 1 when WriteGroupCount turns the table down, 0
// after the outputs are placed. Refusals further down end the program directly.
int RunSharedCurveFit(const CurveFitRequest& request) {
  const CsvData data = LoadGroupedTable(request.data.table);
  if (!WriteGroupCount(data)) return 1;

  const RunModel model = ModelOfRun(request.model);
  const std::unique_ptr<FitProblem> held = std::make_unique<FitProblem>();
  FitProblem& problem = *held;
  problem.desc.method = ChosenMethod(request.model, model.chosen.get());
  problem.desc.iterationLimit = request.data.iterationLimit;
  problem.desc.errorBound = request.data.errorBound;
  if (model.chosen != nullptr) WriteModelLine(*model.chosen, problem.desc.method);
  // Fills `problem` with the global problem and returns the map between group and global
  // numbering: Slot, FirstPoint, GroupVector. The map is used until the outputs are formed, so it
  // is kept as long as the problem.
  const std::unique_ptr<SharedParameterModel> global =
      MakeSharedProblem(SharedRequestOf(request, model), TableGroups(data), problem);
  const int n = problem.desc.pointCount;
  // Two numberings meet here: k counts the parameters of the model as one group sees it, s those
  // of the global vector, in which parameter k of group g stands at Slot(k, g).
  std::vector<std::string> sharedNames;
  for (int k = 1; k <= model.paramCount; ++k)
    if (global->IsShared(k)) sharedNames.push_back(model.descriptor.Name(k));
  std::vector<std::string> names;
  for (int s = 1; s <= global->ParamCount(); ++s) names.push_back(global->Name(s));
  // The echo comes before the refusals, so that a refused problem is still shown to the user as it
  // was read.
  WriteProblemEcho(problem);
  RefuseUnfittableProblem(problem, PointsNeeded::MoreThanParameters);
  // The separate model of --compare fits every group on its own.
  for (int g = 1; g <= global->Groups() && request.compare; ++g)
    if (global->PointCount(g) < model.paramCount)
      Refuse("--compare: group " + std::to_string(g) + " has " +
             std::to_string(global->PointCount(g)) +
             (global->PointCount(g) == 1 ? " point" : " points") + " for the " +
             std::to_string(model.paramCount) + " parameters of its separate fit");

  const Extended start = SecondsOfDay(TimeOfDay());
  const FitResult fit = ChosenFit(problem.desc, problem.points, problem.guesses);
  const Extended elapsed = ElapsedSeconds(start, SecondsOfDay(TimeOfDay()));
  WriteLine(" after " + FormatFixed(elapsed, 9, 3) + " seconds");
  WriteFitReport(problem, fit);

  const FitOutcome outcome{problem, fit};
  // The JSON and the table below dereference `inference`, so their options must stay in this
  // condition. The summary needs it only together with --level.
  const bool wantInference =
      request.table || request.json || (request.summary && request.levelGiven);
  std::optional<FitInference> inference;
  if (wantInference) inference = InferAtFit(outcome, request.level);
  WriteSummaryLines(request, problem, fit, inference ? &*inference : nullptr);

  std::string comparison;
  std::string separateJson;
  // Both strings stay empty without --compare; the JSON below tells from that whether there is a
  // comparison to write.
  if (request.compare) {
    const Extended separate = SeparateFits(problem, fit, *global, model, separateJson);
    const ComparedFit sharedFit{"shared", global->ParamCount(), n,
                                SumOfSquaresAt(problem, fit.vector)};
    // Each group has its own full set of parameters, so 4 groups of a 3-parameter model count 12.
    // Both fits are on the same n points; with 40 of them the separate model keeps 28 degrees of
    // freedom.
    const ComparedFit separateFit{"separate", global->Groups() * model.paramCount, n, separate};
    comparison = WriteModelComparison(sharedFit, separateFit, request.level);
  }

  OptionOutputs outputs;
  if (request.json) {
    std::vector<std::pair<std::string, std::string>> members;
    members.emplace_back("groups", JsonTexts(data.groups));
    std::string counts = "[";
    for (int g = 1; g <= global->Groups(); ++g)
      counts += (g > 1 ? ", " : "") + std::to_string(global->PointCount(g));
    members.emplace_back("group_points", counts + "]");
    members.emplace_back("shared", JsonTexts(sharedNames));
    // For the plateau alone the names of the global parameters are added as a member here.
    if (model.chosen == nullptr) members.emplace_back("parameter_names", JsonTexts(names));
    if (!comparison.empty()) {
      members.emplace_back("separate_fits", separateJson);
      members.emplace_back("comparison", comparison);
    }
    // A chosen model implies that --model was given, so the dereference holds; the plateau leaves
    // both texts empty.
    const std::string modelText = model.chosen != nullptr ? *request.model.model : std::string();
    const std::string formulaText =
        model.chosen != nullptr ? model.chosen->model().formula.Text() : std::string();
    JsonRun run{"curvefit", request.stem,           outcome,   *inference,
                nullptr,    inference->diagnostics, modelText, formulaText};
    // The run borrows the list by pointer, so `members` must be complete at this point and live
    // until JsonDocument has returned.
    run.members = &members;
    outputs.Add(*request.json, JsonDocument(run));
  }
  if (request.table) {
    const std::string path = request.table->Path();
    // The length is tested first, because size() - 6 on a shorter path would wrap round. The
    // suffix must match exactly, in lower case; another ending gives CSV.
    const bool jsonLines = path.size() >= 6 && path.compare(path.size() - 6, 6, ".jsonl") == 0;
    // The rows of the separate fits' table, from the model's own problem.
    const std::unique_ptr<FitProblem> base = std::make_unique<FitProblem>();
    // The columns and rows are those of the single-group model, not of the global one, so the
    // model and the parameter count are replaced while the other settings of the run stay.
    base->desc = problem.desc;
    base->desc.model = model.descriptor;
    base->desc.paramCount = static_cast<std::uint8_t>(model.paramCount);
    const GroupRun run{request, *base, data, GroupMembers(data), jsonLines};
    std::string table;
    // Only CSV has a header row; in the .jsonl form the rows follow one another without one.
    if (!jsonLines) {
      const std::vector<std::string> columns = GroupTableColumns(*base);
      table += Joined(columns, ",") + "\r\n";
    }
    for (int g = 1; g <= global->Groups(); ++g) {
      // Each row gets a copy of the global inference in which parameter k is taken from its global
      // slot. A shared parameter thus repeats the same figures on the rows of the groups, while
      // what is not replaced here describes the global fit.
      FitInference view = *inference;
      view.parameters = model.paramCount;
      for (int k = 1; k <= model.paramCount; ++k)
        view.parameter[k] = inference->parameter[global->Slot(k, g)];
      table +=
          GroupTableRow(run, global->GroupName(g), 0, global->PointCount(g), &fit, &view) + "\r\n";
    }
    outputs.Add(*request.table, table);
  }
  if (request.plot) {
    // Every group in one figure: its points, the model at its own part of
    // the global vector, its residuals.
    std::vector<GroupSeries> series;
    std::optional<Fault> seriesFault;
    const std::unique_ptr<FitProblem> one = std::make_unique<FitProblem>();
    one->desc = problem.desc;
    one->desc.model = model.descriptor;
    one->desc.paramCount = static_cast<std::uint8_t>(model.paramCount);
    // Stops at the first group whose series cannot be formed; the fault then goes to
    // AddGroupPicture with the series gathered so far.
    for (int g = 1; g <= global->Groups() && !seriesFault; ++g) {
      one->desc.pointCount = static_cast<std::int16_t>(global->PointCount(g));
      for (int i = 1; i <= global->PointCount(g); ++i)
        one->points.at(i) = problem.points.at(global->FirstPoint(g) + i - 1);
      ParamVector own{};
      global->GroupVector(fit.vector, g, own);
      // A fault while evaluating the curve of one group is caught here, so that it does not end a
      // run whose fit is already reported and whose other outputs are waiting to be placed.
      seriesFault = CatchFault(
          [&] { series.push_back(GroupSeriesOf(ShownName(global->GroupName(g)), *one, &own)); });
      if (seriesFault) {
        ClearArithmeticFaults();
        // A break is the exception: it is raised again, so that it stops the program and does not
        // pass for a trouble of the picture.
        if (seriesFault->code == BREAK_CODE) RaiseFault(*seriesFault);
      }
    }
    AddGroupPicture(series, seriesFault, PictureText{request.title, request.xLabel, request.yLabel},
                    *request.plot, outputs, std::source_location::current());
  }
  // The outputs were only collected so far. Placing them in one step at the end means that a run
  // stopped earlier has placed none of them.
  outputs.PlaceAll();
  return 0;
}

namespace {

// The second model of --compare-model: nullptr for the plateau.
RunModel SecondModel(const CurveFitRequest& request) {
  // Passes on the model alone. The run's --param settings may name parameters that the second
  // model lacks, so SecondModelGuesses applies them by name, and SecondProblem deals with
  // --method.
  ModelRequest second;
  second.model = request.compareModel;
  return ModelOfRun(second);
}

// The label of a model in the comparison: a named model's name, "plateau",
// or "formula" (the second one "second formula" when both are formulas).
std::string ModelLabel(const ModelAsDescriptor* model, bool second, bool bothFormulas) {
  // The order matters: a named model keeps its name even beside a formula, and "second" is added
  // only where two nameless formulas would otherwise carry the same label.
  if (model == nullptr) return "plateau";
  if (!model->model().name.empty()) return model->model().name;
  return second && bothFormulas ? "second formula" : "formula";
}

// Whether `name` is a parameter of `model` among its first `count`.
bool NamesParameter(const ModelDescriptor& model, int count, const std::string& name) {
  for (int k = 1; k <= count; ++k)
    if (model.Name(k) == name) return true;
  return false;
}

// The second model's guesses at the run's fit: its self-start (or the
// plateau's guesses from the data) where it has one, then the run's fitted
// value of every parameter of the same name, then every --param that names
// a parameter of the second model alone.  False when a parameter is left
// without a guess (its name in `missing`).
bool SecondModelGuesses(const CurveFitRequest& request, const RunModel& second,
                        const FitProblem& run, const ParamVector* fitted, FitProblem& problem,
                        std::string& missing) {
  const int p = second.paramCount;
  // Kept apart from the values, because 0 is a valid guess and cannot mark a missing one.
  OneBased<bool, MAX_PARAMS> known{};
  // The problem is a copy of the run's, so the guesses of the first model, which belong to other
  // parameters, are cleared first. Each later source then overwrites the earlier ones.
  problem.guesses = ParamVector{};
  if (second.chosen == nullptr) {
    GuessStartFromData(problem);
    for (int k = 1; k <= p; ++k) known[k] = true;
  } else if (second.chosen->model().selfStart != nullptr) {
    std::vector<Extended> x, y;
    for (int i = 1; i <= problem.desc.pointCount; ++i) {
      // Column 1 is x and the last column is y.
      x.push_back(problem.points[i][1]);
      y.push_back(problem.points[i][problem.desc.columnCount]);
    }
    ModelParams start{};
    std::string error;
    // A self-start that fails is no refusal yet: its message is dropped and the parameters stay
    // unknown, as the fitted values or --param may still supply them.
    if (second.chosen->model().StartFromData(ModelData{x, y}, start, error)) {
      for (int k = 1; k <= p; ++k) {
        problem.guesses[k] = start[k];
        known[k] = true;
      }
    }
  }
  const ModelDescriptor& runModel = run.desc.model;
  const int runCount = run.desc.paramCount;
  for (int k = 1; k <= p; ++k) {
    const std::string name = second.descriptor.Name(k);
    for (int j = 1; j <= runCount; ++j) {
      if (runModel.Name(j) != name) continue;
      // Counts as known even before the run's fit, when `fitted` is nullptr, because the fit will
      // supply the value. The result is therefore the same in the check and in the real call.
      known[k] = true;
      if (fitted != nullptr) problem.guesses[k] = (*fitted)[j];
    }
  }
  for (const ParamSetting& setting : request.model.settings) {
    // A setting for a parameter of the run's model was that model's own starting guess; the fitted
    // value of the same name is the better start and must not be overwritten by it.
    if (NamesParameter(runModel, runCount, setting.name)) continue;
    for (int k = 1; k <= p; ++k) {
      if (second.descriptor.Name(k) != setting.name) continue;
      problem.guesses[k] = setting.value;
      known[k] = true;
    }
  }
  for (int k = 1; k <= p; ++k) {
    if (known[k]) continue;
    missing = second.descriptor.Name(k);
    return false;
  }
  return true;
}

// The problem of the second model on the run's points.
std::unique_ptr<FitProblem> SecondProblem(const CurveFitRequest& request, const RunModel& second,
                                          const FitProblem& run) {
  // The copy keeps the points, the iteration limit and the error bound, so the two fits differ in
  // the model, its guesses and possibly the method.
  std::unique_ptr<FitProblem> problem = std::make_unique<FitProblem>(run);
  problem->desc.model = second.descriptor;
  problem->desc.paramCount = static_cast<std::uint8_t>(second.paramCount);
  ModelRequest method;
  method.model = request.compareModel;
  method.method = request.model.method;
  // The method is settled anew for the second model, from the same --method, as the run's choice
  // was made for another model.
  problem->desc.method = ChosenMethod(method, second.chosen.get());
  return problem;
}

}  // namespace

// Takes out the settings meant for the second model, which the run's model would not know. With a
// run in a, b and a second model in a, b, c, the setting c=1 is removed and a=2 stays. A name
// known to neither model also stays, so it is not silently lost.
ModelRequest RunModelRequest(const CurveFitRequest& request) {
  if (!request.compareModel) return request.model;
  const RunModel second = SecondModel(request);
  const RunModel first = ModelOfRun(request.model);
  // The plateau's parameters are p1, p2, ... as many as STEM.cst gives.
  const int firstCount = first.chosen == nullptr ? MAX_FITTED_PARAMS : first.paramCount;
  ModelRequest own = request.model;
  own.settings.clear();
  for (const ParamSetting& setting : request.model.settings) {
    const bool ofFirst = NamesParameter(first.descriptor, firstCount, setting.name);
    if (ofFirst || !NamesParameter(second.descriptor, second.paramCount, setting.name))
      own.settings.push_back(setting);
  }
  return own;
}

// Runs before the first fit, so that a comparison that cannot be made is refused before any time
// is spent on fitting.
void RefuseComparedModel(const CurveFitRequest& request, const FitProblem& problem) {
  if (!request.compareModel) return;
  const RunModel second = SecondModel(request);
  // With equal counts the F test would have 0 numerator degrees of freedom.
  if (second.paramCount == problem.desc.paramCount)
    Refuse("--compare-model: both models have " + std::to_string(second.paramCount) +
           " parameters; the F test needs one model nested in the other");
  const std::unique_ptr<FitProblem> other = SecondProblem(request, second, problem);
  std::string missing;
  if (!SecondModelGuesses(request, second, problem, nullptr, *other, missing))
    Refuse("--compare-model: no starting guess for " + missing + ": give it as --param " + missing +
           "=VALUE");
  const std::string reason = UnfittableReason(*other, PointsNeeded::MoreThanParameters);
  if (!reason.empty()) Refuse("--compare-model: " + reason);
}

// Requires --compare-model and a problem that RefuseComparedModel let through. Fits the second
// model, reports it like the first, and returns two JSON members as pairs of a key and finished
// JSON text.
std::vector<std::pair<std::string, std::string>> CompareSecondModel(
    const CurveFitRequest& request, const FitProblem& problem, const FitResult& fit,
    const ModelAsDescriptor* model) {
  const RunModel second = SecondModel(request);
  const std::unique_ptr<FitProblem> other = SecondProblem(request, second, problem);
  std::string missing;
  // The result needs no test: whether a guess is missing does not depend on the fitted values, so
  // RefuseComparedModel has already met that case.
  SecondModelGuesses(request, second, problem, &fit.vector, *other, missing);
  if (second.chosen != nullptr) {
    std::string line = " compared with model ";
    if (!second.chosen->model().name.empty()) line += second.chosen->model().name + " ";
    line += second.chosen->model().formula.Text();
    line +=
        other->desc.method == FitMethod::Simplex ? ", by the simplex" : ", by Levenberg-Marquardt";
    WriteLine(line);
  } else {
    WriteLine(" compared with model plateau, by the simplex");
  }
  WriteLine(" starting guesses:");
  for (int k = 1; k <= other->desc.paramCount; ++k)
    WriteLine(FormatInteger(k, 4) + " " + FormatScientific(other->guesses[k], 12));
  const Extended start = SecondsOfDay(TimeOfDay());
  const FitResult otherFit = ChosenFit(other->desc, other->points, other->guesses);
  const Extended elapsed = ElapsedSeconds(start, SecondsOfDay(TimeOfDay()));
  WriteLine(" after " + FormatFixed(elapsed, 9, 3) + " seconds");
  WriteFitReport(*other, otherFit);

  const bool bothFormulas = model != nullptr && model->model().name.empty() &&
                            second.chosen != nullptr && second.chosen->model().name.empty();
  const int n = problem.desc.pointCount;
  const ComparedFit first{ModelLabel(model, false, bothFormulas), problem.desc.paramCount, n,
                          SumOfSquaresAt(problem, fit.vector)};
  const ComparedFit then{ModelLabel(second.chosen.get(), true, bothFormulas),
                         other->desc.paramCount, n, SumOfSquaresAt(*other, otherFit.vector)};
  // WriteModelComparison wants the smaller model first, whichever option it came from. With 4
  // parameters in the run and 2 in the second model, `then` goes first; equal counts were refused
  // earlier.
  const bool firstSmaller = first.parameters < then.parameters;
  const std::string comparison =
      WriteModelComparison(firstSmaller ? first : then, firstSmaller ? then : first, request.level);

  // This object describes the second model whichever one is preferred; the verdict is in
  // `comparison`.
  std::string compared = "{\"model\": " + JsonString(*request.compareModel);
  compared += ", \"formula\": " +
              JsonString(second.chosen != nullptr ? second.chosen->model().formula.Text() : "");
  std::vector<std::string> names;
  std::string estimates = "[";
  for (int k = 1; k <= other->desc.paramCount; ++k) {
    names.push_back(second.descriptor.Name(k));
    estimates += (k > 1 ? ", " : "") + JsonNumber(otherFit.vector[k]);
  }
  compared += ", \"parameters\": " + JsonTexts(names);
  compared += ", \"estimates\": " + estimates + "]";
  compared += ", \"sum_of_squares\": " + JsonNumber(then.sumOfSquares);
  compared += ", \"iterations\": " + std::to_string(otherFit.iterations) + "}";
  return {{"compared_model", compared}, {"comparison", comparison}};
}

}  // namespace fit
