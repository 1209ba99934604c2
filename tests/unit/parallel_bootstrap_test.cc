// The replicate fits on several threads against the sequential loop: the
// real bootfit, run with BOOTFIT_THREADS=1 and with several threads, must
// leave the same bytes on the console and in boot.res, and the same status.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common.h"
#include "parallel.h"
#include "plateau_model.h"
#include "run_program.h"

namespace {

using fit::testing::ProgramRun;

struct Outcome {
  ProgramRun run;
  std::string bootRes;
};

std::string SourceFile(const std::string& relative) {
  return fit::testing::ReadFileBytes(std::string(FIT_SOURCE_DIR) + "/" + relative);
}

Outcome RunBootfit(const std::string& cst, const std::string& dat, const std::string& count,
                   const std::string& threads) {
  const std::string dir = fit::testing::MakeTempDir();
  fit::testing::WriteFileBytes(dir + "/p.cst", cst);
  fit::testing::WriteFileBytes(dir + "/p.dat", dat);
  Outcome outcome;
  outcome.run = fit::testing::RunProgram(fit::testing::BuildDir() + "/bin/bootfit", {"p", count}, dir,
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

TEST(ParallelBootstrap, SameBytesAsTheSequentialRun) {
  const IdentityCase cases[] = {
      {"512 points", "5000\r\n1e-8\r\n4.0\r\n6.0\r\n", SourceFile("bench/data512.dat"), "60", 0},
      {"two parameters", "3000 1e-12 4 6", Bend(), "97", 0},
      {"one parameter: slot 2 is the partial sum", "3000 1e-12 4", Flat(), "45", 0},
      {"many replicates stop on the limit", "25 1e-14 4 6", Bend(), "41", 0},
      {"a fault in replicate 4", SourceFile("tests/e2e/cases/bootfit_replicate_fault/files/run.cst"),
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

// Sanitizer runtimes reserve far more address space than any small limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool ADDRESS_SPACE_LIMITS_WORK = false;
#else
constexpr bool ADDRESS_SPACE_LIMITS_WORK = true;
#endif

TEST(ParallelBootstrap, ThreadsTheSystemRefusesAreDoneWithout) {
  if (!ADDRESS_SPACE_LIMITS_WORK) GTEST_SKIP() << "address-space limit under a sanitizer";
  // 40 MB of address space leave room for a few 8 MB thread stacks at most:
  // the run goes on with the threads it got, or none, with the same bytes.
  const std::string cst = "3000 1e-12 4 6";
  const Outcome sequential = RunBootfit(cst, Bend(), "20", "1");
  ASSERT_EQ(sequential.run.status, 0);
  for (const char* limit : {"40000", "12000"}) {
    const std::string dir = fit::testing::MakeTempDir();
    fit::testing::WriteFileBytes(dir + "/p.cst", cst);
    fit::testing::WriteFileBytes(dir + "/p.dat", Bend());
    const ProgramRun run = fit::testing::RunProgram(
        "/bin/bash",
        {"-c", std::string("ulimit -v ") + limit + " && exec '" + fit::testing::BuildDir() +
                   "/bin/bootfit' p 20"},
        dir, {"FIT_CLOCK=13:45:30.25", "BOOTFIT_THREADS=64"});
    EXPECT_EQ(run.status, 0) << limit;
    EXPECT_EQ(run.err, "") << limit;
    EXPECT_EQ(run.out, sequential.run.out) << limit;
    EXPECT_EQ(fit::testing::ReadFileBytes(dir + "/boot.res"), sequential.bootRes) << limit;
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
  const fit::ReplicateFitSetup setup{fit::PlateauModel, 2, 2, 30, 3000, 1e-12L, full, start};
  // Every thread that was asked for, then fewer, then none at all.
  std::vector<Finished> expected;
  for (const int starts : {4, 2, 1, 0}) {
    fit::randomSeed = 12345u;
    startsLeft = starts;
    std::vector<Finished> seen;
    const bool ran = fit::FitReplicatesInParallel(
        setup, 9, 4,
        [&](int r, const fit::ParamVector& v, std::int32_t it) { seen.push_back({r, v, it}); },
        StartAtMostSome);
    if (starts == 0) {
      // Nothing drawn, nothing reported: the caller's sequential loop
      // starts from the same generator state.
      EXPECT_FALSE(ran);
      EXPECT_TRUE(seen.empty());
      EXPECT_EQ(fit::randomSeed, 12345u);
      continue;
    }
    EXPECT_TRUE(ran) << starts;
    ASSERT_EQ(seen.size(), 9u) << starts;
    if (expected.empty()) expected = seen;
    EXPECT_EQ(seen, expected) << starts;
  }
}

}  // namespace
