#include "simplex/simplex.h"

#include "common/console.h"
#include "common/fields.h"
#include "simplex/search.h"

namespace fit {

namespace {

// The final handler that was installed when the running fit began.
ExitHandler savedExitHandler = nullptr;

}  // namespace

void RunSimplexSearch(const FitSpec& fitSpec, const DataSet& points, ParamVector& params,
                      std::int32_t& iterations, SharedModelValues* shared) {
  detail::Search search(fitSpec, points, shared);
  search.Prepare();
  search.BuildStartingSimplex(params);
  iterations = 0;
  for (;;) {
    // A search with no limit may in principle count past 2^31 - 1; the
    // counter then wraps as a 32-bit value instead of overflowing.
    iterations = static_cast<std::int32_t>(static_cast<std::uint32_t>(iterations) + 1u);
    search.Iterate();
    const Extended spread = search.RelativeSpread();
    if (std::fabs(spread) < fitSpec.errorBound) break;
    if (StoppedOnLimit(iterations, fitSpec.iterationLimit)) break;
  }
  search.WriteMean(params);
}

void SimplexFit(const FitSpec& fitSpec, DataSet points, ParamVector& params,
                std::int32_t& iterations, SharedModelValues* shared) {
  savedExitHandler = InstallExitHandler(AbnormalExitHandler);
  RunSimplexSearch(fitSpec, points, params, iterations, shared);
  InstallExitHandler(savedExitHandler);
}

void AbnormalExitHandler() {
  // Allocates nothing: the stop may come from memory that ran out.
  WriteLineWithNumber("abnormal exit from simplex procedure, error ", ExitCode());
  ClearErrorPlace();
  InstallExitHandler(savedExitHandler);
}

void AbnormalExit(const Fault& fault) {
  savedExitHandler = InstallExitHandler(AbnormalExitHandler);
  RaiseFault(fault);
}

}  // namespace fit
