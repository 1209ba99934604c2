// The stop sequence, watched on a real process (tests/probes/stop_probe.cc).
#include "common/stop.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "common/real.h"
#include "tests/support/run_program.h"

namespace {

using fit::testing::ProgramRun;

ProgramRun Probe(const std::string& mode, const std::string& stdoutPath = {}) {
  const fit::testing::ScopedTempDir dir;
  return fit::testing::RunProgram(fit::testing::BuildDir() + "/bin/stop_probe", {mode}, dir.Path(),
                                  {}, stdoutPath);
}

struct StopCase {
  const char* mode;
  const char* out;
  int status;
};

const StopCase STOP_CASES[] = {
    // A handler that clears the place replaces the report line.
    {"silenced", "start\r\nsilenced 205\r\n", 205},
    // A plain stop runs the handlers and writes no report line.
    {"stop", "start\r\nolder handler\r\n", 3},
    {"lowbits", "start\r\n", 300 & 0xFF},
    // A break waits for the line being written, then stops with 255.
    {"break", "start\r\na line that is finished\r\nsilenced 255\r\n", 255},
};

TEST(StopSequence, HandlersReportAndStatus) {
  for (const StopCase& c : STOP_CASES) {
    const ProgramRun run = Probe(c.mode);
    EXPECT_EQ(run.status, c.status) << c.mode;
    EXPECT_EQ(run.err, "") << c.mode;
    EXPECT_EQ(run.out, c.out) << c.mode;
  }
}

TEST(StopSequence, HandlersRunNewestFirstThenTheReportLine) {
  // Each handler sees the code; the place stays, so the report line follows.
  const ProgramRun run = Probe("handlers");
  EXPECT_EQ(run.status, 106);
  EXPECT_EQ(run.err, "");
  const std::string handlers = "start\r\nnewer handler, exit code 106\r\nolder handler\r\n";
  ASSERT_TRUE(run.out.starts_with(handlers)) << run.out;
  // "Runtime error 106 at UUUU:LLLL." in hexadecimal digits, and the line end.
  const std::string report = run.out.substr(handlers.size());
  std::string shape = report;
  for (char& c : shape)
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) c = 'h';
  EXPECT_EQ(shape, "Runtime error hhh at hhhh:hhhh.\r\n") << report;
  EXPECT_TRUE(report.starts_with("Runtime error 106 at ")) << report;
}

struct FaultCase {
  const char* mode;
  int code;
};

TEST(StopSequence, ArithmeticFaultsStopWithTheirCode) {
  const FaultCase cases[] = {{"overflow", 205},
                             {"invalid", 207},
                             {"divide", 200},
                             {"ln0", 207},
                             {"overflow-then-invalid", 205},
                             {"range", 201},
                             // An exception nobody catches ends through the stop sequence.
                             {"throw", 217},
                             {"bad-alloc", 203}};
  for (const FaultCase& c : cases) {
    const ProgramRun run = Probe(c.mode);
    EXPECT_EQ(run.status, c.code) << c.mode;
    EXPECT_EQ(run.err, "") << c.mode;
    const std::string expected = "start\r\nRuntime error " + std::to_string(c.code) + " at ";
    EXPECT_TRUE(run.out.starts_with(expected)) << c.mode << ": " << run.out;
    EXPECT_EQ(run.out.find("inf"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("nan"), std::string::npos) << run.out;
  }
}

TEST(CatchFault, TrapFallsHoweverTheBodyEnds) {
  // A fault comes back and a plain return gives none.
  const std::optional<fit::Fault> fault = fit::CatchFault([] { fit::RunError(106); });
  ASSERT_TRUE(fault.has_value());
  EXPECT_EQ(fault->code, 106);
  EXPECT_FALSE(fit::CatchFault([] {}).has_value());
  // After each way out, and after another exception passed through, a stop
  // outside any CatchFault ends the process again instead of throwing.
  EXPECT_EXIT(
      {
        try {
          fit::CatchFault([] { throw std::runtime_error("not a fault"); });
        } catch (const std::runtime_error&) {
        }
        fit::StopProgram(7);
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EXIT(
      {
        fit::CatchFault([] { fit::RunError(201); });
        fit::CatchFault([] { fit::CatchFault([] { fit::StopProgram(255); }); });
        fit::StopProgram(9);
      },
      ::testing::ExitedWithCode(9), "");
}

// A file-size limit of 0 makes every write to the output file fail, as a
// full disk does.
constexpr fit::FaultSite NAMED_SITE{fit::UnitNumber("curvefit/options.cc"), 0x00B0};
static_assert(NAMED_SITE.unit == 0x003A);

void DivideByZeroAtTheSite() {
  volatile long double zero = 0.0L;
  const long double quotient = 1.0L / zero;
  fit::Checked(quotient, NAMED_SITE);
}

TEST(FaultPlace, ANamedSiteIsThePlaceWhereverTheFaultIsRaised) {
  fit::ClearArithmeticFaults();
  const struct {
    const char* what;
    void (*raise)();
    int code;
  } cases[] = {
      {"RunError", [] { fit::RunError(106, NAMED_SITE); }, 106},
      {"Checked", [] { fit::Checked(std::numeric_limits<long double>::infinity(), NAMED_SITE); },
       207},
      {"a pending fault", DivideByZeroAtTheSite, 200},
  };
  for (const auto& c : cases) {
    const std::optional<fit::Fault> fault = fit::CatchFault(c.raise);
    fit::ClearArithmeticFaults();
    ASSERT_TRUE(fault && fault->place) << c.what;
    EXPECT_EQ(fault->code, c.code) << c.what;
    EXPECT_EQ(fault->place->unit, 0x003A) << c.what;
    EXPECT_EQ(fault->place->line, 0x00B0) << c.what;
  }
  // Without a site the place is the caller's: a test names no unit.
  const std::optional<fit::Fault> fault = fit::CatchFault([] { fit::RunError(106); });
  ASSERT_TRUE(fault && fault->place);
  EXPECT_EQ(fault->place->unit, fit::UNKNOWN_UNIT);
}

TEST(StopSequence, FullDiskIsAWriteErrorNotASuccess) {
  const std::string probe = fit::testing::BuildDir() + "/bin/stop_probe";
  for (const char* mode : {"lines", "start-only"}) {
    const fit::testing::ScopedTempDir dir;
    const ProgramRun run = fit::testing::RunProgram(
        "/bin/bash", {"-c", std::string("ulimit -f 0 && exec '") + probe + "' " + mode + " >out"},
        dir.Path());
    EXPECT_EQ(run.status, 101) << mode;
    EXPECT_EQ(run.err, "") << mode;
  }
}

TEST(StopSequence, FileSizeLimitCutsTheOutputFileBackToWholeLines) {
  const fit::testing::ScopedTempDir temp;
  const std::string& dir = temp.Path();
  const std::string probe = fit::testing::BuildDir() + "/bin/stop_probe";
  // 100 blocks of 1024 bytes end inside a line of the probe's 260007 bytes.
  const ProgramRun run = fit::testing::RunProgram(
      "/bin/bash", {"-c", "ulimit -f 100 && exec '" + probe + "' lines >out"}, dir);
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.err, "");
  const std::string out = fit::testing::ReadFileBytes(dir + "/out");
  EXPECT_LE(out.size(), 102400u);
  EXPECT_GT(out.size(), 102400u - 13u);
  EXPECT_EQ((out.size() - 7) % 13, 0u) << out.size();
  EXPECT_TRUE(out.ends_with("\r\n"));
}

TEST(StopSequence, LongOutputArrivesWhole) {
  const ProgramRun run = Probe("lines");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.size(), 7u + 20000u * 13u);
  EXPECT_TRUE(run.out.ends_with("line  20000\r\n"));
}

}  // namespace

namespace {

TEST(StopSequence, ClosedPipeIsAWriteErrorNotASignal) {
  const std::string probe = fit::testing::BuildDir() + "/bin/stop_probe";
  const fit::testing::ScopedTempDir dir;
  const ProgramRun run = fit::testing::RunProgram(
      "/bin/bash", {"-c", "'" + probe + "' lines | head -c 1 >first; echo ${PIPESTATUS[0]}"},
      dir.Path());
  EXPECT_EQ(run.out, "101\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace
