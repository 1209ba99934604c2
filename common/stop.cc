#include "common/stop.h"

#include <atomic>
#include <string_view>

#include "common/console.h"
#include "common/files.h"
#include "common/one_based.h"
#include "common/platform.h"
#include "common/real.h"
#include "common/temporary_file.h"

namespace fit {

namespace {
// Depth of CatchFault on this thread; RunError throws a Fault when positive.
thread_local int faultTrapDepth = 0;
}  // namespace

namespace detail {
void EnterFaultTrap() { ++faultTrapDepth; }
void LeaveFaultTrap() { --faultTrapDepth; }
}  // namespace detail

namespace {

// The program-wide state of the stop sequence.
struct StopState {
  std::int16_t exitCode = 0;
  std::optional<ErrorPlace> errorPlace;
  ExitHandler exitHandler = nullptr;
  // Read by worker threads (PollBreak) while the main thread stops.
  std::atomic<bool> stopping{false};
  // The last steps (after the handlers) have begun: a stop that starts now
  // goes straight to the end.
  bool ending = false;
};

StopState state;

// The source units a place can name, each with its number in the report
// line.  The numbers are fixed: a unit keeps its number for good, and a new
// file takes the next free one at the end.  The README lists the same table
// for reading the report line; a test checks that both agree and that every
// source file of the program folders is here.
constexpr SourceUnit SOURCE_UNITS[] = {
    {0x0001, "common/stop.cc"},
    {0x0002, "common/one_based.h"},
    {0x0003, "common/real.h"},
    {0x0004, "common/real.cc"},
    {0x0005, "common/files.cc"},
    {0x0006, "common/console.cc"},
    {0x0007, "common/fields.cc"},
    {0x0008, "common/command_line.cc"},
    {0x0009, "common/platform.cc"},
    {0x000A, "fitproblem/fit_problem.cc"},
    {0x000B, "fitproblem/plateau_model.h"},
    {0x000C, "fitproblem/plateau_model.cc"},
    {0x000D, "simplex/simplex.cc"},
    {0x000E, "simplex/search.h"},
    {0x000F, "curvefit/curvefit.cc"},
    {0x0010, "bootfit/bootstrap.cc"},
    {0x0011, "bootfit/bootfit.cc"},
    {0x0012, "curvecalc/curvecalc.cc"},
    {0x0013, "bootfit/parallel.cc"},
    {0x0014, "fitproblem/fit_problem.h"},
    {0x0015, "simplex/simplex.h"},
    {0x0016, "bootfit/bootfit.h"},
    {0x0017, "bootfit/main.cc"},
    {0x0018, "bootfit/parallel.h"},
    {0x0019, "common/clock.cc"},
    {0x001A, "common/clock.h"},
    {0x001B, "common/command_line.h"},
    {0x001C, "common/common.h"},
    {0x001D, "common/console.h"},
    {0x001E, "common/fields.h"},
    {0x001F, "common/files.h"},
    {0x0020, "common/platform.h"},
    {0x0021, "common/random.cc"},
    {0x0022, "common/random.h"},
    {0x0023, "common/stop.h"},
    {0x0024, "curvecalc/curvecalc.h"},
    {0x0025, "curvecalc/main.cc"},
    {0x0026, "curvefit/curvefit.h"},
    {0x0027, "curvefit/main.cc"},
    {0x0028, "common/number_syntax.cc"},
    {0x0029, "common/number_syntax.h"},
    {0x002A, "common/input_files.cc"},
    {0x002B, "common/input_files.h"},
    {0x002C, "bootfit/bootstrap.h"},
    {0x002D, "bootfit/options.cc"},
    {0x002E, "bootfit/options.h"},
    {0x002F, "bootfit/plot.cc"},
    {0x0030, "bootfit/statistics.cc"},
    {0x0031, "bootfit/statistics.h"},
    {0x0032, "options/option_file.cc"},
    {0x0033, "options/option_file.h"},
    {0x0034, "options/program_options.cc"},
    {0x0035, "options/program_options.h"},
    {0x0036, "picture/svg.cc"},
    {0x0037, "picture/svg.h"},
    {0x0038, "curvecalc/plot.cc"},
    {0x0039, "curvecalc/options.h"},
    {0x003A, "curvefit/options.cc"},
    {0x003B, "curvefit/options.h"},
    {0x003C, "picture/fit_plot.cc"},
    {0x003D, "picture/fit_plot.h"},
    {0x003E, "fitproblem/plateau_objective.cc"},
    {0x003F, "fitproblem/plateau_objective.h"},
    {0x0040, "simplex/search.cc"},
    {0x0041, "curvecalc/options.cc"},
    {0x0042, "curvefit/plot.cc"},
    {0x0043, "inference/quantiles.cc"},
    {0x0044, "inference/quantiles.h"},
    {0x0045, "inference/fit_inference.cc"},
    {0x0046, "inference/fit_inference.h"},
    {0x0047, "inference/resampling.cc"},
    {0x0048, "inference/resampling.h"},
    {0x0049, "inference/json_report.cc"},
    {0x004A, "inference/json_report.h"},
    {0x004B, "inference/summary_lines.cc"},
    {0x004C, "inference/summary_lines.h"},
    {0x004D, "bootfit/boot_inference.cc"},
    {0x004E, "bootfit/boot_inference.h"},
    {0x004F, "picture/number_text.cc"},
    {0x0050, "picture/number_text.h"},
    {0x0051, "picture/replicate_cloud.cc"},
    {0x0052, "picture/replicate_cloud.h"},
    {0x0053, "fitproblem/input_check.cc"},
    {0x0054, "fitproblem/input_check.h"},
    {0x0055, "fitproblem/starting_guesses.cc"},
    {0x0056, "fitproblem/starting_guesses.h"},
    {0x0057, "options/exit_status.cc"},
    {0x0058, "options/exit_status.h"},
    {0x0059, "common/temporary_file.cc"},
    {0x005A, "common/temporary_file.h"},
    {0x005B, "csvdata/csv_reader.cc"},
    {0x005C, "csvdata/csv_reader.h"},
    {0x005D, "csvdata/csv_data.cc"},
    {0x005E, "csvdata/csv_data.h"},
    {0x005F, "levmar/levmar.cc"},
    {0x0060, "levmar/levmar.h"},
    {0x0061, "levmar/linear_algebra.h"},
    {0x0062, "common/level.cc"},
    {0x0063, "common/level.h"},
    {0x0064, "models/formula.cc"},
    {0x0065, "models/formula.h"},
    {0x0066, "models/named_models.cc"},
    {0x0067, "models/named_models.h"},
    {0x0068, "models/decimal_power.h"},
    {0x0069, "datatable/data_options.cc"},
    {0x006A, "datatable/data_options.h"},
};

bool EndsWithUnit(std::string_view path, std::string_view unit) {
  if (path.size() < unit.size() || path.substr(path.size() - unit.size()) != unit) return false;
  return path.size() == unit.size() || path[path.size() - unit.size() - 1] == '/';
}

char HexDigit(unsigned v) { return "0123456789ABCDEF"[v & 15u]; }

// The report line "Runtime error NNN at UUUU:LLLL." in `line` (at least
// REPORT_LINE_BYTES long), without allocating: the stop sequence may run
// because the memory ran out.  Returns its length.
constexpr std::size_t REPORT_LINE_BYTES = 32;

std::size_t FormatReportLine(char* line, int code, ErrorPlace place) {
  constexpr std::string_view HEAD = "Runtime error ";
  std::size_t n = HEAD.copy(line, HEAD.size());
  if (code < 0 || code > 999) code &= 0xFF;  // three digits always
  line[n++] = static_cast<char>('0' + code / 100 % 10);
  line[n++] = static_cast<char>('0' + code / 10 % 10);
  line[n++] = static_cast<char>('0' + code % 10);
  for (char c : std::string_view(" at ")) line[n++] = c;
  for (int shift = 12; shift >= 0; shift -= 4) line[n++] = HexDigit(place.unit >> shift);
  line[n++] = ':';
  for (int shift = 12; shift >= 0; shift -= 4) line[n++] = HexDigit(place.line >> shift);
  line[n++] = '.';
  return n;
}

// Steps 3 to 5 of the stop sequence, and the removal of every temporary file
// not yet in place.  Nothing here allocates.  A stop raised inside these
// steps (a failure of the run-time library while the output is flushed)
// comes back here and only writes its report line and ends.
[[noreturn]] void EndStop() {
  const bool again = state.ending;
  state.ending = true;
  if (!again) {
    RemoveTemporaryFiles();
    const bool flushed = FlushConsole();
    if (!flushed && state.exitCode == 0) {
      // The report was lost: the run must not end as a success.  Output
      // given up for a break ends the run as the break does.
      state.exitCode = BreakRequested() ? BREAK_CODE : WRITE_ERROR;
    }
  }
  if (state.errorPlace) {
    char line[REPORT_LINE_BYTES];
    WriteLine(std::string_view(line, FormatReportLine(line, state.exitCode, *state.errorPlace)));
    FlushConsole();
  }
  // A break that came after the last poll still counts: EndProcess turns a
  // status of 0 into 255 (or ends by the signal).
  EndProcess(state.exitCode & 0xFF);
}

// Steps 2 to 5 of the stop sequence, after exitCode and errorPlace are set.
// A fault raised by a handler comes back here through a nested call, which
// carries the sequence on with the new code; nothing returns.
[[noreturn]] void FinishStop() {
  if (state.ending) EndStop();
  state.stopping.store(true, std::memory_order_relaxed);
  ClearArithmeticFaults();
  while (state.exitHandler != nullptr) {
    ExitHandler handler = state.exitHandler;
    state.exitHandler = nullptr;
    ClearIoResult();
    handler();
  }
  EndStop();
}

}  // namespace

std::span<const SourceUnit> SourceUnits() { return SOURCE_UNITS; }

std::uint16_t UnitOf(std::string_view path) {
  for (const SourceUnit& unit : SOURCE_UNITS)
    if (EndsWithUnit(path, unit.file)) return unit.number;
  return UNKNOWN_UNIT;
}

ErrorPlace PlaceOf(const std::source_location& where) {
  return ErrorPlace{UnitOf(where.file_name()), static_cast<std::uint16_t>(where.line() & 0xFFFFu)};
}

void StopProgram(int code) {
  if (faultTrapDepth > 0) throw Fault{code, std::nullopt};
  state.exitCode = static_cast<std::int16_t>(code);
  state.errorPlace.reset();
  FinishStop();
}

void RunError(int code, std::source_location where) {
  detail::RaiseOrThrow(Fault{code, PlaceOf(where)});
}

void RaiseFault(const Fault& fault) { detail::RaiseOrThrow(fault); }

namespace detail {
void RaiseOrThrow(const Fault& fault) {
  if (faultTrapDepth > 0) throw fault;
  state.exitCode = static_cast<std::int16_t>(fault.code);
  state.errorPlace = fault.place;
  FinishStop();
}
void StopFromTerminate(int code, std::source_location where) {
  faultTrapDepth = 0;
  // A failure while the stop sequence already runs (memory that ran out in
  // a handler) must not run the handlers again: straight to the end.
  if (Stopping()) state.exitHandler = nullptr;
  RaiseOrThrow(Fault{code, PlaceOf(where)});
}
}  // namespace detail

std::int16_t ExitCode() { return state.exitCode; }
void ClearErrorPlace() { state.errorPlace.reset(); }

ExitHandler InstallExitHandler(ExitHandler handler) {
  ExitHandler previous = state.exitHandler;
  state.exitHandler = handler;
  return previous;
}

bool Stopping() { return state.stopping.load(std::memory_order_relaxed); }

void RangeFault(std::source_location where) { RunError(201, where); }

}  // namespace fit
