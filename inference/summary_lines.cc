/*
 * Formats the results of a fit as aligned console lines and passes them one at a time to
 * WriteLine. The parameter tables first build a SlotLabels from the model, whose widths then set
 * the indent of the header lines and the start of the number columns. Quantities that may be
 * missing go through one helper that prints words of the same width, so a gap does not shift a
 * column. Slots count from 1 in the labels, while the bootstrap vector counts from 0.
 */
#include "inference/summary_lines.h"

#include <algorithm>

#include "common/common.h"

namespace fit {

namespace {

constexpr int VALUE_WIDTH = 14;

// "not determined" is exactly 14 characters, so it fills VALUE_WIDTH; a smaller width would no
// longer hold it.
std::string Value(const MaybeReal& x) {
  return x ? FormatScientific(*x, VALUE_WIDTH) : FormatText("not determined", VALUE_WIDTH);
}

// `text` and blanks up to `width` characters (never cut).
std::string PadRight(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// "par  k": the label of slot k of a model that names no parameters.
std::string NumberedSlot(int k) {
  // The number takes three places, so slot 1 gives "par  1", the 6 characters that width_ starts
  // from.
  std::string label = FormatInteger(k, 3);
  label.insert(0, "par");
  return label;
}

void WriteIntervalRow(const SlotLabels& labels, int k, std::string_view kind,
                      const Interval& interval) {
  // The kind is padded to 11, one more than "percentile", so a blank always separates it from the
  // low end.
  WriteLine(labels.Row(k) + " " + PadRight(std::string(kind), 11) + Value(interval.low) + " " +
            Value(interval.high));
}

}  // namespace

SlotLabels::SlotLabels(const ModelDescriptor& model, int paramCount) {
  const bool named = model.NamesParameters(paramCount);
  for (int k = 1; k <= paramCount + 1; ++k) {
    // Without names the slot after the parameters is numbered too: with two parameters it is "par
    // 3". With names it is "objective", whose 9 characters widen the label column even in tables
    // that have no such row.
    std::string label = !named ? NumberedSlot(k) : k <= paramCount ? model.Name(k) : "objective";
    // Both widths are taken before the label is moved into labels_, which leaves it unspecified.
    width_ = std::max(width_, static_cast<int>(label.size()));
    correlationWidth_ = std::max(correlationWidth_, static_cast<int>(label.size()) + 1);
    labels_.push_back(std::move(label));
  }
}

std::string SlotLabels::Row(int k) const {
  // The test for k < 1 is needed for slot 0, which passes the size test but would wrap k - 1 to a
  // huge index.
  if (k < 1 || static_cast<std::size_t>(k) > labels_.size()) [[unlikely]]
    RangeFault(std::source_location::current());
  return PadRight(labels_[static_cast<std::size_t>(k - 1)], static_cast<std::size_t>(width_));
}

std::string SlotLabels::Column(int k) const {
  if (k < 1 || static_cast<std::size_t>(k) > labels_.size()) [[unlikely]]
    RangeFault(std::source_location::current());
  return FormatText(labels_[static_cast<std::size_t>(k - 1)], correlationWidth_);
}

void WriteRobustStatistics(const std::vector<SlotBootstrap>& slots, int paramCount,
                           const ModelDescriptor& model) {
  const SlotLabels labels(model, paramCount);
  WriteLine("robust statistics of the fitted replicates:");
  // Each heading is 15 wide: the blank before a value and its 14 characters.
  WriteLine(FormatText("", labels.Width()) + FormatText("median", 15) +
            FormatText("scaled MAD", 15) + FormatText("z0", 15) + FormatText("acceleration", 15));
  // `slots` may hold at most paramCount + 1 entries, since labels.Row faults on a higher slot.
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const SlotBootstrap& slot = slots[k];
    const int number = static_cast<int>(k) + 1;
    std::string line = labels.Row(number) + " " + Value(slot.median) + " " + Value(slot.mad);
    // The objective's row ends after the scaled MAD.
    if (number <= paramCount) {
      line += ' ';
      line += Value(slot.z0);
      line += ' ';
      line += Value(slot.acceleration);
    }
    WriteLine(line);
  }
}

void WriteInferenceLines(const FitInference& inference, const ModelDescriptor& model,
                         const std::vector<SlotBootstrap>* slots, bool withResidualLine) {
  const int p = inference.parameters;
  const SlotLabels labels(model, p);
  std::string heading = "standard errors at the fit (" + LevelPercent(inference.level.level);
  if (inference.knownScale) {
    // Without a critical value this part is dropped, and the heading reads, for example, "(95 %,
    // sd known):".
    if (inference.criticalValue) heading += ", z = " + FormatFixed(*inference.criticalValue, 0, 5);
    heading += ", sd known):";
  } else {
    if (inference.criticalValue) heading += ", t = " + FormatFixed(*inference.criticalValue, 0, 5);
    heading += " on " + FormatInteger(inference.degreesOfFreedom, 0) + " degrees of freedom):";
  }
  WriteLine(heading);
  if (withResidualLine)
    WriteLine(" residual standard error " + Value(inference.residualStandardError));
  WriteLine(FormatText("", labels.Width()) + FormatText("estimate", 15) +
            FormatText("std. error", 15));
  for (int k = 1; k <= p; ++k) {
    const ParameterInference& par = inference.parameter[k];
    WriteLine(labels.Row(k) + " " + FormatScientific(par.value, VALUE_WIDTH) + " " +
              Value(par.standardError));
  }
  WriteLine("correlation of the estimates:");
  const int column = labels.CorrelationWidth();
  std::string header = FormatText("", labels.Width());
  for (int j = 1; j <= p; ++j) header += labels.Column(j);
  WriteLine(header);
  for (int i = 1; i <= p; ++i) {
    std::string line = labels.Row(i);
    for (int j = 1; j <= p; ++j) {
      // An empty correlation prints a word in the same column width, so later columns stay in
      // place.
      const MaybeReal& r = inference.correlation[i][j];
      line += r ? FormatFixed(*r, column, 6) : FormatText("undefined", column);
    }
    WriteLine(line);
  }
  // The heading spans the label, a blank and the kind's 11 characters.
  WriteLine(PadRight(LevelPercent(inference.level.level) + " intervals:",
                     static_cast<std::size_t>(labels.Width()) + 12) +
            FormatText("low", VALUE_WIDTH) + " " + FormatText("high", VALUE_WIDTH));
  for (int k = 1; k <= p; ++k) {
    const ParameterInference& par = inference.parameter[k];
    WriteIntervalRow(labels, k, "Wald", par.wald);
    WriteIntervalRow(labels, k, "profile", par.profile);
    // A null `slots` leaves just the Wald and profile rows, and a short vector ends the bootstrap
    // rows early.
    if (slots != nullptr && static_cast<std::size_t>(k) <= slots->size()) {
      const SlotBootstrap& slot = slots->at(static_cast<std::size_t>(k - 1));
      WriteIntervalRow(labels, k, "percentile", slot.percentile);
      WriteIntervalRow(labels, k, "basic", slot.basic);
      WriteIntervalRow(labels, k, "normal", slot.normal);
      WriteIntervalRow(labels, k, "BCa", slot.bca);
    }
  }
}

void WriteDiagnosticLines(const std::vector<Diagnostic>& diagnostics) {
  for (const Diagnostic& d : diagnostics) WriteLine("diagnostic " + d.code + ": " + d.text);
}

void WriteChiSquareLines(Extended chiSquare, int freedom) {
  WriteLine(" chi-square                " + FormatScientific(Checked(chiSquare), 23));
  // The guard keeps the division from a zero or negative divisor; a chi-square of 12 on 8 degrees
  // gives 1.5.
  if (freedom > 0)
    WriteLine(" reduced chi-square        " +
              FormatScientific(Checked(chiSquare / static_cast<Extended>(freedom)), 23));
  WriteLine(" its degrees of freedom    " + FormatInteger(freedom, 0));
}

}  // namespace fit
