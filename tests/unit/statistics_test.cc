// The statistics of the fitted replicates (bootfit/statistics.h) and the
// store that the bootstrap fills when an option asks for every fit.
#include "bootfit/statistics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "bootfit/bootstrap.h"
#include "common/random.h"
#include "fitproblem/plateau_model.h"
#include "simplex/simplex.h"
#include "tests/support/fit_setups.h"
#include "tests/support/run_program.h"

namespace fit {
namespace {

// The rank is h = (n - 1) q, counted from the smallest value, and the fraction of h interpolates
// to the next one. For five values and q = 0.975, h = 3.9, which gives 4 + 0.9 x (5 - 4) = 4.9. A
// single value is its own percentile at any q.
TEST(SortedPercentile, LinearBetweenOrderStatistics) {
  struct Case {
    std::vector<Extended> values;
    Extended q;
    Extended expected;
  } cases[] = {
      {{7.0L}, 0.025L, 7.0L},
      {{7.0L}, 0.975L, 7.0L},
      {{2.0L, 1.0L}, 0.0L, 1.0L},
      {{2.0L, 1.0L}, 1.0L, 2.0L},
      {{2.0L, 1.0L}, 0.25L, 1.25L},
      // h = 4 x 0.025 = 0.1: a tenth of the way from 1 to 2.
      {{5.0L, 4.0L, 3.0L, 2.0L, 1.0L}, 0.025L, 1.1L},
      {{5.0L, 4.0L, 3.0L, 2.0L, 1.0L}, 0.975L, 4.9L},
      {{1.0L, 1.0L, 1.0L}, 0.5L, 1.0L},
  };
  // Taken by non-const reference because the values are sorted in place: SortedPercentile is given
  // ascending values, while the cases list them in other orders.
  for (Case& c : cases) {
    std::sort(c.values.begin(), c.values.end());
    EXPECT_NEAR(static_cast<double>(SortedPercentile(c.values, c.q)),
                static_cast<double>(c.expected), 1e-15);
  }
}

TEST(StatisticsOf, MeanSampleDeviationAndInterval) {
  // 1..5: mean 3, deviation sqrt(10 / 4).
  const SlotStatistics s = StatisticsOf({4.0L, 2.0L, 5.0L, 1.0L, 3.0L});
  EXPECT_EQ(s.mean, 3.0L);
  // The squared distances from 3 add up to 10 and are divided by n - 1 = 4, not by n.
  EXPECT_EQ(s.deviation, std::sqrt(2.5L));
  EXPECT_NEAR(static_cast<double>(s.low), 1.1, 1e-15);
  EXPECT_NEAR(static_cast<double>(s.high), 4.9, 1e-15);
}

// Each value is finite, but their sum is beyond the largest long double, so the result must be a
// fault and not an infinite mean.
TEST(StatisticsOf, OverflowStopsWithItsCode) {
  const std::optional<Fault> fault = CatchFault([] { StatisticsOf({LDBL_MAX, LDBL_MAX}); });
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->code, 205);
  ClearArithmeticFaults();
}

TEST(StatisticsOf, DeviationAndCorrelationFollowAPowerOfTwoToTheBit) {
  // Scaled by 2^k the deviation scales exactly and the correlation stays, also
  // where the squares of the deviations leave the range (k = +-9000, 16000).
  const std::vector<Extended> a{4.0L, 2.0L, 5.0L, 1.0L, 3.25L};
  const std::vector<Extended> b{0.1L, -0.7L, 0.3L, -2.0L, 0.0L};
  const SlotStatistics plain = StatisticsOf(a);
  const std::optional<Extended> r = Correlation(a, b);
  ASSERT_TRUE(r);
  // At 9000 a square would need about 2^18000, beyond an extended exponent range that ends near
  // 2^16384, and at -9000 it would vanish to 0. The scaled values themselves stay normal even at
  // +-16000, so ldexp is exact.
  for (int k : {0, 100, 2500, 9000, 16000, -9000, -16000}) {
    std::vector<Extended> scaled;
    for (Extended v : a) scaled.push_back(std::ldexp(v, k));
    const std::optional<Fault> fault = CatchFault([&] {
      const SlotStatistics s = StatisticsOf(scaled);
      EXPECT_EQ(s.deviation, std::ldexp(plain.deviation, k)) << "k = " << k;
      EXPECT_EQ(s.mean, std::ldexp(plain.mean, k)) << "k = " << k;
      // Each side is scaled in turn, as either series may be the one whose squares leave the
      // range.
      EXPECT_EQ(Correlation(scaled, b), r) << "k = " << k;
      EXPECT_EQ(Correlation(b, scaled), r) << "k = " << k;
    });
    // The code is read just when the expectation fails, which is when a fault exists.
    EXPECT_FALSE(fault) << "k = " << k << ": code " << fault->code;
    ClearArithmeticFaults();
  }
}

TEST(Correlation, SignAndUndefinedForASeriesThatDoesNotVary) {
  const std::vector<Extended> up{1, 2, 3, 4};
  const std::vector<Extended> down{8, 6, 4, 2};
  const std::vector<Extended> flat{5, 5, 5, 5};
  EXPECT_EQ(Correlation(up, up), 1.0L);
  EXPECT_EQ(Correlation(up, down), -1.0L);
  // The deviations multiply to 2.25 - 0.25 - 0.25 + 2.25 = 4, and each series has squares adding
  // up to 5, so the result is 4 / 5.
  EXPECT_NEAR(static_cast<double>(*Correlation(up, {1, 3, 2, 4})), 0.8, 1e-15);
  EXPECT_EQ(Correlation(up, flat), std::nullopt);
  EXPECT_EQ(Correlation(flat, flat), std::nullopt);
  // One pair has no spread, so it is as undefined as a flat series.
  EXPECT_EQ(Correlation({1}, {2}), std::nullopt);
}

TEST(ReplicateStore, BadReplicateNumberIsARangeFault) {
  ReplicateStore store;
  // Two parameters and three replicates: -1 and 4 lie just outside the readable numbers 0 to 3.
  store.Prepare(2, 3);
  for (int r : {-1, 4}) {
    const std::optional<Fault> fault = CatchFault([&] { store.Record(r); });
    ASSERT_TRUE(fault) << r;
    EXPECT_EQ(fault->code, 201) << r;
  }
  // Number 0 can be read but not recorded as a replicate: it is the place of the full-data fit, as
  // the next test shows.
  const std::optional<Fault> fault =
      CatchFault([&] { store.RecordReplicate(0, ParamVector{}, 1, true); });
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->code, 201);
}

// A whole bootstrap with a chosen seed and a store: the store holds the same
// fits, in replicate order, as boot.res, and the clock plays no part.
TEST(ReplicateStore, KeepsEveryFitOfASeededBootstrap) {
  // The bootstrap writes boot.res to the working directory, so the test moves into a temporary one
  // and must return at its end, or later tests would run from a removed folder.
  const std::string home = [] {
    char here[4096];
    return std::string(::getcwd(here, sizeof here));
  }();
  const testing::ScopedTempDir temp;
  const std::string& dir = temp.Path();
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  DataSet points;
  const Extended xy[6][2] = {{3, 0.50L}, {5, 2.3L}, {6, 3.1L}, {7, 3.9L}, {9, 4.45L}, {11, 4.6L}};
  for (int k = 1; k <= 6; ++k) points[k] = DataPoint{{xy[k - 1][0], xy[k - 1][1], 0.0L}};

  ReplicateStore store;
  // Sized to match the two parameters and the five replicates asked for below.
  store.Prepare(2, 5);
  ParamVector bestFit;
  bestFit[1] = 4.5L;
  bestFit[2] = 7.0L;
  ParamVector spread;
  std::int32_t count = 5;
  // The report (the full-data block alone: --quiet) is kept apart.
  StringSink report;
  const BootstrapResult result =
      Bootstrap(testing::TwoColumnFit(PLATEAU_MODEL, 2, 6, 500, 1e-8L), points, bestFit, spread,
                count, BootstrapChoices{12345u, true, &store, &report});

  EXPECT_EQ(result.start.Seed(), 12345u);
  EXPECT_EQ(result.fitted, 5);
  EXPECT_TRUE(report.Text().starts_with(" best fit:\r\n")) << report.Text();
  EXPECT_EQ(report.Text().find("bootstrapped set"), std::string::npos);
  EXPECT_EQ(store.Record(0).fit, bestFit);
  const std::string boot = testing::ReadFileBytes(dir + "/boot.res");
  std::string expected;
  // Starts at 1 because boot.res holds the replicates alone, without the full-data fit in record
  // 0. Comparing whole bytes also pins the order and the CR LF line ends.
  for (int r = 1; r <= 5; ++r) {
    EXPECT_TRUE(store.Record(r).fitted) << r;
    expected += FormatBootLine(store.Record(r).fit, 2) + "\r\n";
  }
  EXPECT_EQ(boot, expected);
  EXPECT_EQ(store.FittedCount(), 5);
  // Slot 3, the one after the two parameters, is kept for every fitted replicate as well.
  EXPECT_EQ(store.FittedValues(3).size(), 5u);
  EXPECT_EQ(::chdir(home.c_str()), 0);
}

}  // namespace
}  // namespace fit
