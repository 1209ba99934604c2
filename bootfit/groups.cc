#include "bootfit/groups.h"

#include <limits>
#include <memory>
#include <optional>

#include "bootfit/boot_inference.h"
#include "bootfit/bootfit.h"
#include "bootfit/bootstrap.h"
#include "bootfit/statistics.h"
#include "common/clock.h"
#include "common/console.h"
#include "common/fields.h"
#include "common/files.h"
#include "common/random.h"
#include "common/real.h"
#include "datatable/data_options.h"
#include "fitproblem/plateau_model.h"
#include "fitproblem/starting_guesses.h"
#include "fitproblem/weights.h"
#include "inference/json_report.h"
#include "inference/summary_lines.h"
#include "models/model_choice.h"

namespace fit {

namespace {

// Groups bootstrapped ahead of the one the main thread waits for, per
// thread: a bootstrap's lines wait in memory until its turn, and there are
// many of them.
constexpr int BOOT_GROUPS_AHEAD_PER_THREAD = 2;

// What a group's bootstrap gave for its table row.
struct GroupBootstrap {
  std::int32_t fitted = 0;
  BootstrapReport report;
  std::vector<Diagnostic> diagnostics;
};

// The table row of a group, its cells in the order of BootGroupTableColumns.
std::string TableRow(const BootGroupRun& run, const std::string& name, int status, int points,
                     std::uint32_t seed, long long bootLines, const GroupBootstrap* boot) {
  GroupRowCells cells(run.jsonLines);
  cells.Text(name);
  cells.Integer(status);
  cells.Integer(points);
  cells.Integer(run.requested > 0 ? run.requested : 0);
  if (boot != nullptr)
    cells.Integer(boot->fitted);
  else
    cells.None();
  cells.Integer(seed);
  cells.Integer(bootLines);
  const int n = run.base.desc.paramCount;
  const auto slotCells = [&](int i) {
    if (boot == nullptr || static_cast<int>(boot->report.slots.size()) < i) {
      cells.Nones(i <= n ? 7 : 2);
      return;
    }
    const SlotBootstrap& slot = boot->report.slots.at(static_cast<std::size_t>(i - 1));
    cells.Number(slot.full);
    cells.Number(slot.spread);
    if (i > n) return;
    cells.Number(slot.deviation);
    cells.Number(slot.percentile.low);
    cells.Number(slot.percentile.high);
    cells.Number(slot.bca.low);
    cells.Number(slot.bca.high);
  };
  for (int i = 1; i <= n + 1; ++i) slotCells(i);
  std::string codes;
  if (boot != nullptr)
    for (const Diagnostic& diagnostic : boot->diagnostics)
      codes += (codes.empty() ? std::string() : std::string(" ")) + diagnostic.code;
  cells.Text(codes);
  return cells.Row(BootGroupTableColumns(run.base));
}

// The count of lines in `text`, each ended by CR LF.
long long LineCount(const std::string& text) {
  long long count = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
    ++count;
  return count;
}

// Appends a group's boot.res lines, one whole line at a time.
void AppendBootLines(TextWriter& bootFile, const std::string& lines) {
  std::size_t from = 0;
  for (std::size_t at = lines.find("\r\n"); at != std::string::npos;
       at = lines.find("\r\n", from)) {
    bootFile.Write(std::string_view(lines).substr(from, at - from));
    bootFile.WriteLineEnd();
    from = at + 2;
  }
}

}  // namespace

std::uint32_t GroupSeed(std::uint32_t seed, int group) {
  std::uint32_t z = seed + static_cast<std::uint32_t>(group) * 0x9E3779B9u;
  z ^= z >> 16;
  z *= 0x85EBCA6Bu;
  z ^= z >> 13;
  z *= 0xC2B2AE35u;
  z ^= z >> 16;
  return z;
}

std::vector<std::string> BootGroupTableColumns(const FitProblem& base) {
  std::vector<std::string> columns = {"group",  "status", "points",    "replicates",
                                      "fitted", "seed",   "boot_lines"};
  for (int k = 1; k <= base.desc.paramCount; ++k) {
    const std::string name = base.desc.model.Name(k);
    for (const char* prefix :
         {"", "spread_", "sd_", "percentile_low_", "percentile_high_", "bca_low_", "bca_high_"})
      columns.push_back(prefix + name);
  }
  columns.push_back("sum_of_squares");
  columns.push_back("spread_sum_of_squares");
  columns.push_back("diagnostics");
  return columns;
}

GroupOutcome BootstrapGroup(const BootGroupRun& run, int group) {
  const BootFitRequest& request = run.request;
  const std::string& name = run.data.groups.at(static_cast<std::size_t>(group - 1));
  const std::uint32_t seed = GroupSeed(run.seed, group);
  GroupOutcome outcome;
  // The group's problem, off the stack (its points take 24 KB).
  const std::unique_ptr<FitProblem> held = std::make_unique<FitProblem>(run.base);
  FitProblem& problem = *held;
  std::optional<GroupBootstrap> boot;
  ParamVector bestFit{};  // the full-data fit
  bool fitting = false;
  std::string document;
  std::unique_ptr<PointWeights> weights;  // --sd, --weights: the group's own
  const std::optional<Fault> fault = CatchFault([&] {
    const ConsoleCapture capture(outcome.block);
    // Each group starts as a run does, with no fault flag raised: a fault
    // of the group bootstrapped before it on this thread must not be met
    // again.
    ClearArithmeticFaults();
    WriteLine(GroupHeading(group, static_cast<int>(run.data.groups.size()), name));
    problem.desc.pointCount = FillGroupPoints(run.data, run.members, group, problem.points,
                                              std::source_location::current());
    WriteLine(" doing " + FormatInteger(run.requested, 5) + " replicates");
    if (run.model != nullptr) WriteBootModelLine(*run.model, problem.desc.method);
    // No more points than parameters is no reason to refuse: the spreads
    // come from the replicates.
    if (!PrepareGroupFit(problem, run.model, request.model, request.startFromData, request.data,
                         PointsNeeded::AtLeastOne, weights)) {
      outcome.status = 1;
      return;
    }
    ReplicateStore store;
    BootstrapChoices choices{seed, request.quiet, nullptr};
    choices.bootLines = &outcome.lines;
    choices.fitting = &fitting;
    choices.threads = run.replicateThreads;
    if (request.KeepFits()) {
      store.Prepare(problem.desc.paramCount, run.requested);
      choices.store = &store;
    }
    bestFit = problem.guesses;
    ParamVector spread{};
    const Extended start = SecondsOfDay(TimeOfDay());
    const BootstrapResult result =
        Bootstrap(problem.desc, problem.points, bestFit, spread, run.requested, choices);
    const Extended elapsed = ElapsedSeconds(start, SecondsOfDay(TimeOfDay()));
    WriteBootSummary(problem, bestFit, spread, elapsed, run.requested, result.fitted);
    if (weights != nullptr)
      WriteChiSquareLines(SumOfSquares(problem, bestFit),
                          problem.desc.pointCount - problem.desc.paramCount);

    // What the options ask for, as a single run's FinishBootFitOptions.
    const bool json = request.json.has_value();
    if (request.summary)
      WriteStatisticsSummary(ConsoleOutput(), store, result.start.Seed(), request.level,
                             problem.desc.model);
    GroupBootstrap kept;
    kept.fitted = result.fitted;
    BootInferenceRequest inference{
        request.level,
        request.summary && (request.levelGiven || json),
        json,
        request.stem,
        run.model != nullptr ? *request.model.model : std::string(),
        run.model != nullptr ? run.model->model().formula.Text() : std::string()};
    inference.threads = run.replicateThreads;
    if (request.table) {
      inference.report = &kept.report;
      inference.diagnostics = &kept.diagnostics;
    }
    if (inference.lines || inference.json || request.table)
      document = FinishBootInference(inference, store, problem, spread, result.start);
    boot = std::move(kept);
  });
  if (fault) {
    if (IsBreak(*fault)) {
      outcome.stop = fault;
      outcome.stopInFit = fitting;
      return outcome;
    }
    outcome.status = fault->code;
    outcome.block += FaultLine(*fault, fitting) + "\r\n";
    boot.reset();
    document.clear();
  }
  // A table row and a JSON element for every group, fitted or not.
  const bool fitted = outcome.status == 0;
  FormGroupRecords(outcome, [&] {
    if (request.table)
      outcome.row = TableRow(run, name, outcome.status, problem.desc.pointCount, seed,
                             LineCount(outcome.lines), fitted && boot ? &*boot : nullptr);
    if (request.json) outcome.json = GroupJsonElement(name, outcome.status, fitted ? document : "");
    // The picture shows the full-data fit of each group.
    AddGroupSeries(outcome, request.plot.has_value(), name, problem,
                   fitted && boot ? &bestFit : nullptr);
  });
  return outcome;
}

int RunGroupedBootFit(const BootFitRequest& request) {
  // --model: every group's model, held to the end of the run (the
  // descriptor's context); refused, as a single run's, before the table is
  // read.
  const std::unique_ptr<ModelAsDescriptor> chosen = ChooseModelOrRefuse(request.model);
  const FitMethod method = ChosenMethod(request.model, chosen.get());
  const CsvData data = LoadGroupedTable(request.data.table);
  if (chosen != nullptr) {
    if (const std::string refusal = ParamSettingsRefusal(*chosen, request.model);
        !refusal.empty()) {
      WriteLine(refusal);
      return 1;
    }
  }
  if (!WriteGroupCount(data)) return 1;
  const std::int32_t requested = ReplicateCountArgument(request);
  RefuseReplicateCount(requested);
  const std::unique_ptr<FitProblem> base = GroupBaseProblem(chosen.get(), method, request.data);
  const bool jsonLines = request.table && IsJsonLinesName(request.table->Path());
  // Fewer groups than threads: one group at a time, its replicates on all.
  const int groups = static_cast<int>(data.groups.size());
  const int threads = GroupThreads(std::numeric_limits<int>::max(), "BOOTFIT_THREADS");
  const bool groupsInTurn = groups < threads;
  BootGroupRun run{request, *base, data, GroupMembers(data), requested};
  run.seed = request.seed ? *request.seed : SeedFromClock();
  run.jsonLines = jsonLines;
  run.replicateThreads = groupsInTurn ? 0 : 1;
  run.model = chosen.get();
  return RunGroupBootstraps(run, groupsInTurn ? 1 : threads);
}

int RunGroupBootstraps(const BootGroupRun& run, int threads) {
  const int groups = static_cast<int>(run.data.groups.size());
  TextWriter bootFile;
  OpenBootFile(bootFile);
  GroupWriter writer(BootGroupTableColumns(run.base), run.jsonLines);
  // The picture's series in group order, and the first that faulted.
  std::vector<GroupSeries> series;
  std::optional<Fault> seriesFault;
  RunGroupsInOrder(
      groups, threads, BOOT_GROUPS_AHEAD_PER_THREAD,
      [&](int group) { return BootstrapGroup(run, group); },
      [&](const GroupOutcome& outcome) {
        // The lines of a group that a break stopped reach the file first,
        // as a stopped run's do.
        AppendBootLines(bootFile, outcome.lines);
        writer.Write(outcome);
        if (outcome.series) series.push_back(std::move(*outcome.series));
        if (outcome.pictureFault && !seriesFault) seriesFault = outcome.pictureFault;
      });
  bootFile.Close();
  const BootFitRequest& request = run.request;
  return writer.Finish(request.table, std::source_location::current(), request.json,
                       std::source_location::current(), [&](OptionOutputs& outputs) {
                         if (request.plot)
                           AddGroupPicture(
                               series, seriesFault,
                               PictureText{request.title, request.xLabel, request.yLabel},
                               *request.plot, outputs, std::source_location::current());
                       });
}

}  // namespace fit
