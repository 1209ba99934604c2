/*
 * Fits the model to each group of a data table on its own and merges the results into one console
 * report, table, JSON file and picture. The setup common to the groups (model, method, table, base
 * problem) is done once and passed on as a constant GroupRun. Worker threads then fit the groups,
 * each on its own copy of the base problem and with its console text captured. A fault other than
 * a break becomes the status of its group, and the remaining groups go on. Outcomes are consumed
 * in group order, and the files are finished after the last one.
 */
#include "curvefit/groups.h"

#include <memory>

#include "common/clock.h"
#include "common/console.h"
#include "common/fields.h"
#include "common/real.h"
#include "curvefit/curvefit.h"
#include "fitproblem/plateau_model.h"
#include "fitproblem/starting_guesses.h"
#include "inference/fit_inference.h"
#include "inference/json_report.h"
#include "inference/minimiser.h"
#include "models/model_choice.h"
#include "options/option_file.h"
#include "simplex/simplex.h"

namespace fit {

namespace {

// The places a grouped run's faults have always shown.
constexpr FaultSite GROUP_BEYOND_CAPACITY{UnitNumber("curvefit/groups.cc"), 0x00EF};
constexpr FaultSite TABLE_FILE{UnitNumber("curvefit/groups.cc"), 0x01C5};
constexpr FaultSite JSON_FILE{UnitNumber("curvefit/groups.cc"), 0x01C6};

// The table row of a group, its cells in the order of GroupTableColumns.
std::string TableRow(const GroupRun& run, const std::string& name, int status, int points,
                     const FitResult* fit, const FitInference* inference) {
  // Cells are matched to columns by position alone, so every path must add the same number of
  // cells as GroupTableColumns has names.
  GroupRowCells cells(run.jsonLines);
  cells.Text(name);
  cells.Integer(status);
  cells.Integer(points);
  // Both results are needed: with either one absent, the row keeps its name, status and point
  // count and leaves the other figures empty.
  const bool known = fit != nullptr && inference != nullptr;
  if (known) {
    cells.Integer(fit->iterations);
    // The Levenberg-Marquardt's own stop, as in the JSON.
    cells.Text(fit->lmStop != nullptr  ? fit->lmStop
               : fit->StoppedOnLimit() ? "iteration limit"
                                       : "error bound");
    cells.Number(inference->objective);
    cells.Integer(inference->degreesOfFreedom);
    cells.Number(inference->residualStandardError);
  } else {
    // Stands for the five cells of the other branch, iterations to residual standard error; a cell
    // added there needs a larger count here.
    cells.Nones(5);
  }
  const int p = run.base.desc.paramCount;
  for (int k = 1; k <= p; ++k) {
    // Runs over the parameters of the base problem, not of the inference, so the row keeps its
    // width: a parameter beyond those inferred gets six empty cells.
    if (!known || k > inference->parameters) {
      cells.Nones(6);
      continue;
    }
    const ParameterInference& parameter = inference->parameter[k];
    cells.Number(parameter.value);
    cells.Number(parameter.standardError);
    cells.Number(parameter.wald.low);
    cells.Number(parameter.wald.high);
    cells.Number(parameter.profile.low);
    cells.Number(parameter.profile.high);
  }
  // The diagnostic codes share one cell, separated by single spaces; the cell is empty when there
  // are none or the group has no result.
  std::string codes;
  if (known)
    for (const Diagnostic& diagnostic : inference->diagnostics)
      codes += (codes.empty() ? std::string() : std::string(" ")) + diagnostic.code;
  cells.Text(codes);
  return cells.Row(GroupTableColumns(run.base));
}

}  // namespace

std::string GroupTableRow(const GroupRun& run, const std::string& name, int status, int points,
                          const FitResult* fit, const FitInference* inference) {
  return TableRow(run, name, status, points, fit, inference);
}

// The names follow the order in which TableRow adds its cells: 8 leading columns, 6 for each
// parameter and 1 for the diagnostics. A model with 3 parameters thus has 8 + 18 + 1 = 27 columns.
std::vector<std::string> GroupTableColumns(const FitProblem& base) {
  std::vector<std::string> columns = {"group",
                                      "status",
                                      "points",
                                      "iterations",
                                      "stopped_on",
                                      "sum_of_squares",
                                      "degrees_of_freedom",
                                      "residual_standard_error"};
  for (int k = 1; k <= base.desc.paramCount; ++k) {
    const std::string name = base.desc.model.Name(k);
    // The empty prefix gives the estimate itself the bare parameter name: a parameter "k" yields
    // k, se_k, wald_low_k and so on.
    for (const char* prefix :
         {"", "se_", "wald_low_", "wald_high_", "profile_low_", "profile_high_"})
      columns.push_back(prefix + name);
  }
  columns.push_back("diagnostics");
  return columns;
}

// Fits group number `group`, counted from 1, and returns all it produced. The status is 0 for a
// fitted group, 1 for one refused before the fit, and otherwise the code of the fault that ended
// it.
GroupOutcome FitGroup(const GroupRun& run, int group) {
  const CurveFitRequest& request = run.request;
  const std::string& name = run.data.groups.at(static_cast<std::size_t>(group - 1));
  GroupOutcome outcome;
  // The group's problem, off the stack (its points take 24 KB).
  const std::unique_ptr<FitProblem> held = std::make_unique<FitProblem>(run.base);
  FitProblem& problem = *held;
  std::optional<FitResult> fit;
  std::optional<FitInference> inference;
  // True just while the search runs. A fault in the search skips the line that resets it, so the
  // code after the lambda can tell a fault of the fit from one before or after it.
  bool fitting = false;
  std::string document;
  // Declared outside the lambda so that the weights last as long as the problem is used, which is
  // up to the picture series below.
  std::unique_ptr<PointWeights> weights;  // --sd, --weights: the group's own
  // Plain --summary does without the inference. The JSON branch below dereferences it untested and
  // relies on request.json being part of this condition.
  const bool wantInference =
      request.table || request.json || (request.summary && request.levelGiven);
  // The lambda works on the variables above by reference, so whatever was finished before a fault
  // is still there afterwards and has to be dropped explicitly.
  const std::optional<Fault> fault = CatchFault([&] {
    const ConsoleCapture capture(outcome.block);
    // Each group starts as a run does, with no fault flag raised: a fault
    // of the group fitted before it on this thread must not be met again.
    ClearArithmeticFaults();
    WriteLine(GroupHeading(group, static_cast<int>(run.data.groups.size()), name));
    problem.desc.pointCount =
        FillGroupPoints(run.data, run.members, group, problem.points, GROUP_BEYOND_CAPACITY);
    // A refused group returns with fit and inference unset, but still gets its records below, with
    // status 1.
    if (!PrepareGroupFit(problem, run.model, request.model, request.startFromData, request.data,
                         PointsNeeded::MoreThanParameters, weights)) {
      outcome.status = 1;
      return;
    }
    const Extended start = SecondsOfDay(TimeOfDay());
    fitting = true;
    fit = RunChosenSearch(problem.desc, problem.points, problem.guesses);
    fitting = false;
    const Extended elapsed = ElapsedSeconds(start, SecondsOfDay(TimeOfDay()));
    WriteLine(" after " + FormatFixed(elapsed, 9, 3) + " seconds");
    WriteFitReport(problem, *fit);
    const FitOutcome fitted{problem, *fit};
    if (wantInference) inference = InferAtFit(fitted, request.level);
    WriteSummaryLines(request, problem, *fit, inference ? &*inference : nullptr);
    if (request.json)
      document = JsonDocument(JsonRun{
          "curvefit", request.stem, fitted, *inference, nullptr, inference->diagnostics,
          run.model != nullptr ? std::string_view(*request.model.model) : std::string_view(),
          run.model != nullptr ? run.model->model().formula.Text() : std::string_view()});
  });
  if (fault) {
    // A break is not a result of this group: it is handed back to stop the run, and the function
    // returns before any row, JSON element or series is formed.
    if (IsBreak(*fault)) {
      outcome.stop = fault;
      outcome.stopInFit = fitting;
      return outcome;
    }
    outcome.status = fault->code;
    // The console capture ended with the lambda, so the fault line is appended to the block
    // directly, with its own line end.
    outcome.block += FaultLine(*fault, fitting) + "\r\n";
    // The fault may have come after a successful search, for example in the inference. Dropping
    // the partial results keeps the figures of a failed group out of its records.
    fit.reset();
    inference.reset();
    document.clear();
  }
  // A table row and a JSON element for every group, fitted or not.
  const bool fitted = outcome.status == 0;
  FormGroupRecords(outcome, [&] {
    if (request.table)
      outcome.row =
          TableRow(run, name, outcome.status, problem.desc.pointCount,
                   fitted && fit ? &*fit : nullptr, fitted && inference ? &*inference : nullptr);
    if (request.json) outcome.json = GroupJsonElement(name, outcome.status, fitted ? document : "");
    AddGroupSeries(outcome, request.plot.has_value(), name, problem,
                   fitted && fit ? &fit->vector : nullptr);
  });
  return outcome;
}

// Does the steps that are common to all groups and returns the exit status of the run, which the
// caller passes to StopProgram.
int RunGroupedCurveFit(const CurveFitRequest& request) {
  // --model: every group's model, held to the end of the run (the
  // descriptor's context); refused, as a single run's, before the table is
  // read.
  const std::unique_ptr<ModelAsDescriptor> chosen = ChooseModelOrRefuse(request.model);
  const FitMethod method = ChosenMethod(request.model, chosen.get());
  const CsvData data = LoadGroupedTable(request.data.table);
  // A --param that names none of the model's parameters is refused once,
  // before any group.
  if (chosen != nullptr) {
    WriteModelLine(*chosen, method);
    if (const std::string refusal = ParamSettingsRefusal(*chosen, request.model);
        !refusal.empty()) {
      WriteLine(refusal);
      return 1;
    }
  }
  if (!WriteGroupCount(data)) return 1;
  const std::unique_ptr<FitProblem> base = GroupBaseProblem(chosen.get(), method, request.data);
  // The name given for the table decides the form of its rows; without a table the flag is false.
  const bool jsonLines = request.table && IsJsonLinesName(request.table->Path());
  const GroupRun run{request, *base, data, GroupMembers(data), jsonLines, chosen.get()};
  return RunGroupFits(run, GroupThreads(static_cast<int>(data.groups.size()), "CURVEFIT_THREADS"));
}

int RunGroupFits(const GroupRun& run, int threads) {
  const int groups = static_cast<int>(run.data.groups.size());
  // The header comes from the same base problem that the rows use, so both have the same number of
  // parameters.
  GroupWriter writer(GroupTableColumns(run.base), run.jsonLines);
  // The picture's series in group order, and the first that faulted.
  std::vector<GroupSeries> series;
  std::optional<Fault> seriesFault;
  // The first lambda fits a group and may run on several threads, so it must not touch the writer
  // or the series; those belong to the second, which takes the outcomes in group order.
  RunGroupsInOrder(
      groups, threads, GROUPS_AHEAD_PER_THREAD, [&](int group) { return FitGroup(run, group); },
      [&](const GroupOutcome& outcome) {
        writer.Write(outcome);
        if (outcome.series) series.push_back(std::move(*outcome.series));
        // Keeps the first fault in group order: if groups 3 and 5 both have one, that of group 3
        // is reported, whichever thread ended first.
        if (outcome.pictureFault && !seriesFault) seriesFault = outcome.pictureFault;
      });
  const CurveFitRequest& request = run.request;
  // The picture is added through a callback so that it joins the same outputs as the table and the
  // JSON file.
  return writer.Finish(
      request.table, TABLE_FILE, request.json, JSON_FILE, [&](OptionOutputs& outputs) {
        if (request.plot)
          AddGroupPicture(series, seriesFault,
                          PictureText{request.title, request.xLabel, request.yLabel}, *request.plot,
                          outputs, std::source_location::current());
      });
}

}  // namespace fit
