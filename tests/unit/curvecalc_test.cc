// Tests of curvecalc's model and point reading (curvecalc/curvecalc.h).
// The whole program, its output lines and its stops are covered by the
// end-to-end cases tests/e2e/cases/curvecalc_*.
#include "curvecalc/curvecalc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <optional>
#include <string>

#include "tests/support/run_program.h"

namespace fit::calc {
namespace {

CalcPoint Point(Extended x1, Extended x2) {
  CalcPoint point;
  point[1] = x1;
  point[2] = x2;
  return point;
}

// Every test starts and ends with clear fault flags, since CalcModel stops on
// any pending one.
class CalcModelTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearArithmeticFaults(); }
  void TearDown() override { ClearArithmeticFaults(); }
};

struct LineCase {
  Extended x1;
  Extended x2;
  const char* line;
};

TEST_F(CalcModelTest, ExampleLines) {
  const LineCase cases[] = {
      {7.0L, 0.0L, " 7.0 8.167"},
      {10.0L, 0.0L, "10.0 8.114"},
      {12.0L, 0.0L, "12.0 7.024"},
      {14.0L, 0.0L, "14.0 5.056"},
      {10.0L, 0.001L, "10.0 7.912"},
      // A negative value takes six characters and touches the first field.
      {21.0L, 0.0L, "21.0-1.943"},
      {100.0L, 0.0L, "100.0-80.943"},
  };
  for (const LineCase& c : cases) {
    const Extended y = CalcModel(CALC_PARAMS, Point(c.x1, c.x2));
    EXPECT_EQ(FormatFixed(c.x1, 4, 1) + FormatFixed(y, 6, 3), c.line);
  }
}

struct ValueCase {
  Extended x1;
  Extended x2;
  Extended value;  // the formula evaluated with 40 significant digits
};

// The seven steps in extended precision come within 1e-17 (relative) of the
// formula's true value with L = 2.3026 (not ln 10) and the centre 14; a slip
// in any term, sign or constant shows far above that.
TEST_F(CalcModelTest, ValuesOfTheFormula) {
  const ValueCase cases[] = {
      {7.0L, 0.0L, 8.166774051513663968291903L},   {14.0L, 0.0L, 5.056433075268687289883297L},
      {16.0L, 0.0L, 3.056766629558979849181974L},  {13.5L, 0.01L, 3.840623548778444919867005L},
      {14.0L, 2.5L, 0.9511176936760583176067325L}, {7.0L, -0.001L, 8.172335046370161508092797L},
      {0.0L, 0.0L, 8.166829999994405374791456L},   {20.5L, 0.0L, -1.44323000010657596748128L},
  };
  for (const ValueCase& c : cases) {
    const Extended y = CalcModel(CALC_PARAMS, Point(c.x1, c.x2));
    EXPECT_NEAR(static_cast<double>((y - c.value) / c.value), 0.0, 1e-17)
        << "x1 " << static_cast<double>(c.x1) << " x2 " << static_cast<double>(c.x2);
  }
}

// Far below the centre the exponential of x1 underflows to 0 without a
// fault and the value is the plateau p1; far above it the curve falls by one
// per unit of x1 until the exponential overflows.
TEST_F(CalcModelTest, FarFromTheCentre) {
  EXPECT_NEAR(static_cast<double>(CalcModel(CALC_PARAMS, Point(-1e5L, 0.0L))), 8.16683, 1e-15);
  EXPECT_NEAR(static_cast<double>(CalcModel(CALC_PARAMS, Point(4000.0L, 0.0L))), -3980.94323,
              1e-11);
  EXPECT_EQ(PendingArithmeticFault(), 0);
}

struct FaultCase {
  Extended x1;
  Extended x2;
  int code;
};

TEST_F(CalcModelTest, PointsWithoutAValueStop) {
  const FaultCase cases[] = {
      {1e5L, 0.0L, 205},      // a overflows; e = inf * 0 is invalid, but the overflow came first
      {1e5L, 1.0L, 205},      // a and e overflow
      {4947.0L, 0.0L, 205},   // just past the overflow of exp
      {5.0L, -1e9L, 207},     // s < 0
      {4940.0L, 1e10L, 205},  // a is finite, the product of e overflows
  };
  for (const FaultCase& c : cases) {
    ClearArithmeticFaults();
    const std::optional<Fault> fault =
        CatchFault([&] { CalcModel(CALC_PARAMS, Point(c.x1, c.x2)); });
    ASSERT_TRUE(fault.has_value()) << static_cast<double>(c.x1);
    EXPECT_EQ(fault->code, c.code) << static_cast<double>(c.x1) << " " << static_cast<double>(c.x2);
    EXPECT_TRUE(fault->place.has_value());
  }
}

// ReadCalcData on a file in a temporary folder, the working folder of the
// test, named by its stem.
class ReadCalcDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::getcwd(home_, sizeof home_), nullptr);
    ASSERT_EQ(::chdir(dir_.Path().c_str()), 0);
  }
  void TearDown() override { EXPECT_EQ(::chdir(home_), 0); }

  // Writes `bytes` as STEM.dat.
  void UseData(const std::string& bytes) { fit::testing::WriteFileBytes(stem_ + ".dat", bytes); }

  static std::string Points(int count) {
    std::string bytes;
    for (int i = 1; i <= count; ++i)
      bytes += std::to_string(i) + " -" + std::to_string(i) + ".5\r\n";
    return bytes;
  }

  fit::testing::ScopedTempDir dir_;
  char home_[4096] = {};
  std::string stem_ = "data";
  CalcPoints points_;
  std::int16_t count_ = -1;
};

TEST_F(ReadCalcDataTest, AFullStoreIsReadWhole) {
  UseData(Points(MAX_POINTS) + "\r\n \t\r\n");
  ReadCalcData(stem_, points_, count_);
  ASSERT_EQ(count_, MAX_POINTS);
  EXPECT_EQ(points_[1][1], 1.0L);
  EXPECT_EQ(points_[1][2], -1.5L);
  EXPECT_EQ(points_[MAX_POINTS][1], 512.0L);
  EXPECT_EQ(points_[MAX_POINTS][2], -512.5L);
}

TEST_F(ReadCalcDataTest, OnePointMoreStopsWithRangeError) {
  UseData(Points(MAX_POINTS) + "513");
  const std::optional<Fault> fault = CatchFault([&] { ReadCalcData(stem_, points_, count_); });
  ASSERT_TRUE(fault.has_value());
  EXPECT_EQ(fault->code, 201);
  EXPECT_EQ(count_, MAX_POINTS);
  EXPECT_EQ(points_[MAX_POINTS][2], -512.5L);
}

TEST_F(ReadCalcDataTest, DataThatEndInsideAPointAreRefused) {
  struct EndCase {
    const char* what;
    std::string bytes;
    int code;  // 0: read normally
  };
  const EndCase cases[] = {
      {"one value", "7", 1},
      {"the last line holds one value", "7 0\r\n12\r\n", 1},
      {"separators after the odd value", "7 0 12 \t\r\n\r\n", 1},
      {"end mark where the second value is due", std::string("7 0 12\x1a 5"), 1},
      {"a bad token before the end still is 106", "7 x 12", 106},
      {"an even count is read", "7 0 12 0\x1a 5", 0},
  };
  for (const EndCase& c : cases) {
    UseData(c.bytes);
    const std::optional<Fault> fault = CatchFault([&] { ReadCalcData(stem_, points_, count_); });
    if (c.code == 0) {
      EXPECT_FALSE(fault.has_value()) << c.what;
      EXPECT_EQ(count_, 2) << c.what;
      continue;
    }
    ASSERT_TRUE(fault.has_value()) << c.what;
    EXPECT_EQ(fault->code, c.code) << c.what;
  }
}

}  // namespace
}  // namespace fit::calc
