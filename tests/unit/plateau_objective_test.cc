// The plateau model's prepared sum of squares against the same model called
// point by point: every bit of every result, and every fault with its code at
// the same moment of the search, for values at the limits of the exponential
// and of the extended range in x, in the observed values and in the guesses.
#include "fitproblem/plateau_objective.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fitproblem/plateau_model.h"
#include "simplex/search.h"
#include "simplex/simplex.h"
#include "tests/support/fit_setups.h"
#include "tests/support/run_program.h"

namespace {

using fit::DataSet;
using fit::Extended;
using fit::ParamVector;
using fit::testing::PLATEAU_POINT_BY_POINT;
using fit::testing::TwoColumnFit;

// Near the limits: c * x beyond the extended range (|x| above about
// 5.17e4931), exp(c * x) beyond it (|x| above about 4932), the largest
// finite values, a subnormal, and a negative zero.
const Extended LIMITS[] = {1e4932L, -1e4932L, 5.2e4931L, 5.1e4931L, 1.18e4932L,
                           4951.0L, -4951.0L, 1419.6L,   1e-4950L,  -0.0L};

// Where a limit value goes: x or y of a point, or a guess.
enum class Role { X1, X2, X3, Y2, Guess1, Guess2, Guess3 };
const Role ROLES[] = {Role::X1,     Role::X2,     Role::X3,    Role::Y2,
                      Role::Guess1, Role::Guess2, Role::Guess3};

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
    case Role::X1:
      p.points[1][1] = value;
      break;
    case Role::X2:
      p.points[2][1] = value;
      break;
    case Role::X3:
      p.points[3][1] = value;
      break;
    case Role::Y2:
      p.points[2][2] = value;
      break;
    case Role::Guess1:
      p.start[1] = value;
      break;
    case Role::Guess2:
      p.start[2] = value;
      break;
    case Role::Guess3:
      p.start[3] = value;
      break;
  }
}

struct SearchOutcome {
  int fault = 0;
  std::int32_t iterations = -1;  // where the fault met the search, if one did
  ParamVector params;
};

SearchOutcome Search(const fit::ModelDescriptor& model, const Problem& p, int n) {
  SearchOutcome outcome;
  outcome.params = p.start;
  const auto fault = fit::CatchFault([&] {
    const fit::FitSpec desc = TwoColumnFit(model, n, 3, 60, 1e-8L);
    const fit::FitResult result = fit::RunSimplexSearch(desc, p.points, p.start);
    outcome.params = result.vector;
    outcome.iterations = result.iterations;
  });
  fit::ClearArithmeticFaults();
  if (fault) outcome.fault = fault->code;
  return outcome;
}

// Same fault at the same iteration; without a fault, the same bits in every
// slot of the result.
void ExpectSameOutcome(const Problem& p, int n, const std::string& what) {
  const SearchOutcome plain = Search(PLATEAU_POINT_BY_POINT, p, n);
  const SearchOutcome fast = Search(fit::PLATEAU_MODEL, p, n);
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
            ExpectSameOutcome(p, n,
                              Describe(n, role1, value1) + " and " + Describe(n, role2, value2));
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
  const SearchOutcome fast = Search(fit::PLATEAU_MODEL, p, 2);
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
  const fit::testing::ScopedTempDir temp;
  const std::string& dir = temp.Path();
  fit::testing::WriteFileBytes(dir + "/p.cst", cst);
  fit::testing::WriteFileBytes(dir + "/p.dat", dat);
  RunOutcome outcome;
  outcome.run =
      fit::testing::RunProgram(fit::testing::BuildDir() + "/bin/objective_probe", {"p", "4", mode},
                               dir, {"FIT_CLOCK=13:45:30.25", "BOOTFIT_THREADS=" + threads});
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

// The reuse of model values, once per distinct x and once per (p1, p2)
// through the run's value table, against the model point by point.
namespace {

struct Evaluation {
  Extended value = 0;
  int fault = 0;
};

// One evaluation of the objective at `vertex`, with `shared` (may be
// nullptr) as the values kept across fits.
Evaluation Evaluate(const fit::ModelDescriptor& model, const DataSet& points, int count, int n,
                    const ParamVector& vertex, fit::SharedModelValues* shared = nullptr) {
  const fit::FitSpec desc = TwoColumnFit(model, n, count);
  fit::detail::Search search{desc, points, shared};
  search.Prepare();
  ParamVector v = vertex;
  Evaluation e;
  const auto fault = fit::CatchFault([&] { search.Objective(v); });
  fit::ClearArithmeticFaults();
  if (fault) e.fault = fault->code;
  e.value = v[n + 1];
  return e;
}

struct DataCase {
  const char* what;
  std::vector<std::pair<Extended, Extended>> points;
};

Extended NextUp(Extended x) { return std::nextafter(x, 1e10L); }

const DataCase DATA_CASES[] = {
    {"all x distinct", {{1, 2}, {2, 2.5L}, {3, 3.2L}, {5, 4.1L}, {8, 4.4L}}},
    // Points along the bend (one x repeated, one far beyond it) ...
    {"bend",
     {{-3.5L, -0.63L},
      {0, -0.26L},
      {0.1L, 0.11L},
      {2, 0.48L},
      {2, 0.85L},
      {5.75L, 1.22L},
      {7, 1.59L},
      {9.3L, 1.96L},
      {12, 2.33L},
      {600, 2.7L}}},
    // ... and far above it, where the model is flat (there a one-parameter
    // fit keeps its partial sums small).
    {"flat",
     {{21, 4.0L},
      {22, 4.02L},
      {23, 3.99L},
      {24, 4.01L},
      {25, 3.98L},
      {26, 4.0L},
      {27, 4.02L},
      {28, 3.99L},
      {29, 4.01L},
      {30, 3.98L}}},
    {"every x repeated", {{2, 2.5L}, {5, 4.1L}, {2, 2.5L}, {5, 4.1L}, {2, 2.5L}, {5, 4.1L}}},
    {"repeated x, other y", {{3, 3.0L}, {3, 3.4L}, {6, 4.0L}, {3, 2.9L}, {6, 4.3L}}},
    {"x one bit apart", {{3, 3.0L}, {NextUp(3), 3.1L}, {3, 3.2L}, {NextUp(NextUp(3)), 3.3L}}},
    {"signed zeros", {{0.0L, 1.0L}, {-0.0L, 1.1L}, {0.0L, 0.9L}, {4, 4.0L}, {-0.0L, 1.0L}}},
    // A residual overflows at a repeated x, later than its first point.
    {"205 at a repeated x", {{1, 2}, {4, 4}, {1, 1e3000L}, {6, 4.5L}}},
    // ... and at a later distinct x.
    {"205 at a later x", {{1, 2}, {4, 4}, {1, 2}, {9, 1e3000L}}},
    // exp(c * 5000) overflows: step 1 itself faults, at a repeated x.  (A
    // 207 can arise only at the first point: a logarithm of 0 with K = 0,
    // the fourth vertex below; at any later point an overflow comes first.)
    {"205 in step 1", {{1, 2}, {-5000, 4}, {1, 2}, {-5000, 4}}},
};

const struct {
  int n;
  Extended p[8];
} VERTICES[] = {
    {2, {4.0L, 6.0L}},
    {2, {-1.25L, 0.0L}},
    {2, {1e-3L, 1e3L}},
    {2, {4.02L, 3.0L}},
    {3, {4.0L, 6.0L, 1e9L}},  // slot 3 is not read by the model
    {2, {4.0L, 6000.0L}},     // B overflows: 205
    {2, {6000.0L, 4.0L}},     // K underflows to 0: the logarithm of 0, 207
    {1, {4.02L}},
    {1, {0.5L}},  // the partial sum grows until B overflows
    {8, {4.0L, 6.0L, 1, 2, 3, 4, 5, 6}},
    {8, {4.5L, 7.0L, -1e300L, 0, 0, 0, 0, 1e-300L}},  // slots 3..8 are not read
};

DataSet Points(const DataCase& c) {
  DataSet points;
  int k = 1;
  for (auto [x, y] : c.points) {
    points[k][1] = x;
    points[k][2] = y;
    ++k;
  }
  return points;
}

// Every data case and vertex, without a table, with an empty one, with one
// that holds some of the values (filled from the first points only), and
// with one that holds all of them.
TEST(PlateauValueReuse, SameBitsAndFaultsAsTheModelPointByPoint) {
  for (const DataCase& c : DATA_CASES) {
    const DataSet points = Points(c);
    const int count = static_cast<int>(c.points.size());
    for (const auto& vertexCase : VERTICES) {
      ParamVector v;
      for (int i = 1; i <= vertexCase.n && i <= 8; ++i) v[i] = vertexCase.p[i - 1];
      const Evaluation plain = Evaluate(PLATEAU_POINT_BY_POINT, points, count, vertexCase.n, v);
      const std::string what = std::string(c.what) + " n=" + std::to_string(vertexCase.n) +
                               " p1=" + std::to_string(static_cast<double>(v[1]));
      fit::PlateauValueTable table(points, count);
      ASSERT_TRUE(table.Available());
      for (const char* stage : {"no table", "empty table", "partly kept", "all kept"}) {
        const std::string s = std::string(stage);
        fit::PlateauValueTable* shared = s == "no table" ? nullptr : &table;
        if (s == "partly kept")
          Evaluate(fit::PLATEAU_MODEL, points, count / 2, vertexCase.n, v, shared);
        const Evaluation fast =
            Evaluate(fit::PLATEAU_MODEL, points, count, vertexCase.n, v, shared);
        EXPECT_EQ(fast.fault, plain.fault) << what << " " << stage;
        if (plain.fault == 0) {
          EXPECT_EQ(std::memcmp(&fast.value, &plain.value, 10), 0) << what << " " << stage;
        }
      }
    }
  }
}

TEST(PlateauSumOfSquares, PointWhoseExponentialOverflowsFaultsOnlyWhenCounted) {
  DataSet points;
  points[1][1] = 1.0L;
  points[2][1] = -5000.0L;  // exp(c * 5000) is beyond the extended range
  ParamVector v;
  v[1] = 4.0L;
  v[2] = 6.0L;
  EXPECT_EQ(Evaluate(fit::PLATEAU_MODEL, points, 2, 2, v).fault, 205);
  EXPECT_EQ(Evaluate(fit::PLATEAU_MODEL, points, 1, 2, v).fault, 0);
  // Preparing left no fault flag behind.
  EXPECT_EQ(fit::PendingArithmeticFault(), 0);
}

TEST(PlateauSumOfSquares, RepeatedPointsFitAsPointByPoint) {
  // A replicate-like data set that repeats points, fitted with and without
  // the prepared sum of squares: the same iterations and bits.
  DataSet points;
  ParamVector truth;
  truth[1] = 5.0L;
  truth[2] = 6.0L;
  for (int k = 1; k <= 10; ++k) {
    points[k][1] = k;
    points[k][2] = fit::PlateauModel(truth, points[k]) + ((k % 3) - 1) * 0.01L;
  }
  for (int k = 11; k <= 20; ++k) points[k] = points[(k * 7) % 10 + 1];
  ParamVector start;
  start[1] = 4.0L;
  start[2] = 7.0L;
  const fit::FitResult fastFit =
      fit::SimplexFit(TwoColumnFit(fit::PLATEAU_MODEL, 2, 20, 5000, 1e-12L), points, start);
  const fit::FitResult plainFit =
      fit::SimplexFit(TwoColumnFit(PLATEAU_POINT_BY_POINT, 2, 20, 5000, 1e-12L), points, start);
  const ParamVector fast = fastFit.vector, plain = plainFit.vector;
  const std::int32_t fastIterations = fastFit.iterations, plainIterations = plainFit.iterations;
  EXPECT_GT(fastIterations, 1);
  EXPECT_EQ(fastIterations, plainIterations);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(std::memcmp(&fast[i], &plain[i], 10), 0) << i;
}

TEST(PlateauValueTable, KeepsOnlyWhatPassedItsCheckpoint) {
  const DataSet points = Points(DATA_CASES[0]);
  fit::PlateauValueTable table(points, 5);
  ParamVector v;
  v[1] = 4.0L;
  v[2] = 6000.0L;  // B overflows: the evaluation faults
  EXPECT_EQ(Evaluate(fit::PLATEAU_MODEL, points, 5, 2, v, &table).fault, 205);
  v[1] = 4.0L;
  v[2] = 6.0L;
  EXPECT_EQ(Evaluate(fit::PLATEAU_MODEL, points, 5, 2, v, &table).fault, 0);
  Extended kept = 0;
  const int faulted = table.EntryOf(4.0L, 6000.0L, false);
  ASSERT_GE(faulted, 0);  // its entry was made before the fault ...
  for (std::uint16_t x = 0; x < 5; ++x) EXPECT_FALSE(table.Find(faulted, x, kept));  // ... empty
  const int passed = table.EntryOf(4.0L, 6.0L, false);
  ASSERT_GE(passed, 0);
  for (std::uint16_t x = 0; x < 5; ++x) {
    ASSERT_TRUE(table.Find(passed, x, kept));
    const Extended model = fit::PlateauModel(v, points[x + 1]);
    EXPECT_EQ(std::memcmp(&kept, &model, 10), 0);
  }
  // -0 and 0 are different keys.
  EXPECT_LT(table.EntryOf(-0.0L, 6.0L, false), 0);
}

TEST(PlateauValueTable, FillsUpAndGoesOnWithoutNewEntries) {
  const DataSet points = Points(DATA_CASES[0]);
  fit::PlateauValueTable table(points, 5, 3);
  int entries[3];
  for (int i = 0; i < 3; ++i) {
    entries[i] = table.EntryOf(1.0L + i, 2.0L, true);
    EXPECT_EQ(entries[i], i);
  }
  EXPECT_EQ(table.EntryOf(9.0L, 2.0L, true), -1);  // full
  EXPECT_EQ(table.EntriesUsed(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(table.EntryOf(1.0L + i, 2.0L, true), entries[i]);
  table.Keep(entries[1], 2, 7.5L);
  table.Keep(entries[1], 2, 8.5L);  // the first value stays
  Extended kept = 0;
  EXPECT_TRUE(table.Find(entries[1], 2, kept));
  EXPECT_EQ(kept, 7.5L);
  EXPECT_FALSE(table.Find(entries[1], 3, kept));
  // Beyond its entries or its x values the table is an index fault.
  for (const auto& [entry, x] : {std::pair{3, 0}, std::pair{-1, 0}, std::pair{0, 5}}) {
    const auto fault =
        fit::CatchFault([&] { table.Find(entry, static_cast<std::uint16_t>(x), kept); });
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->code, 201);
  }
}

TEST(PlateauValueTable, WithoutMemoryKeepsNothingAndFitsAlike) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers cannot run without address space of their own";
#endif
  // In a child process whose address space cannot grow, the table's memory
  // cannot be had: the table keeps nothing and an evaluation with it shared
  // gives the bits of the model point by point.
  DataSet points;
  for (int k = 1; k <= fit::MAX_POINTS; ++k) {
    points[k][1] = 0.01L * k;
    points[k][2] = 1.0L;
  }
  ParamVector v;
  v[1] = 4.0L;
  v[2] = 6.0L;
  const Evaluation plain = Evaluate(PLATEAU_POINT_BY_POINT, points, fit::MAX_POINTS, 2, v);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_AS, &none);
    fit::PlateauValueTable table(points, fit::MAX_POINTS);
    if (table.Available() || table.EntryOf(4.0L, 6.0L, true) != -1) ::_exit(1);
    const Evaluation fast = Evaluate(fit::PLATEAU_MODEL, points, fit::MAX_POINTS, 2, v, &table);
    ::_exit(std::memcmp(&fast.value, &plain.value, 10) == 0 && fast.fault == 0 ? 0 : 2);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PlateauValueTable, RunWithoutItsMemoryWritesTheSameBytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own memory does not fit a small address space";
#endif
  // 512 distinct x: the table would take about 34 MB, beyond the 30 MB of
  // address space the limited run may have, so that run goes without it.
  const std::string bench =
      fit::testing::ReadFileBytes(std::string(FIT_SOURCE_DIR) + "/bench/data512.dat");
  const std::string cst = "5000\r\n1e-8\r\n4.0\r\n6.0\r\n";
  RunOutcome outcomes[2];
  for (int limited = 0; limited < 2; ++limited) {
    const fit::testing::ScopedTempDir temp;
    const std::string& dir = temp.Path();
    fit::testing::WriteFileBytes(dir + "/p.cst", cst);
    fit::testing::WriteFileBytes(dir + "/p.dat", bench);
    const std::string bootfit = fit::testing::BuildDir() + "/bin/bootfit";
    const std::string limit = limited ? "ulimit -v 30000 && " : "";
    outcomes[limited].run =
        fit::testing::RunProgram("/bin/sh", {"-c", limit + "exec '" + bootfit + "' p 12"}, dir,
                                 {"FIT_CLOCK=13:45:30.25", "BOOTFIT_THREADS=1"});
    outcomes[limited].bootRes = fit::testing::ReadFileBytes(dir + "/boot.res");
  }
  EXPECT_EQ(outcomes[1].run.status, 0);
  EXPECT_EQ(outcomes[1].run.status, outcomes[0].run.status);
  EXPECT_EQ(outcomes[1].run.out, outcomes[0].run.out);
  EXPECT_EQ(outcomes[1].bootRes, outcomes[0].bootRes);
  EXPECT_EQ(outcomes[1].run.err, "");
}

// Replicate fits on several threads sharing one small table, which fills up
// on the way, against the same fits point by point: the same bits.  (Run
// under ThreadSanitizer, this also checks the table's publication.)
TEST(PlateauValueTable, SharedByThreadsGivesTheFitsOfThePointByPointModel) {
  DataSet full;
  for (int k = 1; k <= 12; ++k) {
    full[k][1] = 0.5L * k;
    full[k][2] = (k < 8 ? 0.5L * k - 1.0L : 3.2L) + 0.03L * ((k * 7) % 5 - 2);
  }
  constexpr int REPLICATES = 24;
  DataSet replicates[REPLICATES];
  for (int r = 0; r < REPLICATES; ++r)
    for (int j = 1; j <= 12; ++j) replicates[r][j] = full[(j * (r + 3) + r) % 12 + 1];
  // A fault in a middle replicate: a residual that overflows (205) once its
  // starting vertices have their entries.
  replicates[9][5][2] = 1e3000L;
  ParamVector start;
  start[1] = 3.0L;
  start[2] = 4.0L;
  fit::PlateauValueTable table(full, 12, 150);
  const auto fitWith = [&](const fit::ModelDescriptor& model, int r, ParamVector& params,
                           std::int32_t& iterations, int& fault) {
    params = start;
    iterations = -1;
    const auto caught = fit::CatchFault([&] {
      const fit::FitSpec desc = TwoColumnFit(model, 2, 12, 500, 1e-10L);
      const fit::FitResult result = fit::RunSimplexSearch(desc, replicates[r], start, &table);
      params = result.vector;
      iterations = result.iterations;
    });
    fault = caught ? caught->code : 0;
    fit::ClearArithmeticFaults();
  };
  ParamVector plain[REPLICATES], fast[REPLICATES];
  std::int32_t plainIterations[REPLICATES], fastIterations[REPLICATES];
  int plainFaults[REPLICATES], fastFaults[REPLICATES];
  for (int r = 0; r < REPLICATES; ++r)
    fitWith(PLATEAU_POINT_BY_POINT, r, plain[r], plainIterations[r], plainFaults[r]);
  EXPECT_EQ(plainFaults[9], 205);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      fit::ClearArithmeticFaults();
      for (int r = t; r < REPLICATES; r += 4)
        fitWith(fit::PLATEAU_MODEL, r, fast[r], fastIterations[r], fastFaults[r]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(table.EntriesUsed(), 150);  // it filled up
  for (int r = 0; r < REPLICATES; ++r) {
    EXPECT_EQ(fastFaults[r], plainFaults[r]) << r;
    EXPECT_EQ(fastIterations[r], plainIterations[r]) << r;
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(std::memcmp(&fast[r][i], &plain[r][i], 10), 0) << r;
  }
}

}  // namespace
