// The picture layer (picture/svg.h): round ticks and their labels, the padded
// value ranges and the escaped text.  Whole pictures are parsed and drawn by
// tests/options/svg_test.py.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "stop.h"
#include "svg.h"

namespace fit {
namespace {

TEST(RoundTicks, OneTwoOrFiveTimesAPowerOfTen) {
  struct Case {
    Extended low, high;
    Extended step;
    int decimals;
    std::vector<Extended> ticks;
  } cases[] = {
      {0.0L, 10.0L, 2.0L, 0, {0, 2, 4, 6, 8, 10}},
      {-1.7L, -0.6L, 0.2L, 1, {-1.6L, -1.4L, -1.2L, -1.0L, -0.8L, -0.6L}},
      {0.0L, 0.07L, 0.01L, 2, {0, 0.01L, 0.02L, 0.03L, 0.04L, 0.05L, 0.06L, 0.07L}},
      {1000.0L, 3500.0L, 500.0L, 0, {1000, 1500, 2000, 2500, 3000, 3500}},
      {-0.15L, 0.15L, 0.05L, 2, {-0.15L, -0.1L, -0.05L, 0, 0.05L, 0.1L, 0.15L}},
  };
  for (const Case& c : cases) {
    const ValueRange range{c.low, c.high};
    const TickStep step = RoundTickStep(range);
    EXPECT_NEAR(static_cast<double>(step.step), static_cast<double>(c.step), 1e-15) << c.low;
    EXPECT_EQ(step.decimals, c.decimals) << c.low;
    const std::vector<Extended> ticks = RoundTicks(range, step);
    ASSERT_EQ(ticks.size(), c.ticks.size()) << c.low;
    for (std::size_t k = 0; k < ticks.size(); ++k) {
      EXPECT_NEAR(static_cast<double>(ticks[k]), static_cast<double>(c.ticks[k]), 1e-12);
      // A tick at zero is written "0", never "-0".
      if (c.ticks[k] == 0) {
        EXPECT_FALSE(std::signbit(ticks[k]));
      }
    }
  }
}

TEST(TickLabel, FixedForOrdinaryStepsScientificBeyond) {
  struct Case {
    Extended low, high, tick;
    const char* label;
  } cases[] = {
      {0.0L, 10.0L, 4.0L, "4"},
      {-1.7L, -0.6L, -1.2L, "-1.2"},
      {0.0L, 0.0007L, 0.0003L, "0.0003"},
      {1e-30L, 3e-30L, 1.5e-30L, "1.5E-0030"},
      {1.23e-30L, 1.24e-30L, 1.232e-30L, "1.232E-0030"},
      {0.0L, 5e8L, 2e8L, "2.0E+0008"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TickLabel(c.tick, RoundTickStep(ValueRange{c.low, c.high})), c.label) << c.label;
}

TEST(PaddedRange, FivePerCentEachSideOrOneAroundASingleValue) {
  const ValueRange spread = PaddedRange({3.0L, 1.0L, 2.0L});
  EXPECT_EQ(spread.low, 1.0L - 0.1L);
  EXPECT_EQ(spread.high, 3.0L + 0.1L);
  const ValueRange single = PaddedRange({5.0L, 5.0L});
  EXPECT_EQ(single.low, 4.0L);
  EXPECT_EQ(single.high, 6.0L);
}

TEST(PaddedRange, RangesTooNarrowToDivideAreWidenedPastTheirValues) {
  // Each set once made a width of zero, a tick step of zero or a division by
  // a denormal on the way to the pixels.
  const std::vector<std::vector<Extended>> cases = {
      {1e25L, 1e25L},
      {-1e25L, -1e25L},
      {1e4000L, 1e4000L},
      {0.0L, 1e-4950L},
      {1e-4950L, 3e-4950L},
      {0.0L, 0.0L},
      {1.0L, std::nextafter(1.0L, 2.0L)},
      {1e-300L, 1e-300L},
      {-3e20L, -3e20L},
  };
  for (const std::vector<Extended>& values : cases) {
    const std::optional<Fault> fault = CatchFault([&] {
      const ValueRange range = PaddedRange(values);
      EXPECT_LT(range.low, values.front());
      EXPECT_GT(range.high, values.back());
      const TickStep step = RoundTickStep(range);
      EXPECT_FALSE(RoundTicks(range, step).empty());
      Panel panel;
      panel.width = panel.height = 100.0L;
      panel.x = panel.y = range;
      for (Extended v : values) {
        EXPECT_GT(panel.PixelX(v), 0.0L);
        EXPECT_LT(panel.PixelX(v), 100.0L);
        EXPECT_GT(panel.PixelY(v), 0.0L);
      }
    });
    EXPECT_FALSE(fault) << "values from " << values.front() << ": code " << fault->code;
  }
}

TEST(EscapeText, MarkupAndBytesOutsidePrintableAscii) {
  EXPECT_EQ(EscapeText("a<b>&\"c\""), "a&lt;b&gt;&amp;&quot;c&quot;");
  EXPECT_EQ(EscapeText("run\t\x01\xf1"
                       "1"),
            "run???1");
  EXPECT_EQ(EscapeText("plain 1.5 text"), "plain 1.5 text");
}

}  // namespace
}  // namespace fit
