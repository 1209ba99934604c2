/*
 * Draws the fitted replicates of one or two parameters into a region of an SvgPicture, with marks
 * and a key below. CountBins sorts values into bins over a frame, LargestBin scales a count axis
 * from those bins, and DrawBars turns them into rectangles. The frame of a CloudAxis is both the
 * data range of its panels and the limit that Outside tests, so it has to be set, for instance by
 * BulkFrame, before either drawing function is called. Elements are painted in the order of the
 * calls, so later ones cover earlier ones.
 */
#include "picture/replicate_cloud.h"

#include <algorithm>
#include <cmath>

#include "common/level.h"
#include "picture/number_text.h"

namespace fit {

namespace {

constexpr std::string_view CLOUD_COLOUR = "rgba(0,114,178,0.3)";
constexpr std::string_view CLOUD_SWATCH = "#8CB8DA";  // the cloud's colour on white
constexpr std::string_view FULL_COLOUR = "#D55E00";
constexpr std::string_view BAR_COLOUR = "#9ECAE1";
constexpr std::string_view OUTSIDE_BAR_COLOUR = "white";
constexpr std::string_view INTERVAL_DASH = "4 3";

constexpr int MARGIN_BINS = 24;
constexpr int HISTOGRAM_BINS = 30;
constexpr Extended MARGIN_SIZE = 52.0L;  // the depth of a margin histogram
constexpr Extended MARGIN_GAP = 6.0L;
// The room above the tallest bar.
constexpr Extended COUNT_HEADROOM = 1.05L;
// The key: two rows, two columns.
constexpr Extended KEY_ROW = 16.0L;
constexpr Extended KEY_COLUMN = 210.0L;

// Zero takes the plural: 1 gives "1 replicate", 0 gives "0 replicates".
std::string CountText(int count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The histogram of one axis: bars across the panel's x (along = true, the
// counts upwards) or across its y (the counts to the right).
void DrawBars(SvgPicture& picture, const Panel& panel, const CloudAxis& axis, int bins,
              bool along) {
  const HistogramCounts counts = CountBins(axis.values, axis.frame, bins);
  const Extended width = Checked((axis.frame.high - axis.frame.low) / bins);
  for (int bin = 0; bin < bins; ++bin) {
    const auto k = static_cast<std::size_t>(bin);
    const Extended v0 = axis.frame.low + width * static_cast<Extended>(bin);
    // The last bar ends on the frame's own high end, because low + width * bins can miss it by a
    // rounding error.
    const Extended v1 = bin == bins - 1 ? axis.frame.high : v0 + width;
    const auto inside = static_cast<Extended>(counts.inside[k]);
    const auto total = static_cast<Extended>(counts.inside[k] + counts.outside[k]);
    const std::string id = axis.name + "-bin-" + std::to_string(bin + 1);
    if (counts.inside[k] > 0) {
      if (along)
        picture.Bar(panel, v0, 0.0L, v1, inside, id, BAR_COLOUR);
      else
        picture.Bar(panel, 0.0L, v0, inside, v1, id, BAR_COLOUR);
    }
    // The outside part starts where the inside part ends: with 7 inside and 2 outside the white
    // bar runs from 7 to 9. CountBins puts outside counts in the first and last bin alone, so no
    // other bin has a white part.
    if (counts.outside[k] > 0) {
      if (along)
        picture.Bar(panel, v0, inside, v1, total, id + "-outside", OUTSIDE_BAR_COLOUR);
      else
        picture.Bar(panel, inside, v0, total, v1, id + "-outside", OUTSIDE_BAR_COLOUR);
    }
  }
}

int LargestBin(const CloudAxis& axis, int bins) {
  const HistogramCounts counts = CountBins(axis.values, axis.frame, bins);
  // Starting at 1 keeps the count axis wider than zero when no value is counted, as the pixel
  // mapping of Panel divides by that width.
  int largest = 1;
  for (std::size_t k = 0; k < counts.inside.size(); ++k)
    largest = std::max(largest, counts.inside[k] + counts.outside[k]);
  return largest;
}

// The interval's ends (dashed) and the full-data value (solid) across the
// panel, at x (along) or at y.
void DrawMarks(SvgPicture& picture, const Panel& panel, const CloudAxis& axis, bool along) {
  const std::string prefix = axis.name + "-";
  const auto mark = [&](Extended v, const std::string& id, std::string_view colour,
                        std::string_view dash) {
    // The pixel mapping does not clip, so a mark beyond the frame would be drawn outside the
    // panel; it is left out instead.
    if (Outside(v, along ? panel.x : panel.y)) return;
    if (along)
      picture.VerticalLine(panel, v, id, colour, dash);
    else
      picture.HorizontalLine(panel, v, id, colour, dash);
  };
  mark(axis.interval.low, prefix + "interval-low", "black", INTERVAL_DASH);
  mark(axis.interval.high, prefix + "interval-high", "black", INTERVAL_DASH);
  // Drawn last, so that it stays visible where it falls on an end of the interval.
  mark(axis.full, prefix + "full", FULL_COLOUR, "");
}

// Counts a replicate once even when it lies outside in both parameters. With b null the frame of a
// alone decides; otherwise b must have a value for each one of a, or at() throws.
int OutsideCount(const CloudAxis& a, const CloudAxis* b) {
  int count = 0;
  for (std::size_t k = 0; k < a.values.size(); ++k)
    if (Outside(a.values[k], a.frame) || (b != nullptr && Outside(b->values.at(k), b->frame)))
      ++count;
  return count;
}

void DrawKey(SvgPicture& picture, const CloudRegion& region, int fitted, int outside,
             Extended level, bool histogram) {
  const Extended x0 = region.keyLeft;
  const Extended x1 = region.keyLeft + KEY_COLUMN;
  const Extended y0 = region.keyTop;
  const Extended y1 = region.keyTop + KEY_ROW;
  // The counts on the left, the marks on the right.
  const std::string fittedText = CountText(fitted, "fitted replicate", "fitted replicates");
  if (histogram)
    picture.KeyEntry(x0, y0, {fittedText, Swatch::Area, std::string(BAR_COLOUR), ""});
  else
    picture.KeyEntry(x0, y0, {fittedText, Swatch::Marker, std::string(CLOUD_SWATCH), ""});
  picture.KeyEntry(
      x1, y0,
      {"full-data fit", histogram ? Swatch::Line : Swatch::Marker, std::string(FULL_COLOUR), ""});
  picture.KeyEntry(x1, y1,
                   {LevelPercent(level) + " percentile interval", Swatch::Dashed, "black",
                    std::string(INTERVAL_DASH)});
  // The entry is left out when nothing lies outside, which leaves the left column with one row.
  if (outside > 0) {
    const std::string text = CountText(outside, "replicate", "replicates") + " outside the frame";
    picture.KeyEntry(
        x0, y1,
        {text, histogram ? Swatch::Area : Swatch::Outside, std::string(OUTSIDE_BAR_COLOUR), ""});
  }
}

}  // namespace

// For low 2, high 4 and full 5 the ends are 2 and 5 and the pad is 0.3, giving 1.7 to 5.3 before
// rounding. When all three are equal the pad is 0, and DivisibleRange supplies a width that can be
// divided.
ValueRange BulkFrame(Extended low, Extended high, Extended full) {
  const Extended a = std::min(low, full);
  const Extended b = std::max(high, full);
  const Extended pad = Checked((b - a) / 10.0L);
  return DivisibleRange({Checked(a - pad), Checked(b + pad)});
}

// Both ends belong to the frame, so a value exactly on an edge counts as inside.
bool Outside(Extended v, const ValueRange& frame) { return v < frame.low || v > frame.high; }

HistogramCounts CountBins(const std::vector<Extended>& values, const ValueRange& frame, int bins) {
  HistogramCounts counts;
  counts.inside.assign(static_cast<std::size_t>(bins), 0);
  counts.outside.assign(static_cast<std::size_t>(bins), 0);
  const Extended width = Checked((frame.high - frame.low) / bins);
  for (Extended v : values) {
    if (v < frame.low) {
      ++counts.outside.front();
    } else if (v > frame.high) {
      ++counts.outside.back();
    } else {
      // A value equal to frame.high gives the quotient `bins`, one past the last bin; the clamp
      // puts it in the last one. Over 0 to 10 with 5 bins, 10 / 2 = 5 becomes bin 4.
      const int bin = std::clamp(static_cast<int>((v - frame.low) / width), 0, bins - 1);
      ++counts.inside[static_cast<std::size_t>(bin)];
    }
  }
  return counts;
}

void DrawReplicateCloud(SvgPicture& picture, const CloudAxis& p1, const CloudAxis& p2,
                        const std::vector<int>& replicates, Extended level,
                        const CloudRegion& region) {
  Panel scatter;
  scatter.left = region.left;
  // The scatter gives up 58 pixels (52 and a gap of 6) at the top and again on the right, which
  // the two margin histograms then fill.
  scatter.top = region.top + MARGIN_SIZE + MARGIN_GAP;
  scatter.width = region.right - region.left - MARGIN_SIZE - MARGIN_GAP;
  scatter.height = region.bottom - scatter.top;
  scatter.x = p2.frame;
  scatter.y = p1.frame;
  AxisStyle xAxis, yAxis;
  xAxis.label = p2.name;
  yAxis.label = p1.name;
  picture.BeginPanel(scatter, "replicates", xAxis, yAxis);
  // Indices, not replicate numbers: they are needed again below to look up the values and the
  // number.
  std::vector<std::size_t> outside;
  for (std::size_t k = 0; k < p1.values.size(); ++k) {
    const std::string number = std::to_string(replicates.at(k));
    if (Outside(p1.values[k], p1.frame) || Outside(p2.values.at(k), p2.frame)) {
      outside.push_back(k);
      continue;
    }
    // The unchecked p2.values[k] is reached only after at(k) in the condition above has accepted
    // the index.
    picture.CloudMarker(scatter, p2.values[k], p1.values[k], "replicate-" + number, CLOUD_COLOUR);
  }
  // On the edge, above the cloud: each at its value clamped into the frame.
  for (std::size_t k : outside) {
    // Clamping each coordinate by itself keeps the one that lies inside: in a frame of 0 to 10
    // both ways, (14, 3) is drawn at (10, 3).
    const Extended x = std::clamp(p2.values.at(k), p2.frame.low, p2.frame.high);
    const Extended y = std::clamp(p1.values[k], p1.frame.low, p1.frame.high);
    picture.OutsideMarker(scatter.PixelX(x), scatter.PixelY(y),
                          "outside-" + std::to_string(replicates.at(k)));
  }
  picture.Marker(scatter, p2.full, p1.full, "full-fit", FULL_COLOUR, 4.0L);
  picture.EndPanel();

  // p2 above the scatter, on its x axis; its count axis on the left.
  Panel top = scatter;
  // The copy keeps the left edge, width and x range of the scatter, so the bars stand exactly
  // above the values they count.
  top.top = region.top;
  top.height = MARGIN_SIZE;
  const int topLargest = LargestBin(p2, MARGIN_BINS);
  // With a largest bin of 20 the axis ends at 21, which leaves a small space above the tallest
  // bar.
  top.y = {0.0L, COUNT_HEADROOM * static_cast<Extended>(topLargest)};
  AxisStyle none, topCounts;
  none.ticks = false;
  topCounts.at = {static_cast<Extended>(topLargest)};
  picture.BeginPanel(top, p2.name + "-margin", none, topCounts);
  DrawBars(picture, top, p2, MARGIN_BINS, true);
  DrawMarks(picture, top, p2, true);
  picture.EndPanel();

  // p1 right of the scatter, on its y axis; its count axis below.
  Panel side = scatter;
  // Top, height and y range stay those of the scatter; the counts now run along x, so LargestBin
  // sets the x range here.
  side.left = scatter.Right() + MARGIN_GAP;
  side.width = MARGIN_SIZE;
  const int sideLargest = LargestBin(p1, MARGIN_BINS);
  side.x = {0.0L, COUNT_HEADROOM * static_cast<Extended>(sideLargest)};
  AxisStyle sideCounts;
  sideCounts.at = {static_cast<Extended>(sideLargest)};
  picture.BeginPanel(side, p1.name + "-margin", sideCounts, none);
  DrawBars(picture, side, p1, MARGIN_BINS, false);
  DrawMarks(picture, side, p1, false);
  picture.EndPanel();

  // The first count includes the replicates outside the frame, so the second is a part of it and
  // not an addition.
  DrawKey(picture, region, static_cast<int>(p1.values.size()), static_cast<int>(outside.size()),
          level, false);
}

void DrawReplicateHistogram(SvgPicture& picture, const CloudAxis& p1, Extended level,
                            const CloudRegion& region) {
  Panel panel;
  panel.left = region.left;
  panel.top = region.top;
  panel.width = region.right - region.left;
  panel.height = region.bottom - region.top;
  panel.x = p1.frame;
  const int largest = LargestBin(p1, HISTOGRAM_BINS);
  panel.y = {0.0L, COUNT_HEADROOM * static_cast<Extended>(largest)};
  AxisStyle xAxis, yAxis;
  xAxis.label = p1.name;
  yAxis.label = "replicates";
  picture.BeginPanel(panel, "replicates", xAxis, yAxis);
  DrawBars(picture, panel, p1, HISTOGRAM_BINS, true);
  DrawMarks(picture, panel, p1, true);
  picture.EndPanel();
  // No list of outside replicates is built for a histogram, so OutsideCount finds their number
  // from p1 alone.
  DrawKey(picture, region, static_cast<int>(p1.values.size()), OutsideCount(p1, nullptr), level,
          true);
}

}  // namespace fit
