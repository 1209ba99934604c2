// The F distribution's upper tail, the extra sum of squares F test and the
// information criteria, held to figures of R computed once (pf, anova, AIC,
// BIC on nls fits; tests/data/r_references.txt item (c) for Puromycin).
#include "inference/model_comparison.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/real.h"
#include "inference/quantiles.h"

namespace fit {
namespace {

void ExpectRelative(Extended actual, Extended expected, Extended tolerance) {
  EXPECT_LE(std::fabs(actual - expected), tolerance * std::fabs(expected))
      << static_cast<double>(actual) << " against " << static_cast<double>(expected);
}

TEST(FUpperTail, AgreesWithRsPf) {
  // pf(f, d1, d2, lower.tail = FALSE) in R 4.2.2.
  struct Case {
    Extended f;
    int d1;
    int d2;
    Extended p;
  };
  const Case cases[] = {
      {1.7181688705829701L, 1, 19, 0.2055522724104461L},
      {0.5L, 3, 7, 0.69403638756881381L},
      {10.0L, 2, 50, 0.0002222281690191441L},
      {3.2L, 10, 4, 0.1367771775229987L},
      {100.0L, 1, 1, 0.06345103486110712L},
      {0.001L, 5, 5, 0.99999982882173089L},
      {40.0L, 4, 200, 1.3496783709860852e-24L},
      {2.0L, 120, 3, 0.31701071672638237L},
      {1.0L, 1, 1, 0.5L},
      {0.25L, 2, 2, 0.8L},
      {7.5L, 6, 1000, 7.0475013142432767e-08L},
      {1.2L, 300, 280, 0.061038671095348274L},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "F(" << c.d1 << ", " << c.d2 << ") at " << static_cast<double>(c.f));
    ExpectRelative(FUpperTail(c.f, c.d1, c.d2), c.p, 1e-12L);
  }
}

TEST(FUpperTail, EdgesGiveOneZeroOrNotANumberWithoutAFault) {
  ClearArithmeticFaults();
  EXPECT_EQ(FUpperTail(0.0L, 2, 5), 1.0L);
  EXPECT_EQ(FUpperTail(-3.0L, 2, 5), 1.0L);
  // Far out in both directions the tail is formed without overflow.
  EXPECT_EQ(FUpperTail(1e4000L, 3, 7), 0.0L);
  EXPECT_NEAR(static_cast<double>(FUpperTail(1e-4000L, 3, 7)), 1.0, 1e-15);
  EXPECT_EQ(PendingArithmeticFault(), 0);
  const Extended infinity = std::numeric_limits<Extended>::infinity();
  for (const Extended f : {infinity, std::numeric_limits<Extended>::quiet_NaN()})
    EXPECT_TRUE(std::isnan(FUpperTail(f, 1, 1)));
  EXPECT_TRUE(std::isnan(FUpperTail(1.0L, 0, 4)));
  EXPECT_TRUE(std::isnan(FUpperTail(1.0L, 4, 0)));
}

// Both Puromycin series, Michaelis-Menten: K shared (3 parameters) against K
// per series (4), 23 points; R's anova, AIC, BIC and the AICc of the
// reference script.
TEST(ModelComparison, PuromycinSharedAgainstSeparateAgreesWithR) {
  const Extended sharedSum = 2240.89143863643L;
  const Extended separateSum = 2055.05310821873L;
  const std::optional<FTest> test = ExtraSumOfSquaresTest(sharedSum, 20, separateSum, 19);
  ASSERT_TRUE(test);
  ExpectRelative(test->f, 1.71816887058297L, 1e-12L);
  EXPECT_EQ(test->numeratorFreedom, 1);
  EXPECT_EQ(test->denominatorFreedom, 19);
  ExpectRelative(test->p, 0.205552272410446L, 1e-12L);

  struct Case {
    Extended sum;
    int parameters;
    Extended logLik, aic, aicc, bic;
  };
  const Case cases[] = {
      {sharedSum, 3, -85.2956366181567L, 178.591273236313L, 180.813495458536L, 183.13325010003L},
      {separateSum, 4, -84.3000579356584L, 178.600115871317L, 182.129527636023L, 184.277586950963L},
  };
  for (const Case& c : cases) {
    const std::optional<InformationCriteria> criteria = CriteriaOfFit(c.sum, 23, c.parameters);
    ASSERT_TRUE(criteria);
    ExpectRelative(criteria->logLikelihood, c.logLik, 1e-13L);
    ExpectRelative(criteria->aic, c.aic, 1e-13L);
    ASSERT_TRUE(criteria->aicc);
    ExpectRelative(*criteria->aicc, c.aicc, 1e-13L);
    ExpectRelative(criteria->bic, c.bic, 1e-13L);
  }
}

TEST(ModelComparison, WhatTheFiguresDoNotDetermineIsLeftOut) {
  ClearArithmeticFaults();
  // No residual left in the larger model, freedoms not ordered, no points.
  EXPECT_FALSE(ExtraSumOfSquaresTest(10.0L, 5, 0.0L, 4));
  EXPECT_FALSE(ExtraSumOfSquaresTest(10.0L, 4, 5.0L, 4));
  EXPECT_FALSE(ExtraSumOfSquaresTest(10.0L, 5, 5.0L, 0));
  EXPECT_FALSE(CriteriaOfFit(0.0L, 10, 2));
  EXPECT_FALSE(CriteriaOfFit(1.0L, 0, 2));
  // AICc needs N > P + 2.
  const std::optional<InformationCriteria> tight = CriteriaOfFit(1.0L, 4, 2);
  ASSERT_TRUE(tight);
  EXPECT_FALSE(tight->aicc);
  EXPECT_EQ(PendingArithmeticFault(), 0);
  // A smaller model that fits better (a fit that missed its minimum) has
  // F < 0, and p is 1.
  const std::optional<FTest> below = ExtraSumOfSquaresTest(4.0L, 6, 5.0L, 5);
  ASSERT_TRUE(below);
  EXPECT_LT(below->f, 0.0L);
  EXPECT_EQ(below->p, 1.0L);
}

TEST(ModelComparison, SentenceFollowsTheLevel) {
  FTest test;
  test.p = 0.0205L;
  EXPECT_EQ(PreferenceSentence(test, LevelOf(0.95L), "shared", "separate"),
            "at the 95 % level the data prefer the separate model: p below 5 % rejects the "
            "shared model");
  EXPECT_EQ(PreferenceSentence(test, LevelOf(0.99L), "shared", "separate"),
            "at the 99 % level the data do not reject the shared model: the separate model does "
            "not fit significantly better");
}

}  // namespace
}  // namespace fit
