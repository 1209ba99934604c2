#include "svg.h"

#include <algorithm>
#include <cmath>

#include "fields.h"
#include "one_based.h"

namespace fit {

namespace {

constexpr Extended TICK_LENGTH = 5.0L;

// The narrowest range that is divided as it is: its width and tick steps stay
// normal numbers, and its ends differ in the first 15 significant digits.
constexpr Extended MIN_WIDTH = 1e-4900L;
constexpr Extended MIN_RELATIVE_WIDTH = 1e-15L;

std::string Number(Extended value, int decimals) {
  return FormatFixed(Checked(value), 0, decimals);
}

}  // namespace

ValueRange PaddedRange(const std::vector<Extended>& values) {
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
  if (!(widened.low < low && widened.high > high)) RangeFault(std::source_location::current());
  return widened;
}

TickStep RoundTickStep(const ValueRange& range) {
  const Extended raw = Checked((range.high - range.low) / 5.0L);
  const int exponent = static_cast<int>(std::floor(std::log10(raw)));
  const Extended magnitude = std::pow(10.0L, static_cast<Extended>(exponent));
  const Extended norm = raw / magnitude;
  TickStep step;
  int power = exponent;
  Extended multiple = 1.0L;
  if (norm >= 7.0L) {
    multiple = 1.0L;
    ++power;
  } else if (norm >= 3.0L) {
    multiple = 5.0L;
  } else if (norm >= 1.5L) {
    multiple = 2.0L;
  }
  step.step = Checked(multiple * std::pow(10.0L, static_cast<Extended>(power)));
  step.decimals = std::clamp(-power, 0, 18);
  if (power < -4 || power > 6) {
    const Extended largest = std::max(std::fabs(range.low), std::fabs(range.high));
    const int top = static_cast<int>(std::floor(std::log10(largest)));
    step.significant = std::clamp(top - power + 1, 2, 18);
  }
  return step;
}

std::string TickLabel(Extended value, const TickStep& step) {
  if (step.significant == 0) return Number(value, step.decimals);
  const std::string text = FormatScientific(Checked(value), step.significant + 8);
  return text.substr(text.find_first_not_of(' '));
}

std::vector<Extended> RoundTicks(const ValueRange& range, const TickStep& step) {
  std::vector<Extended> ticks;
  // A tick on an end of the range stays, whatever the quotient's last bit.
  constexpr Extended SLACK = 1e-9L;
  const Extended first = std::ceil(Checked(range.low / step.step) - SLACK);
  const Extended last = std::floor(Checked(range.high / step.step) + SLACK);
  for (Extended k = first; k <= last && ticks.size() < 100; k += 1.0L)
    ticks.push_back(k == 0.0L ? 0.0L : k * step.step);
  return ticks;
}

Extended Panel::PixelX(Extended value) const {
  return Checked(left + (value - x.low) / (x.high - x.low) * width);
}

Extended Panel::PixelY(Extended value) const {
  return Checked(top + height - (value - y.low) / (y.high - y.low) * height);
}

std::string PixelText(Extended pixel) { return Number(pixel, 2); }

std::string ParamLabel(int k) {
  std::string label = std::to_string(k);
  label.insert(label.begin(), 'p');
  return label;
}

std::string LegendEntry(std::string_view label, Extended value) {
  const std::string number = FormatScientific(value, 14);
  std::string entry(label);
  entry.append(" = ");
  entry.append(number, number.find_first_not_of(' '));
  return entry;
}

std::string EscapeText(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else if (byte < 32 || byte > 126)
      out += '?';
    else
      out += c;
  }
  return out;
}

SvgPicture::SvgPicture(int width, int height, std::string_view title)
    : width_(width), height_(height) {
  const std::string w = std::to_string(width);
  const std::string h = std::to_string(height);
  Line("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>");
  Line("<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + w + "\" height=\"" +
       h + "\" viewBox=\"0 0 " + w + " " + h + "\" font-family=\"sans-serif\" font-size=\"12\">");
  Line("<title>" + EscapeText(title) + "</title>");
  Line("<rect x=\"0\" y=\"0\" width=\"" + w + "\" height=\"" + h + "\" fill=\"white\"/>");
  Text(static_cast<Extended>(width) / 2.0L, 22.0L, title, "middle", 15);
}

void SvgPicture::Line(std::string_view element) {
  text_.append(element);
  text_.append(LINE_END);
}

void SvgPicture::BeginPanel(const Panel& panel, std::string_view id, std::string_view xLabel,
                            std::string_view yLabel) {
  Line("<g id=\"" + EscapeText(id) + "\">");
  const std::string left = PixelText(panel.left);
  const std::string top = PixelText(panel.top);
  const Extended bottom = panel.top + panel.height;
  Line("<rect class=\"frame\" x=\"" + left + "\" y=\"" + top + "\" width=\"" +
       PixelText(panel.width) + "\" height=\"" + PixelText(panel.height) +
       "\" fill=\"none\" stroke=\"black\"/>");
  const TickStep xStep = RoundTickStep(panel.x);
  for (Extended value : RoundTicks(panel.x, xStep)) {
    const std::string px = PixelText(panel.PixelX(value));
    Line("<g class=\"xtick\"><line x1=\"" + px + "\" y1=\"" + PixelText(bottom) + "\" x2=\"" + px +
         "\" y2=\"" + PixelText(bottom + TICK_LENGTH) + "\" stroke=\"black\"/><text x=\"" + px +
         "\" y=\"" + PixelText(bottom + 18.0L) + "\" text-anchor=\"middle\">" +
         TickLabel(value, xStep) + "</text></g>");
  }
  const TickStep yStep = RoundTickStep(panel.y);
  for (Extended value : RoundTicks(panel.y, yStep)) {
    const std::string py = PixelText(panel.PixelY(value));
    Line("<g class=\"ytick\"><line x1=\"" + PixelText(panel.left - TICK_LENGTH) + "\" y1=\"" + py +
         "\" x2=\"" + left + "\" y2=\"" + py + "\" stroke=\"black\"/><text x=\"" +
         PixelText(panel.left - 8.0L) + "\" y=\"" + PixelText(panel.PixelY(value) + 4.0L) +
         "\" text-anchor=\"end\">" + TickLabel(value, yStep) + "</text></g>");
  }
  if (!xLabel.empty()) Text(panel.left + panel.width / 2.0L, bottom + 34.0L, xLabel, "middle");
  if (!yLabel.empty()) {
    const std::string x = PixelText(panel.left - 52.0L);
    const std::string y = PixelText(panel.top + panel.height / 2.0L);
    Line("<text class=\"label\" x=\"" + x + "\" y=\"" + y + "\" text-anchor=\"middle\" " +
         "transform=\"rotate(-90 " + x + " " + y + ")\">" + EscapeText(yLabel) + "</text>");
  }
}

void SvgPicture::EndPanel() { Line("</g>"); }

void SvgPicture::Marker(const Panel& panel, Extended x, Extended y, std::string_view cls,
                        std::string_view fill) {
  Line("<circle class=\"" + std::string(cls) + "\" cx=\"" + PixelText(panel.PixelX(x)) +
       "\" cy=\"" + PixelText(panel.PixelY(y)) + "\" r=\"3\" fill=\"" + std::string(fill) +
       "\" stroke=\"black\" stroke-width=\"0.5\"/>");
}

void SvgPicture::Curve(const Panel& panel, const std::vector<Vertex>& vertices,
                       std::string_view cls, std::string_view stroke) {
  std::string points;
  for (const Vertex& v : vertices) {
    if (!points.empty()) points += ' ';
    points += PixelText(panel.PixelX(v.first)) + "," + PixelText(panel.PixelY(v.second));
  }
  Line("<polyline class=\"" + std::string(cls) + "\" points=\"" + points +
       "\" fill=\"none\" stroke=\"" + std::string(stroke) + "\" stroke-width=\"1.5\"/>");
}

void SvgPicture::Band(const Panel& panel, const std::vector<Vertex>& lower,
                      const std::vector<Vertex>& upper, std::string_view cls) {
  std::string points;
  const auto add = [&](const Vertex& v) {
    if (!points.empty()) points += ' ';
    points += PixelText(panel.PixelX(v.first)) + "," + PixelText(panel.PixelY(v.second));
  };
  for (const Vertex& v : lower) add(v);
  for (auto it = upper.rbegin(); it != upper.rend(); ++it) add(*it);
  Line("<polygon class=\"" + std::string(cls) + "\" points=\"" + points +
       "\" fill=\"#9ecae1\" fill-opacity=\"0.6\" stroke=\"none\"/>");
}

void SvgPicture::HorizontalLine(const Panel& panel, Extended y, std::string_view cls) {
  const std::string py = PixelText(panel.PixelY(y));
  Line("<line class=\"" + std::string(cls) + "\" x1=\"" + PixelText(panel.left) + "\" y1=\"" + py +
       "\" x2=\"" + PixelText(panel.left + panel.width) + "\" y2=\"" + py +
       "\" stroke=\"gray\" stroke-dasharray=\"4 3\"/>");
}

void SvgPicture::Bar(const Panel& panel, Extended x0, Extended x1, Extended y,
                     std::string_view cls) {
  const Extended top = panel.PixelY(y);
  const Extended base = panel.PixelY(0.0L);
  Line("<rect class=\"" + std::string(cls) + "\" x=\"" + PixelText(panel.PixelX(x0)) + "\" y=\"" +
       PixelText(top) + "\" width=\"" + PixelText(panel.PixelX(x1) - panel.PixelX(x0)) +
       "\" height=\"" + PixelText(base - top) + "\" fill=\"#9ecae1\" stroke=\"black\" " +
       "stroke-width=\"0.5\"/>");
}

void SvgPicture::Text(Extended x, Extended y, std::string_view text, std::string_view anchor,
                      int size) {
  Line("<text x=\"" + PixelText(x) + "\" y=\"" + PixelText(y) + "\" text-anchor=\"" +
       std::string(anchor) + "\" font-size=\"" + std::to_string(size) + "\">" + EscapeText(text) +
       "</text>");
}

void SvgPicture::Legend(const Panel& panel, const std::vector<std::string>& lines, bool atBottom) {
  std::size_t longest = 0;
  for (const std::string& line : lines) longest = std::max(longest, line.size());
  const Extended boxWidth = 7.0L * static_cast<Extended>(longest) + 12.0L;
  const Extended boxHeight = 15.0L * static_cast<Extended>(lines.size()) + 8.0L;
  const Extended x = panel.left + 8.0L;
  const Extended y = atBottom ? panel.top + panel.height - 8.0L - boxHeight : panel.top + 8.0L;
  Line("<g class=\"legend\">");
  Line("<rect x=\"" + PixelText(x) + "\" y=\"" + PixelText(y) + "\" width=\"" +
       PixelText(boxWidth) + "\" height=\"" + PixelText(boxHeight) +
       "\" fill=\"white\" fill-opacity=\"0.85\" stroke=\"gray\"/>");
  Extended lineY = y + 16.0L;
  for (const std::string& line : lines) {
    Text(x + 6.0L, lineY, line, "start", 11);
    lineY += 15.0L;
  }
  Line("</g>");
}

std::string SvgPicture::Finish() {
  Line("</svg>");
  return std::move(text_);
}

}  // namespace fit
