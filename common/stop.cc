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
// True on the thread that runs the stop sequence.
thread_local bool stopsHere = false;
}  // namespace

namespace detail {
void EnterFaultTrap() { ++faultTrapDepth; }
void LeaveFaultTrap() { --faultTrapDepth; }
bool InFaultTrap() { return faultTrapDepth > 0; }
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
  stopsHere = true;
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

ErrorPlace FaultPlace::Place() const {
  if (named_) return ErrorPlace{site_.unit, site_.line};
  return PlaceOf(where_);
}

void RunError(int code, FaultPlace where) { detail::RaiseOrThrow(Fault{code, where.Place()}); }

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

bool StoppingOnThisThread() { return stopsHere; }

void RangeFault(std::source_location where) { RunError(201, where); }

}  // namespace fit
