// Pictures as SVG 1.1 text: self-contained (no script, no external
// reference), text in the generic sans-serif font, and the same bytes for
// the same input, since every number goes through the fixed field.
//
// A picture is a set of panels.  A panel maps a range of data values onto a
// rectangle of pixels (x grows to the right, y upwards) and draws its frame,
// ticks at round numbers (1, 2 or 5 times a power of ten) with their labels
// and the axis labels.  Each tick is a group of class "xtick" or "ytick"
// holding its line and its label, so a reader can recover the mapping; every
// marker is an element of its own (a circle).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "real.h"

namespace fit {

struct ValueRange {
  Extended low = 0.0L;
  Extended high = 0.0L;
};

// The smallest range holding all `values`, widened by 5 % on each side.  A
// range too narrow to divide (all values equal, or apart by less than about
// 15 significant digits or 1e-4900) is widened instead by max(1, 5 % of the
// largest magnitude) on each side.  At least one value.
ValueRange PaddedRange(const std::vector<Extended>& values);

// The round step for about five ticks over `range`, and its decimals.
struct TickStep {
  Extended step = 1.0L;
  int decimals = 0;     // of a fixed label
  int significant = 0;  // of a scientific label, or 0 for a fixed one
};
TickStep RoundTickStep(const ValueRange& range);

// The label of a tick: fixed with the step's decimals for steps from 1e-4
// to 1e6, else scientific with as many digits as the ticks need.
std::string TickLabel(Extended value, const TickStep& step);

// The ticks of `range` at multiples of the step.
std::vector<Extended> RoundTicks(const ValueRange& range, const TickStep& step);

struct Panel {
  Extended left = 0, top = 0, width = 0, height = 0;  // pixels
  ValueRange x, y;
  Extended PixelX(Extended value) const;
  Extended PixelY(Extended value) const;
};

// A pixel coordinate as text, two decimals.
std::string PixelText(Extended pixel);

// "p1", "p2", ...: the name of parameter k.
std::string ParamLabel(int k);

// "p1 = 2.32187E+0000": a label and a value in 6 significant digits.
std::string LegendEntry(std::string_view label, Extended value);

// A text made safe for XML: & < > " escaped, bytes outside 32..126 as '?'.
std::string EscapeText(std::string_view text);

using Vertex = std::pair<Extended, Extended>;

class SvgPicture {
 public:
  SvgPicture(int width, int height, std::string_view title);

  int Width() const { return width_; }
  int Height() const { return height_; }

  // Opens a group with this id, then the frame, the ticks and axis labels.
  void BeginPanel(const Panel& panel, std::string_view id, std::string_view xLabel,
                  std::string_view yLabel);
  void EndPanel();

  void Marker(const Panel& panel, Extended x, Extended y, std::string_view cls,
              std::string_view fill);
  void Curve(const Panel& panel, const std::vector<Vertex>& vertices, std::string_view cls,
             std::string_view stroke);
  // The area between the lower and the upper edge (same x values).
  void Band(const Panel& panel, const std::vector<Vertex>& lower, const std::vector<Vertex>& upper,
            std::string_view cls);
  void HorizontalLine(const Panel& panel, Extended y, std::string_view cls);
  void Bar(const Panel& panel, Extended x0, Extended x1, Extended y, std::string_view cls);
  void Text(Extended x, Extended y, std::string_view text, std::string_view anchor = "start",
            int size = 12);
  // Lines of text in a box at the panel's top left corner (or bottom left).
  void Legend(const Panel& panel, const std::vector<std::string>& lines, bool atBottom = false);

  // The whole document, CR LF line ends.
  std::string Finish();

 private:
  void Line(std::string_view element);

  int width_;
  int height_;
  std::string text_;
};

}  // namespace fit
