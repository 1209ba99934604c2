/*
 * Turns a finished run into the text of one JSON document and returns it; nothing is written to
 * disk here. JsonDocument fixes the order of the members and passes one JsonBuilder to the section
 * writers, which append to its text. The builder copies values verbatim, so numbers and strings
 * must first go through JsonNumber and JsonString. A value that is not determined becomes null and
 * keeps its place in a list, while a section that was not computed is left out with its key.
 */
#include "inference/json_report.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "fitproblem/weights.h"
#include "options/program_options.h"
#include "simplex/simplex.h"

namespace fit {

using detail::JsonNumber;
using detail::JsonString;

namespace {

// The length of the UTF-8 sequence that starts at s[i], or 0 when the bytes
// there are not one (overlong forms, surrogates and values beyond U+10FFFF
// included).
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and fail
  // the comparisons below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  std::size_t length;
  unsigned minimum;
  unsigned value;
  if (b0 < 0x80) return 1;
  if ((b0 & 0xE0) == 0xC0) {
    // Each branch strips the length marker from the first byte and notes the smallest code point
    // that needs this length, which the overlong test uses at the end.
    length = 2, minimum = 0x80, value = b0 & 0x1Fu;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, value = b0 & 0x0Fu;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, value = b0 & 0x07u;
  } else {
    return 0;
  }
  // Checked before the loop, so that a sequence cut off by the end of the text is never read past
  // it.
  if (i + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. Example: E2 82 AC starts at 2, becomes 130 and then
    // 8364 (U+20AC), which is above the minimum 0x800, so the length is 3.
    value = (value << 6) | (byte(i + k) & 0x3Fu);
  }
  // C0 80, for instance, decodes to 0, below the minimum of 0x80 for two bytes, and is refused as
  // overlong.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

// Builds the document with two-space indents.
class JsonBuilder {
 public:
  std::string text;

  void Open(char bracket) {
    text += bracket;
    ++depth_;
    first_ = true;
  }
  // When nothing was written since Open, first_ is still true and the brackets close on the same
  // line, as in []. Clearing it afterwards makes one flag enough for all depths: the container
  // just closed is itself a member of its parent, so the parent's next member needs a comma.
  void Close(char bracket) {
    --depth_;
    if (!first_) NewLine();
    text += bracket;
    first_ = false;
  }
  // Starts the next member of an object.
  void Key(std::string_view key) {
    Separate();
    text += JsonString(key);
    text += ": ";
  }
  // Starts the next element of an array.
  void Element() { Separate(); }
  // The text goes in unescaped, so the caller must hand over finished JSON.
  void Raw(std::string_view value) {
    text += value;
    first_ = false;
  }
  void Member(std::string_view key, std::string_view raw) {
    Key(key);
    Raw(raw);
  }

 private:
  // The comma is written before a member rather than after it, so the last one in a container
  // leaves none behind.
  void Separate() {
    if (!first_) text += ',';
    NewLine();
    first_ = false;
  }
  void NewLine() {
    text += "\r\n";
    text.append(static_cast<std::size_t>(2 * depth_), ' ');
  }
  int depth_ = 0;
  // True while the container opened last has no member yet.
  bool first_ = true;
};

// An open end shows as null, so an interval with neither end known reads [null, null] and remains
// a pair.
std::string Pair(const Interval& interval) {
  std::string text(1, '[');
  text += JsonNumber(interval.low);
  text += ", ";
  text += JsonNumber(interval.high);
  text += ']';
  return text;
}

std::string Integer(long long value) { return std::to_string(value); }

void WriteDiagnostics(JsonBuilder& json, const std::vector<Diagnostic>& diagnostics) {
  json.Key("diagnostics");
  json.Open('[');
  for (const Diagnostic& d : diagnostics) {
    json.Element();
    json.Open('{');
    json.Member("code", JsonString(d.code));
    json.Member("text", JsonString(d.text));
    if (d.parameter != 0) json.Member("parameter", Integer(d.parameter));
    // Tests whether a count is present, not whether it is 0: a count of 0 is still written.
    if (d.replicates) json.Member("replicates", Integer(*d.replicates));
    if (d.notFitted) json.Member("not_fitted", Integer(*d.notFitted));
    if (!d.reason.empty()) json.Member("reason", JsonString(d.reason));
    if (!d.firstReplicates.empty()) {
      // Joined by hand so that the numbers stay on one line; Element would start a new line for
      // each.
      std::string list = "[";
      for (std::size_t k = 0; k < d.firstReplicates.size(); ++k)
        list += (k > 0 ? ", " : "") + Integer(d.firstReplicates[k]);
      json.Member("first_replicates", list + "]");
    }
    json.Close('}');
  }
  json.Close(']');
}

// The vector counts from 0, unlike the one-based rows that JsonDocument writes. An empty row gives
// [].
std::string Row(const std::vector<MaybeReal>& row) {
  std::string text = "[";
  for (std::size_t k = 0; k < row.size(); ++k) text += (k > 0 ? ", " : "") + JsonNumber(row[k]);
  return text + "]";
}

void WriteBootstrap(JsonBuilder& json, const BootstrapReport& boot, const ModelDescriptor& model,
                    int paramCount) {
  json.Member("seed", Integer(boot.seed));
  json.Member("replicates", Integer(boot.replicates));
  json.Member("fitted", Integer(boot.fitted));
  json.Key("replicate_classes");
  json.Open('{');
  json.Member("fitted", Integer(boot.classes.fitted));
  json.Member("at_resolution", Integer(boot.classes.atResolution));
  json.Member("stopped_on_limit", Integer(boot.classes.onLimit));
  json.Member("not_identifiable", Integer(boot.classes.notIdentifiable));
  json.Member("interpolating", Integer(boot.classes.interpolating));
  json.Close('}');
  json.Key("bootstrap");
  json.Open('[');
  for (std::size_t k = 0; k < boot.slots.size(); ++k) {
    const SlotBootstrap& slot = boot.slots[k];
    // Slots are numbered from 1. With two parameters the third entry, k = 2, becomes slot 3: it is
    // named simplex_objective and gets no acceleration or z0. The model is not asked for a name
    // beyond its parameters.
    const int number = static_cast<int>(k) + 1;
    json.Element();
    json.Open('{');
    json.Member("slot", Integer(number));
    json.Member("name", JsonString(number <= paramCount ? model.Name(number)
                                                        : std::string("simplex_objective")));
    json.Member("full", JsonNumber(slot.full));
    json.Member("mean", JsonNumber(slot.mean));
    json.Member("sd", JsonNumber(slot.deviation));
    json.Member("median", JsonNumber(slot.median));
    json.Member("mad", JsonNumber(slot.mad));
    json.Member("spread", JsonNumber(slot.spread));
    json.Member("percentile", Pair(slot.percentile));
    json.Member("basic", Pair(slot.basic));
    json.Member("normal", Pair(slot.normal));
    json.Member("bca", Pair(slot.bca));
    if (number <= paramCount) {
      json.Member("acceleration", JsonNumber(slot.acceleration));
      json.Member("z0", JsonNumber(slot.z0));
    }
    json.Close('}');
  }
  json.Close(']');
  json.Key("bootstrap_correlation");
  json.Open('[');
  for (const std::vector<MaybeReal>& row : boot.correlation) {
    json.Element();
    json.Raw(Row(row));
  }
  json.Close(']');
}

void WriteDerived(JsonBuilder& json, const std::vector<DerivedInference>& derived) {
  json.Key("derived");
  json.Open('[');
  for (const DerivedInference& d : derived) {
    json.Element();
    json.Open('{');
    json.Member("name", JsonString(d.name));
    json.Member("formula", JsonString(d.formula));
    json.Member("estimate", JsonNumber(d.value));
    json.Member("standard_error", JsonNumber(d.standardError));
    json.Member("wald", Pair(d.wald));
    json.Member("profile", Pair(d.profile));
    // The key is missing altogether when this quantity has no bootstrap, so a reader must test for
    // it rather than for null.
    if (d.bootstrap) {
      const SlotBootstrap& slot = *d.bootstrap;
      json.Key("bootstrap");
      json.Open('{');
      json.Member("mean", JsonNumber(slot.mean));
      json.Member("sd", JsonNumber(slot.deviation));
      json.Member("median", JsonNumber(slot.median));
      json.Member("mad", JsonNumber(slot.mad));
      json.Member("percentile", Pair(slot.percentile));
      json.Member("basic", Pair(slot.basic));
      json.Member("normal", Pair(slot.normal));
      json.Member("bca", Pair(slot.bca));
      json.Member("acceleration", JsonNumber(slot.acceleration));
      json.Member("z0", JsonNumber(slot.z0));
      json.Close('}');
    }
    json.Close('}');
  }
  json.Close(']');
}

// A weighted fit: each point's weight (1 / sd^2 with --sd), the column and
// its kind, chi-square (the objective), chi-square / (N - E) and whether the
// sd were taken as known.
void WriteWeights(JsonBuilder& json, const FitProblem& problem, const FitInference& inference) {
  // Dereferenced without a test: JsonDocument calls this function only when the problem has
  // weights.
  const PointWeights& weights = *problem.weights;
  const bool sd = weights.kind == WeightKind::StandardDeviation;
  std::string values = "[";
  for (int i = 1; i <= weights.pointCount; ++i) {
    // Slot 3 of the raw row holds the number as kind describes it, either a weight or a standard
    // deviation.
    const Extended spread = weights.raw.at(i)[3];
    // 1 / sd^2 only where it stays in range (no fault flag is raised here).
    MaybeReal weight = spread;
    // An sd of 2 gives the weight 0.25. At the limits the square is about 1e-4800 or 1e4800, still
    // inside the 80-bit range; beyond them the weight is null. JsonNumber then also turns a weight
    // outside the range of a double into null.
    if (sd)
      weight = spread > 1e-2400L && spread < 1e2400L ? MaybeReal(1.0L / (spread * spread))
                                                     : std::nullopt;
    values += (i > 1 ? ", " : "") + JsonNumber(weight);
  }
  json.Member("weights", values + "]");
  json.Member("weight_column", JsonString(weights.column));
  json.Member("weight_kind", JsonString(sd ? "sd" : "weight"));
  json.Member("chi_square", JsonNumber(inference.objective));
  MaybeReal reduced;
  // Without a positive number of degrees of freedom the ratio stays empty and is written as null.
  // A chi-square of 12 on 8 degrees gives 1.5.
  if (inference.objective && inference.degreesOfFreedom > 0)
    reduced = *inference.objective / static_cast<Extended>(inference.degreesOfFreedom);
  json.Member("reduced_chi_square", JsonNumber(reduced));
  json.Member("absolute_sigma", weights.absoluteSigma ? "true" : "false");
}

}  // namespace

// Zero passes because a double holds it exactly. min() is the smallest normal double, so subnormal
// magnitudes are refused, and a NaN fails both comparisons.
bool FitsADouble(Extended x) {
  const Extended magnitude = std::fabs(x);
  return magnitude == 0.0L ||
         (magnitude >= static_cast<Extended>(std::numeric_limits<double>::min()) &&
          magnitude <= static_cast<Extended>(std::numeric_limits<double>::max()));
}

std::string detail::JsonNumber(MaybeReal x) {
  // A reader of JSON holds a number as a double: beyond its range it would
  // read infinity, below its normal range 0 or a value short of digits.
  if (!x || !std::isfinite(*x) || !FitsADouble(*x)) return "null";
  // The longest text is 28 characters: a sign, 21 digits, the point, and an exponent of up to five
  // characters. So the result of to_chars needs no test.
  char buffer[64];
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, *x, std::chars_format::scientific, 20);
  // to_chars writes no terminating zero, so the string is built from the pointer range. 1.5 comes
  // out as 1.50000000000000000000e+00, whatever the locale.
  return std::string(buffer, result.ptr);
}

std::string detail::JsonString(std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += HEX[c >> 4];
      out += HEX[c & 15];
    } else if (c >= 0x80) {
      const std::size_t length = Utf8Length(s, i);
      if (length == 0) {
        // One bad byte gives one replacement character and a step of one, so the following byte is
        // tried afresh as the start of a sequence.
        out += "\\ufffd";
        ++i;
        continue;
      }
      // A well-formed sequence is copied unescaped, so the document itself is UTF-8.
      out.append(s.substr(i, length));
      i += length;
      continue;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

std::string JsonDocument(const JsonRun& run) {
  const FitOutcome& outcome = run.outcome;
  const FitInference& inference = run.inference;
  const int p = inference.parameters;
  // Joins value(1) to value(p) on one line; value must return finished JSON, since nothing is
  // escaped here.
  const auto list = [&](auto value) {
    std::string text = "[";
    for (int k = 1; k <= p; ++k) text += (k > 1 ? ", " : "") + value(k);
    return text + "]";
  };
  JsonBuilder json;
  json.Open('{');
  json.Member("program", JsonString(run.program));
  json.Member("version", JsonString(SuiteVersion()));
  json.Member("stem", JsonString(run.stem));
  json.Member("points", Integer(inference.points));
  // This changes the type of "parameters": an array of names when the run carries a model text,
  // otherwise the bare count. A reader must accept both.
  const bool otherModel = !run.modelText.empty();
  if (otherModel) {
    const ModelDescriptor& model = outcome.problem.desc.model;
    json.Member("parameters", list([&](int k) { return JsonString(model.Name(k)); }));
    json.Member("model", JsonString(run.modelText));
    json.Member("formula", JsonString(run.formulaText));
    json.Member("method",
                JsonString(outcome.problem.desc.method == FitMethod::Simplex ? "simplex" : "lm"));
  } else {
    json.Member("parameters", Integer(p));
  }
  json.Member("level", JsonNumber(inference.level.level));
  json.Member("start", list([&](int k) { return JsonNumber(outcome.problem.guesses[k]); }));
  json.Member("estimates", list([&](int k) { return JsonNumber(outcome.result.vector[k]); }));
  json.Member("objective", JsonNumber(inference.objective));
  // This is the value the search itself ended with, while "objective" above is the sum of squares
  // formed by the inference.
  json.Member("simplex_objective", JsonNumber(outcome.result.objective));
  json.Member("iterations", Integer(outcome.result.iterations));
  // lmStop also tells which kind of stop to report: when it is set, its text is used and
  // at_minimum is added; when it is null, the reason is one of two fixed phrases.
  if (outcome.result.lmStop != nullptr) {
    json.Member("stopped_on", JsonString(outcome.result.lmStop));
    json.Member("at_minimum", outcome.result.atMinimum ? "true" : "false");
  } else {
    json.Member("stopped_on",
                JsonString(outcome.result.StoppedOnLimit() ? "iteration limit" : "error bound"));
  }
  json.Member("degrees_of_freedom", Integer(inference.degreesOfFreedom));
  json.Member("residual_standard_error", JsonNumber(inference.residualStandardError));
  if (outcome.problem.weights != nullptr) WriteWeights(json, outcome.problem, inference);
  json.Member("critical_value", JsonNumber(inference.criticalValue));
  json.Member("standard_errors",
              list([&](int k) { return JsonNumber(inference.parameter[k].standardError); }));
  json.Key("correlation");
  json.Open('[');
  for (int i = 1; i <= p; ++i) {
    json.Element();
    json.Raw(list([&](int k) { return JsonNumber(inference.correlation[i][k]); }));
  }
  json.Close(']');
  json.Member("wald", list([&](int k) { return Pair(inference.parameter[k].wald); }));
  json.Member("profile", list([&](int k) { return Pair(inference.parameter[k].profile); }));
  if (run.bootstrap != nullptr) WriteBootstrap(json, *run.bootstrap, outcome.problem.desc.model, p);
  if (run.derived != nullptr) WriteDerived(json, *run.derived);
  // Takes the list of the run, not the one inside the inference, so a finding has to be in
  // run.diagnostics to appear.
  WriteDiagnostics(json, run.diagnostics);
  json.Close('}');
  json.text += "\r\n";
  return json.text;
}

}  // namespace fit
