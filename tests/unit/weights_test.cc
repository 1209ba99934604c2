// Weighted points: the weighting descriptor's values and derivatives, the
// points it fits, the sums the fits see, and the sd of a new observation.
#include "fitproblem/weights.h"

#include <gtest/gtest.h>

#include <cmath>

#include "bootfit/bootstrap.h"
#include "common/random.h"
#include "fitproblem/plateau_model.h"
#include "simplex/simplex.h"

namespace {

// The plateau problem of `count` points x = i / 4, y = the plateau at
// (2, -0.5) plus a wiggle, with `spread(i)` in column 3.
template <class Spread>
fit::FitProblem Problem(int count, Spread spread) {
  fit::FitProblem problem;
  problem.desc = {.model = fit::PLATEAU_MODEL,
                  .columnCount = 2,
                  .paramCount = 2,
                  .pointCount = static_cast<std::int16_t>(count),
                  .iterationLimit = 5000,
                  .errorBound = 1e-14L};
  fit::ParamVector truth{};
  truth[1] = 2.0L;
  truth[2] = -0.5L;
  for (int i = 1; i <= count; ++i) {
    fit::DataPoint& point = problem.points[i];
    point[1] = -1.0L + static_cast<long double>(i) / 4.0L;
    point[2] = fit::PlateauModel(truth, point) + ((i % 3) - 1) * 0.01L;
    point[3] = spread(i);
  }
  problem.guesses[1] = 1.9L;
  problem.guesses[2] = -0.4L;
  return problem;
}

TEST(WeighPoints, FitsYOverSdAgainstTheModelOverSd) {
  const struct {
    fit::WeightKind kind;
    long double spread;  // as read
    long double sd;      // the point's sd
  } cases[] = {
      {fit::WeightKind::StandardDeviation, 0.25L, 0.25L},
      {fit::WeightKind::StandardDeviation, 3.0L, 3.0L},
      {fit::WeightKind::Weight, 16.0L, 0.25L},
      {fit::WeightKind::Weight, 2.0L, 1.0L / std::sqrt(2.0L)},
  };
  for (const auto& c : cases) {
    fit::FitProblem problem = Problem(6, [&](int) { return c.spread; });
    const fit::FitProblem raw = problem;
    const auto weights = fit::WeighPoints(problem, c.kind, false, "s");
    ASSERT_EQ(problem.weights, weights.get());
    fit::ParamVector p{};
    p[1] = 2.1L;
    p[2] = -0.3L;
    for (int i = 1; i <= 6; ++i) {
      const fit::DataPoint& point = problem.points[i];
      EXPECT_EQ(point[1], raw.points[i][1]);
      EXPECT_EQ(point[3], c.sd);
      EXPECT_EQ(point[2], raw.points[i][2] / c.sd);
      EXPECT_EQ(problem.desc.model(p, point), fit::PlateauModel(p, raw.points[i]) / c.sd);
      fit::ParamVector row{}, plain{};
      problem.desc.model.JacobianRow(p, point, 2, row);
      fit::PLATEAU_MODEL.JacobianRow(p, raw.points[i], 2, plain);
      EXPECT_EQ(row[1], plain[1] / c.sd);
      EXPECT_EQ(row[2], plain[2] / c.sd);
      // The points as read stay at hand for the outputs.
      EXPECT_EQ(fit::ReadPoints(problem)[i][2], raw.points[i][2]);
    }
    EXPECT_EQ(problem.desc.model.Entering(2), 2);
    EXPECT_EQ(problem.desc.model.Name(2), "p2");
    // The prepared sum of squares assumes unit weights: a weighted fit goes
    // point by point.
    EXPECT_EQ(problem.desc.model.prepareSumOfSquares, nullptr);
    EXPECT_EQ(problem.desc.model.shareValues, nullptr);
    EXPECT_EQ(fit::CurveModel(problem).value, fit::PLATEAU_MODEL.value);
  }
}

TEST(WeighPoints, AnSdOfAPowerOfTwoScalesChiSquareExactly) {
  // y / 2 and f / 2 are exact, so every sum is the unweighted one / 4 and
  // the search takes the same steps: the same vector, bit for bit.
  fit::FitProblem plain = Problem(9, [](int) { return 0.0L; });
  fit::FitProblem halved = Problem(9, [](int) { return 2.0L; });
  const auto weights = fit::WeighPoints(halved, fit::WeightKind::StandardDeviation, false, "s");
  const fit::FitResult a = fit::SimplexFit(plain.desc, plain.points, plain.guesses);
  const fit::FitResult b = fit::SimplexFit(halved.desc, halved.points, halved.guesses);
  EXPECT_EQ(a.iterations, b.iterations);
  EXPECT_EQ(a.vector[1], b.vector[1]);
  EXPECT_EQ(a.vector[2], b.vector[2]);
  EXPECT_EQ(fit::SumOfSquares(plain, a.vector) / 4.0L, fit::SumOfSquares(halved, b.vector));
}

TEST(WeighPoints, ALargeSdTakesAPointOutOfTheFit) {
  // A point with a huge sd counts for nothing: the fit is that of the others.
  fit::FitProblem all = Problem(9, [](int i) { return i == 5 ? 1e12L : 1.0L; });
  all.points[5][2] += 50.0L;
  const auto weights = fit::WeighPoints(all, fit::WeightKind::StandardDeviation, false, "s");
  fit::FitProblem others = Problem(9, [](int) { return 0.0L; });
  for (int i = 5; i < 9; ++i) others.points[i] = others.points[i + 1];
  others.desc.pointCount = 8;
  const fit::FitResult a = fit::SimplexFit(all.desc, all.points, all.guesses);
  const fit::FitResult b = fit::SimplexFit(others.desc, others.points, others.guesses);
  EXPECT_NEAR(static_cast<double>(a.vector[1]), static_cast<double>(b.vector[1]), 1e-9);
  EXPECT_NEAR(static_cast<double>(a.vector[2]), static_cast<double>(b.vector[2]), 1e-9);
}

TEST(WeighPoints, AValueBeyondTheRangeIsAFault) {
  fit::FitProblem problem = Problem(3, [](int i) { return i == 2 ? 1e-4940L : 1.0L; });
  EXPECT_EXIT(fit::WeighPoints(problem, fit::WeightKind::StandardDeviation, false, "s"),
              testing::ExitedWithCode(205), "");
}

TEST(WeighPoints, ADrawnPointKeepsItsSd) {
  // Every point of a replicate is a whole point of the data: x, y / sd and
  // its own sd.
  fit::FitProblem problem = Problem(12, [](int i) { return 0.5L + i; });
  const auto weights = fit::WeighPoints(problem, fit::WeightKind::StandardDeviation, false, "s");
  fit::Random generator(77);
  fit::DataSet replicate{};
  fit::DrawReplicate(problem.points, 12, generator, replicate);
  for (int j = 1; j <= 12; ++j) {
    const int i = static_cast<int>(replicate[j][3] - 0.5L);
    ASSERT_GE(i, 1);
    ASSERT_LE(i, 12);
    EXPECT_EQ(replicate[j][1], problem.points[i][1]);
    EXPECT_EQ(replicate[j][2], problem.points[i][2]);
  }
}

TEST(InterpolatedSd, LinearBetweenThePointsAndFlatBeyond) {
  // x:  0    0    1    3
  // sd: 1    3    4    2    (the two at x = 0 give their mean, 2)
  fit::FitProblem problem = Problem(4, [](int) { return 1.0L; });
  const long double xs[] = {0.0L, 0.0L, 1.0L, 3.0L};
  const long double sds[] = {1.0L, 3.0L, 4.0L, 2.0L};
  for (int i = 1; i <= 4; ++i) {
    problem.points[i][1] = xs[i - 1];
    problem.points[i][3] = sds[i - 1];
  }
  const auto sd = fit::WeighPoints(problem, fit::WeightKind::StandardDeviation, false, "s");
  const struct {
    long double x, sd;
  } cases[] = {{-5.0L, 2.0L}, {0.0L, 2.0L}, {0.5L, 3.0L}, {1.0L, 4.0L},
               {2.0L, 3.0L},  {3.0L, 2.0L}, {9.0L, 2.0L}};
  for (const auto& c : cases) EXPECT_EQ(fit::InterpolatedSd(*sd, c.x), c.sd) << c.x;
  // Weights give the sd 1 / sqrt(w).
  fit::FitProblem weighted = Problem(2, [](int i) { return i == 1 ? 4.0L : 16.0L; });
  const auto w = fit::WeighPoints(weighted, fit::WeightKind::Weight, false, "w");
  EXPECT_EQ(fit::InterpolatedSd(*w, -10.0L), 0.5L);
  EXPECT_EQ(fit::InterpolatedSd(*w, 10.0L), 0.25L);
}

}  // namespace
