#include "simplex/simplex.h"

#include "common/console.h"
#include "common/fields.h"
#include "simplex/search.h"

namespace fit {

namespace {

// The final handler that was installed when the running fit began.
ExitHandler savedExitHandler = nullptr;

}  // namespace

FitResult RunSimplexSearch(const FitSpec& fitSpec, const DataSet& points, const ParamVector& start,
                           SharedModelValues* shared) {
  detail::Search search(fitSpec, points, shared);
  search.Prepare();
  search.BuildStartingSimplex(start);
  FitResult result;
  std::int32_t iterations = 0;
  for (;;) {
    // A search with no limit may in principle count past 2^31 - 1; the
    // counter then wraps as a 32-bit value instead of overflowing.
    iterations = static_cast<std::int32_t>(static_cast<std::uint32_t>(iterations) + 1u);
    search.Iterate();
    const Extended spread = search.RelativeSpread();
    if (std::fabs(spread) < fitSpec.errorBound) break;
    if (StoppedOnLimit(iterations, fitSpec.iterationLimit)) break;
  }
  result.vector = start;
  search.WriteMean(result.vector);
  result.objective = result.vector[search.nv];
  result.iterations = iterations;
  result.stopped = StoppedOnLimit(iterations, fitSpec.iterationLimit) ? SearchStop::IterationLimit
                                                                      : SearchStop::ErrorBound;
  return result;
}

FitResult SimplexFit(const FitSpec& fitSpec, DataSet points, const ParamVector& start,
                     SharedModelValues* shared) {
  savedExitHandler = InstallExitHandler(AbnormalExitHandler);
  const FitResult result = RunSimplexSearch(fitSpec, points, start, shared);
  InstallExitHandler(savedExitHandler);
  return result;
}

void AbnormalExitHandler() {
  // Allocates nothing: the stop may come from memory that ran out.
  WriteLineWithNumber("abnormal exit from simplex procedure, error ", ExitCode());
  ClearErrorPlace();
  InstallExitHandler(savedExitHandler);
}

void AbnormalExit(const Fault& fault) {
  // Inside CatchFault (a worker thread) the fault goes back to its caller,
  // which reports it: the process-wide final handler is left as it is, so
  // that no worker leaves its handler in the slot for the main thread.
  if (detail::InFaultTrap()) RaiseFault(fault);
  savedExitHandler = InstallExitHandler(AbnormalExitHandler);
  RaiseFault(fault);
}

}  // namespace fit
