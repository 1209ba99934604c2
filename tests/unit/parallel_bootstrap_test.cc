// The replicate fits on several threads against the sequential loop.
// In-process, FitReplicatesInParallel with an explicit number of threads must
// run every fit off the calling thread and hand back, in replicate order, the
// fits of the sequential loop bit for bit.  The real bootfit, run with
// BOOTFIT_THREADS=1 and with several threads, must leave the same bytes on
// the console and in boot.res, and the same status.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bootfit/bootstrap.h"
#include "bootfit/parallel.h"
#include "common/common.h"
#include "fitproblem/plateau_model.h"
#include "simplex/simplex.h"
#include "tests/support/death_output.h"
#include "tests/support/fit_setups.h"
#include "tests/support/run_program.h"

namespace {

using fit::DataPoint;
using fit::DataSet;
using fit::Extended;
using fit::ParamVector;

using fit::testing::ProgramRun;

// Sanitizer runtimes reserve far more address space than any small limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool ADDRESS_SPACE_LIMITS_WORK = false;
#else
constexpr bool ADDRESS_SPACE_LIMITS_WORK = true;
#endif

struct Outcome {
  ProgramRun run;
  std::string bootRes;
};

std::string SourceFile(const std::string& relative) {
  return fit::testing::ReadFileBytes(std::string(FIT_SOURCE_DIR) + "/" + relative);
}

Outcome RunBootfit(const std::string& cst, const std::string& dat, const std::string& count,
                   const std::string& threads) {
  const fit::testing::ScopedTempDir temp;
  const std::string& dir = temp.Path();
  fit::testing::WriteFileBytes(dir + "/p.cst", cst);
  fit::testing::WriteFileBytes(dir + "/p.dat", dat);
  Outcome outcome;
  outcome.run =
      fit::testing::RunProgram(fit::testing::BuildDir() + "/bin/bootfit", {"p", count}, dir,
                               {"FIT_CLOCK=13:45:30.25", "BOOTFIT_THREADS=" + threads});
  outcome.bootRes = fit::testing::ReadFileBytes(dir + "/boot.res");
  return outcome;
}

struct IdentityCase {
  const char* what;
  std::string cst;
  std::string dat;
  const char* count;
  int status;
};

// 40 points of a noisy plateau, and points on its flat part only.
std::string Bend() {
  std::ostringstream dat;
  for (int k = 1; k <= 40; ++k)
    dat << 0.25 * k << ' ' << (k < 24 ? 0.25 * k - 1.0 : 4.9) + 0.03 * ((k * 7) % 5 - 2) << "\r\n";
  return dat.str();
}

std::string Flat() {
  std::ostringstream dat;
  for (int k = 1; k <= 12; ++k) dat << 20 + k << ' ' << 4.0 + 0.01 * ((k * 3) % 5 - 2) << "\r\n";
  return dat.str();
}

// The threads the model has run on since the last ForgetThreads.
std::mutex seenMutex;
std::set<std::thread::id> seenThreads;
std::atomic<int> generation{0};
thread_local int seenGeneration = -1;

void ForgetThreads() {
  const std::lock_guard lock(seenMutex);
  seenThreads.clear();
  ++generation;
}

// The plateau model, noting each thread it runs on once per generation.
Extended WatchedPlateau(ParamVector p, DataPoint pt) {
  if (seenGeneration != generation.load()) {
    seenGeneration = generation.load();
    const std::lock_guard lock(seenMutex);
    seenThreads.insert(std::this_thread::get_id());
  }
  return fit::PlateauModel(p, pt);
}

// The noisy plateau of Bend(), made in extended reals, as a data set.
DataSet BendPoints(int& count) {
  DataSet points;
  count = 40;
  for (int k = 1; k <= count; ++k) {
    const Extended noise = 0.03L * ((k * 7) % 5 - 2);
    points[k] = DataPoint{{0.25L * k, (k < 24 ? 0.25L * k - 1.0L : 4.9L) + noise, 0.0L}};
  }
  return points;
}

struct ReplicateResult {
  int r;
  ParamVector fit;
  std::int32_t iterations;
  bool operator==(const ReplicateResult&) const = default;
};

TEST(ParallelBootstrap, FitsRunOnWorkerThreadsAndMatchTheSequentialLoop) {
  int m = 0;
  const DataSet full = BendPoints(m);
  const std::int32_t limit = 3000;
  const Extended bound = 1e-12L;
  ParamVector best;
  best[1] = 4.0L;
  best[2] = 6.0L;
  best = fit::SimplexFit(fit::testing::TwoColumnFit(fit::PLATEAU_MODEL, 2, m, limit, bound), full,
                         best)
             .vector;

  const fit::FitSpec watched = fit::testing::TwoColumnFit(WatchedPlateau, 2, m, limit, bound);
  // The sequential loop of the bootstrap, on this thread.
  constexpr int REPLICATES = 97;
  constexpr std::uint32_t SEED = 504958253u;
  fit::Random sequence(SEED);
  std::vector<ReplicateResult> sequential;
  DataSet replicate;
  for (int r = 1; r <= REPLICATES; ++r) {
    fit::DrawReplicate(full, m, sequence, replicate);
    const fit::FitResult fitted = fit::SimplexFit(watched, replicate, best);
    sequential.push_back({r, fitted.vector, fitted.iterations});
  }
  const std::uint32_t seedAfter = sequence.Seed();

  for (const int threads : {1, 2, 5, 64}) {
    fit::Random generator(SEED);
    const fit::ReplicateFitSetup setup{watched, full, best, nullptr, generator};
    ForgetThreads();
    std::vector<ReplicateResult> parallel;
    fit::FitReplicatesInParallel(setup, REPLICATES, threads,
                                 [&](int r, const ParamVector& fitted, std::int32_t n) {
                                   parallel.push_back({r, fitted, n});
                                 });
    EXPECT_EQ(parallel, sequential) << threads << " threads";
    EXPECT_EQ(generator.Seed(), seedAfter) << threads << " threads";
    const std::lock_guard lock(seenMutex);
    EXPECT_FALSE(seenThreads.contains(std::this_thread::get_id()))
        << "a fit ran on the calling thread with " << threads << " threads";
    EXPECT_GE(seenThreads.size(), 1u) << threads << " threads";
    EXPECT_LE(seenThreads.size(), static_cast<std::size_t>(threads)) << threads << " threads";
  }
}

// A polynomial of degree 7 in x with the 8 parameters as coefficients,
// noting the stack size of the thread it runs on.
std::atomic<std::size_t> modelStackBytes{0};
Extended Polynomial8(ParamVector p, DataPoint pt) {
  thread_local bool noted = false;
  if (!noted) {
    noted = true;
    pthread_attr_t attributes;
    std::size_t bytes = 0;
    if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
      ::pthread_attr_getstacksize(&attributes, &bytes);
      ::pthread_attr_destroy(&attributes);
    }
    modelStackBytes.store(bytes);
  }
  Extended sum = 0.0L;
  for (int i = 8; i >= 1; --i) sum = sum * pt[1] + p[i];
  return sum;
}

TEST(ParallelBootstrap, DeepestFitRunsOnTheSmallStackOfAWorker) {
  // The most a fit holds on its stack: 512 points and 8 parameters.
  const int m = fit::MAX_POINTS;
  DataSet full;
  for (int k = 1; k <= m; ++k) {
    const Extended x = 0.002L * k;
    full[k] = DataPoint{{x, 1.0L + x - 0.5L * x * x + 0.01L * (k % 7), 0.0L}};
  }
  ParamVector start;
  for (int i = 1; i <= 8; ++i) start[i] = 0.5L + 0.1L * i;
  const std::int32_t limit = 400;
  const Extended bound = 1e-15L;
  constexpr int REPLICATES = 6;
  const fit::FitSpec fitSpec = fit::testing::TwoColumnFit(Polynomial8, 8, m, limit, bound);
  fit::Random sequence(77u);
  std::vector<ReplicateResult> sequential;
  DataSet replicate;
  for (int r = 1; r <= REPLICATES; ++r) {
    fit::DrawReplicate(full, m, sequence, replicate);
    const fit::FitResult fitted = fit::SimplexFit(fitSpec, replicate, start);
    sequential.push_back({r, fitted.vector, fitted.iterations});
  }
  fit::Random generator(77u);
  const fit::ReplicateFitSetup setup{fitSpec, full, start, nullptr, generator};
  modelStackBytes.store(0);
  std::vector<ReplicateResult> parallel;
  ASSERT_TRUE(fit::FitReplicatesInParallel(setup, REPLICATES, 2,
                                           [&](int r, const ParamVector& fitted, std::int32_t n) {
                                             parallel.push_back({r, fitted, n});
                                           }));
  EXPECT_EQ(parallel, sequential);
  // A worker's stack is small (the sanitizers keep the default).
  if (ADDRESS_SPACE_LIMITS_WORK) {
    EXPECT_LE(modelStackBytes.load(), std::size_t{1} << 20);
  }
}

// Models that throw on their first call; the exception reaches the worker.
Extended ThrowOutOfMemory(ParamVector, DataPoint) { throw std::bad_alloc(); }
Extended ThrowOther(ParamVector, DataPoint) { throw std::runtime_error("model"); }

// Replicate 1's fit on a worker ends in `model`'s exception.
[[noreturn]] void ExceptionOnAWorker(fit::ModelFunction model) {
  fit::testing::SendOutputToErrors();
  int m = 0;
  const DataSet full = BendPoints(m);
  ParamVector start;
  start[1] = 4.0L;
  start[2] = 6.0L;
  fit::Random generator;
  const fit::ReplicateFitSetup setup{fit::testing::TwoColumnFit(model, 2, m, 100, 1e-12L), full,
                                     start, nullptr, generator};
  fit::FitReplicatesInParallel(setup, 5, 2, [](int, const ParamVector&, std::int32_t) {
    fit::WriteLine("replicate written");
  });
  ::_exit(0);
}

TEST(ParallelBootstrapDeathTest, ExceptionOnAWorkerEndsTheRunFromTheMainThreadAsAFitFault) {
  // The main thread reports it as the fit's fault, with the code an uncaught
  // exception has: no stop sequence on the worker, no report line.
  EXPECT_EXIT(ExceptionOnAWorker(ThrowOutOfMemory), ::testing::ExitedWithCode(203),
              "^abnormal exit from simplex procedure, error 203\r\n$");
  EXPECT_EXIT(ExceptionOnAWorker(ThrowOther), ::testing::ExitedWithCode(217),
              "^abnormal exit from simplex procedure, error 217\r\n$");
}

// The thread count: the usable processors, lowered by BOOTFIT_THREADS, never
// more than the replicates and never below 1.
TEST(ReplicateThreads, UsableProcessorsLoweredByTheVariable) {
  const int usable = fit::UsableProcessors();
  const struct {
    const char* variable;  // nullptr: unset
    int requested;
    int threads;
  } cases[] = {
      {nullptr, 1000, usable},
      {nullptr, 1, 1},
      {nullptr, 0, 1},
      {nullptr, -5, 1},
      {"1", 1000, 1},
      {"2", 1000, std::min(2, usable)},
      {"100000", 1000, usable},  // the variable only lowers the count
      {"3", 2, std::min(2, usable)},
      {"0", 1000, usable},  // not a positive count: ignored
      {"x", 1000, usable},
  };
  for (const auto& c : cases) {
    if (c.variable == nullptr) {
      ::unsetenv("BOOTFIT_THREADS");
    } else {
      ::setenv("BOOTFIT_THREADS", c.variable, 1);
    }
    EXPECT_EQ(fit::ReplicateThreads(c.requested), c.threads)
        << (c.variable ? c.variable : "unset") << ", " << c.requested << " replicates";
  }
  ::unsetenv("BOOTFIT_THREADS");
}

TEST(ParallelBootstrap, SameBytesAsTheSequentialRun) {
  const IdentityCase cases[] = {
      {"512 points", "5000\r\n1e-8\r\n4.0\r\n6.0\r\n", SourceFile("bench/data512.dat"), "60", 0},
      {"two parameters", "3000 1e-12 4 6", Bend(), "97", 0},
      {"one parameter: slot 2 is the partial sum", "3000 1e-12 4", Flat(), "45", 0},
      {"many replicates stop on the limit", "25 1e-14 4 6", Bend(), "41", 0},
      {"a fault in replicate 4",
       SourceFile("tests/e2e/cases/bootfit_replicate_fault/files/run.cst"),
       SourceFile("tests/e2e/cases/bootfit_replicate_fault/files/run.dat"), "12", 205},
  };
  for (const IdentityCase& c : cases) {
    const Outcome sequential = RunBootfit(c.cst, c.dat, c.count, "1");
    EXPECT_EQ(sequential.run.status, c.status) << c.what;
    EXPECT_NE(sequential.bootRes, "") << c.what;
    for (const char* threads : {"2", "5", "64"}) {
      const Outcome parallel = RunBootfit(c.cst, c.dat, c.count, threads);
      EXPECT_EQ(parallel.run.status, sequential.run.status) << c.what << " on " << threads;
      EXPECT_EQ(parallel.run.out, sequential.run.out) << c.what << " on " << threads;
      EXPECT_EQ(parallel.bootRes, sequential.bootRes) << c.what << " on " << threads;
      EXPECT_EQ(parallel.run.err, "") << c.what;
    }
  }
}

TEST(ParallelBootstrap, LimitRunShowsUnfittedReplicates) {
  // The case above is only a test of the unfitted path if some replicates
  // really stopped on the limit.
  const Outcome run = RunBootfit("25 1e-14 4 6", Bend(), "41", "3");
  EXPECT_NE(run.run.out.find("it took   25 iterations"), std::string::npos);
  EXPECT_EQ(run.run.out.find("fraction fitting: 100.000 %"), std::string::npos);
}

struct LimitSweep {
  const char* what;
  std::string cst;
  std::string dat;
  const char* count;
  std::vector<std::string> limits;  // in KB, for ulimit -v
};

// Limits of 14000 to 20000 KB, in steps of 250.
std::vector<std::string> NarrowLimits() {
  std::vector<std::string> limits;
  for (int kb = 14000; kb <= 20000; kb += 250) limits.push_back(std::to_string(kb));
  return limits;
}

TEST(ParallelBootstrap, ThreadsTheSystemRefusesAreDoneWithout) {
  if (!ADDRESS_SPACE_LIMITS_WORK) GTEST_SKIP() << "address-space limit under a sanitizer";
  // Under a limit of address space the run goes on with the threads it got,
  // or none, with the same bytes.  40 MB leave room for a few thread stacks;
  // the narrow limits are where the stacks of the started threads once left
  // too little for the rest of the run (203 part way).
  const LimitSweep sweeps[] = {
      {"bend", "3000 1e-12 4 6", Bend(), "20", {"40000", "12000"}},
      {"puromycin", SourceFile("examples/puromycin.cst"), SourceFile("examples/puromycin.dat"),
       "200", NarrowLimits()},
  };
  for (const LimitSweep& sweep : sweeps) {
    const Outcome sequential = RunBootfit(sweep.cst, sweep.dat, sweep.count, "1");
    ASSERT_EQ(sequential.run.status, 0) << sweep.what;
    for (const std::string& limit : sweep.limits) {
      const std::string what = std::string(sweep.what) + " under " + limit + " KB";
      const fit::testing::ScopedTempDir temp;
      const std::string& dir = temp.Path();
      fit::testing::WriteFileBytes(dir + "/p.cst", sweep.cst);
      fit::testing::WriteFileBytes(dir + "/p.dat", sweep.dat);
      const ProgramRun run = fit::testing::RunProgram(
          "/bin/bash",
          {"-c", "ulimit -v " + limit + " && exec '" + fit::testing::BuildDir() +
                     "/bin/bootfit' p " + sweep.count},
          dir, {"FIT_CLOCK=13:45:30.25", "BOOTFIT_THREADS=64"});
      EXPECT_EQ(run.status, 0) << what;
      EXPECT_EQ(run.err, "") << what;
      EXPECT_EQ(run.out, sequential.run.out) << what;
      EXPECT_EQ(fit::testing::ReadFileBytes(dir + "/boot.res"), sequential.bootRes) << what;
    }
  }
}

// A thread starter that gives at most `startsLeft` more threads.
int startsLeft = 0;
bool StartAtMostSome(std::thread& thread, std::function<void()> body) {
  if (startsLeft == 0) return false;
  --startsLeft;
  return fit::StartWorkerThread(thread, std::move(body));
}

struct Finished {
  int r;
  fit::ParamVector fit;
  std::int32_t iterations;
  bool operator==(const Finished&) const = default;
};

TEST(ParallelBootstrap, RefusedThreadsLeaveTheReplicatesAlone) {
  fit::DataSet full;
  for (int k = 1; k <= 30; ++k)
    full[k] = fit::DataPoint{{0.25L * k, (k < 18 ? 0.25L * k - 1.0L : 3.4L) + 0.01L * (k % 3)}};
  fit::ParamVector start;
  start[1] = 4.0L;
  start[2] = 6.0L;
  // Every thread that was asked for, then fewer, then none at all.
  std::vector<Finished> expected;
  for (const int starts : {4, 2, 1, 0}) {
    fit::Random generator(12345u);
    const fit::ReplicateFitSetup setup{
        fit::testing::TwoColumnFit(fit::PLATEAU_MODEL, 2, 30, 3000, 1e-12L), full, start, nullptr,
        generator};
    startsLeft = starts;
    std::vector<Finished> seen;
    const bool ran = fit::FitReplicatesInParallel(
        setup, 9, 4,
        [&](int r, const fit::ParamVector& v, std::int32_t it) {
          seen.push_back({r, v, it});
        },
        StartAtMostSome);
    if (starts == 0) {
      // Nothing drawn, nothing reported: the caller's sequential loop
      // starts from the same generator state.
      EXPECT_FALSE(ran);
      EXPECT_TRUE(seen.empty());
      EXPECT_EQ(generator.Seed(), 12345u);
      continue;
    }
    EXPECT_TRUE(ran) << starts;
    ASSERT_EQ(seen.size(), 9u) << starts;
    if (expected.empty()) expected = seen;
    EXPECT_EQ(seen, expected) << starts;
  }
}

}  // namespace
