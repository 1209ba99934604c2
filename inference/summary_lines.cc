#include "inference/summary_lines.h"

#include "common/common.h"

namespace fit {

namespace {

constexpr int VALUE_WIDTH = 14;
constexpr int CORRELATION_WIDTH = 10;

std::string Value(const MaybeReal& x) {
  return x ? FormatScientific(*x, VALUE_WIDTH) : FormatText("not determined", VALUE_WIDTH);
}

// `text` and blanks up to `width` characters (never cut).
std::string PadRight(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string Slot(int k) {
  std::string label = FormatInteger(k, 3);
  label.insert(0, "par");
  return label;
}

void WriteIntervalRow(int k, std::string_view kind, const Interval& interval) {
  WriteLine(Slot(k) + " " + PadRight(std::string(kind), 11) + Value(interval.low) + " " +
            Value(interval.high));
}

}  // namespace

void WriteRobustStatistics(const std::vector<SlotBootstrap>& slots, int paramCount) {
  WriteLine("robust statistics of the fitted replicates:");
  WriteLine(FormatText("", 6) + FormatText("median", 15) + FormatText("scaled MAD", 15) +
            FormatText("z0", 15) + FormatText("acceleration", 15));
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const SlotBootstrap& slot = slots[k];
    const int number = static_cast<int>(k) + 1;
    std::string line = Slot(number) + " " + Value(slot.median) + " " + Value(slot.mad);
    if (number <= paramCount) {
      line += ' ';
      line += Value(slot.z0);
      line += ' ';
      line += Value(slot.acceleration);
    }
    WriteLine(line);
  }
}

void WriteInferenceLines(const FitInference& inference, const std::vector<SlotBootstrap>* slots,
                         bool withResidualLine) {
  const int p = inference.parameters;
  std::string heading = "standard errors at the fit (" + LevelPercent(inference.level.level);
  if (inference.knownScale) {
    if (inference.criticalValue) heading += ", z = " + FormatFixed(*inference.criticalValue, 0, 5);
    heading += ", sd known):";
  } else {
    if (inference.criticalValue) heading += ", t = " + FormatFixed(*inference.criticalValue, 0, 5);
    heading += " on " + FormatInteger(inference.degreesOfFreedom, 0) + " degrees of freedom):";
  }
  WriteLine(heading);
  if (withResidualLine)
    WriteLine(" residual standard error " + Value(inference.residualStandardError));
  WriteLine(FormatText("", 6) + FormatText("estimate", 15) + FormatText("std. error", 15));
  for (int k = 1; k <= p; ++k) {
    const ParameterInference& par = inference.parameter[k];
    WriteLine(Slot(k) + " " + FormatScientific(par.value, VALUE_WIDTH) + " " +
              Value(par.standardError));
  }
  WriteLine("correlation of the estimates:");
  std::string header = FormatText("", 6);
  for (int j = 1; j <= p; ++j) header += FormatText(Slot(j), CORRELATION_WIDTH);
  WriteLine(header);
  for (int i = 1; i <= p; ++i) {
    std::string line = Slot(i);
    for (int j = 1; j <= p; ++j) {
      const MaybeReal& r = inference.correlation[i][j];
      line +=
          r ? FormatFixed(*r, CORRELATION_WIDTH, 6) : FormatText("undefined", CORRELATION_WIDTH);
    }
    WriteLine(line);
  }
  WriteLine(PadRight(LevelPercent(inference.level.level) + " intervals:", 18) +
            FormatText("low", VALUE_WIDTH) + " " + FormatText("high", VALUE_WIDTH));
  for (int k = 1; k <= p; ++k) {
    const ParameterInference& par = inference.parameter[k];
    WriteIntervalRow(k, "Wald", par.wald);
    WriteIntervalRow(k, "profile", par.profile);
    if (slots != nullptr && static_cast<std::size_t>(k) <= slots->size()) {
      const SlotBootstrap& slot = slots->at(static_cast<std::size_t>(k - 1));
      WriteIntervalRow(k, "percentile", slot.percentile);
      WriteIntervalRow(k, "basic", slot.basic);
      WriteIntervalRow(k, "normal", slot.normal);
      WriteIntervalRow(k, "BCa", slot.bca);
    }
  }
}

void WriteDiagnosticLines(const std::vector<Diagnostic>& diagnostics) {
  for (const Diagnostic& d : diagnostics) WriteLine("diagnostic " + d.code + ": " + d.text);
}

void WriteChiSquareLines(Extended chiSquare, int freedom) {
  WriteLine(" chi-square                " + FormatScientific(Checked(chiSquare), 23));
  if (freedom > 0)
    WriteLine(" reduced chi-square        " +
              FormatScientific(Checked(chiSquare / static_cast<Extended>(freedom)), 23));
  WriteLine(" its degrees of freedom    " + FormatInteger(freedom, 0));
}

}  // namespace fit
