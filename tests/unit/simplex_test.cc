// The simplex search: its starting simplex, ranking, moves, result and fits.
#include "simplex/simplex.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fitproblem/plateau_model.h"
#include "simplex/search.h"
#include "tests/support/fit_setups.h"

namespace {

using fit::DataSet;
using fit::Extended;
using fit::ParamVector;
using fit::testing::TwoColumnFit;

// A model whose value at point k is parameter x_k: with observed values 0
// the objective is the sum of the squared parameters.
Extended Coordinates(ParamVector v, fit::DataPoint pt) { return v.at(static_cast<int>(pt[1])); }

// The running sum plus one: shows what the model sees in slot n + 1.
Extended SlotAfterLastPlusOne(ParamVector v, fit::DataPoint) { return v[2] + 1.0L; }

DataSet PointsAtIndices(int count) {
  DataSet points;
  for (int k = 1; k <= count; ++k) points[k][1] = k;
  return points;
}

ParamVector Vector(std::initializer_list<Extended> values) {
  ParamVector v;
  int i = 1;
  for (Extended x : values) v[i++] = x;
  return v;
}

struct SearchFixture : ::testing::Test {
  DataSet points = PointsAtIndices(2);
  fit::FitSpec desc = TwoColumnFit(Coordinates, 2, 2);
  fit::detail::Search search{desc, points};

  // Rows given as parameter pairs; their values computed and ranked.
  void SetRows(std::initializer_list<std::pair<Extended, Extended>> rows) {
    int k = 1;
    for (auto [x1, x2] : rows) {
      search.simp[k][1] = x1;
      search.simp[k][2] = x2;
      search.Objective(search.simp[k]);
      ++k;
    }
    search.best = search.worst = search.nextWorst = 1;
    search.RankVertices();
  }
  ParamVector Row(int k) { return search.simp[k]; }
};

TEST(Objective, SumsSquaredResidualsAndShowsThePartialSum) {
  DataSet points = PointsAtIndices(3);
  const fit::FitSpec desc = TwoColumnFit(SlotAfterLastPlusOne, 1, 3);
  fit::detail::Search search{desc, points};
  ParamVector v = Vector({5.0L, 99.0L});
  search.Objective(v);
  // Residuals 1, 2, 6: the model sees 0, 1, 5 in slot 2 while the sum grows.
  EXPECT_EQ(v[2], 41.0L);
  // Points beyond the point count do not contribute.
  points[4][2] = 1e10L;
  search.Objective(v);
  EXPECT_EQ(v[2], 41.0L);
}

TEST(StartingSimplex, RegularSimplexAtFivePercent) {
  DataSet points = PointsAtIndices(2);
  const fit::FitSpec desc = TwoColumnFit(Coordinates, 2, 2);
  fit::detail::Search search{desc, points};
  search.BuildStartingSimplex(Vector({1.0L, 2.0L}));
  // With n = 2 the offsets are 5 % of each start value times
  // (n + sqrt(n + 1) - 1) / (1.414214 n) = 0.9659255273844 on the diagonal
  // and (sqrt(n + 1) - 1) / (1.414214 n) = 0.2588189650113 elsewhere,
  // worked out apart; the whole-run bytes pin the last bits.
  EXPECT_EQ(search.simp[1][1], 1.0L);
  EXPECT_EQ(search.simp[1][2], 2.0L);
  EXPECT_NEAR(static_cast<double>(search.simp[2][1]), 1.0482962763692, 1e-12);
  EXPECT_NEAR(static_cast<double>(search.simp[2][2]), 2.0258818965011, 1e-12);
  EXPECT_NEAR(static_cast<double>(search.simp[3][1]), 1.0129409482506, 1e-12);
  EXPECT_NEAR(static_cast<double>(search.simp[3][2]), 2.0965925527384, 1e-12);
  // Every row carries its objective value.
  for (int k = 1; k <= 3; ++k) {
    const Extended x1 = search.simp[k][1], x2 = search.simp[k][2];
    EXPECT_EQ(search.simp[k][3], (0.0L + x1 * x1) + x2 * x2);
  }
}

TEST_F(SearchFixture, RankingTieBreaks) {
  struct Case {
    Extended f[3];
    int before[3];  // best, worst, nextWorst before the ranking
    int after[3];
  };
  const Case cases[] = {
      {{1, 2, 3}, {1, 1, 1}, {1, 3, 2}},
      {{2, 2, 2}, {1, 1, 1}, {1, 1, 1}},  // all equal: nothing moves
      {{2, 1, 1}, {1, 1, 1}, {2, 1, 2}},  // lowest-numbered of the tied best
      {{2, 1, 1}, {3, 1, 1}, {3, 1, 3}},  // the old best keeps its role in a tie
      {{3, 3, 1}, {3, 1, 1}, {3, 1, 2}},  // nextWorst: lowest-numbered other
      {{1, 1, 3}, {1, 3, 1}, {1, 3, 1}},  // nextWorst stays best when tied with it
  };
  for (const Case& c : cases) {
    for (int k = 1; k <= 3; ++k) search.simp[k][3] = c.f[k - 1];
    search.best = c.before[0];
    search.worst = c.before[1];
    search.nextWorst = c.before[2];
    search.RankVertices();
    EXPECT_EQ(search.best, c.after[0]);
    EXPECT_EQ(search.worst, c.after[1]);
    EXPECT_EQ(search.nextWorst, c.after[2]);
  }
}

TEST_F(SearchFixture, MovesOnTheirBoundaries) {
  struct Case {
    const char* what;
    std::pair<Extended, Extended> rows[3];
    ParamVector expectedWorstRow;
  };
  const Case cases[] = {
      // R = (3, 4) ties the best value: expansion tried; E = (3, -4) ties too
      // and is accepted.
      {"expansion", {{0, 5}, {6, 19}, {3, 20}}, Vector({3, -4, 25})},
      // R = (-2, 0) ties the next worst: a plain reflection.
      {"reflection", {{0, 0}, {2, 0}, {4, 0}}, Vector({-2, 0, 4})},
      // R = (0, -3) ties the worst: the outside contraction.
      {"outside", {{1, 0}, {-1, 0}, {0, 3}}, Vector({0, -1.5L, 2.25L})},
      // R = (1, -2) is worse than the worst: the inside contraction.
      {"inside", {{0, 0}, {1, 0}, {0, 2}}, Vector({0.25L, 1, 1.0625L})},
  };
  for (const Case& c : cases) {
    SetRows({c.rows[0], c.rows[1], c.rows[2]});
    const int worst = search.worst;
    ParamVector untouched[2];
    int u = 0;
    for (int k = 1; k <= 3; ++k)
      if (k != worst) untouched[u++] = Row(k);
    search.Iterate();
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(Row(worst)[j], c.expectedWorstRow[j]) << c.what << j;
    u = 0;
    for (int k = 1; k <= 3; ++k) {
      if (k != worst) {
        EXPECT_EQ(Row(k), untouched[u++]) << c.what;
      }
    }
  }
}

TEST_F(SearchFixture, ExpansionWorseThanBestLeavesTheReflection) {
  // R = (1, -1) improves on the best (0, 2); E = (1, -4) is worse than it.
  SetRows({{2, 2}, {0, 2}, {1, 5}});
  const int worst = search.worst;
  search.Iterate();
  EXPECT_EQ(Row(worst), Vector({1, -1, 2}));
}

TEST_F(SearchFixture, ResultIsTheMeanOfAllVertices) {
  const Extended rows[3][3] = {{1, 1, 4}, {2, 3, 2}, {3, 2, 3}};
  for (int k = 1; k <= 3; ++k)
    for (int j = 1; j <= 3; ++j) search.simp[k][j] = rows[k - 1][j - 1];
  ParamVector params = Vector({0, 0, 0, 7, 8});
  search.WriteMean(params);
  EXPECT_EQ(params, Vector({2, 2, 3, 7, 8}));
}

struct FitRun {
  ParamVector params;
  std::int32_t iterations = -1;
};

FitRun Fit(const fit::ModelDescriptor& model, const DataSet& points, int n, int count, int limit,
           Extended bound, ParamVector start) {
  const fit::FitResult result =
      fit::SimplexFit(TwoColumnFit(model, n, count, limit, bound), points, start);
  return FitRun{result.vector, result.iterations};
}

DataSet PlateauData() {
  DataSet points;
  const Extended xs[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  for (int k = 1; k <= 10; ++k) {
    points[k][1] = xs[k - 1];
    ParamVector truth = Vector({5.0L, 6.0L});
    points[k][2] = fit::PlateauModel(truth, points[k]) + ((k % 3) - 1) * 0.01L;
  }
  return points;
}

TEST(SimplexFit, FindsThePlateauAndLeavesTheOtherSlots) {
  ParamVector start = Vector({4.0L, 7.0L});
  for (int k = 3; k <= 9; ++k) start[k] = 100 + k;
  const FitRun run = Fit(fit::PLATEAU_MODEL, PlateauData(), 2, 10, 5000, 1e-12L, start);
  EXPECT_NEAR(static_cast<double>(run.params[1]), 5.0, 0.02);
  EXPECT_NEAR(static_cast<double>(run.params[2]), 6.0, 0.05);
  EXPECT_GT(run.iterations, 1);
  EXPECT_LT(run.iterations, 5000);
  EXPECT_GT(run.params[3], 0.0L);
  EXPECT_LT(run.params[3], 0.01L);
  for (int k = 4; k <= 9; ++k) EXPECT_EQ(run.params[k], 100 + k);
}

TEST(SimplexFit, IterationLimitOneMakesOneMove) {
  const FitRun run = Fit(fit::PLATEAU_MODEL, PlateauData(), 2, 10, 1, 0.0L, Vector({4, 7}));
  EXPECT_EQ(run.iterations, 1);
}

TEST(SimplexFit, ZeroStartValueStaysExactlyZero) {
  const FitRun run = Fit(fit::PLATEAU_MODEL, PlateauData(), 2, 10, 300, 1e-12L, Vector({4, 0}));
  EXPECT_EQ(run.params[2], 0.0L);
  EXPECT_FALSE(std::signbit(run.params[2]));
}

TEST(SimplexFit, AllZeroStartStopsAfterOneIteration) {
  const FitRun run = Fit(fit::PLATEAU_MODEL, PlateauData(), 2, 10, 300, 1e-8L, Vector({0, 0}));
  EXPECT_EQ(run.iterations, 1);
  EXPECT_EQ(run.params[1], 0.0L);
  EXPECT_EQ(run.params[2], 0.0L);
}

TEST(SimplexFit, ExactDataGiveAZeroSpreadNotAFault) {
  // The model reproduces every point at any parameters: every value is 0.
  DataSet points = PointsAtIndices(2);
  const FitRun run =
      Fit(fit::ModelDescriptor{Coordinates}, points, 2, 0, 50, 1e-8L, Vector({1, 2}));
  EXPECT_EQ(run.iterations, 1);
  EXPECT_EQ(run.params[3], 0.0L);
}

}  // namespace
