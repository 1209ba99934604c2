// What the grouped runs of curvefit and bootfit share: the groups of a CSV
// table, each run through the program's own pipeline on its own, the blocks
// written strictly in group order from any number of threads, and the
// group's table row and JSON element.
//
// A program gives a function that takes one group (from 1) through its
// pipeline and returns the group's GroupOutcome: its console lines, its
// status (0 fitted, 1 refused, else the code of its fault), its table row
// and its JSON element, each formed on whatever thread ran it.  The runner
// calls it for every group on worker threads (one group per thread at a
// time) and the main thread writes the outcomes in group order, so that the
// output is the same byte for byte on any number of threads.  A break ends
// the run at the turn of the group it stopped, after the blocks before it
// and the lines that group wrote (with the abnormal-exit line when it came
// during the group's fit); no file is written then.
//
// Each group's block is headed
//     " group G of N: NAME"
// (NAME with control bytes shown as '?'); a group that fails ends its block
// with the last line a run of its points alone would write (FaultLine).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/real.h"
#include "common/stop.h"
#include "csvdata/csv_data.h"
#include "datatable/data_options.h"
#include "fitproblem/fit_problem.h"
#include "inference/fit_inference.h"
#include "models/model_choice.h"
#include "models/model_descriptor.h"
#include "options/option_file.h"
#include "picture/group_plot.h"

namespace fit {

// The status of a run in which the fit of at least one group failed or was
// refused.
inline constexpr int GROUP_FAILED_STATUS = 9;

// Groups taken ahead of the one the main thread waits for, per thread, when
// the program does not say otherwise: a group's outcome waits in memory
// until its turn.
inline constexpr int GROUPS_AHEAD_PER_THREAD = 8;

// What one group's pass through the pipeline gave.
struct GroupOutcome {
  std::string block;  // the console lines, each ended by CR LF
  int status = 0;     // 0 fitted; 1 refused; else the code of its fault
  std::string row;    // its table row, without the line end (with a table)
  std::string json;   // its element of the JSON array (with a JSON file)
  std::string lines;  // lines for a file the run writes as it goes (boot.res)
  // With a group picture: what it draws of the group, or the fault that
  // kept its curve from being drawn (which refuses the picture, as a single
  // run's --plot does).
  std::optional<GroupSeries> series;
  std::optional<Fault> pictureFault;
  std::optional<Fault> stop;  // a break: the run ends at this group's turn
  bool stopInFit = false;     // the break came during the group's fit
};

// For each group of `data` the indices of its points, in file order.
std::vector<std::vector<std::size_t>> GroupMembers(const CsvData& data);

// The points of group `group` (from 1) as FillDataSet gives them (x in
// column 1, y in column 2, in file order), taken through `members`; returns
// their count.  A group of more than MAX_POINTS points stops with 201 at
// `beyondCapacity`.
std::int16_t FillGroupPoints(const CsvData& data,
                             const std::vector<std::vector<std::size_t>>& members, int group,
                             DataSet& points, FaultPlace beyondCapacity);

// The name of a group as its heading shows it: control bytes as '?', so
// that a name cannot break the console's lines.
std::string ShownName(const std::string& name);

// " group G of N: NAME".
std::string GroupHeading(int group, int groups, const std::string& name);

// The line that ends the block of a group whose work stopped on `fault`:
// "abnormal exit from simplex procedure, error NNN" when it came during a
// fit (or has no place), else "Runtime error NNN at UUUU:LLLL.".
std::string FaultLine(const Fault& fault, bool inFit);

// A break, polled anywhere (a checkpoint of the fit gives it a place).
bool IsBreak(const Fault& fault);

// The threads the group fits run on: the processors the process may use,
// lowered by the environment variable `variable`, never more than `groups`.
int GroupThreads(int groups, const char* variable);

// Reads the table of a grouped run (ending the program on its first error,
// as a table's single fit does) and writes " reading file FILE" (and the
// count of rows left out).
CsvData LoadGroupedTable(const CsvRequest& table);

// Writes "N groups", or, when no row holds a point, "no groups to fit: no
// row of the table holds a point" and returns false (the caller then ends
// with status 1).
bool WriteGroupCount(const CsvData& data);

// `text` as a CSV field: quoted (with "" for ") when it holds the
// delimiter, a quote, a CR or LF, or blanks at either end.
std::string CsvField(const std::string& text);

// True when a table file's name asks for JSON lines (it ends in ".jsonl").
bool IsJsonLinesName(const std::string& path);

// The cells of one table row, in the order of the table's columns: CSV
// cells, or the members of one JSON object.
class GroupRowCells {
 public:
  explicit GroupRowCells(bool jsonLines) : json_(jsonLines) {}

  void Text(const std::string& text);  // a CSV field, or a JSON string
  void Integer(long long value);       // digits
  void Number(MaybeReal x);            // 21 digits; empty (null) when not determined
  void None();                         // empty (null)
  void Nones(int count);               // `count` of None
  // The row for `columns` (one name per cell), without its line end.
  std::string Row(const std::vector<std::string>& columns) const;

 private:
  bool json_;
  std::vector<std::string> cells_;
};

// The element of a --json array of a group:
//   {"group": NAME, "status": S, "result": DOCUMENT or null}
// (`document` without its trailing line ends; empty gives null).
std::string GroupJsonElement(const std::string& name, int status, const std::string& document);

// Collects the outcomes in group order: writes each block to the console,
// ends the run on a break, gathers the table rows and the JSON elements,
// and at the end places the files.
class GroupWriter {
 public:
  // `columns` are the table's (its CSV header unless `jsonLines`).
  GroupWriter(const std::vector<std::string>& columns, bool jsonLines);

  // Writes one outcome in its turn; a break ends the run here.
  void Write(const GroupOutcome& outcome);

  // Places --table and --json (those given) and what `more` adds, all or
  // none, a failure to write one reported at its place; returns the run's status: 0, or
  // GROUP_FAILED_STATUS when any group failed.
  int Finish(const std::optional<ReservedFile>& table, FaultPlace tableWhere,
             const std::optional<ReservedFile>& json, FaultPlace jsonWhere,
             const std::function<void(OptionOutputs&)>& more = {});

 private:
  std::string table_;
  std::string json_ = "[\r\n";
  bool firstJson_ = true;
  bool failed_ = false;
};

// Runs `form`, what a group's outcome gets after its pipeline (its table
// row, its JSON element, its picture series), on the thread that ran the
// group.  A break or a fault meanwhile becomes the group's stop, so that
// the main thread ends the run at the group's turn, after its block: the
// stop sequence never runs on a worker while the main thread writes.
void FormGroupRecords(GroupOutcome& outcome, const std::function<void()>& form);

// The series of a group for the group picture, formed after its pipeline
// when `wanted`: its points, and with `fit` its curve and residuals.  A
// fault meanwhile is kept in outcome.pictureFault (a break becomes the
// group's stop).
void AddGroupSeries(GroupOutcome& outcome, bool wanted, const std::string& name,
                    const FitProblem& problem, const ParamVector* fit);

// The starting guesses of a group's problem, its points filled: with
// `model`, those of --param and the model's self-start on the group's own
// points (as a table's single run takes them: the table gives none); for
// the plateau (`model` nullptr) `plateauGuesses` (--param p1 and p2) and the
// data's guesses for those not given.  Returns the refusal line of a group
// whose guesses cannot be had, or empty.
std::string SetGroupGuesses(FitProblem& problem, const ModelAsDescriptor* model,
                            const ModelRequest& request, bool startFromData,
                            const std::array<std::optional<Extended>, 2>& plateauGuesses);

// The problem every group's fit starts from: `model`'s (the plateau with
// two parameters when nullptr) with `method`, and the limit and the bound of
// the table's options; no points yet.  Off the stack (its points take 24 KB).
std::unique_ptr<FitProblem> GroupBaseProblem(const ModelAsDescriptor* model, FitMethod method,
                                             const DataRequest& data);

// The steps of a group's fit after its points are filled and before the
// fit: the guesses (SetGroupGuesses), the echo of the problem, the group's
// own weights of --sd or --weights (kept in `weights`, which must outlive
// every use of the problem), and the test that the group can be fitted
// with `needed` points.  False, with the refusal's line written, when the
// group cannot be fitted.
bool PrepareGroupFit(FitProblem& problem, const ModelAsDescriptor* model,
                     const ModelRequest& modelRequest, bool startFromData, const DataRequest& data,
                     PointsNeeded needed, std::unique_ptr<PointWeights>& weights);

// The group picture of --plot from the outcomes' series, added to
// `outputs` at `where`; refused as a single run's picture is when a group's
// series or the drawing faulted.
void AddGroupPicture(const std::vector<GroupSeries>& series,
                     const std::optional<Fault>& seriesFault, const PictureText& text,
                     const ReservedFile& path, OptionOutputs& outputs, FaultPlace where);

// Runs `fitGroup` for groups 1..groups on `threads` threads and hands each
// outcome to `write` on the calling thread, strictly in group order; at
// most threads * ahead groups wait for their turn at a time.  With one
// thread, or when no worker can be started, the groups are taken in turn
// on the calling thread, with the same bytes.  A fault, break or exception
// that escapes `fitGroup` becomes the group's stop (an outcome with only
// its stop), handed to `write` in the group's turn.
void RunGroupsInOrder(int groups, int threads, int ahead,
                      const std::function<GroupOutcome(int group)>& fitGroup,
                      const std::function<void(const GroupOutcome&)>& write);

}  // namespace fit
