/*
 * Sorts a table's points into groups, fits the groups on one or several threads, and joins the
 * results into console text, a CSV or JSON lines table and a JSON array. RunGroupsInOrder has each
 * group fitted and hands its GroupOutcome to the write function on the calling thread, in group
 * order, whichever worker finishes first. A fault inside a group travels as data in the outcome's
 * stop, and GroupWriter::Write raises it again at that group's turn. GroupWriter gathers rows and
 * elements in memory until Finish, which must come after the last group.
 */
#include "grouping/group_runner.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <source_location>
#include <thread>

#include "common/console.h"
#include "common/fields.h"
#include "common/platform.h"
#include "common/real.h"
#include "fitproblem/plateau_model.h"
#include "fitproblem/starting_guesses.h"
#include "inference/json_report.h"
#include "simplex/simplex.h"

namespace fit {

namespace {

// fitGroup(group), with whatever escapes it (a fault or a break outside
// the program's own traps, or an exception) carried as the group's stop:
// the run then ends at the group's turn, on the main thread, after the
// blocks before it, however many threads there are.  Not expected (each
// program catches its group's faults), but nothing may end the run from a
// worker, where the stop sequence would race the main thread's output.
GroupOutcome GuardedOutcome(const std::function<GroupOutcome(int group)>& fitGroup, int group) {
  GroupOutcome outcome;
  std::optional<Fault> fault;
  try {
    fault = CatchFault([&] { outcome = fitGroup(group); });
  } catch (...) {
    fault = Fault{UncaughtExceptionCode(std::current_exception()),
                  PlaceOf(std::source_location::current())};
  }
  if (!fault) return outcome;
  ClearArithmeticFaults();
  // Only the fault is passed on: block, row and JSON keep their defaults, so nothing half made is
  // written for this group.
  GroupOutcome stopped;
  stopped.stop = fault;
  return stopped;
}

// Runs the groups on worker threads; the calling thread hands each outcome
// to `write` in group order.  False when no worker could be started
// (nothing written).  A thread is woken only when it has something to do:
// the calling thread when the group it waits for has arrived, a worker when
// the calling thread has written a group while the worker waited for room
// ahead.
bool RunGroupsInParallel(int groups, int threads, int ahead,
                         const std::function<GroupOutcome(int group)>& fitGroup,
                         const std::function<void(const GroupOutcome&)>& write) {
  std::mutex mutex;
  std::condition_variable ready;     // the group the main thread waits for has arrived
  std::condition_variable advanced;  // the main thread wrote a group
  // Groups count from 1, so group g has slot g - 1. A slot is null until its outcome arrives, and
  // null again once the calling thread has taken it.
  std::vector<std::unique_ptr<GroupOutcome>> outcomes(static_cast<std::size_t>(groups));
  int next = 1;         // the next group a worker takes
  int written = 0;      // the groups the main thread has written
  int awaited = 0;      // the group the main thread waits for, or 0
  int roomWaiters = 0;  // workers waiting for room ahead
  bool quit = false;
  // Bounds how far the workers run ahead of the writing, and so how many finished outcomes wait in
  // memory. With 4 threads and ahead 2, room is 8: once group 3 is written, groups up to 11 may be
  // taken.
  const int room = threads * ahead;

  const auto work = [&] {
    for (;;) {
      int group = 0;
      {
        std::unique_lock lock(mutex);
        if (!(quit || next > groups || next <= written + room)) {
          // Counted under the mutex, which the calling thread also holds when it raises `written`
          // and reads this count. So either it sees this worker waiting and wakes it, or the
          // worker sees the new `written` and does not wait.
          ++roomWaiters;
          advanced.wait(lock, [&] { return quit || next > groups || next <= written + room; });
          --roomWaiters;
        }
        if (quit || next > groups) return;
        group = next++;
      }
      // The fit runs without the lock; holding it here would let only one group be fitted at a
      // time.
      auto outcome = std::make_unique<GroupOutcome>(GuardedOutcome(fitGroup, group));
      bool wake = false;
      {
        const std::lock_guard lock(mutex);
        outcomes[static_cast<std::size_t>(group - 1)] = std::move(outcome);
        // When the calling thread is not yet waiting for this group, no wake is needed: its wait
        // tests the slot first and finds it filled.
        wake = awaited == group;
      }
      if (wake) ready.notify_one();
    }
  };
  std::vector<std::thread> workers(static_cast<std::size_t>(threads));
  int started = 0;
  for (std::thread& worker : workers)
    if (StartWorkerThread(worker, work)) ++started;
  // No worker ran, so no group was taken, and RunGroupsInOrder can start again from group 1. When
  // only some threads started, those carry the whole run.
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
      // Moving it out frees the outcome at the end of this pass instead of keeping every group's
      // text until the run ends.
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
  // The workers use the mutex, conditions and slots of this call, so they must end before it
  // returns. A thread that never started is not joinable and is passed over.
  for (std::thread& worker : workers)
    if (worker.joinable()) worker.join();
  return true;
}

}  // namespace

std::vector<std::vector<std::size_t>> GroupMembers(const CsvData& data) {
  // Holds indices into data.points, in table order: points of groups 1, 2, 1 give {0, 2} and {1}.
  std::vector<std::vector<std::size_t>> members(data.groups.size());
  for (std::size_t i = 0; i < data.points.size(); ++i)
    members.at(static_cast<std::size_t>(data.points[i].group - 1)).push_back(i);
  return members;
}

std::int16_t FillGroupPoints(const CsvData& data,
                             const std::vector<std::vector<std::size_t>>& members, int group,
                             DataSet& points, FaultPlace beyondCapacity) {
  std::int16_t count = 0;
  for (const std::size_t i : members.at(static_cast<std::size_t>(group - 1))) {
    const CsvPoint& point = data.points.at(i);
    // Tested before the count goes up, so a group may fill the last slot exactly, and one point
    // more stops with 201 at the caller's place.
    if (count >= DataSet::size()) RunError(201, beyondCapacity);
    ++count;
    DataPoint& slot = points.at(count);
    slot.at(1) = point.x;
    slot.at(2) = point.y;
    slot.at(3) = point.spread;  // the sd or weight (0 without one), for WeighDataProblem
  }
  return count;
}

std::string ShownName(const std::string& name) {
  std::string shown = name;
  // The cast keeps bytes of 128 and above, such as those of UTF-8 letters, from counting as
  // negative where char is signed and turning into '?'.
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return shown;
}

std::string GroupHeading(int group, int groups, const std::string& name) {
  return " group " + std::to_string(group) + " of " + std::to_string(groups) + ": " +
         ShownName(name);
}

std::string FaultLine(const Fault& fault, bool inFit) {
  // A fault without a place takes this form too, as the other line has to print one.
  if (inFit || !fault.place)
    return "abnormal exit from simplex procedure, error " + std::to_string(fault.code);
  char line[48];
  std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.", fault.code,
                static_cast<unsigned>(fault.place->unit), static_cast<unsigned>(fault.place->line));
  return line;
}

bool IsBreak(const Fault& fault) { return fault.code == BREAK_CODE; }

int GroupThreads(int groups, const char* variable) {
  int threads = UsableProcessors();
  if (const int wanted = PositiveIntegerFromEnvironment(variable); wanted > 0)
    threads = std::min(threads, wanted);
  // The variable can lower the number but not raise it: 8 processors, a variable of 4 and 3 groups
  // give 3 threads. The outer max keeps 1 when there are no groups.
  return std::max(1, std::min(threads, groups));
}

CsvData LoadGroupedTable(const CsvRequest& table) {
  CsvData data = LoadCsvData(table);
  WriteLine(" reading file " + table.path);
  if (data.leftOutRows > 0) WriteLine(LeftOutLine(data.leftOutRows));
  return data;
}

bool WriteGroupCount(const CsvData& data) {
  if (data.groups.empty()) {
    WriteLine("no groups to fit: no row of the table holds a point");
    return false;
  }
  WriteLine(FormatInteger(static_cast<long>(data.groups.size()), 0) +
            (data.groups.size() == 1 ? " group" : " groups"));
  return true;
}

std::string CsvField(const std::string& text) {
  // A blank at either end forces quotes, since some readers of CSV trim bare fields. Inner quotes
  // are doubled below, so 5" pipe is written as "5"" pipe".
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

bool IsJsonLinesName(const std::string& path) {
  // The length test must come first: for a shorter path, size() - 6 would wrap round to a huge
  // position. The match is case-sensitive.
  return path.size() >= 6 && path.compare(path.size() - 6, 6, ".jsonl") == 0;
}

// Cells are stored already encoded for their format, so Row only joins them.
void GroupRowCells::Text(const std::string& text) {
  cells_.push_back(json_ ? detail::JsonString(text) : CsvField(text));
}

void GroupRowCells::Integer(long long value) { cells_.push_back(std::to_string(value)); }

// In CSV a missing, infinite or NaN value becomes an empty cell, which still holds its column's
// place.
void GroupRowCells::Number(MaybeReal x) {
  if (json_)
    cells_.push_back(detail::JsonNumber(x));
  else
    cells_.push_back(!x || !std::isfinite(*x) ? std::string() : FormatExact(*x));
}

void GroupRowCells::None() { cells_.push_back(json_ ? "null" : ""); }

void GroupRowCells::Nones(int count) {
  for (int k = 0; k < count; ++k) None();
}

// Cells pair with names by position alone, so they must be added in column order, with None for a
// gap. For columns group and p1, the cells a and 1.5 give a,1.5 in CSV and {"group": "a", "p1":
// 1.5} in JSON lines. More cells than names makes at() throw in the JSON form.
std::string GroupRowCells::Row(const std::vector<std::string>& columns) const {
  std::string row = json_ ? "{" : "";
  for (std::size_t c = 0; c < cells_.size(); ++c) {
    if (c > 0) row += json_ ? ", " : ",";
    if (json_) row += detail::JsonString(columns.at(c)) + ": ";
    row += cells_[c];
  }
  if (json_) row += "}";
  return row;
}

std::string GroupJsonElement(const std::string& name, int status, const std::string& document) {
  std::string element = "{\"group\": " + detail::JsonString(name) +
                        ", \"status\": " + std::to_string(status) + ", \"result\": ";
  if (document.empty()) return element + "null}";
  // The document is pasted in unquoted, so it must be one JSON value. Its trailing line ends go,
  // so that the closing brace follows directly.
  std::string body = document;
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  return element + body + "}";
}

GroupWriter::GroupWriter(const std::vector<std::string>& columns, bool jsonLines) {
  // JSON lines repeat the names in each row, so they take no heading row.
  if (jsonLines) return;
  for (std::size_t c = 0; c < columns.size(); ++c) table_ += (c > 0 ? "," : "") + columns[c];
  table_ += "\r\n";
}

void GroupWriter::Write(const GroupOutcome& outcome) {
  // The block goes out before the stop is looked at, so what a group printed before its fault
  // still appears.
  fit::Write(outcome.block);
  if (outcome.stop) {
    // As a run ends on a break: during the fit with the abnormal-exit line.
    if (outcome.stopInFit) AbnormalExit(*outcome.stop);
    RaiseFault(*outcome.stop);
  }
  if (!outcome.row.empty()) {
    table_ += outcome.row;
    table_ += "\r\n";
  }
  if (!outcome.json.empty()) {
    // The separator goes before each element but the first, so a group without JSON leaves no
    // stray comma.
    json_ += firstJson_ ? "" : ",\r\n";
    json_ += outcome.json;
    firstJson_ = false;
  }
  if (outcome.status != 0) failed_ = true;
}

int GroupWriter::Finish(const std::optional<ReservedFile>& table, FaultPlace tableWhere,
                        const std::optional<ReservedFile>& json, FaultPlace jsonWhere,
                        const std::function<void(OptionOutputs&)>& more) {
  json_ += firstJson_ ? "]\r\n" : "\r\n]\r\n";
  OptionOutputs outputs;
  if (table) outputs.Add(*table, table_, tableWhere);
  if (json) outputs.Add(*json, json_, jsonWhere);
  if (more) more(outputs);
  // Comes after `more` has added its outputs, so that one call places the whole set.
  outputs.PlaceAll();
  return failed_ ? GROUP_FAILED_STATUS : 0;
}

void FormGroupRecords(GroupOutcome& outcome, const std::function<void()>& form) {
  const std::optional<Fault> fault = CatchFault(form);
  if (!fault) return;
  ClearArithmeticFaults();
  outcome.stop = fault;
  // The fault arose while forming records, after the fit, so GroupWriter::Write must not print the
  // abnormal-exit line for it.
  outcome.stopInFit = false;
}

void AddGroupSeries(GroupOutcome& outcome, bool wanted, const std::string& name,
                    const FitProblem& problem, const ParamVector* fit) {
  if (!wanted || outcome.stop) return;
  const std::optional<Fault> fault =
      CatchFault([&] { outcome.series = GroupSeriesOf(ShownName(name), problem, fit); });
  if (!fault) return;
  ClearArithmeticFaults();
  outcome.series.reset();
  // A break must end the run, but another fault here costs only the picture: the group keeps its
  // row and numbers, and the fault is set aside in pictureFault.
  if (IsBreak(*fault))
    outcome.stop = fault;
  else
    outcome.pictureFault = fault;
}

std::string SetGroupGuesses(FitProblem& problem, const ModelAsDescriptor* model,
                            const ModelRequest& request, bool startFromData,
                            const std::array<std::optional<Extended>, 2>& plateauGuesses) {
  if (model != nullptr) {
    problem.desc.paramCount = 0;
    return ModelGuessesRefusal(problem, *model, request, startFromData, GuessFiles::Table);
  }
  bool allGiven = true;
  for (const std::optional<Extended>& guess : plateauGuesses) allGiven = allGiven && guess;
  // The data's guesses go in first and the given ones then replace them: with only p1 given, p2
  // stays as guessed. With both given the guessing is skipped, so its arithmetic cannot fault.
  if (!allGiven) GuessStartFromData(problem);
  for (std::size_t k = 1; k <= plateauGuesses.size(); ++k)
    if (plateauGuesses.at(k - 1))
      problem.guesses.at(static_cast<int>(k)) = *plateauGuesses.at(k - 1);
  return {};
}

std::unique_ptr<FitProblem> GroupBaseProblem(const ModelAsDescriptor* model, FitMethod method,
                                             const DataRequest& data) {
  std::unique_ptr<FitProblem> base = std::make_unique<FitProblem>();
  base->desc.model = model != nullptr ? model->Descriptor() : PLATEAU_MODEL;
  base->desc.method = method;
  base->desc.columnCount = 2;
  base->desc.paramCount = Narrow<std::uint8_t>(model != nullptr ? model->ParamCount() : 2);
  base->desc.iterationLimit = data.iterationLimit;
  base->desc.errorBound = data.errorBound;
  return base;
}

bool PrepareGroupFit(FitProblem& problem, const ModelAsDescriptor* model,
                     const ModelRequest& modelRequest, bool startFromData, const DataRequest& data,
                     PointsNeeded needed, std::unique_ptr<PointWeights>& weights) {
  std::string refusal = SetGroupGuesses(problem, model, modelRequest, startFromData, data.guesses);
  if (refusal.empty()) {
    // The echo comes before the weighing, which may replace y by y / sd, so it shows the points as
    // read. UnfittableReason comes after, so it judges the problem as the fit will see it.
    WriteProblemEcho(problem);
    weights = WeighDataProblem(problem, data);
    refusal = UnfittableReason(problem, needed);
  }
  if (refusal.empty()) return true;
  WriteLine(refusal);
  return false;
}

void AddGroupPicture(const std::vector<GroupSeries>& series,
                     const std::optional<Fault>& seriesFault, const PictureText& text,
                     const ReservedFile& path, OptionOutputs& outputs, FaultPlace where) {
  RefuseUndrawablePicture(seriesFault);
  DrawPictureOrRefuse([&] { outputs.Add(path, GroupPicture(series, text), where); });
}

void RunGroupsInOrder(int groups, int threads, int ahead,
                      const std::function<GroupOutcome(int group)>& fitGroup,
                      const std::function<void(const GroupOutcome&)>& write) {
  // False from the parallel run means nothing was written, so this loop cannot write a group
  // twice. It uses GuardedOutcome too, so a fault reaches `write` in the same form on one thread
  // as on many.
  if (threads <= 1 || !RunGroupsInParallel(groups, threads, ahead, fitGroup, write))
    for (int group = 1; group <= groups; ++group) write(GuardedOutcome(fitGroup, group));
}

}  // namespace fit
