#include "simplex.h"

#include "search.h"

namespace fit {

namespace {

// The final handler that was installed when the running fit began.
ExitHandler savedExitHandler = nullptr;

}  // namespace

void RunSimplexSearch(ModelFunction model, std::uint8_t columnCount, std::uint8_t paramCount,
                      std::int16_t pointCount, std::int32_t iterationLimit, Extended errorBound,
                      const DataSet& points, ParamVector& params, std::int32_t& iterations) {
  detail::Search search(model, columnCount, paramCount, pointCount, points);
  search.Prepare();
  search.BuildStartingSimplex(params);
  iterations = 0;
  for (;;) {
    // A search with no limit may in principle count past 2^31 - 1; the
    // counter then wraps as a 32-bit value instead of overflowing.
    iterations = static_cast<std::int32_t>(static_cast<std::uint32_t>(iterations) + 1u);
    search.Iterate();
    const Extended spread = search.RelativeSpread();
    if (std::fabs(spread) < errorBound) break;
    if (StoppedOnLimit(iterations, iterationLimit)) break;
  }
  search.WriteMean(params);
}

void SimplexFit(ModelFunction model, std::uint8_t columnCount, std::uint8_t paramCount,
                std::int16_t pointCount, std::int32_t iterationLimit, Extended errorBound,
                DataSet points, ParamVector& params, std::int32_t& iterations) {
  savedExitHandler = InstallExitHandler(AbnormalExitHandler);
  RunSimplexSearch(model, columnCount, paramCount, pointCount, iterationLimit, errorBound, points,
                   params, iterations);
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
