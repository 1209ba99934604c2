// The bootfit driver: read and echo the problem, take the replicate count,
// run the timed bootstrap and write the summary.
#include "bootfit/bootfit.h"

#include <memory>

#include "bootfit/bootstrap.h"
#include "bootfit/groups.h"
#include "bootfit/options.h"
#include "common/clock.h"
#include "common/console.h"
#include "common/fields.h"
#include "common/number_syntax.h"
#include "csvdata/csv_data.h"
#include "fitproblem/plateau_model.h"
#include "inference/summary_lines.h"
#include "models/shared_model.h"

namespace fit {

std::int32_t ReplicateCountArgument(const BootFitRequest& request) {
  const ParsedInteger parsed = ParseInteger(request.CommandArgument(2));
  return parsed.errorPosition == 0 ? parsed.value : 0;
}

void RefuseReplicateCount(std::int32_t requested) {
  if (requested > MAX_REPLICATES) {
    WriteLine("at most 32767 replicates can be drawn");
    StopProgram(1);
  }
}

void WriteBootSummary(const FitProblem& problem, const ParamVector& bestFit,
                      const ParamVector& spread, Extended elapsed, std::int32_t requested,
                      std::int32_t fitted) {
  const int n = problem.desc.paramCount;
  WriteLine(" time required: " + FormatFixed(elapsed, 8, 2) + " seconds");
  WriteLine("bootstrap results:");
  for (int i = 1; i <= n + 1; ++i) {
    WriteLine("par" + FormatInteger(i, 3) + " " + FormatScientific(bestFit.at(i), 14) + " " +
              std::string(ConsolePlusMinus()) + " " + FormatScientific(spread.at(i), 14));
  }
  // The quotient first, then the per cent; no replicate drawn shows 0.
  Extended share = 0.0L;
  if (requested > 0)
    share = 100.0L * (static_cast<Extended>(fitted) / static_cast<Extended>(requested));
  WriteLine("fraction fitting: " + FormatFixed(share, 5, 3) + " %");
  if (!HasSpread(fitted, n)) WriteLine("too few fitted replicates for a spread");
}

void WriteBootModelLine(const ModelAsDescriptor& chosen, FitMethod method) {
  WriteLine(" model " + (chosen.model().name.empty() ? "" : chosen.model().name + " ") +
            chosen.model().formula.Text() +
            (method == FitMethod::Simplex ? ", by the simplex" : ", by Levenberg-Marquardt"));
}
namespace {

// --shared: reads the table and writes " reading file FILE" (and the count
// of rows left out) and "N groups"; the groups with their points in file
// order.  A table without a point ends the run with status 1.
std::vector<GroupPoints> ReadSharedTable(const BootFitRequest& request) {
  const CsvData data = LoadGroupedTable(request.data.table);
  if (!WriteGroupCount(data)) StopProgram(1);
  std::vector<GroupPoints> groups(data.groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) groups[g].name = data.groups[g];
  for (const CsvPoint& point : data.points) {
    GroupPoints& group = groups.at(static_cast<std::size_t>(point.group - 1));
    group.x.push_back(point.x);
    group.y.push_back(point.y);
  }
  return groups;
}

}  // namespace

void RunBootFit(const BootFitRequest& request) {
  // --group alone: every group bootstrapped on its own; with --shared the
  // one global fit below.
  if (request.group && !request.shared) StopProgram(RunGroupedBootFit(request));
  // The one problem of the run, off the stack (its points take 24 KB).
  const std::unique_ptr<FitProblem> held = std::make_unique<FitProblem>();
  FitProblem& problem = *held;
  // The full-data fit and the spreads that the bootstrap returns.
  ParamVector bestFit{};
  ParamVector spread{};
  // --model: a named model or a formula in place of the plateau, held to the
  // end of the run (the descriptor's context).
  const std::unique_ptr<ModelAsDescriptor> chosen = ChooseModelOrRefuse(request.model);
  problem.desc.model = chosen != nullptr ? chosen->Descriptor() : PLATEAU_MODEL;
  problem.desc.method = ChosenMethod(request.model, chosen.get());
  // --shared: the global model over the table's groups (the context of
  // problem.desc.model), made after the model line.
  std::vector<GroupPoints> groups;
  std::unique_ptr<SharedParameterModel> global;
  if (request.shared) {
    groups = ReadSharedTable(request);
  } else if (request.data.given) {
    ReadDataProblem(problem, request.data,
                    chosen != nullptr ? TableGuesses::None : TableGuesses::Plateau);
  } else {
    ReadProblem(problem, request.stem);
    WriteReadingFilesLine(request.stemArgument);
  }
  const std::int32_t requested = ReplicateCountArgument(request);
  WriteLine(" doing " + FormatInteger(requested, 5) + " replicates");
  if (chosen != nullptr) WriteBootModelLine(*chosen, problem.desc.method);
  if (request.shared) {
    SharedProblemRequest shared;
    shared.model = problem.desc.model;
    shared.paramCount = chosen != nullptr ? chosen->ParamCount() : 2;
    shared.named = chosen != nullptr ? &chosen->model() : nullptr;
    shared.sharedList = *request.shared;
    if (chosen != nullptr) shared.settings = request.model.settings;
    shared.plateauGuesses = request.data.guesses;
    problem.desc.iterationLimit = request.data.iterationLimit;
    problem.desc.errorBound = request.data.errorBound;
    global = MakeSharedProblem(shared, groups, problem);
  } else if (chosen != nullptr) {
    SetModelGuesses(problem, *chosen, request.model, request.startFromData,
                    request.data.given ? GuessFiles::Table : GuessFiles::Stem);
  } else {
    StartingGuesses(request, problem);
    SetPlateauGuesses(problem, request.model);
  }
  WriteProblemEcho(problem);
  // --sd or --weights: the fit, its refits and replicates on the weighted
  // points, the outputs on the points as read.
  const std::unique_ptr<PointWeights> weights = WeighDataProblem(problem, request.data);
  // No more points than parameters is no reason to refuse here: the spreads
  // come from the replicates, not from the residuals.
  RefuseUnfittableProblem(problem, PointsNeeded::AtLeastOne);
  RefuseUnboundDerived(request, problem);
  RefuseReplicateCount(requested);
  // Every fit is kept only when an option needs it.
  ReplicateStore store;
  BootstrapChoices choices{request.seed, request.quiet, nullptr};
  if (request.KeepFits()) {
    store.Prepare(problem.desc.paramCount, requested);
    choices.store = &store;
  }

  const Extended start = SecondsOfDay(TimeOfDay());
  bestFit = problem.guesses;
  const BootstrapResult result =
      Bootstrap(problem.desc, problem.points, bestFit, spread, requested, choices);
  const Extended elapsed = ElapsedSeconds(start, SecondsOfDay(TimeOfDay()));
  WriteBootSummary(problem, bestFit, spread, elapsed, requested, result.fitted);
  if (weights != nullptr)
    WriteChiSquareLines(SumOfSquares(problem, bestFit),
                        problem.desc.pointCount - problem.desc.paramCount);
  FinishBootFitOptions(request, problem, store, result.start, spread, chosen.get());
}

}  // namespace fit
