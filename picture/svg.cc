/*
 * Writes an SVG document as text, element by element, and works out the ranges, ticks and legend
 * places the drawing needs. Methods that draw data take a Panel, which maps values to pixels, and
 * append through Line to the one buffer text_, so the order of calls is the order of painting. The
 * constructor opens the document, BeginPanel and EndPanel open and close a group, and Finish
 * closes the document and hands out the buffer, so it comes last. PlaceLegend may raise the top of
 * a panel's y range and therefore has to run before anything is drawn with that panel.
 */
#include "picture/svg.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

#include "common/fields.h"
#include "common/one_based.h"
#include "picture/number_text.h"

namespace fit {

namespace {

constexpr Extended TICK_LENGTH = 5.0L;
// The room between a tick label and the frame, and between an axis label
// and the tick labels.
constexpr Extended LABEL_OFFSET = 8.0L;
constexpr Extended AXIS_LABEL_GAP = 6.0L;
// The leftmost position of a rotated axis label, so that it stays in the picture.
constexpr Extended LEFTMOST_LABEL = 14.0L;

// Legend boxes: 11 pixel text, lines 15 pixels apart.
constexpr int LEGEND_FONT_SIZE = 11;
// Legend boxes are sized from this width times the number of characters; no glyph is measured, so
// the text may fill its box more or less closely.
constexpr Extended LEGEND_CHARACTER_WIDTH = 6.5L;
constexpr Extended LEGEND_LINE = 15.0L;
// A swatch is at most 16 pixels wide, which leaves 6 pixels before the text.
constexpr Extended LEGEND_SWATCH = 22.0L;
// Legend and CornerBox both place the box with this distance from the frame; PlaceLegend adds it
// to the room it makes.
constexpr Extended LEGEND_INSET = 8.0L;

// The narrowest range that is divided as it is: its width and tick steps stay
// normal numbers, and its ends differ in the first 15 significant digits.
constexpr Extended MIN_WIDTH = 1e-4900L;
// Relative to the larger end: a range near 1e6 has to be at least 1e-9 wide.
constexpr Extended MIN_RELATIVE_WIDTH = 1e-15L;

std::string Number(Extended value, int decimals) {
  return FormatFixed(Checked(value), 0, decimals);
}

// The leading space lets the result follow an element name or another attribute directly. The
// value is written as it is, so text that may hold quotes or markup has to pass through EscapeText
// first, as IdAttribute does.
std::string Quoted(std::string_view name, std::string_view value) {
  std::string text(" ");
  text.append(name);
  text.append("=\"");
  text.append(value);
  text.append("\"");
  return text;
}

// An empty id gives no attribute at all, so elements that need no name, such as legend swatches,
// do not share an empty one.
std::string IdAttribute(std::string_view id) {
  return id.empty() ? std::string() : Quoted("id", EscapeText(id));
}

// A round step: multiple (1, 2 or 5) times ten to the power.
struct RoundStep {
  int multiple = 1;
  int power = 0;
  Extended Value() const {
    return Checked(static_cast<Extended>(multiple) * std::pow(10.0L, static_cast<Extended>(power)));
  }
};

// About five steps over the range.
RoundStep BaseStep(const ValueRange& range) {
  // A fifth of the range is rounded to 1, 2 or 5 times a power of ten. For 0 to 12 the raw step
  // 2.4 becomes 2; for 0 to 40 the raw step 8 passes the limit 7 and becomes 10. The range must
  // have a positive width, or the logarithm has no finite value.
  const Extended raw = Checked((range.high - range.low) / 5.0L);
  const int exponent = static_cast<int>(std::floor(std::log10(raw)));
  const Extended norm = raw / std::pow(10.0L, static_cast<Extended>(exponent));
  if (norm >= 7.0L) return {1, exponent + 1};
  if (norm >= 3.0L) return {5, exponent};
  if (norm >= 1.5L) return {2, exponent};
  return {1, exponent};
}

// The smallest round step of at least `least` (positive).
RoundStep StepAtLeast(Extended least) {
  // Unlike BaseStep this rounds upwards only, since a smaller step would bring the labels too
  // close again: 0.03 has the leading part 3 and gives 0.05, and 7 gives 10.
  const int exponent = static_cast<int>(std::floor(std::log10(least)));
  const Extended norm = least / std::pow(10.0L, static_cast<Extended>(exponent));
  if (norm <= 1.0L) return {1, exponent};
  if (norm <= 2.0L) return {2, exponent};
  if (norm <= 5.0L) return {5, exponent};
  return {1, exponent + 1};
}

std::vector<Extended> TicksOf(const ValueRange& range, Extended step) {
  std::vector<Extended> ticks;
  // A tick on an end of the range stays, whatever the quotient's last bit.
  constexpr Extended SLACK = 1e-9L;
  // The multiples of the step are counted, not the values: 0.2 to 1 with a step of 0.2 gives k
  // from 1 to 5. Without SLACK a quotient that comes out just above 1 would lose the tick at 0.2.
  const Extended first = std::ceil(Checked(range.low / step) - SLACK);
  const Extended last = std::floor(Checked(range.high / step) + SLACK);
  // Each tick is k * step rather than a running sum, so rounding errors do not build up. The limit
  // of 100 also ends the loop when k is so large that adding 1 no longer changes it. The test for
  // zero turns a negative zero, which ceil can return, into a plain one.
  for (Extended k = first; k <= last && ticks.size() < 100; k += 1.0L)
    ticks.push_back(k == 0.0L ? 0.0L : k * step);
  return ticks;
}

std::size_t LongestLabel(const std::vector<std::string>& labels) {
  std::size_t longest = 0;
  for (const std::string& label : labels) longest = std::max(longest, label.size());
  return longest;
}

// The labels of ticks at multiples of 10^power: fixed with the decimals the
// step needs, or scientific with the digits each tick needs, whichever gives
// the shorter longest label.
std::vector<std::string> LabelsOf(const std::vector<Extended>& ticks, int power) {
  // Both forms are built for the whole axis, so its labels never mix them. For steps of 0.05 the
  // ticks 0, 0.05 and 0.1 give "0.05" against "1.0E-1" at the longest, and the fixed form wins;
  // for 200000 the scientific "2E5" is shorter.
  std::vector<std::string> fixed, scientific;
  for (Extended value : ticks) {
    // A step of 10^-2 needs two decimals; a power of zero or more needs none.
    fixed.push_back(Number(value, std::clamp(-power, 0, 18)));
    if (value == 0.0L) {
      scientific.emplace_back("0");
      continue;
    }
    // The digits from the tick's first one down to the step's power.
    const int first = DecimalExponent(value);
    // With a step power of -2, 0.1 has its first digit at -1 and gets -1 + 2 + 1 = 2 digits, so
    // neighbouring ticks stay distinct.
    scientific.push_back(CompactScientific(value, std::clamp(first - power + 1, 1, 18)));
  }
  // A tie goes to the fixed form.
  return LongestLabel(fixed) <= LongestLabel(scientific) ? fixed : scientific;
}

// The part of a UTF-8 sequence starting at text[i]: its length when it is
// well formed and may stand in XML, else 0.
std::size_t WellFormedLength(std::string_view text, std::size_t i) {
  // An ASCII byte also gives 0, since only sequences of two to four bytes are recognised; callers
  // have to deal with ASCII themselves. The bytes are compared as unsigned, because a plain char
  // may be negative from 0x80 on.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    // Continuation bytes cannot start a sequence, 0xC0 and 0xC1 could only start overlong ones,
    // and leads above 0xF4 lie beyond Unicode.
    return 0;
  }
  // Has to come before the reads below, as a sequence cut off by the end of the text would be read
  // past its end.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  // U+FFFE and U+FFFF are no characters of XML.
  if (lead == 0xEF && byte(i + 1) == 0xBF && byte(i + 2) >= 0xBE) return 0;
  return length;
}

// The explicit bidirectional controls: embeddings and overrides (LRE, RLE,
// LRO, RLO) closed by PDF, isolates (LRI, RLI, FSI) closed by PDI.
enum class BidiControl { None, OpensEmbedding, ClosesEmbedding, OpensIsolate, ClosesIsolate };

// `length` has to come from WellFormedLength at the same position: a length of 3 guarantees that
// the two bytes after text[i] can be read. For example E2 80 AE is U+202E, which opens an
// override.
BidiControl BidiControlAt(std::string_view text, std::size_t i, std::size_t length) {
  if (length != 3 || static_cast<unsigned char>(text[i]) != 0xE2) return BidiControl::None;
  const auto second = static_cast<unsigned char>(text[i + 1]);
  const auto third = static_cast<unsigned char>(text[i + 2]);
  if (second == 0x80) {
    if (third == 0xAA || third == 0xAB || third == 0xAD || third == 0xAE)
      return BidiControl::OpensEmbedding;
    if (third == 0xAC) return BidiControl::ClosesEmbedding;
  } else if (second == 0x81) {
    if (third >= 0xA6 && third <= 0xA8) return BidiControl::OpensIsolate;
    if (third == 0xA9) return BidiControl::ClosesIsolate;
  }
  return BidiControl::None;
}

// The byte positions of the bidirectional controls that pair up within
// `text` (a PDF with the embedding or override it closes, a PDI with its
// isolate, the embeddings inside an isolate closed before its PDI); any
// other would reach past the text into what a renderer draws after it.
std::vector<std::size_t> BalancedBidiControls(std::string_view text) {
  struct Open {
    std::size_t at;
    bool isolate;
  };
  std::vector<Open> open;
  std::vector<std::size_t> balanced;
  for (std::size_t i = 0; i < text.size();) {
    // A byte that starts no longer sequence counts as one step. EscapeText advances in the same
    // way, so the positions found here are the ones it asks for.
    const std::size_t length = std::max<std::size_t>(WellFormedLength(text, i), 1);
    const BidiControl control = BidiControlAt(text, i, length);
    if (control == BidiControl::OpensEmbedding || control == BidiControl::OpensIsolate) {
      open.push_back({i, control == BidiControl::OpensIsolate});
    } else if (control == BidiControl::ClosesEmbedding) {
      // A PDF closes the innermost opening only if that is an embedding or override; it cannot
      // reach through an isolate to one opened before it.
      if (!open.empty() && !open.back().isolate) {
        balanced.push_back(open.back().at);
        balanced.push_back(i);
        open.pop_back();
      }
    } else if (control == BidiControl::ClosesIsolate) {
      // The search runs from the innermost opening outwards, so a PDI pairs with the nearest open
      // isolate.
      auto isolate =
          std::find_if(open.rbegin(), open.rend(), [](const Open& o) { return o.isolate; });
      if (isolate != open.rend()) {
        balanced.push_back(isolate->at);
        balanced.push_back(i);
        // base() of a reverse iterator points one past its element, hence the - 1. Everything
        // opened inside the isolate goes with it and stays unpaired: in RLI LRO PDI the outer two
        // are balanced and the LRO is not.
        open.erase(isolate.base() - 1, open.end());
      }
    }
    i += length;
  }
  // Inner pairs are stored before outer ones, so positions may come as 3, 7, 0, 10; the binary
  // search in EscapeText needs them in rising order.
  std::sort(balanced.begin(), balanced.end());
  return balanced;
}

}  // namespace

// Adds 5 % of the span on each side: values from 2 to 12 give 1.5 to 12.5. Equal values have no
// span and are widened by their magnitude instead, so 3 alone gives 2 to 4 and 1000 alone gives
// 950 to 1050.
ValueRange PaddedRange(const std::vector<Extended>& values) {
  // front() of an empty vector is undefined, so the empty list goes to RangeFault first.
  if (values.empty()) RangeFault(std::source_location::current());
  Extended low = values.front();
  Extended high = values.front();
  for (Extended v : values) {
    low = std::min(low, v);
    high = std::max(high, v);
  }
  const Extended span = Checked(high - low);
  const Extended pad = 0.05L * span;
  const ValueRange padded{Checked(low - pad), Checked(high + pad)};
  const Extended magnitude = std::max(std::fabs(low), std::fabs(high));
  const Extended width = Checked(padded.high - padded.low);
  if (width >= MIN_WIDTH && width >= MIN_RELATIVE_WIDTH * magnitude) return padded;
  // Too narrow to divide into ticks and pixels: all values equal, or apart
  // by a few units of their last digit or a few denormals.  Widened by 5 %
  // of their magnitude (at least 1) on each side, which moves both ends
  // whatever the magnitude.
  const Extended widening = std::max(1.0L, 0.05L * magnitude);
  const ValueRange widened{Checked(low - widening), Checked(high + widening)};
  // Both ends have to move strictly outwards; if rounding had absorbed the widening, the range
  // would still have no usable width.
  if (!(widened.low < low && widened.high > high)) RangeFault(std::source_location::current());
  return widened;
}

// A range that is wide enough comes back unchanged, without padding. Otherwise its two ends are
// treated as data by PaddedRange, which also puts them in order when low is above high.
ValueRange DivisibleRange(ValueRange range) {
  const Extended magnitude = std::max(std::fabs(range.low), std::fabs(range.high));
  const Extended width = Checked(range.high - range.low);
  if (width >= MIN_WIDTH && width >= MIN_RELATIVE_WIDTH * magnitude) return range;
  return PaddedRange({range.low, range.high});
}

AxisTicks RoundAxisTicks(const ValueRange& range, Extended pixels, bool horizontal) {
  // The width of the range is a divisor here, so callers pass a range that PaddedRange or
  // DivisibleRange has made wide enough.
  const Extended perUnit = Checked(pixels / (range.high - range.low));
  RoundStep step = BaseStep(range);
  AxisTicks ticks;
  // Each pass takes a larger step, so the loop ends; a dozen passes reach
  // any spacing an axis of a picture can ask for.
  for (int pass = 0; pass < 12; ++pass) {
    const Extended value = step.Value();
    ticks.values = TicksOf(range, value);
    // Recomputed for each step, because another power of ten can change the number of decimals and
    // with it the room the labels need.
    ticks.labels = LabelsOf(ticks.values, step.power);
    const Extended widest =
        TICK_CHARACTER_WIDTH * static_cast<Extended>(LongestLabel(ticks.labels));
    // Along x the widest label has to fit between two ticks with one font size to spare; along y
    // the labels are stacked, so their width does not matter and two font sizes suffice.
    const Extended needed = TICK_FONT_SIZE + (horizontal ? widest : TICK_FONT_SIZE);
    if (Checked(value * perUnit) >= needed) break;
    // If a step of 2 gives 20 pixels where 30 are needed, at 10 pixels per unit, the least step is
    // 3 and the next round one is 5, which gives 50.
    step = StepAtLeast(Checked(needed / perUnit));
  }
  return ticks;
}

// Linear and without clipping: x.low falls on the left edge, x.high on the right one, and a value
// beyond them outside the panel.
Extended Panel::PixelX(Extended value) const {
  return Checked(left + (value - x.low) / (x.high - x.low) * width);
}

// Pixels count downwards in SVG, so the value is measured up from the bottom edge. With top 10,
// height 200 and a range of 0 to 4, the value 1 is drawn at 210 - 50 = 160.
Extended Panel::PixelY(Extended value) const {
  return Checked(top + height - (value - y.low) / (y.high - y.low) * height);
}

// Two decimals keep the document short and are finer than a screen pixel.
std::string PixelText(Extended pixel) { return Number(pixel, 2); }

std::string ParamLabel(int k) {
  // The one spelling of "p1", "p2", ...: that of a model without names of
  // its own (ParameterName, fit_problem.h).
  return ParameterName(k);
}

std::string LegendEntry(std::string_view label, Extended value) {
  std::string entry(label);
  entry.append(" = ");
  entry.append(ShortNumber(value, 6));
  return entry;
}

// Makes text fit for element content and for attributes in double quotes. Markup characters become
// entities; control characters, line breaks among them, become "?". A sequence that is well formed
// but not wanted gives one "?" as a whole, while malformed input gives one for each bad byte.
std::string EscapeText(std::string_view text) {
  const std::vector<std::size_t> balanced = BalancedBidiControls(text);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (byte < 32 || byte == 127) {
      out += '?';
    } else if (byte < 128) {
      out += c;
    } else if (const std::size_t length = WellFormedLength(text, i); length > 0) {
      // The C1 controls U+0080..U+009F are control characters too.
      const bool c1 = byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
      // A bidirectional control stays only when its partner is in the same text, so that it cannot
      // change the direction of what follows.
      const bool loose = BidiControlAt(text, i, length) != BidiControl::None &&
                         !std::binary_search(balanced.begin(), balanced.end(), i);
      if (c1 || loose)
        out += '?';
      else
        out.append(text, i, length);
      // The loop itself adds the last step, so only length - 1 is added here.
      i += length - 1;
    } else {
      out += '?';
    }
  }
  return out;
}

// The title is written twice: as the <title> element, which viewers may show as a name or tooltip,
// and as visible text at baseline 22. The white rectangle precedes all drawing, so it lies behind
// everything.
SvgPicture::SvgPicture(int width, int height, std::string_view title, Extended titleCentre)
    : width_(width), height_(height) {
  const std::string w = std::to_string(width);
  const std::string h = std::to_string(height);
  Line("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>");
  Line("<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + w + "\" height=\"" +
       h + "\" viewBox=\"0 0 " + w + " " + h + "\" font-family=\"sans-serif\" font-size=\"12\">");
  Line("<title>" + EscapeText(title) + "</title>");
  Line("<rect x=\"0\" y=\"0\" width=\"" + w + "\" height=\"" + h +
       "\" fill=\"white\" stroke=\"none\"/>");
  Text(titleCentre, 22.0L, title, "middle", 15, "title");
}

void SvgPicture::Line(std::string_view element) {
  text_.append(element);
  text_.append(LINE_END);
}

void SvgPicture::Axis(const Panel& panel, std::string_view id, const AxisStyle& style,
                      bool horizontal) {
  const std::string prefix = std::string(id) + (horizontal ? "-xtick-" : "-ytick-");
  AxisTicks ticks;
  if (!style.ticks) {
    // none
  } else if (!style.at.empty()) {
    ticks.values = style.at;
    for (Extended value : style.at) ticks.labels.push_back(TrimmedNumber(value, 6));
  } else {
    ticks = RoundAxisTicks(horizontal ? panel.x : panel.y, horizontal ? panel.width : panel.height,
                           horizontal);
  }
  const Extended bottom = panel.Bottom();
  std::size_t widest = 0;
  for (std::size_t k = 0; k < ticks.values.size(); ++k) {
    const std::string tickId = prefix + std::to_string(k + 1);
    const std::string& label = ticks.labels[k];
    // Kept for the y axis, whose label has to stand clear of the widest tick label.
    widest = std::max(widest, label.size());
    if (horizontal) {
      const std::string px = PixelText(panel.PixelX(ticks.values[k]));
      Line("<line" + IdAttribute(tickId) + " x1=\"" + px + "\" y1=\"" + PixelText(bottom) +
           "\" x2=\"" + px + "\" y2=\"" + PixelText(bottom + TICK_LENGTH) +
           "\" stroke=\"black\"/>");
      if (style.tickLabels)
        Text(panel.PixelX(ticks.values[k]), bottom + 18.0L, label, "middle", 12, tickId + "-label");
    } else {
      const Extended py = panel.PixelY(ticks.values[k]);
      Line("<line" + IdAttribute(tickId) + " x1=\"" + PixelText(panel.left - TICK_LENGTH) +
           "\" y1=\"" + PixelText(py) + "\" x2=\"" + PixelText(panel.left) + "\" y2=\"" +
           PixelText(py) + "\" stroke=\"black\"/>");
      // The y of a text is its baseline, so 4 pixels down bring the digits roughly level with the
      // tick.
      if (style.tickLabels)
        Text(panel.left - LABEL_OFFSET, py + 4.0L, label, "end", 12, tickId + "-label");
    }
  }
  if (style.label.empty()) return;
  if (horizontal) {
    // Tick labels have their baseline at bottom + 18; without them the axis label moves up into
    // their place.
    const Extended y = style.tickLabels && !ticks.values.empty() ? bottom + 34.0L : bottom + 18.0L;
    Text(panel.left + panel.width / 2.0L, y, style.label, "middle", 12, std::string(id) + "-xaxis");
  } else {
    // Clear of the widest tick label; its glyphs lie left of the anchor.
    const Extended labels =
        style.tickLabels ? TICK_CHARACTER_WIDTH * static_cast<Extended>(widest) : 0.0L;
    // The label moves left as the tick labels grow, but not past LEFTMOST_LABEL, where it would
    // begin to leave the picture.
    const Extended x =
        std::max(LEFTMOST_LABEL, panel.left - LABEL_OFFSET - labels - AXIS_LABEL_GAP);
    RotatedText(x, panel.top + panel.height / 2.0L, style.label, std::string(id) + "-yaxis");
  }
}

// Opens a group that EndPanel has to close before the next panel or Finish. The ids of the frame,
// ticks and labels are all formed from `id`, so panels of one document need different ids.
void SvgPicture::BeginPanel(const Panel& panel, std::string_view id, const AxisStyle& x,
                            const AxisStyle& y) {
  Line("<g" + IdAttribute(id) + ">");
  Line("<rect" + IdAttribute(std::string(id) + "-frame") + " x=\"" + PixelText(panel.left) +
       "\" y=\"" + PixelText(panel.top) + "\" width=\"" + PixelText(panel.width) + "\" height=\"" +
       PixelText(panel.height) + "\" fill=\"none\" stroke=\"black\"/>");
  Axis(panel, id, x, true);
  Axis(panel, id, y, false);
}

void SvgPicture::EndPanel() { Line("</g>"); }

void SvgPicture::Marker(const Panel& panel, Extended x, Extended y, std::string_view id,
                        std::string_view fill, Extended radius) {
  Line("<circle" + IdAttribute(id) + " cx=\"" + PixelText(panel.PixelX(x)) + "\" cy=\"" +
       PixelText(panel.PixelY(y)) + "\" r=\"" + PixelText(radius) + "\" fill=\"" +
       std::string(fill) + "\" stroke=\"black\" stroke-width=\"0.5\"/>");
}

namespace {

// The lengths 7, 4 and 5 share no factor, so colour, dash and shape together repeat only after 140
// series. Series 7 has the first colour again, but the dash "8 3 2 3" and a triangle. Adding an
// entry to one list can shorten this cycle.
constexpr std::array<std::string_view, 7> SERIES_COLOURS = {
    "#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00", "#56B4E9", "#000000"};
constexpr std::array<std::string_view, 4> SERIES_DASHES = {"", "6 3", "2 2", "8 3 2 3"};
constexpr std::array<MarkerShape, 5> SERIES_SHAPES = {MarkerShape::Circle, MarkerShape::Square,
                                                      MarkerShape::Triangle, MarkerShape::Diamond,
                                                      MarkerShape::DownTriangle};

}  // namespace

std::string_view SeriesColour(std::size_t k) {
  return SERIES_COLOURS.at(k % SERIES_COLOURS.size());
}
std::string_view SeriesDash(std::size_t k) { return SERIES_DASHES.at(k % SERIES_DASHES.size()); }
MarkerShape SeriesShape(std::size_t k) { return SERIES_SHAPES.at(k % SERIES_SHAPES.size()); }

void SvgPicture::ShapedMarker(const Panel& panel, Extended x, Extended y, std::string_view id,
                              std::string_view fill, MarkerShape shape) {
  ShapeAt(panel.PixelX(x), panel.PixelY(y), id, fill, shape);
}

void SvgPicture::ShapeAt(Extended px, Extended py, std::string_view id, std::string_view fill,
                         MarkerShape shape) {
  // Begins with the quote that closes an attribute, so each case below leaves the value of its
  // last attribute open.
  const std::string edge =
      "\" fill=\"" + std::string(fill) + "\" stroke=\"black\" stroke-width=\"0.5\"/>";
  const auto at = [](Extended x, Extended y) { return PixelText(x) + "," + PixelText(y); };
  switch (shape) {
    case MarkerShape::Circle:
      Line("<circle" + IdAttribute(id) + " cx=\"" + PixelText(px) + "\" cy=\"" + PixelText(py) +
           "\" r=\"3.00" + edge);
      break;
    case MarkerShape::Square:
      // A rectangle is placed by its corner, so half the side of 5.5 is taken off to centre it on
      // the point.
      Line("<rect" + IdAttribute(id) + " x=\"" + PixelText(px - 2.75L) + "\" y=\"" +
           PixelText(py - 2.75L) + "\" width=\"5.50\" height=\"5.50" + edge);
      break;
    case MarkerShape::Triangle:
      Line("<polygon" + IdAttribute(id) + " points=\"" + at(px, py - 4.0L) + " " +
           at(px + 3.5L, py + 2.5L) + " " + at(px - 3.5L, py + 2.5L) + edge);
      break;
    case MarkerShape::Diamond:
      Line("<polygon" + IdAttribute(id) + " points=\"" + at(px, py - 4.0L) + " " +
           at(px + 4.0L, py) + " " + at(px, py + 4.0L) + " " + at(px - 4.0L, py) + edge);
      break;
    case MarkerShape::DownTriangle:
      Line("<polygon" + IdAttribute(id) + " points=\"" + at(px, py + 4.0L) + " " +
           at(px + 3.5L, py - 2.5L) + " " + at(px - 3.5L, py - 2.5L) + edge);
      break;
  }
}

// No outline, unlike the other markers: outlines would pile up where points overlap and hide the
// density that a translucent fill shows.
void SvgPicture::CloudMarker(const Panel& panel, Extended x, Extended y, std::string_view id,
                             std::string_view fill) {
  Line("<circle" + IdAttribute(id) + " cx=\"" + PixelText(panel.PixelX(x)) + "\" cy=\"" +
       PixelText(panel.PixelY(y)) + "\" r=\"2.5\" fill=\"" + std::string(fill) +
       "\" stroke=\"none\"/>");
}

// Takes pixels rather than data values, so that it can serve both at a panel's edge and as a
// legend swatch.
void SvgPicture::OutsideMarker(Extended px, Extended py, std::string_view id) {
  constexpr Extended HALF = 4.5L;
  Line("<polygon" + IdAttribute(id) + " points=\"" + PixelText(px) + "," + PixelText(py - HALF) +
       " " + PixelText(px + HALF) + "," + PixelText(py) + " " + PixelText(px) + "," +
       PixelText(py + HALF) + " " + PixelText(px - HALF) + "," + PixelText(py) +
       "\" fill=\"white\" stroke=\"black\" stroke-width=\"1\"/>");
}

void SvgPicture::Curve(const Panel& panel, const std::vector<Vertex>& vertices, std::string_view id,
                       std::string_view stroke, std::string_view dash) {
  std::string points;
  for (const Vertex& v : vertices) {
    if (!points.empty()) points += ' ';
    points += PixelText(panel.PixelX(v.first)) + "," + PixelText(panel.PixelY(v.second));
  }
  Line("<polyline" + IdAttribute(id) + " points=\"" + points + "\" fill=\"none\" stroke=\"" +
       std::string(stroke) + "\" stroke-width=\"1.5\"" +
       (dash.empty() ? std::string() : Quoted("stroke-dasharray", dash)) + "/>");
}

void SvgPicture::Band(const Panel& panel, const std::vector<Vertex>& lower,
                      const std::vector<Vertex>& upper, std::string_view id,
                      std::string_view fill) {
  std::string points;
  const auto add = [&](const Vertex& v) {
    if (!points.empty()) points += ' ';
    points += PixelText(panel.PixelX(v.first)) + "," + PixelText(panel.PixelY(v.second));
  };
  for (const Vertex& v : lower) add(v);
  // The upper edge is walked backwards so that the outline runs round the band: lower A, B and
  // upper C, D give A, B, D, C. In forward order the sides would cross.
  for (auto it = upper.rbegin(); it != upper.rend(); ++it) add(*it);
  Line("<polygon" + IdAttribute(id) + " points=\"" + points + "\" fill=\"" + std::string(fill) +
       "\" stroke=\"none\"/>");
}

void SvgPicture::HorizontalLine(const Panel& panel, Extended y, std::string_view id,
                                std::string_view stroke, std::string_view dash) {
  const std::string py = PixelText(panel.PixelY(y));
  Line("<line" + IdAttribute(id) + " x1=\"" + PixelText(panel.left) + "\" y1=\"" + py + "\" x2=\"" +
       PixelText(panel.Right()) + "\" y2=\"" + py + "\" stroke=\"" + std::string(stroke) + "\"" +
       (dash.empty() ? std::string() : Quoted("stroke-dasharray", dash)) + "/>");
}

void SvgPicture::VerticalLine(const Panel& panel, Extended x, std::string_view id,
                              std::string_view stroke, std::string_view dash) {
  const std::string px = PixelText(panel.PixelX(x));
  Line("<line" + IdAttribute(id) + " x1=\"" + px + "\" y1=\"" + PixelText(panel.top) + "\" x2=\"" +
       px + "\" y2=\"" + PixelText(panel.Bottom()) + "\" stroke=\"" + std::string(stroke) +
       "\" stroke-width=\"1.5\"" +
       (dash.empty() ? std::string() : Quoted("stroke-dasharray", dash)) + "/>");
}

void SvgPicture::Bar(const Panel& panel, Extended x0, Extended y0, Extended x1, Extended y1,
                     std::string_view id, std::string_view fill) {
  // Corners may be given in any order, and a larger y has a smaller pixel, so the ends are sorted;
  // SVG does not allow a negative width or height.
  const Extended left = std::min(panel.PixelX(x0), panel.PixelX(x1));
  const Extended right = std::max(panel.PixelX(x0), panel.PixelX(x1));
  const Extended top = std::min(panel.PixelY(y0), panel.PixelY(y1));
  const Extended bottom = std::max(panel.PixelY(y0), panel.PixelY(y1));
  Line("<rect" + IdAttribute(id) + " x=\"" + PixelText(left) + "\" y=\"" + PixelText(top) +
       "\" width=\"" + PixelText(right - left) + "\" height=\"" + PixelText(bottom - top) +
       "\" fill=\"" + std::string(fill) + "\" stroke=\"black\" stroke-width=\"0.5\"/>");
}

void SvgPicture::Text(Extended x, Extended y, std::string_view text, std::string_view anchor,
                      int size, std::string_view id) {
  Line("<text" + IdAttribute(id) + " x=\"" + PixelText(x) + "\" y=\"" + PixelText(y) +
       "\" text-anchor=\"" + std::string(anchor) + "\" font-size=\"" + std::to_string(size) +
       "\">" + EscapeText(text) + "</text>");
}

// The text is set at the origin, turned and then moved to (x, y), so it turns about its own middle
// and reads upwards.
void SvgPicture::RotatedText(Extended x, Extended y, std::string_view text, std::string_view id) {
  Line("<text" + IdAttribute(id) + " transform=\"translate(" + PixelText(x) + " " + PixelText(y) +
       ") rotate(-90)\" text-anchor=\"middle\">" + EscapeText(text) + "</text>");
}

// Counts characters rather than bytes, so a plus-minus sign takes one place. Two lines of at most
// 20 characters with a swatch need 130 + 12 + 22 = 164 by 30 + 8 = 38 pixels. One swatch is enough
// to reserve the column for all lines.
Vertex SvgPicture::LegendSize(const std::vector<LegendLine>& lines) {
  int longest = 0;
  bool swatches = false;
  for (const LegendLine& line : lines) {
    longest = std::max(longest, CharacterCount(line.text));
    swatches = swatches || line.swatch != Swatch::None;
  }
  const Extended width = LEGEND_CHARACTER_WIDTH * static_cast<Extended>(longest) + 12.0L +
                         (swatches ? LEGEND_SWATCH : 0.0L);
  const Extended height = LEGEND_LINE * static_cast<Extended>(lines.size()) + 8.0L;
  return {width, height};
}

// Position and size have to agree with CornerBox, which PlaceLegend uses to judge what the box
// would hide. The box is filled white, so it covers whatever was drawn there before it.
void SvgPicture::Legend(const Panel& panel, const std::vector<LegendLine>& lines, Corner corner,
                        std::string_view id) {
  const Vertex size = LegendSize(lines);
  const bool right = corner == Corner::TopRight || corner == Corner::BottomRight;
  const bool bottom = corner == Corner::BottomRight || corner == Corner::BottomLeft;
  const Extended x = right ? panel.Right() - LEGEND_INSET - size.first : panel.left + LEGEND_INSET;
  const Extended y =
      bottom ? panel.Bottom() - LEGEND_INSET - size.second : panel.top + LEGEND_INSET;
  bool swatches = false;
  for (const LegendLine& line : lines) swatches = swatches || line.swatch != Swatch::None;
  Line("<rect" + IdAttribute(id) + " x=\"" + PixelText(x) + "\" y=\"" + PixelText(y) +
       "\" width=\"" + PixelText(size.first) + "\" height=\"" + PixelText(size.second) +
       "\" fill=\"white\" stroke=\"gray\"/>");
  // The first baseline is 16 pixels below the top of the box, and with steps of 15 the last one
  // ends 7 above its bottom.
  Extended lineY = y + 16.0L;
  const Extended textX = x + 6.0L + (swatches ? LEGEND_SWATCH : 0.0L);
  for (const LegendLine& line : lines) {
    DrawSwatch(x + 6.0L, lineY - 4.0L, line);
    Text(textX, lineY, line.text, "start", LEGEND_FONT_SIZE);
    lineY += LEGEND_LINE;
  }
}

// (sx, sy) is the left end of the swatch at its middle height; callers pass 4 pixels above the
// baseline, about the middle of the letters. Symbols are centred at sx + 8, the middle of the 16
// pixel strokes.
void SvgPicture::DrawSwatch(Extended sx, Extended sy, const LegendLine& line) {
  const std::string colour = line.colour.empty() ? std::string("black") : line.colour;
  switch (line.swatch) {
    case Swatch::None:
      break;
    case Swatch::Marker:
      Line("<circle cx=\"" + PixelText(sx + 8.0L) + "\" cy=\"" + PixelText(sy) +
           "\" r=\"3\" fill=\"" + colour + "\" stroke=\"black\" stroke-width=\"0.5\"/>");
      break;
    case Swatch::Line:
    case Swatch::Dashed: {
      // Dashed without a pattern of its own falls back to "4 3"; a Line keeps whatever pattern it
      // carries, which may be none.
      const std::string dash =
          line.swatch == Swatch::Dashed && line.dash.empty() ? std::string("4 3") : line.dash;
      Line("<line x1=\"" + PixelText(sx) + "\" y1=\"" + PixelText(sy) + "\" x2=\"" +
           PixelText(sx + 16.0L) + "\" y2=\"" + PixelText(sy) + "\" stroke=\"" + colour +
           "\" stroke-width=\"1.5\"" +
           (dash.empty() ? std::string() : Quoted("stroke-dasharray", dash)) + "/>");
      break;
    }
    case Swatch::Area:
      Line("<rect x=\"" + PixelText(sx + 2.0L) + "\" y=\"" + PixelText(sy - 5.0L) +
           "\" width=\"12\" height=\"10\" fill=\"" + colour +
           "\" stroke=\"black\" stroke-width=\"0.5\"/>");
      break;
    case Swatch::Outside:
      OutsideMarker(sx + 8.0L, sy, "");
      break;
    case Swatch::Shaped:
      Line("<line x1=\"" + PixelText(sx) + "\" y1=\"" + PixelText(sy) + "\" x2=\"" +
           PixelText(sx + 16.0L) + "\" y2=\"" + PixelText(sy) + "\" stroke=\"" + colour +
           "\" stroke-width=\"1.5\"" +
           (line.dash.empty() ? std::string() : Quoted("stroke-dasharray", line.dash)) + "/>");
      // Drawn after the stroke, so that the marker lies on top of it.
      ShapeAt(sx + 8.0L, sy, "", colour, line.shape);
      break;
  }
}

// A legend line without a box. Without a swatch the text starts at x itself, so such an entry does
// not line up with the texts of others in its column.
void SvgPicture::KeyEntry(Extended x, Extended baseline, const LegendLine& line) {
  DrawSwatch(x, baseline - 4.0L, line);
  Text(x + (line.swatch == Swatch::None ? 0.0L : LEGEND_SWATCH), baseline, line.text, "start",
       LEGEND_FONT_SIZE);
}

// Moves the buffer out, so the picture must not be drawn on or finished again afterwards.
std::string SvgPicture::Finish() {
  Line("</svg>");
  return std::move(text_);
}

namespace {

// The legend box in a corner, with a margin of a marker's size around it.
struct Box {
  Extended x0, y0, x1, y1;
  bool Holds(Extended x, Extended y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// Repeats the placing in Legend and grows the box by 4 pixels on each side, since a marker centred
// just beside it would still be partly hidden. With the panel's left edge at 60 the legend starts
// at 68 and this box at 64.
Box CornerBox(const Panel& panel, Vertex box, Corner corner) {
  const bool right = corner == Corner::TopRight || corner == Corner::BottomRight;
  const bool bottom = corner == Corner::BottomRight || corner == Corner::BottomLeft;
  const Extended x0 =
      (right ? panel.Right() - LEGEND_INSET - box.first : panel.left + LEGEND_INSET) - 4.0L;
  const Extended y0 =
      (bottom ? panel.Bottom() - LEGEND_INSET - box.second : panel.top + LEGEND_INSET) - 4.0L;
  return {x0, y0, x0 + box.first + 8.0L, y0 + box.second + 8.0L};
}

// Tests points alone: a curve counts through its vertices, not through the lines between them.
std::size_t Covered(const Panel& panel, const Box& box, const std::vector<Vertex>& places) {
  std::size_t covered = 0;
  for (const Vertex& p : places)
    if (box.Holds(panel.PixelX(p.first), panel.PixelY(p.second))) ++covered;
  return covered;
}

// The corner among `corners` that hides the fewest markers, then others.
std::pair<Corner, std::size_t> BestCorner(const Panel& panel, Vertex box,
                                          const std::vector<Vertex>& markers,
                                          const std::vector<Vertex>& others,
                                          std::initializer_list<Corner> corners) {
  Corner best = *corners.begin();
  // One more than any corner can hide, so the first corner is always taken at first. Later ones
  // replace it only when strictly better, which makes the order of the list the preference on a
  // tie.
  std::size_t fewestMarkers = markers.size() + 1, fewestOthers = 0;
  for (Corner corner : corners) {
    const Box place = CornerBox(panel, box, corner);
    const std::size_t m = Covered(panel, place, markers);
    const std::size_t o = Covered(panel, place, others);
    if (m < fewestMarkers || (m == fewestMarkers && o < fewestOthers)) {
      best = corner;
      fewestMarkers = m;
      fewestOthers = o;
    }
  }
  return {best, fewestMarkers};
}

}  // namespace

// Tries the four corners as the panel stands and keeps the best if it hides no marker; covered
// points of `others` do not force a change. Otherwise it raises panel.y.high to make room at the
// top, so the caller has to draw with the changed panel.
Corner PlaceLegend(Panel& panel, Vertex box, const std::vector<Vertex>& markers,
                   const std::vector<Vertex>& others) {
  const auto [corner, hidden] =
      BestCorner(panel, box, markers, others,
                 {Corner::TopLeft, Corner::TopRight, Corner::BottomRight, Corner::BottomLeft});
  if (hidden == 0) return corner;
  // Room above the data: they keep the height the box and its margins leave.
  const Extended room = box.second + LEGEND_INSET + 8.0L;
  // Room of half the panel or more would squeeze the data too much, so the best corner is accepted
  // with the markers it hides. The test also keeps the divisor below positive.
  if (room >= panel.height / 2.0L) return corner;
  const Extended span = Checked(panel.y.high - panel.y.low);
  // The old range keeps height - room pixels. With height 300 and a box 38 high, room is 54 and 0
  // to 10 becomes 0 to about 12.2; the value 10 then lies 54 pixels below the top, clear of the
  // box and its margin, which end at 50.
  panel.y.high = Checked(panel.y.low + span * (panel.height / (panel.height - room)));
  return BestCorner(panel, box, markers, others, {Corner::TopLeft, Corner::TopRight}).first;
}

}  // namespace fit
