#include "curvefit/groups.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "common/clock.h"
#include "common/console.h"
#include "common/fields.h"
#include "common/platform.h"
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

// Groups fitted ahead of the one the main thread waits for, per thread: a
// group's outcome waits in memory until its turn.
constexpr int GROUPS_AHEAD_PER_THREAD = 8;

// The name of a group as its heading shows it: control bytes as '?', so
// that a name cannot break the console's lines.
std::string ShownName(const std::string& name) {
  std::string shown = name;
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return shown;
}

// "Runtime error NNN at UUUU:LLLL.", the line the stop sequence writes for
// a fault with a place.
std::string RuntimeErrorLine(const Fault& fault) {
  char line[48];
  std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.", fault.code,
                static_cast<unsigned>(fault.place->unit), static_cast<unsigned>(fault.place->line));
  return line;
}

// A break, polled anywhere (a checkpoint of the fit gives it a place).
bool IsBreak(const Fault& fault) { return fault.code == BREAK_CODE; }

// A number cell: 21 digits, or empty (null in JSON) when not determined.
std::string NumberCell(MaybeReal x, bool json) {
  if (json) return detail::JsonNumber(x);
  if (!x || !std::isfinite(*x)) return {};
  return FormatExact(*x);
}

// The table row of a group, its cells in the order of GroupTableColumns.
std::string TableRow(const GroupRun& run, const std::string& name, int status, int points,
                     const FitResult* fit, const FitInference* inference) {
  const std::vector<std::string> columns = GroupTableColumns(run.base);
  std::vector<std::string> cells;
  const bool json = run.jsonLines;
  const std::string none = json ? "null" : "";
  cells.push_back(json ? detail::JsonString(name) : CsvField(name));
  cells.push_back(std::to_string(status));
  cells.push_back(std::to_string(points));
  const bool known = fit != nullptr && inference != nullptr;
  if (known) {
    cells.push_back(std::to_string(fit->iterations));
    // The Levenberg-Marquardt's own stop, as in the JSON.
    const char* stop = fit->lmStop != nullptr  ? fit->lmStop
                       : fit->StoppedOnLimit() ? "iteration limit"
                                               : "error bound";
    cells.push_back(json ? detail::JsonString(stop) : stop);
    cells.push_back(NumberCell(inference->objective, json));
    cells.push_back(std::to_string(inference->degreesOfFreedom));
    cells.push_back(NumberCell(inference->residualStandardError, json));
  } else {
    for (int k = 0; k < 5; ++k) cells.push_back(none);
  }
  const int p = run.base.desc.paramCount;
  for (int k = 1; k <= p; ++k) {
    if (!known || k > inference->parameters) {
      for (int c = 0; c < 6; ++c) cells.push_back(none);
      continue;
    }
    const ParameterInference& parameter = inference->parameter[k];
    cells.push_back(NumberCell(parameter.value, json));
    cells.push_back(NumberCell(parameter.standardError, json));
    cells.push_back(NumberCell(parameter.wald.low, json));
    cells.push_back(NumberCell(parameter.wald.high, json));
    cells.push_back(NumberCell(parameter.profile.low, json));
    cells.push_back(NumberCell(parameter.profile.high, json));
  }
  std::string codes;
  if (known)
    for (const Diagnostic& diagnostic : inference->diagnostics)
      codes += (codes.empty() ? std::string() : std::string(" ")) + diagnostic.code;
  cells.push_back(json ? detail::JsonString(codes) : CsvField(codes));

  std::string row = json ? "{" : "";
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (c > 0) row += json ? ", " : ",";
    if (json) row += detail::JsonString(columns.at(c)) + ": ";
    row += cells[c];
  }
  if (json) row += "}";
  return row;
}

// The element of the --json array of a group.
std::string JsonElement(const std::string& name, int status, const std::string& document) {
  std::string element = "{\"group\": " + detail::JsonString(name) +
                        ", \"status\": " + std::to_string(status) + ", \"result\": ";
  if (document.empty()) return element + "null}";
  std::string body = document;
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  return element + body + "}";
}

// Writes the outcome of one group in its turn; a break ends the run here.
void WriteOutcome(const GroupOutcome& outcome, std::string& table, std::string& json,
                  bool& firstJson, bool& failed) {
  Write(outcome.block);
  if (outcome.stop) {
    // As a run ends on a break: during the fit with the abnormal-exit line.
    if (outcome.stopInFit) AbnormalExit(*outcome.stop);
    RaiseFault(*outcome.stop);
  }
  if (!outcome.row.empty()) {
    table += outcome.row;
    table += "\r\n";
  }
  if (!outcome.json.empty()) {
    json += firstJson ? "" : ",\r\n";
    json += outcome.json;
    firstJson = false;
  }
  if (outcome.status != 0) failed = true;
}

// Fits the groups on worker threads; the main thread writes each outcome in
// group order.  False when no worker could be started (nothing written).
// A thread is woken only when it has something to do: the main thread when
// the group it waits for has arrived, a worker when the main thread has
// written a group while the worker waited for room ahead.
bool FitGroupsInParallel(const GroupRun& run, int groups, int threads,
                         const std::function<void(const GroupOutcome&)>& write) {
  std::mutex mutex;
  std::condition_variable ready;     // the group the main thread waits for has arrived
  std::condition_variable advanced;  // the main thread wrote a group
  std::vector<std::unique_ptr<GroupOutcome>> outcomes(static_cast<std::size_t>(groups));
  int next = 1;         // the next group a worker takes
  int written = 0;      // the groups the main thread has written
  int awaited = 0;      // the group the main thread waits for, or 0
  int roomWaiters = 0;  // workers waiting for room ahead
  bool quit = false;
  const int ahead = threads * GROUPS_AHEAD_PER_THREAD;

  const auto work = [&] {
    for (;;) {
      int group = 0;
      {
        std::unique_lock lock(mutex);
        if (!(quit || next > groups || next <= written + ahead)) {
          ++roomWaiters;
          advanced.wait(lock, [&] { return quit || next > groups || next <= written + ahead; });
          --roomWaiters;
        }
        if (quit || next > groups) return;
        group = next++;
      }
      auto outcome = std::make_unique<GroupOutcome>(FitGroup(run, group));
      bool wake = false;
      {
        const std::lock_guard lock(mutex);
        outcomes[static_cast<std::size_t>(group - 1)] = std::move(outcome);
        wake = awaited == group;
      }
      if (wake) ready.notify_one();
    }
  };
  std::vector<std::thread> workers(static_cast<std::size_t>(threads));
  int started = 0;
  for (std::thread& worker : workers)
    if (StartWorkerThread(worker, work)) ++started;
  if (started == 0) return false;

  // Tells the workers to stop (before a break ends the process from within
  // write, and at the end).
  const auto stopWorkers = [&] {
    {
      const std::lock_guard lock(mutex);
      quit = true;
    }
    advanced.notify_all();
  };
  for (int group = 1; group <= groups; ++group) {
    std::unique_ptr<GroupOutcome> outcome;
    {
      std::unique_lock lock(mutex);
      std::unique_ptr<GroupOutcome>& slot = outcomes[static_cast<std::size_t>(group - 1)];
      awaited = group;
      ready.wait(lock, [&] { return slot != nullptr; });
      awaited = 0;
      outcome = std::move(slot);
    }
    if (outcome->stop) stopWorkers();
    write(*outcome);
    bool wake = false;
    {
      const std::lock_guard lock(mutex);
      written = group;
      wake = roomWaiters > 0;
    }
    // One group written makes room for one more: one worker is enough.
    if (wake) advanced.notify_one();
  }
  stopWorkers();
  for (std::thread& worker : workers)
    if (worker.joinable()) worker.join();
  return true;
}

// The points of `group` as FillDataSet gives them (x in column 1, y in
// column 2, in file order), taken through the index of the run instead of a
// pass over every point of the table for every group.
std::int16_t FillGroupPoints(const GroupRun& run, int group, DataSet& points) {
  std::int16_t count = 0;
  for (const std::size_t i : run.members.at(static_cast<std::size_t>(group - 1))) {
    const CsvPoint& point = run.data.points.at(i);
    // Beyond MAX_POINTS the checked index stops the fit (201).
    count = Narrow<std::int16_t>(count + 1);
    DataPoint& slot = points.at(count);
    slot.at(1) = point.x;
    slot.at(2) = point.y;
    slot.at(3) = point.spread;  // the sd or weight (0 without one), for WeighDataProblem
  }
  return count;
}

// The guesses of a group: those of --param, the others from the group's own
// points, as a table's single fit takes them.
void GroupGuesses(const CurveFitRequest& request, FitProblem& problem) {
  const auto& given = request.data.guesses;
  bool allGiven = true;
  for (const std::optional<Extended>& guess : given) allGiven = allGiven && guess;
  if (!allGiven) GuessStartFromData(problem);
  for (std::size_t k = 1; k <= given.size(); ++k)
    if (given.at(k - 1)) problem.guesses.at(static_cast<int>(k)) = *given.at(k - 1);
}

}  // namespace

std::string CsvField(const std::string& text) {
  const bool blankEnd = !text.empty() && (text.front() == ' ' || text.front() == '\t' ||
                                          text.back() == ' ' || text.back() == '\t');
  if (!blankEnd && text.find_first_of(",;\t\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::vector<std::vector<std::size_t>> GroupMembers(const CsvData& data) {
  std::vector<std::vector<std::size_t>> members(data.groups.size());
  for (std::size_t i = 0; i < data.points.size(); ++i)
    members.at(static_cast<std::size_t>(data.points[i].group - 1)).push_back(i);
  return members;
}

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
    for (const char* prefix :
         {"", "se_", "wald_low_", "wald_high_", "profile_low_", "profile_high_"})
      columns.push_back(prefix + name);
  }
  columns.push_back("diagnostics");
  return columns;
}

GroupOutcome FitGroup(const GroupRun& run, int group) {
  const CurveFitRequest& request = run.request;
  const std::string& name = run.data.groups.at(static_cast<std::size_t>(group - 1));
  GroupOutcome outcome;
  // The group's problem, off the stack (its points take 24 KB).
  const std::unique_ptr<FitProblem> held = std::make_unique<FitProblem>(run.base);
  FitProblem& problem = *held;
  std::optional<FitResult> fit;
  std::optional<FitInference> inference;
  bool fitting = false;
  std::string document;
  std::unique_ptr<PointWeights> weights;  // --sd, --weights: the group's own
  const bool wantInference =
      request.table || request.json || (request.summary && request.levelGiven);
  const std::optional<Fault> fault = CatchFault([&] {
    const ConsoleCapture capture(outcome.block);
    // Each group starts as a run does, with no fault flag raised: a fault
    // of the group fitted before it on this thread must not be met again.
    ClearArithmeticFaults();
    WriteLine(" group " + std::to_string(group) + " of " + std::to_string(run.data.groups.size()) +
              ": " + ShownName(name));
    problem.desc.pointCount = FillGroupPoints(run, group, problem.points);
    if (run.model != nullptr) {
      // As a table's single fit: no guesses but those of --param and the
      // self-start on this group's points.
      problem.desc.paramCount = 0;
      const std::string refusal = ModelGuessesRefusal(problem, *run.model, request.model,
                                                      request.startFromData, GuessFiles::Table);
      if (!refusal.empty()) {
        WriteLine(refusal);
        outcome.status = 1;
        return;
      }
    } else {
      GroupGuesses(request, problem);
    }
    WriteProblemEcho(problem);
    weights = WeighDataProblem(problem, request.data);
    const std::string refusal = UnfittableReason(problem, PointsNeeded::MoreThanParameters);
    if (!refusal.empty()) {
      WriteLine(refusal);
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
    if (IsBreak(*fault)) {
      outcome.stop = fault;
      outcome.stopInFit = fitting;
      return outcome;
    }
    outcome.status = fault->code;
    if (fitting || !fault->place)
      outcome.block +=
          "abnormal exit from simplex procedure, error " + std::to_string(fault->code) + "\r\n";
    else
      outcome.block += RuntimeErrorLine(*fault) + "\r\n";
    fit.reset();
    inference.reset();
    document.clear();
  }
  // A table row and a JSON element for every group, fitted or not.
  const bool fitted = outcome.status == 0;
  if (request.table)
    outcome.row =
        TableRow(run, name, outcome.status, problem.desc.pointCount,
                 fitted && fit ? &*fit : nullptr, fitted && inference ? &*inference : nullptr);
  if (request.json) outcome.json = JsonElement(name, outcome.status, fitted ? document : "");
  return outcome;
}

int GroupThreads(int groups) {
  int threads = UsableProcessors();
  if (const int wanted = PositiveIntegerFromEnvironment("CURVEFIT_THREADS"); wanted > 0)
    threads = std::min(threads, wanted);
  return std::max(1, std::min(threads, groups));
}

int RunGroupedCurveFit(const CurveFitRequest& request) {
  // --model: every group's model, held to the end of the run (the
  // descriptor's context); refused, as a single run's, before the table is
  // read.
  const std::unique_ptr<ModelAsDescriptor> chosen = ChooseModelOrRefuse(request.model);
  const FitMethod method = ChosenMethod(request.model, chosen.get());
  const CsvData data = LoadCsvData(request.data.table);
  WriteLine(" reading file " + request.data.table.path);
  if (data.leftOutRows > 0) {
    std::string line = " ";
    line += FormatInteger(data.leftOutRows, 0);
    line += data.leftOutRows == 1 ? " row" : " rows";
    line += " left out for an empty or NA cell";
    WriteLine(line);
  }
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
  if (data.groups.empty()) {
    WriteLine("no groups to fit: no row of the table holds a point");
    return 1;
  }
  WriteLine(FormatInteger(static_cast<long>(data.groups.size()), 0) +
            (data.groups.size() == 1 ? " group" : " groups"));
  // The fit every group shares: the model (the plateau with two parameters
  // by default) and its minimiser, the limit and the bound of the options.
  const std::unique_ptr<FitProblem> base = std::make_unique<FitProblem>();
  base->desc.model = chosen != nullptr ? chosen->Descriptor() : PLATEAU_MODEL;
  base->desc.method = method;
  base->desc.columnCount = 2;
  base->desc.paramCount = Narrow<std::uint8_t>(chosen != nullptr ? chosen->ParamCount() : 2);
  base->desc.iterationLimit = request.data.iterationLimit;
  base->desc.errorBound = request.data.errorBound;
  const std::string path = request.table ? request.table->Path() : std::string();
  const bool jsonLines = path.size() >= 6 && path.compare(path.size() - 6, 6, ".jsonl") == 0;
  const GroupRun run{request, *base, data, GroupMembers(data), jsonLines, chosen.get()};
  return RunGroupFits(run, GroupThreads(static_cast<int>(data.groups.size())));
}

int RunGroupFits(const GroupRun& run, int threads) {
  const int groups = static_cast<int>(run.data.groups.size());
  std::string table;
  if (run.request.table && !run.jsonLines) {
    const std::vector<std::string> columns = GroupTableColumns(run.base);
    for (std::size_t c = 0; c < columns.size(); ++c) table += (c > 0 ? "," : "") + columns[c];
    table += "\r\n";
  }
  std::string json = "[\r\n";
  bool firstJson = true;
  bool failed = false;
  const auto write = [&](const GroupOutcome& outcome) {
    WriteOutcome(outcome, table, json, firstJson, failed);
  };
  if (threads <= 1 || !FitGroupsInParallel(run, groups, threads, write))
    for (int group = 1; group <= groups; ++group) write(FitGroup(run, group));
  json += firstJson ? "]\r\n" : "\r\n]\r\n";

  OptionOutputs outputs;
  if (run.request.table) outputs.Add(*run.request.table, table);
  if (run.request.json) outputs.Add(*run.request.json, json);
  outputs.PlaceAll();
  return failed ? GROUP_FAILED_STATUS : 0;
}

}  // namespace fit
