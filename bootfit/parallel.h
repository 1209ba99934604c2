// The replicate fits of the bootstrap on several threads, with the output of
// the sequential loop byte for byte.
//
// The main thread draws every replicate in replicate order from the one
// generator (a few replicates ahead of the fits), worker threads fit them,
// and the main thread takes the results strictly in replicate order: for
// each it does what the sequential loop does after a fit (the account, the
// boot.res line, the console block).  At most REPLICATES_PER_THREAD drawn
// replicates per thread are in flight at a time.
//
// A fault in replicate r's fit (or a break) is carried out of the worker and
// raised by the main thread when it reaches r, after the output of
// replicates 1..r-1: "abnormal exit from simplex procedure, error NNN" and
// that exit status, as in the sequential run; work on later replicates is
// dropped with the process.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

#include "common/platform.h"
#include "common/random.h"
#include "fitproblem/fit_problem.h"

namespace fit {

// Enough that one long fit rarely leaves the other threads without a
// replicate while its output is awaited (with 3, 15 threads took a fifth
// longer on the benchmark problem); a drawn replicate takes 25 KB.
inline constexpr int REPLICATES_PER_THREAD = 8;

// What every replicate fit shares.
struct ReplicateFitSetup {
  FitSpec fitSpec;            // the fit of every replicate
  const DataSet& full;        // the full data set the replicates are drawn from
  const ParamVector& start;   // the full-data fit every replicate starts from
  SharedModelValues* shared;  // the model's values kept across the fits, or nullptr
  Random& generator;          // draws every replicate, on the main thread, in order
};

// Called on the main thread for r = 1..requested in order, with the fitted
// vector of replicate r and its iteration count.
using ReplicateFinished =
    std::function<void(int r, const ParamVector& fit, std::int32_t iterations)>;

// The threads the replicate fits run on: the processors the process may use,
// lowered by BOOTFIT_THREADS, never more than the replicates.  1 means the
// plain sequential loop.
int ReplicateThreads(int requested);

// Starts one worker thread; false when the system refuses one.
using WorkerStarter = bool (*)(std::thread& thread, std::function<void()> body);

// Draws and fits replicates 1..requested on up to `threads` worker threads,
// as many as `start` gives (the same bytes with any number).  False, with
// nothing drawn and nothing written, when not one could be started (or the
// pipeline's memory could not be had): the caller then runs the sequential
// loop.
bool FitReplicatesInParallel(const ReplicateFitSetup& setup, int requested, int threads,
                             const ReplicateFinished& finished,
                             WorkerStarter start = StartWorkerThread);

}  // namespace fit
