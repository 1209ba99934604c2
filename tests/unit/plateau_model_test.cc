// The plateau model's values, computed in its six steps with c = 2.3026.
#include <gtest/gtest.h>

#include "plateau_model.h"

namespace {

fit::ParamVector Params(long double p1, long double p2) {
  fit::ParamVector p;
  p[1] = p1;
  p[2] = p2;
  return p;
}

fit::DataPoint Point(long double x, long double y = 0.0L) {
  fit::DataPoint pt;
  pt[1] = x;
  pt[2] = y;
  return pt;
}

TEST(PlateauModel, KnownValues) {
  const struct {
    long double p1, p2, x;
    const char* width23;
    long double value;
  } cases[] = {
      {0.0L, 0.0L, 0.0L, "-3.01028046799247E-0001", -0.30102804679924664L},
      {4.5L, 7.0L, 3.0L, " 4.99956575593544E-0001", 0.49995657559354431L},
      {4.5L, 7.0L, 9.0L, " 4.49567878238978E+0000", 4.4956787823897819L},
      {4.5L, 7.0L, 7.0L, " 4.19897195320075E+0000", 4.1989719532007534L},
  };
  for (const auto& c : cases) {
    const long double y = fit::PlateauModel(Params(c.p1, c.p2), Point(c.x));
    EXPECT_EQ(fit::FormatScientific(y, 23), c.width23) << c.x;
    EXPECT_NEAR(static_cast<double>(y), static_cast<double>(c.value), 1e-16);
  }
}

TEST(PlateauModel, UsesTheApproximateConstantNotLn10) {
  // With ln 10 the value would be 0.4999565727231374: the ninth digit differs.
  const long double y = fit::PlateauModel(Params(4.5L, 7.0L), Point(3.0L));
  EXPECT_EQ(fit::FormatScientific(y, 17), " 4.99956576E-0001");
}

TEST(PlateauModel, ReadsOnlyP1P2AndX) {
  fit::ParamVector p = Params(4.5L, 7.0L);
  const long double plain = fit::PlateauModel(p, Point(9.0L));
  for (int k = 3; k <= 9; ++k) p[k] = 1e300L * k;
  fit::DataPoint pt = Point(9.0L, -77.0L);
  pt[3] = 1e300L;
  EXPECT_EQ(fit::PlateauModel(p, pt), plain);
}

TEST(PlateauModel, MatchesTheSixStepsBitForBit) {
  // A value computed once from the same operands by the same operations has
  // the same bits: the building blocks give the model's value exactly.
  for (long double x : {-600.0L, -3.5L, 0.0L, 0.1L, 7.25L, 616.0L}) {
    for (long double p2 : {-500.0L, 0.0L, 6.0L, 1e-3L}) {
      const long double p1 = 4.0L;
      const long double a = fit::PlateauExpOfX(x);
      const long double k = fit::PlateauExpOfLevel(p1);
      const long double b = fit::PlateauExpOfBend(p2);
      const long double t = a * (k * b);
      const long double expected = (-std::log(t + k)) / 2.3026L;
      EXPECT_EQ(fit::PlateauModel(Params(p1, p2), Point(x)), expected) << x << " " << p2;
    }
  }
}

}  // namespace
