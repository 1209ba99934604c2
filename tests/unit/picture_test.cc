// The picture layer: ticks and their labels (picture/svg.h), the numbers of
// legends (picture/number_text.h), the frame and histograms of a replicate
// cloud (picture/replicate_cloud.h), the place of a legend.  The drawn documents are checked
// through the programs by tests/options/svg_test.py.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "common/level.h"
#include "common/stop.h"
#include "picture/number_text.h"
#include "picture/replicate_cloud.h"
#include "picture/svg.h"

namespace fit {
namespace {

// An axis wide enough that no tick is thinned.
constexpr Extended WIDE = 1e6L;

TEST(RoundAxisTicks, OneTwoOrFiveTimesAPowerOfTen) {
  struct Case {
    Extended low, high;
    std::vector<Extended> ticks;
    std::vector<std::string> labels;
  } cases[] = {
      {0.0L, 10.0L, {0, 2, 4, 6, 8, 10}, {"0", "2", "4", "6", "8", "10"}},
      {-1.7L,
       -0.6L,
       {-1.6L, -1.4L, -1.2L, -1.0L, -0.8L, -0.6L},
       {"-1.6", "-1.4", "-1.2", "-1.0", "-0.8", "-0.6"}},
      {1000.0L,
       3500.0L,
       {1000, 1500, 2000, 2500, 3000, 3500},
       {"1000", "1500", "2000", "2500", "3000", "3500"}},
      {-0.15L,
       0.15L,
       {-0.15L, -0.1L, -0.05L, 0, 0.05L, 0.1L, 0.15L},
       {"-0.15", "-0.10", "-0.05", "0.00", "0.05", "0.10", "0.15"}},
      // Scientific where it is the shorter form.
      {0.0L,
       0.0007L,
       {0, 1e-4L, 2e-4L, 3e-4L, 4e-4L, 5e-4L, 6e-4L, 7e-4L},
       {"0", "1E-4", "2E-4", "3E-4", "4E-4", "5E-4", "6E-4", "7E-4"}},
      {1e-30L,
       2e-30L,
       {1e-30L, 1.2e-30L, 1.4e-30L, 1.6e-30L, 1.8e-30L, 2e-30L},
       {"1.0E-30", "1.2E-30", "1.4E-30", "1.6E-30", "1.8E-30", "2.0E-30"}},
      {0.0L, 5e8L, {0, 1e8L, 2e8L, 3e8L, 4e8L, 5e8L}, {"0", "1E8", "2E8", "3E8", "4E8", "5E8"}},
  };
  for (const Case& c : cases) {
    const AxisTicks ticks = RoundAxisTicks(ValueRange{c.low, c.high}, WIDE, true);
    ASSERT_EQ(ticks.values.size(), c.ticks.size()) << c.low;
    EXPECT_EQ(ticks.labels, c.labels) << c.low;
    for (std::size_t k = 0; k < ticks.values.size(); ++k) {
      EXPECT_NEAR(static_cast<double>(ticks.values[k]), static_cast<double>(c.ticks[k]),
                  1e-12 * std::fabs(static_cast<double>(c.high)));
      if (c.ticks[k] == 0) {
        EXPECT_FALSE(std::signbit(ticks.values[k]));  // never "-0"
      }
    }
  }
}

TEST(RoundAxisTicks, LabelsNeverCloserThanTheirOwnHeight) {
  struct Case {
    Extended low, high, pixels;
    bool horizontal;
  } cases[] = {
      {-0.09L, 0.15L, 100.0L, false},  // the residual panel: six labels once crowded it
      {-0.09L, 0.15L, 30.0L, false},
      {1.6L, 2.4L, 290.0L, false},
      {-1.8L, 0.1L, 545.0L, true},
      {-1.65L, -0.95L, 224.0L, true},  // the replicate panel's p2
      {123456.0L, 123987.0L, 200.0L, true},
      {1e-30L, 3e-30L, 80.0L, true},
      {0.0L, 32767.0L, 52.0L, true},
  };
  for (const Case& c : cases) {
    const AxisTicks ticks = RoundAxisTicks(ValueRange{c.low, c.high}, c.pixels, c.horizontal);
    std::size_t widest = 0;
    for (const std::string& label : ticks.labels) widest = std::max(widest, label.size());
    const Extended needed =
        TICK_FONT_SIZE + (c.horizontal ? TICK_CHARACTER_WIDTH * widest : TICK_FONT_SIZE);
    const Extended perUnit = c.pixels / (c.high - c.low);
    for (std::size_t k = 1; k < ticks.values.size(); ++k)
      EXPECT_GE((ticks.values[k] - ticks.values[k - 1]) * perUnit, needed - 1e-9L)
          << c.low << " over " << c.pixels;
    // Thinned, not emptied: an axis long enough for two labels keeps two.
    if (c.pixels >= 100.0L) {
      EXPECT_GE(ticks.values.size(), 2u) << c.low;
    }
  }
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
      EXPECT_FALSE(RoundAxisTicks(range, 100.0L, true).values.empty());
      EXPECT_FALSE(RoundAxisTicks(range, 100.0L, false).values.empty());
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

TEST(EscapeText, MarkupEscapedWellFormedUtf8KeptTheRestMarked) {
  struct Case {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"a<b>&\"c\"", "a&lt;b&gt;&amp;&quot;c&quot;"},
      {"plain 1.5 text", "plain 1.5 text"},
      {"log\xE2\x82\x81\xE2\x82\x80 concentration (\xC2\xB5M)",
       "log\xE2\x82\x81\xE2\x82\x80 concentration (\xC2\xB5M)"},
      {"\xF0\x9F\xA7\xAA \xE6\xBF\x83\xE5\xBA\xA6", "\xF0\x9F\xA7\xAA \xE6\xBF\x83\xE5\xBA\xA6"},
      {"run\t\x01\x7F"
       "1",
       "run???1"},
      {"\xF1"
       "1",
       "?1"},                                  // a lead byte without its continuation
      {"\x80\xBF", "??"},                      // lone continuation bytes
      {"\xC0\xAF", "??"},                      // an overlong '/'
      {"\xE0\x80\xAF", "???"},                 // an overlong form of three bytes
      {"\xED\xA0\x80", "???"},                 // a surrogate
      {"\xF4\x90\x80\x80", "????"},            // beyond U+10FFFF
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "??????"},  // U+FFFE, U+FFFF
      {"\xE2\x82", "??"},                      // cut at the end
      // The C1 controls, one '?' a character; U+00A0 is the first that stays.
      {"a\xC2\x80\xC2\x85\xC2\x9F\xC2\xA0"
       "b",
       "a???\xC2\xA0"
       "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeText(c.text), c.escaped) << c.text;
}

TEST(EscapeText, OnlyBidirectionalControlsClosedWithinTheTextStay) {
  // RLO = U+202E, LRE = U+202A, PDF = U+202C, RLI = U+2067, PDI = U+2069.
  const std::string rlo = "\xE2\x80\xAE", lre = "\xE2\x80\xAA", pdf = "\xE2\x80\xAC";
  const std::string rli = "\xE2\x81\xA7", pdi = "\xE2\x81\xA9";
  struct Case {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"x " + rlo + "gnp.exe", "x ?gnp.exe"},  // an override left open
      {rlo + "abc" + pdf + " y", rlo + "abc" + pdf + " y"},
      {"y" + pdf, "y?"},  // closes nothing
      {rli + "abc" + pdi, rli + "abc" + pdi},
      {rli + rli + "a" + pdi, "?" + rli + "a" + pdi},
      {pdi + rli, "??"},  // a closer before its opener
      {lre + rlo + "a" + pdf + pdf, lre + rlo + "a" + pdf + pdf},
      // An embedding left open inside an isolate is cut off by its PDI.
      {rli + rlo + "a" + pdi, rli + "?a" + pdi},
      // A PDF does not close an embedding from outside an isolate.
      {rlo + rli + pdf + pdi, "?" + rli + "?" + pdi},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeText(c.text), c.escaped) << c.text;
}

TEST(ShortNumber, FixedWhereNoLongerThanScientific) {
  struct Case {
    Extended value;
    int significant;
    const char* text;
  } cases[] = {
      {2.3087410L, 6, "2.30874"},
      {-1.2769388L, 6, "-1.27694"},
      {0.0316289L, 6, "0.0316289"},
      {3.16289e-7L, 6, "3.16289E-7"},
      {123456.0L, 6, "123456"},
      {1234567.0L, 6, "1234570"},
      {99999.95L, 6, "100000"},  // the carry moves the exponent
      {0.00099999996L, 3, "0.00100"},
      {0.0L, 6, "0"},
      {-0.0L, 6, "0"},
      {1e4000L, 3, "1.00E4000"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortNumber(c.value, c.significant), c.text) << c.text;
}

TEST(EstimateText, ValueToTheErrorsSecondDigit) {
  struct Case {
    Extended value;
    std::optional<Extended> error;
    const char* text;
  } cases[] = {
      {2.308741L, 0.0227742L, "2.309 \xC2\xB1 0.023"},
      {-1.276939L, 0.0691L, "-1.277 \xC2\xB1 0.069"},
      {2.308741L, 0.0996L, "2.31 \xC2\xB1 0.10"},  // the error's carry
      {2.308741L, std::nullopt, "2.30874"},
      {2.308741L, 0.0L, "2.30874 \xC2\xB1 0"},
      {-0.0004L, 0.02L, "0.000 \xC2\xB1 0.020"},  // no "-0.000"
      {1234.5L, 37.0L, "1235 \xC2\xB1 37"},       // half away from zero
      {123456.0L, 4567.0L, "1.235E5 \xC2\xB1 4.6E3"},
      {3.2e-12L, 4.1e-13L, "3.20E-12 \xC2\xB1 4.1E-13"},
  };
  for (const Case& c : cases) EXPECT_EQ(EstimateText(c.value, c.error), c.text) << c.text;
  // The ends of an interval take the estimate's digits.
  const EstimateDigits digits(2.308741L, 0.0227742L);
  EXPECT_EQ(digits.Text(2.259043L), "2.259");
  EXPECT_EQ(digits.Text(2.342861L), "2.343");
}

// The pictures show a level as the console does: the same text for every
// level, up to ten significant digits.
TEST(LevelPercent, PerCentWithoutTrailingZeros) {
  const struct {
    Extended level;
    const char* text;
  } cases[] = {
      {0.95L, "95 %"},        {0.9L, "90 %"},     {0.975L, "97.5 %"},
      {0.999L, "99.9 %"},     {0.5L, "50 %"},     {0.9123456789L, "91.23456789 %"},
      {0.99999L, "99.999 %"}, {1e-9L, "1e-07 %"},
  };
  for (const auto& c : cases) EXPECT_EQ(LevelPercent(c.level), c.text) << c.text;
}

TEST(BulkFrame, PercentilesAndTheFullFitWidenedByATenth) {
  const ValueRange frame = BulkFrame(1.0L, 3.0L, 2.0L);
  EXPECT_EQ(frame.low, 1.0L - 0.2L);
  EXPECT_EQ(frame.high, 3.0L + 0.2L);
  // A full-data value beyond the bulk stays inside the frame.
  const ValueRange beyond = BulkFrame(1.0L, 3.0L, 5.0L);
  EXPECT_EQ(beyond.low, 1.0L - 0.4L);
  EXPECT_EQ(beyond.high, 5.0L + 0.4L);
  // All equal: widened as a padded range is, so it can still be divided.
  const ValueRange equal = BulkFrame(2.0L, 2.0L, 2.0L);
  EXPECT_LT(equal.low, 2.0L);
  EXPECT_GT(equal.high, 2.0L);
}

TEST(CountBins, EveryValueCountsOnceAndTheOutsideOnesAtTheEnds) {
  // A cloud at 0.4 with two replicates that ran off to 10 and one below.
  std::vector<Extended> values;
  for (int k = 0; k < 200; ++k) values.push_back(0.3L + 0.001L * k);
  values.push_back(10.0L);
  values.push_back(9.8L);
  values.push_back(-4.0L);
  const ValueRange frame{0.25L, 0.55L};
  const HistogramCounts counts = CountBins(values, frame, 24);
  const int inside = std::accumulate(counts.inside.begin(), counts.inside.end(), 0);
  const int outside = std::accumulate(counts.outside.begin(), counts.outside.end(), 0);
  EXPECT_EQ(inside + outside, static_cast<int>(values.size()));
  EXPECT_EQ(counts.outside.front(), 1);
  EXPECT_EQ(counts.outside.back(), 2);
  EXPECT_EQ(outside, 3);
  // The frame's own ends are inside, the top one in the last bin.
  const HistogramCounts ends = CountBins({0.25L, 0.55L}, frame, 24);
  EXPECT_EQ(ends.inside.front(), 1);
  EXPECT_EQ(ends.inside.back(), 1);
  EXPECT_FALSE(Outside(0.55L, frame));
  EXPECT_TRUE(Outside(std::nextafter(0.55L, 1.0L), frame));
}

TEST(PlaceLegend, TheCornerThatHidesNoMarkerElseRoomAboveTheData) {
  Panel panel;
  panel.left = 0;
  panel.top = 0;
  panel.width = 400;
  panel.height = 300;
  panel.x = {0, 400};
  panel.y = {0, 300};  // one unit a pixel, y upwards
  const Vertex box{100, 60};
  Panel empty = panel;
  EXPECT_EQ(PlaceLegend(empty, box, {}, {}), Corner::TopLeft);
  // A rising curve fills the top right and the bottom left; a marker in the
  // top left weighs more than any number of curve vertices.
  std::vector<Vertex> rising;
  for (int k = 0; k <= 40; ++k) rising.emplace_back(10.0L * k, 7.5L * k);
  Panel curve = panel;
  EXPECT_EQ(PlaceLegend(curve, box, {{50, 260}}, rising), Corner::BottomRight);
  EXPECT_EQ(curve.y.high, 300);
  // A marker in every corner: the range is raised, the box goes on top, and
  // no marker lies under it.
  const std::vector<Vertex> corners = {{30, 270}, {370, 270}, {370, 30}, {30, 30}};
  Panel raised = panel;
  const Corner corner = PlaceLegend(raised, box, corners, {});
  EXPECT_EQ(corner, Corner::TopLeft);
  EXPECT_GT(raised.y.high, 300);
  for (const Vertex& m : corners) EXPECT_GT(raised.PixelY(m.second), 8 + 60 + 4) << m.first;
}

}  // namespace
}  // namespace fit
