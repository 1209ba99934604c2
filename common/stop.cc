#include "stop.h"

#include <unistd.h>

#include <string_view>

#include "console.h"
#include "files.h"
#include "one_based.h"
#include "real.h"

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
  bool stopping = false;
};

StopState state;

// The source units a place can name, numbered from 1 in this order.  The
// README lists the same table for reading the report line.
constexpr std::string_view SOURCE_UNITS[] = {
    "common/stop.cc",          // 1
    "common/one_based.h",      // 2
    "common/real.h",           // 3
    "common/real.cc",          // 4
    "common/files.cc",         // 5
    "common/console.cc",       // 6
    "common/fields.cc",        // 7
    "common/command_line.cc",  // 8
    "common/platform.cc",      // 9
    "fitproblem/fit_problem.cc",    // 10
    "fitproblem/plateau_model.h",   // 11
    "fitproblem/plateau_model.cc",  // 12
    "simplex/simplex.cc",      // 13
    "simplex/search.h",        // 14
    "curvefit/curvefit.cc",    // 15
    "bootfit/bootstrap.cc",    // 16
    "bootfit/bootfit.cc",      // 17
    "curvecalc/curvecalc.cc",  // 18
    "bootfit/parallel.cc",     // 19
    "fitproblem/fit_problem.h",  // 20
    "simplex/simplex.h",       // 21
    "simplex/search.cc",       // 22
    "fitproblem/plateau_objective.cc",  // 23
};

bool EndsWithUnit(std::string_view path, std::string_view unit) {
  if (path.size() < unit.size() || path.substr(path.size() - unit.size()) != unit) return false;
  return path.size() == unit.size() || path[path.size() - unit.size() - 1] == '/';
}

char HexDigit(unsigned v) { return "0123456789ABCDEF"[v & 15u]; }

void AppendHex4(std::string& out, std::uint16_t v) {
  for (int shift = 12; shift >= 0; shift -= 4) out += HexDigit(v >> shift);
}

// Steps 2 to 5 of the stop sequence, after exitCode and errorPlace are set.
// A fault raised by a handler comes back here through a nested call, which
// carries the sequence on with the new code; nothing returns.
[[noreturn]] void FinishStop() {
  state.stopping = true;
  ClearArithmeticFaults();
  while (state.exitHandler != nullptr) {
    ExitHandler handler = state.exitHandler;
    state.exitHandler = nullptr;
    IoResult();
    handler();
  }
  bool flushed = FlushConsole();
  if (!flushed && state.exitCode == 0) {
    // The report was lost: the run must not end as a success.
    state.exitCode = 101;
  }
  if (state.errorPlace) {
    std::string line = "Runtime error ";
    int code = state.exitCode;
    if (code < 0 || code > 999) code &= 0xFF;  // three digits always
    line += static_cast<char>('0' + code / 100 % 10);
    line += static_cast<char>('0' + code / 10 % 10);
    line += static_cast<char>('0' + code % 10);
    line += " at ";
    AppendHex4(line, state.errorPlace->unit);
    line += ':';
    AppendHex4(line, state.errorPlace->line);
    line += '.';
    WriteLine(line);
    FlushConsole();
  }
  _exit(state.exitCode & 0xFF);
}

}  // namespace

ErrorPlace PlaceOf(const std::source_location& where) {
  std::string_view path = where.file_name();
  std::uint16_t unit = 0xFFFF;
  for (std::size_t i = 0; i < std::size(SOURCE_UNITS); ++i) {
    if (EndsWithUnit(path, SOURCE_UNITS[i])) {
      unit = static_cast<std::uint16_t>(i + 1);
      break;
    }
  }
  return ErrorPlace{unit, static_cast<std::uint16_t>(where.line() & 0xFFFFu)};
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
}  // namespace detail

std::int16_t ExitCode() { return state.exitCode; }
void SetExitCode(std::int16_t code) { state.exitCode = code; }
std::optional<ErrorPlace> CurrentErrorPlace() { return state.errorPlace; }
void ClearErrorPlace() { state.errorPlace.reset(); }

ExitHandler InstallExitHandler(ExitHandler handler) {
  ExitHandler previous = state.exitHandler;
  state.exitHandler = handler;
  return previous;
}

ExitHandler InstalledExitHandler() { return state.exitHandler; }

bool Stopping() { return state.stopping; }

}  // namespace fit

namespace fit {
void RangeFault(std::source_location where) { RunError(201, where); }
}  // namespace fit
