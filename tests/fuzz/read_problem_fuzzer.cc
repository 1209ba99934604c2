// ReadProblem on arbitrary file contents.  The input is the .cst file, a byte
// 0xFE, then the .dat file; without that byte it is the .dat file beside a
// fixed .cst file.  Every run must return with the problem in its bounds or
// end through the stop sequence with a code of the input layer: 1 (data that
// end inside a point), 106 (an invalid token) or 201 (a tenth guess, a 513th
// point).  The input check (--check) of the same files must give the run's
// own verdict: no error exactly when ReadProblem returns and curvefit does
// not refuse the problem.  The sanitizers watch for crashes, leaks and
// undefined behaviour.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "fitproblem/fit_problem.h"
#include "fitproblem/input_check.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

fit::FitProblem problem;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fit::fuzz::Prepare();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t split = bytes.find('\xfe');
  const std::string_view cst = split == std::string_view::npos
                                   ? std::string_view("500\r\n1e-8\r\n4.5\r\n7\r\n")
                                   : bytes.substr(0, split);
  const std::string_view dat = split == std::string_view::npos ? bytes : bytes.substr(split + 1);
  const std::string stem = fit::fuzz::ScratchPath("problem");
  fit::fuzz::WriteFile(stem + ".cst", cst);
  fit::fuzz::WriteFile(stem + ".dat", dat);

  problem = fit::FitProblem{};
  const std::optional<fit::Fault> fault =
      fit::CatchFault([&] { fit::ReadProblem(problem, fit::StemOf(stem)); });
  fit::fuzz::Settle();
  fit::fuzz::RequireEnd(fault, {1, 106, 201}, "ReadProblem");
  if (!fault && (problem.desc.paramCount > fit::MAX_PARAMS || problem.desc.pointCount < 0 ||
                 problem.desc.pointCount > fit::MAX_POINTS || problem.desc.columnCount != 2)) {
    std::fprintf(stderr, "ReadProblem returned counts out of bounds\n");
    std::abort();
  }

  bool runGoesAhead = !fault;
  if (runGoesAhead) {
    const std::optional<fit::Fault> refused = fit::CatchFault(
        [&] { fit::RefuseUnfittableProblem(problem, fit::PointsNeeded::MoreThanParameters); });
    fit::fuzz::Settle();
    fit::fuzz::RequireEnd(refused, {1}, "RefuseUnfittableProblem");
    runGoesAhead = !refused;
  }
  std::vector<fit::InputFinding> findings;
  const std::optional<fit::Fault> checkFault = fit::CatchFault([&] {
    findings = fit::CheckInputFiles(fit::CheckedProgram::CurveFit, fit::StemOf(stem), false);
  });
  fit::fuzz::Settle();
  fit::fuzz::RequireEnd(checkFault, {}, "CheckInputFiles");
  bool anyError = false;
  for (const fit::InputFinding& finding : findings) anyError = anyError || !finding.warning;
  if (anyError == runGoesAhead) {
    std::fprintf(stderr, "the input check says the run %s, but it %s\n",
                 anyError ? "would not go ahead" : "would go ahead",
                 runGoesAhead ? "does" : "does not");
    std::abort();
  }
  return 0;
}
