// Pictures as SVG 1.1 text: self-contained (no script, no external
// reference), text in the generic sans-serif font, and the same bytes for
// the same input, since every number goes through the console's fields.
//
// A picture is a set of panels.  A panel maps a range of data values onto a
// rectangle of pixels (x grows to the right, y upwards) and draws its frame,
// ticks at round numbers (1, 2 or 5 times a power of ten) with their labels
// and the axis labels.
//
// The document is kept flat and plain, so that librsvg, ImageMagick's own
// renderer and the browsers draw it alike:
//   - one group per panel (<g id="fit">) and no group inside it; every
//     element a reader needs has an id of its own: "point-3", "replicate-17",
//     "fit-xtick-2" (a tick's line) with "fit-xtick-2-label" (its text);
//   - no class attributes (ImageMagick's renderer reads them as drawing
//     classes and gives up after a few hundred);
//   - rotated text by translate() and rotate() on the text element itself,
//     without x and y (ImageMagick's renderer turns it the other way, so
//     that a vertical axis label reads downwards there, but it draws it);
//   - an explicit stroke on every shape (ImageMagick's renderer draws a
//     black edge where the attribute is missing);
//   - opaque colours, except the semi-transparent markers of a cloud, whose
//     alpha is in the colour itself (rgba(), the CSS colour form that all
//     three honour; ImageMagick's renderer ignores fill-opacity);
//   - texts in UTF-8, escaped for XML.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/real.h"
#include "fitproblem/fit_problem.h"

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

// The same for a range whose ends are already chosen: kept when it can be
// divided, else widened as above.
ValueRange DivisibleRange(ValueRange range);

// The label height and the width of one character of a tick label, pixels.
inline constexpr Extended TICK_FONT_SIZE = 12.0L;
inline constexpr Extended TICK_CHARACTER_WIDTH = 7.0L;

// The ticks of one axis and their labels.
struct AxisTicks {
  std::vector<Extended> values;
  std::vector<std::string> labels;
};

// Ticks at multiples of a round step over `range`, which `pixels` pixels
// show: about five of them, thinned (a larger round step) until no two
// labels are closer than their own height: on a horizontal axis the gap
// between neighbouring labels, on a vertical one the gap between their
// lines.  The labels are all fixed or all scientific, whichever gives the
// shorter longest label.
AxisTicks RoundAxisTicks(const ValueRange& range, Extended pixels, bool horizontal);

struct Panel {
  Extended left = 0, top = 0, width = 0, height = 0;  // pixels
  ValueRange x, y;
  Extended PixelX(Extended value) const;
  Extended PixelY(Extended value) const;
  Extended Right() const { return left + width; }
  Extended Bottom() const { return top + height; }
};

// How a panel draws one of its axes.
struct AxisStyle {
  std::string label;         // the axis label; empty for none
  bool tickLabels = true;    // false: tick marks only (another panel labels the axis)
  bool ticks = true;         // false: no ticks at all
  std::vector<Extended> at;  // when not empty: ticks here (labelled by TrimmedNumber)
};

// A pixel coordinate as text, two decimals.
std::string PixelText(Extended pixel);

// "p1", "p2", ...: the name of parameter k.
std::string ParamLabel(int k);

// "p1 = 2.30874": a label and a value in 6 significant digits.
std::string LegendEntry(std::string_view label, Extended value);

// A text made safe for XML: & < > " escaped; well-formed UTF-8 kept; a
// control character (C0, DEL and C1: U+0080..U+009F), a byte that does not
// begin or continue a well-formed UTF-8 sequence (also overlong forms and
// surrogates), U+FFFE, U+FFFF, and a bidirectional embedding, override or
// isolate (U+202A..U+202E, U+2066..U+2069) that is not closed within the
// text, or a closing one that closes nothing, written as '?'.  So no text
// turns the direction of what a renderer draws after it.
std::string EscapeText(std::string_view text);

using Vertex = std::pair<Extended, Extended>;

// The texts of a picture that a user may set (--title, --xlabel, --ylabel).
struct PictureText {
  std::string title;
  std::string x;
  std::string y;
};

// The shape of a data marker; pictures of several series give each its
// own (SeriesShape).
enum class MarkerShape { Circle, Square, Triangle, Diamond, DownTriangle };

// The small picture before a legend line.
enum class Swatch {
  None,
  Marker,   // a filled circle
  Line,     // a short stroke
  Dashed,   // a short dashed stroke
  Area,     // a filled square
  Outside,  // the diamond of a marker beyond the frame
  Shaped,   // a filled marker of the line's shape with a stroke of its dash behind it
};

// Series k of a picture of several (curves, groups): colour k mod 7 of the
// Okabe-Ito colours without the yellow, which is too pale on white; dash
// pattern k mod 4 and marker shape k mod 5, which keep the series apart in
// grey.
std::string_view SeriesColour(std::size_t k);
std::string_view SeriesDash(std::size_t k);
MarkerShape SeriesShape(std::size_t k);

struct LegendLine {
  std::string text;
  Swatch swatch = Swatch::None;
  std::string colour;                       // of the swatch
  std::string dash;                         // of a Line or Shaped swatch ("" solid)
  MarkerShape shape = MarkerShape::Circle;  // of a Shaped swatch
};

// The corner of a panel that a legend box takes.
enum class Corner { TopLeft, TopRight, BottomRight, BottomLeft };

class SvgPicture {
 public:
  // The title is centred at titleCentre, over the plotting area.
  SvgPicture(int width, int height, std::string_view title, Extended titleCentre);

  int Width() const { return width_; }
  int Height() const { return height_; }

  // Opens a group with this id, then the frame, the ticks and axis labels.
  void BeginPanel(const Panel& panel, std::string_view id, const AxisStyle& x, const AxisStyle& y);
  void EndPanel();

  // A circle of radius `radius` at data coordinates, filled, with a thin black edge.
  void Marker(const Panel& panel, Extended x, Extended y, std::string_view id,
              std::string_view fill, Extended radius = 3.0L);
  // A marker of `shape` (a circle as Marker draws it) at data coordinates.
  void ShapedMarker(const Panel& panel, Extended x, Extended y, std::string_view id,
                    std::string_view fill, MarkerShape shape);
  // A circle without an edge, filled with a colour that may carry its alpha.
  void CloudMarker(const Panel& panel, Extended x, Extended y, std::string_view id,
                   std::string_view fill);
  // A diamond centred at pixel (px, py): a marker beyond a frame, on its edge.
  void OutsideMarker(Extended px, Extended py, std::string_view id);
  void Curve(const Panel& panel, const std::vector<Vertex>& vertices, std::string_view id,
             std::string_view stroke, std::string_view dash = "");
  // The area between the lower and the upper edge (same x values).
  void Band(const Panel& panel, const std::vector<Vertex>& lower, const std::vector<Vertex>& upper,
            std::string_view id, std::string_view fill);
  // A line across the panel at y (horizontal) or at x (vertical).
  void HorizontalLine(const Panel& panel, Extended y, std::string_view id,
                      std::string_view stroke = "gray", std::string_view dash = "4 3");
  void VerticalLine(const Panel& panel, Extended x, std::string_view id, std::string_view stroke,
                    std::string_view dash);
  // The rectangle between (x0, y0) and (x1, y1) in data coordinates.
  void Bar(const Panel& panel, Extended x0, Extended y0, Extended x1, Extended y1,
           std::string_view id, std::string_view fill);
  void Text(Extended x, Extended y, std::string_view text, std::string_view anchor = "start",
            int size = 12, std::string_view id = "");
  // Text turned a quarter anticlockwise, centred on (x, y): a vertical axis label.
  void RotatedText(Extended x, Extended y, std::string_view text, std::string_view id);

  // The width and height of a legend box of these lines.
  static Vertex LegendSize(const std::vector<LegendLine>& lines);
  // Lines of a legend in a box in one corner of the panel.
  void Legend(const Panel& panel, const std::vector<LegendLine>& lines, Corner corner,
              std::string_view id);

  // One line of a key outside any box: its swatch at x, its text after it.
  void KeyEntry(Extended x, Extended baseline, const LegendLine& line);

  // The whole document, CR LF line ends.
  std::string Finish();

 private:
  void Line(std::string_view element);
  // The swatch of a legend line, centred on the height sy, from sx on.
  void DrawSwatch(Extended sx, Extended sy, const LegendLine& line);
  // A filled marker of `shape` centred at pixel (px, py), with a thin black edge.
  void ShapeAt(Extended px, Extended py, std::string_view id, std::string_view fill,
               MarkerShape shape);
  void Axis(const Panel& panel, std::string_view id, const AxisStyle& style, bool horizontal);

  int width_;
  int height_;
  std::string text_;
};

// The corner for a legend box of size `box` (pixels): the one that hides the
// fewest markers, and of those the fewest `others` (curve vertices, points of
// a band); on a tie the first in the order top left, top right, bottom
// right, bottom left.  When every corner would hide a marker, the panel's y
// range is raised until the box fits above all of them (and above the
// others, which lie inside the range), and a top corner is taken.  Both
// lists hold data coordinates.
Corner PlaceLegend(Panel& panel, Vertex box, const std::vector<Vertex>& markers,
                   const std::vector<Vertex>& others);

}  // namespace fit
