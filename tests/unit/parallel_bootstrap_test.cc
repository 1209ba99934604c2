// The replicate fits on several threads against the sequential loop: the
// real bootfit, run with BOOTFIT_THREADS=1 and with several threads, must
// leave the same bytes on the console and in boot.res, and the same status.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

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

}  // namespace
