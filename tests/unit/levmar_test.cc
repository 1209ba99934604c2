// The Levenberg-Marquardt minimiser: NIST's reference problems from both
// starts, how a fit stops and what it says about its end point, faults at
// the start and at trial vectors, and the same bits on every run and thread.
#include "levmar/levmar.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/real.h"
#include "common/stop.h"
#include "tests/support/nist_problems.h"

namespace fit {
namespace {

using testing::NistProblem;

// -log10 of the relative error: the number of correct significant digits.
double CorrectDigits(long double estimate, long double certified) {
  const long double error = std::fabs(estimate - certified) / std::fabs(certified);
  return error == 0.0L ? 99.0 : static_cast<double>(-std::log10(error));
}

struct NistCase {
  std::string name;
  int start;  // 1 (far) or 2 (near)
};

std::vector<NistCase> AllNistCases() {
  std::vector<NistCase> cases;
  for (const std::string& name : testing::NistNames())
    for (int start = 1; start <= 2; ++start) cases.push_back({name, start});
  return cases;
}

class LevMarNist : public ::testing::TestWithParam<NistCase> {};

// Every problem from either start: converged, the parameters to 9 digits,
// their standard deviations from s^2 (J'J)^-1 to 6 and the residual sum of
// squares to 9.
TEST_P(LevMarNist, ReachesTheCertifiedValues) {
  const NistProblem p = testing::ReadNistProblem(FIT_SOURCE_DIR, GetParam().name);
  ASSERT_EQ(p.name, GetParam().name) << "tests/data/nist/" << GetParam().name << ".dat unread";
  const LmResult fit = LevMarFit(testing::AsLmProblem(p),
                                 testing::ToParams(GetParam().start == 1 ? p.start1 : p.start2));
  EXPECT_TRUE(fit.converged()) << LmStopName(fit.stop) << ", cosine " << fit.largestCosine;
  EXPECT_GE(CorrectDigits(fit.sumOfSquares, p.certifiedSum), 9.0) << fit.sumOfSquares;
  ASSERT_TRUE(fit.haveCovariance);
  for (int j = 0; j < p.paramCount; ++j) {
    EXPECT_GE(CorrectDigits(fit.params(j), p.certified[j]), 9.0)
        << "b" << j + 1 << " = " << static_cast<double>(fit.params(j));
    EXPECT_GE(CorrectDigits(fit.standardErrors(j), p.certifiedErrors[j]), 6.0)
        << "sd of b" << j + 1 << " = " << static_cast<double>(fit.standardErrors(j));
  }
}

// Without the acceleration (and so on plain and scaled Gauss-Newton steps
// and damped ones alone) a fit may stall, but a fit that says it converged
// is at the certified minimum.
TEST_P(LevMarNist, WithoutAccelerationConvergedOnlyAtTheMinimum) {
  const NistProblem p = testing::ReadNistProblem(FIT_SOURCE_DIR, GetParam().name);
  ASSERT_EQ(p.name, GetParam().name);
  LmOptions plain;
  plain.geodesicAcceleration = false;
  const LmResult fit =
      LevMarFit(testing::AsLmProblem(p),
                testing::ToParams(GetParam().start == 1 ? p.start1 : p.start2), plain);
  if (!fit.converged()) return;
  EXPECT_GE(CorrectDigits(fit.sumOfSquares, p.certifiedSum), 9.0) << fit.sumOfSquares;
  for (int j = 0; j < p.paramCount; ++j)
    EXPECT_GE(CorrectDigits(fit.params(j), p.certified[j]), 9.0) << "b" << j + 1;
}

INSTANTIATE_TEST_SUITE_P(Problems, LevMarNist, ::testing::ValuesIn(AllNistCases()),
                         [](const ::testing::TestParamInfo<NistCase>& info) {
                           return info.param.name + "_start" + std::to_string(info.param.start);
                         });

// A small problem with a residual function chosen per test:
//   r_k = scale * model(b, x_k) - y_k.
struct SmallProblem {
  std::vector<long double> x, y;
  int paramCount = 1;
  int (*residual)(const SmallProblem&, const LmParams&, int k, long double& r,
                  long double* gradient) = nullptr;
};

int SmallEvaluate(void* context, const LmParams& b, LmResiduals& r, LmJacobian* jac) {
  const SmallProblem& p = *static_cast<const SmallProblem*>(context);
  long double gradient[LM_MAX_PARAMS] = {};
  for (int k = 0; k < static_cast<int>(p.x.size()); ++k) {
    long double value = 0.0L;
    if (const int code = p.residual(p, b, k, value, gradient); code != 0) return code;
    r(k) = value;
    if (jac != nullptr)
      for (int j = 0; j < p.paramCount; ++j) (*jac)(k, j) = gradient[j];
  }
  return 0;
}

LmProblem Of(SmallProblem& p) {
  return LmProblem{static_cast<int>(p.x.size()), p.paramCount, SmallEvaluate, &p};
}

// r = ln(b) - y: the logarithm refuses b <= 0 with its own code, as a
// model's callback would; every y = ln 0.001, so the Gauss-Newton step from
// b = 1 lands at a negative b.
int LogModel(const SmallProblem& p, const LmParams& b, int k, long double& r, long double* g) {
  if (!(b(0) > 0.0L)) return 207;
  r = std::log(b(0)) - p.y[k];
  g[0] = 1.0L / b(0);
  return 0;
}

// The same residual, but below the domain it overflows instead: exp(-20000 b)
// leaves the extended range for b < -0.57.
int OverflowingLogModel(const SmallProblem& p, const LmParams& b, int k, long double& r,
                        long double* g) {
  if (b(0) > 0.0L) return LogModel(p, b, k, r, g);
  r = std::exp(-20000.0L * b(0));
  g[0] = -20000.0L * r;
  return 0;
}

// r = exp(b x) - y, which overflows the extended range for b x > 11356.
int ExpModel(const SmallProblem& p, const LmParams& b, int k, long double& r, long double* g) {
  const long double e = std::exp(b(0) * p.x[k]);
  r = e - p.y[k];
  g[0] = p.x[k] * e;
  return 0;
}

// r = b1 + b2 - y: the two columns of J are equal, rank 1.
int SumModel(const SmallProblem& p, const LmParams& b, int k, long double& r, long double* g) {
  r = b(0) + b(1) - p.y[k];
  g[0] = 1.0L;
  g[1] = 1.0L;
  return 0;
}

// r = b1 (1 - exp(-b2 x)) - y with the sign of the b2 derivative wrong: the
// search cannot descend along b2 and stalls away from the minimum.
int WrongSignModel(const SmallProblem& p, const LmParams& b, int k, long double& r,
                   long double* g) {
  const long double e = std::exp(-b(1) * p.x[k]);
  r = b(0) * (1.0L - e) - p.y[k];
  g[0] = 1.0L - e;
  g[1] = -b(0) * p.x[k] * e;
  return 0;
}

SmallProblem BoxBodLike(decltype(SmallProblem::residual) residual) {
  // BoxBOD's data.
  return SmallProblem{{1, 2, 3, 5, 7, 10}, {109, 149, 149, 191, 213, 224}, 2, residual};
}

// Faults at the start vector and in the sizes end the fit with their code;
// a fault at a trial vector is a failed step unless the options say
// otherwise, and no fault flag of the fit is left behind either way.
TEST(LevMarFit, FaultsEndTheFitOnlyWhereTheyMust) {
  const long double low = std::log(0.001L);
  SmallProblem logData{{1, 2, 3}, {low, low, low}, 1, LogModel};
  SmallProblem overflowData{{1, 2, 3}, {low, low, low}, 1, OverflowingLogModel};
  SmallProblem expData{{1, 2, 3}, {std::exp(0.5L), std::exp(1.0L), std::exp(1.5L)}, 1, ExpModel};
  // Without the acceleration (whose probe would shorten the first step)
  // the first trial is the Gauss-Newton step to b = -5.9.
  LmOptions plain;
  plain.geodesicAcceleration = false;
  LmOptions strict = plain;
  strict.rejectFaultedTrials = false;
  struct Row {
    const char* what;
    SmallProblem* problem;
    long double start;
    LmOptions options;
    bool converged;
    int faultCode;
  } rows[] = {
      {"a trial the callback refuses is a failed step", &logData, 1.0L, plain, true, 0},
      {"the same trial ends a strict fit", &logData, 1.0L, strict, false, 207},
      {"a trial that overflows is a failed step", &overflowData, 1.0L, plain, true, 0},
      {"the same trial ends a strict fit", &overflowData, 1.0L, strict, false, 205},
      {"a start the callback refuses", &logData, -1.0L, {}, false, 207},
      {"a start that overflows", &expData, 5000.0L, {}, false, 205},
  };
  for (const Row& row : rows) {
    std::feclearexcept(FE_ALL_EXCEPT);
    const LmResult fit = LevMarFit(Of(*row.problem), testing::ToParams({row.start}), row.options);
    EXPECT_EQ(fit.converged(), row.converged) << row.what;
    EXPECT_EQ(fit.faultCode, row.faultCode) << row.what;
    EXPECT_EQ(fit.stop == LmStop::Fault, row.faultCode != 0) << row.what;
    EXPECT_EQ(PendingArithmeticFault(), 0) << row.what;
    if (row.converged) {
      EXPECT_NEAR(static_cast<double>(fit.params(0)), 0.001, 1e-15) << row.what;
    }
  }
  // A caller's own pending fault is kept.
  std::feraiseexcept(FE_DIVBYZERO);
  const LmResult kept = LevMarFit(Of(expData), testing::ToParams({0.4L}));
  EXPECT_TRUE(kept.converged());
  EXPECT_EQ(PendingArithmeticFault(), 200);
  std::feclearexcept(FE_ALL_EXCEPT);
  // Sizes outside the limits.
  for (const auto& [m, n] :
       {std::pair{0, 1}, {MAX_POINTS + 1, 1}, {3, 0}, {3, LM_MAX_PARAMS + 1}}) {
    const LmResult refused = LevMarFit(LmProblem{m, n, SmallEvaluate, &expData}, LmParams::Zero(1));
    EXPECT_EQ(refused.faultCode, 201) << m << " x " << n;
  }
}

// A fit that ends away from a minimum (an iteration limit, a wrong
// derivative that stalls the search) says so; a rank-deficient or exact fit
// still converges, with its rank and without a covariance it cannot have.
TEST(LevMarFit, ReportsWhetherItsEndIsAMinimum) {
  SmallProblem box = BoxBodLike(WrongSignModel);
  const LmResult stalled = LevMarFit(Of(box), testing::ToParams({100.0L, 0.75L}));
  EXPECT_FALSE(stalled.converged()) << LmStopName(stalled.stop);
  EXPECT_FALSE(stalled.firstOrderPassed);
  EXPECT_NE(stalled.stop, LmStop::Fault);

  const NistProblem boxBod = testing::ReadNistProblem(FIT_SOURCE_DIR, "BoxBOD");
  LmOptions one;
  one.iterationLimit = 1;
  const LmResult limited =
      LevMarFit(testing::AsLmProblem(boxBod), testing::ToParams(boxBod.start1), one);
  EXPECT_EQ(limited.stop, LmStop::Limit);
  EXPECT_EQ(limited.iterations, 1);
  EXPECT_FALSE(limited.converged());

  // Without the acceleration BoxBOD's far start runs onto the plateau of a
  // large b2, where the column of b2 has all but vanished (rank 1) and the
  // Gauss-Newton step is 0 while S still falls towards the minimum.
  LmOptions plain;
  plain.geodesicAcceleration = false;
  const LmResult plateau =
      LevMarFit(testing::AsLmProblem(boxBod), testing::ToParams(boxBod.start1), plain);
  EXPECT_GT(plateau.sumOfSquares, 9000.0L);
  EXPECT_EQ(plateau.rank, 1);
  EXPECT_FALSE(plateau.firstOrderPassed);
  EXPECT_FALSE(plateau.converged()) << LmStopName(plateau.stop);

  SmallProblem sum{{1, 2, 3, 4}, {1, 2, 3, 5}, 2, SumModel};
  const LmResult deficient = LevMarFit(Of(sum), testing::ToParams({0.0L, 0.0L}));
  EXPECT_TRUE(deficient.converged()) << LmStopName(deficient.stop);
  EXPECT_EQ(deficient.rank, 1);
  EXPECT_FALSE(deficient.haveCovariance);
  EXPECT_NEAR(static_cast<double>(deficient.params(0) + deficient.params(1)), 2.75, 1e-15);

  SmallProblem exact{{1, 2, 3}, {std::exp(0.5L), std::exp(1.0L), std::exp(1.5L)}, 1, ExpModel};
  const LmResult zero = LevMarFit(Of(exact), testing::ToParams({0.5L}));
  EXPECT_EQ(zero.stop, LmStop::Gradient);
  EXPECT_TRUE(zero.converged());
  EXPECT_EQ(zero.sumOfSquares, 0.0L);
}

// Two runs, and a run on another thread, give the same bits.
TEST(LevMarFit, SameBitsOnEveryRunAndThread) {
  const NistProblem p = testing::ReadNistProblem(FIT_SOURCE_DIR, "Thurber");
  const auto run = [&] { return LevMarFit(testing::AsLmProblem(p), testing::ToParams(p.start1)); };
  const LmResult first = run();
  LmResult other;
  std::thread worker([&] { other = run(); });
  worker.join();
  for (const LmResult* again : {&other}) {
    EXPECT_EQ(again->iterations, first.iterations);
    EXPECT_EQ(again->evaluations, first.evaluations);
    EXPECT_EQ(std::memcmp(&again->sumOfSquares, &first.sumOfSquares, 10), 0);
    for (int j = 0; j < p.paramCount; ++j) {
      EXPECT_EQ(std::memcmp(&again->params(j), &first.params(j), 10), 0) << j;
      EXPECT_EQ(std::memcmp(&again->standardErrors(j), &first.standardErrors(j), 10), 0) << j;
    }
  }
  const LmResult second = run();
  EXPECT_EQ(std::memcmp(&second.params(0), &first.params(0), 10), 0);
}

// Eigen's index checks stay on in every build: a coefficient outside a
// matrix is run-time error 201 placed in the minimiser's unit.
TEST(LevMarFit, MatrixIndexOutsideIsRunError201) {
  const auto fault = CatchFault([] {
    LmParams p = LmParams::Zero(2);
    volatile Eigen::Index at = 5;
    p(at) = 1.0L;
  });
  ASSERT_TRUE(fault.has_value());
  EXPECT_EQ(fault->code, 201);
  ASSERT_TRUE(fault->place.has_value());
  EXPECT_EQ(fault->place->unit, UnitOf("levmar/levmar.cc"));
}

}  // namespace
}  // namespace fit
