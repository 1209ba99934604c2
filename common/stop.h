// The stop sequence: the one way a program of the suite ends.
//
//   1. exitCode := code.  StopProgram records no place; RunError records the
//      place where the fault was raised (source unit and line).
//   2. While a final handler is installed: take it, clear the slot and any
//      pending file failure, and run it.  A handler that keeps the handler it
//      replaced and puts it back makes the handlers run newest first.
//   3. Every temporary file not yet in place is removed (temporary_file.h),
//      and standard output is flushed and closed.  Output that cannot be
//      written turns an exitCode of 0 into 101 (255 when a break is pending).
//   4. If a place is still recorded, one more line is written:
//        "Runtime error NNN at UUUU:LLLL."   (code in three digits, unit and
//      line in four upper-case hex digits each; see README for the units).
//   5. The process ends with exit status exitCode & 0xFF (a break that came
//      after the last poll turns 0 into 255; see EndProcess).
//
// Nothing in the sequence allocates (the report line is formed in a fixed
// buffer and the console does not grow while the program stops), so it works
// when the memory has run out.  A stop that begins during steps 3 to 5, or
// an exception that nothing catches while the sequence runs, goes straight
// to the report line and the end instead of running the sequence again.
//
// On a thread that runs inside CatchFault (the parallel bootstrap workers) a
// RunError does not end the process: it unwinds to CatchFault, which hands the
// fault back so that the main thread can raise it at the right moment.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string_view>
#include <utility>

#include "common/source_units.h"

namespace fit {

// A final handler: runs once during the stop sequence.
using ExitHandler = void (*)();

// Where a run-time error was raised: a source unit number and a line.
struct ErrorPlace {
  std::uint16_t unit = 0;
  std::uint16_t line = 0;
};

// A fault's place given by name: the unit and the line that the report line
// shows for it, whatever file the code that raises it stands in now, so that
// moving the code does not change the output.  Spell one with its unit's
// file: FaultSite{UnitNumber("curvefit/options.cc"), 0x00B0}.
struct FaultSite {
  std::uint16_t unit = 0;
  std::uint16_t line = 0;
};

// Where a fault is raised, as the functions that can raise one take it: by
// default the caller's source location (the unit of its file and its line),
// or a named FaultSite.
class FaultPlace {
 public:
  // Implicit, so that a default std::source_location::current() argument
  // names the caller.
  FaultPlace(const std::source_location& where) : where_(where) {}
  constexpr FaultPlace(FaultSite site) : site_(site), named_(true) {}

  // The place the report line shows.
  ErrorPlace Place() const;

 private:
  std::source_location where_{};
  FaultSite site_{};
  bool named_ = false;
};

// A fault caught on a worker thread: its code and, for a RunError, its place.
struct Fault {
  int code = 0;
  std::optional<ErrorPlace> place;
};

// Ends the program: the stop sequence with `code` and no error place.
[[noreturn]] void StopProgram(int code);

// Ends the program: the stop sequence with `code` and the caller's place.
[[noreturn]] [[gnu::cold]] void RunError(int code,
                                         FaultPlace where = std::source_location::current());

// Ends the program with a fault caught earlier on another thread.
[[noreturn]] void RaiseFault(const Fault& fault);

// The number of a file that is not in the table.
inline constexpr std::uint16_t UNKNOWN_UNIT = 0xFFFF;

// Every source unit, in the order of their numbers.
std::span<const SourceUnit> SourceUnits();

// The unit of the source file at `path` (a path that ends with "/" and the
// unit's file, or is the file itself), or UNKNOWN_UNIT.
std::uint16_t UnitOf(std::string_view path);

// The place a source location stands for in the report line.
ErrorPlace PlaceOf(const std::source_location& where);

std::int16_t ExitCode();
void ClearErrorPlace();

// Installs `handler` as the final handler and returns the one it replaced.
ExitHandler InstallExitHandler(ExitHandler handler);

// True while the stop sequence runs (output failures are then ignored).
bool Stopping();

// True on the thread that runs the stop sequence, while it runs.  Another
// thread (a worker still forming a report in its console capture) goes on
// as before: the console belongs to the stopping thread.
bool StoppingOnThisThread();

namespace detail {
// While a CatchFault runs on this thread, RunError throws a Fault instead.
void EnterFaultTrap();
void LeaveFaultTrap();
// True while a CatchFault runs on this thread.
bool InFaultTrap();
[[noreturn]] void RaiseOrThrow(const Fault& fault);

// Holds the trap raised for its lifetime, so that it falls however the body
// ends: by returning, with a Fault, or with any other exception.
class FaultTrap {
 public:
  FaultTrap() { EnterFaultTrap(); }
  ~FaultTrap() { LeaveFaultTrap(); }
  FaultTrap(const FaultTrap&) = delete;
  FaultTrap& operator=(const FaultTrap&) = delete;
};

// The stop sequence for an exception that nothing caught: RunError with
// `code`, also on a thread inside CatchFault (nothing can be thrown now).
[[noreturn]] void StopFromTerminate(int code,
                                    std::source_location where = std::source_location::current());
}  // namespace detail

// Runs body(); a RunError or break inside it on this thread comes back as the
// returned Fault instead of ending the process.  Any other exception passes
// through, with the trap lowered.  For worker threads, whose faults the main
// thread reports, and for tests that watch a fault's code.
template <class Body>
std::optional<Fault> CatchFault(Body&& body) {
  const detail::FaultTrap trap;
  try {
    std::forward<Body>(body)();
  } catch (const Fault& fault) {
    return fault;
  }
  return std::nullopt;
}

}  // namespace fit
