// The plateau model's prepared sum of squares against the same model called
// point by point: every bit of every result, and every fault with its code at
// the same moment of the search, for values at the limits of the exponential
// and of the extended range in x, in the observed values and in the guesses.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "plateau_model.h"
#include "run_program.h"
#include "simplex.h"

namespace {

using fit::DataSet;
using fit::Extended;
using fit::ParamVector;

// The same six steps, but not the model's own pointer: no prepared path.
Extended PlateauPointByPoint(ParamVector p, fit::DataPoint pt) { return fit::PlateauModel(p, pt); }

// Near the limits: c * x beyond the extended range (|x| above about
// 5.17e4931), exp(c * x) beyond it (|x| above about 4932), the largest
// finite values, a subnormal, and a negative zero.
const Extended LIMITS[] = {1e4932L, -1e4932L, 5.2e4931L, 5.1e4931L, 1.18e4932L,
                           4951.0L, -4951.0L, 1419.6L,  1e-4950L, -0.0L};

// Where a limit value goes: x or y of a point, or a guess.
enum class Role { X1, X2, X3, Y2, Guess1, Guess2, Guess3 };
const Role ROLES[] = {Role::X1, Role::X2, Role::X3, Role::Y2, Role::Guess1, Role::Guess2,
                      Role::Guess3};

struct Problem {
  DataSet points;
  ParamVector start;
};

// Three points of a plateau and the guesses (4.5, 7, 1): a small problem
// that fits, with each substitution made on top.
Problem BaseProblem() {
  Problem p;
  const Extended xs[] = {1, 5, 3}, ys[] = {2, 5, 4};
  for (int k = 1; k <= 3; ++k) {
    p.points[k][1] = xs[k - 1];
    p.points[k][2] = ys[k - 1];
  }
  p.start[1] = 4.5L;
  p.start[2] = 7.0L;
  p.start[3] = 1.0L;
  return p;
}

void Substitute(Problem& p, Role role, Extended value) {
  switch (role) {
    case Role::X1: p.points[1][1] = value; break;
    case Role::X2: p.points[2][1] = value; break;
    case Role::X3: p.points[3][1] = value; break;
    case Role::Y2: p.points[2][2] = value; break;
    case Role::Guess1: p.start[1] = value; break;
    case Role::Guess2: p.start[2] = value; break;
    case Role::Guess3: p.start[3] = value; break;
  }
}

struct SearchOutcome {
  int fault = 0;
  std::int32_t iterations = -1;  // where the fault met the search, if one did
  ParamVector params;
};

SearchOutcome Search(fit::ModelFunction model, const Problem& p, int n) {
  SearchOutcome outcome;
  outcome.params = p.start;
  const auto fault = fit::CatchFault([&] {
    fit::RunSimplexSearch(model, 2, static_cast<std::uint8_t>(n), 3, 60, 1e-8L, p.points,
                          outcome.params, outcome.iterations);
  });
  fit::ClearArithmeticFaults();
  if (fault) outcome.fault = fault->code;
  return outcome;
}

// Same fault at the same iteration; without a fault, the same bits in every
// slot of the result.
void ExpectSameOutcome(const Problem& p, int n, const std::string& what) {
  const SearchOutcome plain = Search(PlateauPointByPoint, p, n);
  const SearchOutcome fast = Search(fit::PlateauModel, p, n);
  ASSERT_EQ(fast.fault, plain.fault) << what;
  ASSERT_EQ(fast.iterations, plain.iterations) << what;
  for (int i = 1; i <= fit::MAX_PARAMS; ++i)
    ASSERT_EQ(std::memcmp(&fast.params[i], &plain.params[i], 10), 0) << what << " slot " << i;
}

std::string Describe(int n, Role role, Extended value) {
  std::ostringstream s;
  s << "n=" << n << " role=" << static_cast<int>(role) << " value=" << value;
  return s.str();
}

TEST(PlateauSumOfSquares, LimitValuesFaultAndFitAsPointByPoint) {
  for (int n = 1; n <= 3; ++n) {
    for (Role role : ROLES) {
      for (Extended value : LIMITS) {
        Problem p = BaseProblem();
        Substitute(p, role, value);
        ExpectSameOutcome(p, n, Describe(n, role, value));
      }
    }
  }
}

TEST(PlateauSumOfSquares, PairsOfLimitValuesFaultAndFitAsPointByPoint) {
  // Two limits at once: which fault comes first, or which code wins.
  for (int n = 1; n <= 3; ++n) {
    for (Role role1 : ROLES) {
      for (Role role2 : ROLES) {
        if (role2 <= role1) continue;
        for (Extended value1 : LIMITS) {
          for (Extended value2 : LIMITS) {
            Problem p = BaseProblem();
            Substitute(p, role1, value1);
            Substitute(p, role2, value2);
            ExpectSameOutcome(p, n, Describe(n, role1, value1) + " and " + Describe(n, role2, value2));
          }
        }
      }
    }
  }
}

TEST(PlateauSumOfSquares, OverflowOfStepOneFaultsInTheFirstEvaluation) {
  // x = 1e4932: c * (-x) overflows and its exponential is exactly 0, so the
  // prepared value looks harmless; the model raises 205 at once.
  Problem p = BaseProblem();
  p.points[2][1] = 1e4932L;
  const SearchOutcome fast = Search(fit::PlateauModel, p, 2);
  EXPECT_EQ(fast.fault, 205);
  EXPECT_EQ(fast.iterations, -1);  // the starting simplex, before iterations begin
}

// Whole runs in child processes: the echo, the full-data fit, replicates on
// one and on several threads, boot.res and the status, byte for byte.
struct RunOutcome {
  fit::testing::ProgramRun run;
  std::string bootRes;
};

std::string Cst(const Problem& p, int n) {
  std::ostringstream s;
  s.precision(21);
  s << "60\r\n1e-8\r\n";
  for (int i = 1; i <= n; ++i) s << p.start[i] << "\r\n";
  return s.str();
}

std::string Dat(const Problem& p) {
  std::ostringstream s;
  s.precision(21);
  for (int k = 1; k <= 3; ++k) s << p.points[k][1] << ' ' << p.points[k][2] << "\r\n";
  return s.str();
}

RunOutcome RunProbe(const std::string& cst, const std::string& dat, const std::string& mode,
                    const std::string& threads) {
  const std::string dir = fit::testing::MakeTempDir();
  fit::testing::WriteFileBytes(dir + "/p.cst", cst);
  fit::testing::WriteFileBytes(dir + "/p.dat", dat);
  RunOutcome outcome;
  outcome.run = fit::testing::RunProgram(fit::testing::BuildDir() + "/bin/objective_probe",
                                         {"p", "4", mode}, dir,
                                         {"FIT_CLOCK=13:45:30.25", "BOOTFIT_THREADS=" + threads});
  outcome.bootRes = fit::testing::ReadFileBytes(dir + "/boot.res");
  return outcome;
}

TEST(PlateauSumOfSquares, WholeRunsWithLimitValuesGiveTheSameBytes) {
  for (int n = 1; n <= 3; ++n) {
    for (Role role : ROLES) {
      for (Extended value : LIMITS) {
        Problem p = BaseProblem();
        Substitute(p, role, value);
        const std::string cst = Cst(p, n), dat = Dat(p);
        const std::string what = Describe(n, role, value);
        const RunOutcome plain = RunProbe(cst, dat, "plain", "1");
        for (const char* threads : {"1", "3"}) {
          const RunOutcome fast = RunProbe(cst, dat, "prepared", threads);
          ASSERT_EQ(fast.run.status, plain.run.status) << what << " threads " << threads;
          ASSERT_EQ(fast.run.out, plain.run.out) << what << " threads " << threads;
          ASSERT_EQ(fast.bootRes, plain.bootRes) << what << " threads " << threads;
          ASSERT_EQ(fast.run.err, "") << what;
        }
      }
    }
  }
}

}  // namespace
