#include "bootfit/parallel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "bootfit/bootstrap.h"
#include "common/platform.h"
#include "inference/minimiser.h"
#include "simplex/simplex.h"

namespace fit {

namespace {

// Address space kept free for the main thread (the console buffer, the
// lines it formats) while the workers start under a limit.
constexpr std::size_t ROOM_FOR_THE_RUN = std::size_t{1} << 20;

// One drawn replicate on its way through a worker.
struct ReplicateSlot {
  DataSet points;   // the drawn replicate
  ParamVector fit;  // start on entry, the fitted vector when done
  std::int32_t iterations = 0;
  std::optional<Fault> fault;  // the fault that ended its fit
  bool done = false;
};

// The work shared between the main thread and the workers.  Replicate r
// lives in slot (r - 1) % slots.size() from its drawing to its output.
class ReplicatePipeline {
 public:
  ReplicatePipeline(const ReplicateFitSetup& setup, int requested, int threads)
      : setup_(setup),
        requested_(requested),
        slots_(static_cast<std::size_t>(threads) * REPLICATES_PER_THREAD),
        workers_(static_cast<std::size_t>(threads)) {}

  // False when not one worker could be started; nothing is drawn then.
  bool Run(const ReplicateFinished& finished, WorkerStarter start) {
    // A break is acted on while waiting for a fit (or by the fits), never
    // between two lines of output: it then ends the run as a break during a
    // fit does, with the fit's line.
    const BreakHold hold;
    std::vector<std::thread>& workers = workers_;
    // Threads the system refuses are done without: the draws and the output
    // stay on this thread, so fewer workers give the same bytes.  Under a
    // limit of address space the workers must not take it all: room for the
    // rest of the run is held while they start, and without it none start.
    std::size_t started = 0;
    {
      const AddressSpaceReserve room(ROOM_FOR_THE_RUN);
      if (room.Held()) {
        while (started < workers.size() && start(workers[started], [this] { Work(); })) ++started;
      }
    }
    if (started == 0) return false;
    workers.resize(started);
    try {
      for (int r = 1; r <= requested_; ++r) {
        DrawAhead();
        ReplicateSlot& slot = WaitUntilDone(r);
        if (slot.fault) {
          // Replicates 1..r-1 are written; the process ends here, and the
          // workers with it (or, inside CatchFault, the fault goes back to
          // its caller once the workers have stopped).
          AbnormalExit(*slot.fault);
        }
        finished(r, slot.fit, slot.iterations);
        Release(r);
      }
    } catch (...) {
      // A fault raised inside CatchFault (a group of a grouped run): the
      // workers finish the fit they are in and stop before it goes on.
      Close();
      throw;
    }
    Close();
    return true;
  }

 private:
  // Tells the workers to stop once their fit is done, and waits for them.
  void Close() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    workReady_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  ReplicateSlot& SlotOf(int r) { return slots_[static_cast<std::size_t>(r - 1) % slots_.size()]; }

  // Draws replicates in order while a slot is free.  Only the main thread
  // draws, so the generator runs through its sequence exactly as in the
  // sequential loop.
  void DrawAhead() {
    for (;;) {
      int r;
      {
        std::lock_guard lock(mutex_);
        r = drawn_ + 1;
        if (r > requested_ || r - released_ > static_cast<int>(slots_.size())) return;
      }
      ReplicateSlot& slot = SlotOf(r);  // free: no worker can reach it yet
      DrawReplicate(setup_.full, setup_.fitSpec.pointCount, setup_.generator, slot.points,
                    setup_.fitSpec.model.groupColumn);
      slot.fit = setup_.start;
      slot.iterations = 0;
      slot.fault.reset();
      slot.done = false;
      {
        std::lock_guard lock(mutex_);
        drawn_ = r;
      }
      workReady_.notify_one();
    }
  }

  // Waits for replicate r's fit; a break meanwhile ends the program as a
  // break during a fit does.
  ReplicateSlot& WaitUntilDone(int r) {
    ReplicateSlot& slot = SlotOf(r);
    std::unique_lock lock(mutex_);
    for (;;) {
      if (BreakRequested()) {
        lock.unlock();
        AbnormalExit(Fault{BREAK_CODE, std::nullopt});
      }
      if (slot.done) return slot;
      fitDone_.wait_for(lock, std::chrono::milliseconds(20));
    }
  }

  void Release(int r) {
    std::lock_guard lock(mutex_);
    released_ = r;
  }

  // A worker: takes the next drawn replicate, fits it, marks it done.
  void Work() {
    ClearArithmeticFaults();
    for (;;) {
      int r;
      {
        std::unique_lock lock(mutex_);
        workReady_.wait(lock, [this] { return closing_ || taken_ < drawn_; });
        if (closing_ || taken_ >= drawn_) return;  // closing: what is left is dropped
        r = ++taken_;
      }
      ReplicateSlot& slot = SlotOf(r);
      try {
        slot.fault = CatchFault([&] {
          const FitResult fit =
              RunChosenSearch(setup_.fitSpec, slot.points, setup_.start, setup_.shared);
          slot.fit = fit.vector;
          slot.iterations = ReplicateIterations(fit, setup_.fitSpec.iterationLimit);
        });
      } catch (...) {
        // Not expected (the fit allocates nothing), but an exception must
        // not end the run from here, where the stop sequence would race the
        // main thread's output: it is carried to the main thread as a fault
        // of this replicate's fit, with the code an uncaught one has.
        slot.fault = Fault{UncaughtExceptionCode(std::current_exception()),
                           PlaceOf(std::source_location::current())};
      }
      // The flags of a fault must not reach the next fit on this thread.
      if (slot.fault) ClearArithmeticFaults();
      {
        std::lock_guard lock(mutex_);
        slot.done = true;
      }
      fitDone_.notify_all();
    }
  }

  const ReplicateFitSetup& setup_;
  const int requested_;
  std::vector<ReplicateSlot> slots_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable fitDone_;
  int drawn_ = 0;     // replicates drawn so far
  int taken_ = 0;     // replicates taken by a worker
  int released_ = 0;  // replicates whose output is written
  bool closing_ = false;
};

}  // namespace

int ReplicateThreads(int requested) {
  int threads = UsableProcessors();
  if (const int wanted = PositiveIntegerFromEnvironment("BOOTFIT_THREADS"); wanted > 0)
    threads = std::min(threads, wanted);
  return std::max(1, std::min(threads, requested));
}

bool FitReplicatesInParallel(const ReplicateFitSetup& setup, int requested, int threads,
                             const ReplicateFinished& finished, WorkerStarter start) {
  std::optional<ReplicatePipeline> pipeline;
  try {
    pipeline.emplace(setup, requested, threads);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return pipeline->Run(finished, start);
}

}  // namespace fit
