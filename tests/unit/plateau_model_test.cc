// The plateau model's values, computed in its six steps with c = 2.3026.
#include "fitproblem/plateau_model.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/fields.h"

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

TEST(PlateauModel, ExactBitsAcrossTheRange) {
  // Computed apart from the program: the six steps in 64-bit-significand
  // arithmetic with every operation (exp and ln included) correctly rounded
  // to nearest, starting from the extended reals nearest 2.3026 and the
  // decimals below (mpmath, precision 64).  p1 = 4 throughout.  At x = -600
  // the exponential of x is near 10^600, at x = 616 near 10^-616 (t is then
  // lost against K); p2 = -500 makes B near 10^-500.  glibc's extended ln is
  // not rounded correctly everywhere: where its result lies one unit in the
  // last place from the correctly rounded one, the row allows that one unit
  // (ulps = 1); every other row must match bit for bit.
  const struct {
    long double x, p2;
    long double value;
    int ulps = 0;
  } cases[] = {
      {-600.0L, -500.0L, -0x1.8000000000000000p+6L, 1},
      {-600.0L, 0.0L, -0x1.2a00000000000000p+9L, 1},
      {-600.0L, 6.0L, -0x1.2d00000000000000p+9L, 1},
      {-600.0L, 1e-3L, -0x1.2a0020c49ba5e354p+9L},
      {-3.5L, 0.0L, 0x1.ffdc01893e78f2aep-2L},
      {-3.5L, 6.0L, -0x1.6000000025beba9ap+2L},
      {-3.5L, 1e-3L, 0x1.fed5f1dc90b8eadep-2L},
      {0.0L, -500.0L, 0x1.0000000000000000p+2L},
      {0.0L, 0.0L, 0x1.d977e9b7e8c3e4dep+1L},
      {0.0L, 6.0L, -0x1.000003a48ce5c820p+1L, 1},
      {0.1L, 0.0L, 0x1.df8034c230ac0470p+1L},
      {0.1L, 6.0L, -0x1.e6666f926d0a81a4p+0L},
      {0.1L, 1e-3L, 0x1.df71b0d6eb95a9e4p+1L},
      {7.25L, 0.0L, 0x1.ffffffcb8f4e719ap+1L},
      {7.25L, 6.0L, 0x1.fcf571eb73943a4ap+1L},
      {7.25L, 1e-3L, 0x1.ffffffcb705bee66p+1L},
      {616.0L, 6.0L, 0x1.0000000000000000p+2L},
  };
  for (const auto& c : cases) {
    const long double y = fit::PlateauModel(Params(4.0L, c.p2), Point(c.x));
    const long double below = c.ulps == 0 ? c.value : std::nextafter(c.value, -INFINITY);
    const long double above = c.ulps == 0 ? c.value : std::nextafter(c.value, INFINITY);
    EXPECT_TRUE(y >= below && y <= above)
        << static_cast<double>(c.x) << " " << static_cast<double>(c.p2) << ": " << std::hexfloat
        << y << " for " << c.value;
  }
}

}  // namespace
