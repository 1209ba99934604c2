/*
 * Reads quantities written as NAME = FORMULA, ties them to a model's parameters and works out
 * their estimates, standard errors and intervals at a fit. ParseDerived splits the text and parses
 * the formula; BindDerived then maps the formula's parameter numbers to the model's, and must come
 * before DerivedValue, which reads its arguments through that map. InferDerived evaluates each
 * quantity at the fitted vector with its gradient, and steps along a profile interval to carry it
 * through a formula of one parameter. What cannot be determined travels as an empty value, which
 * WriteDerivedLines prints as "not determined".
 */
#include "inference/derived.h"

#include <algorithm>
#include <cmath>

#include "common/common.h"
#include "inference/guarded.h"
#include "options/program_options.h"

namespace fit {

namespace {

// The cast matters: the character tests of the C library are undefined for a negative char, which
// a byte above 127 can be.
bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string Refusal(int column, const std::string& what) {
  return FormulaError{"--derive", column, what}.Message();
}

// The names of the parameters 1..count, "p1, p2".
std::string NameList(const ModelDescriptor& model, int count) {
  std::string list;
  for (int k = 1; k <= count; ++k) list += (k > 1 ? ", " : "") + model.Name(k);
  return list;
}

// The profile interval of a quantity of parameter j alone: its ends mapped
// through the formula when the formula moves one way over it.
Interval MappedProfile(const DerivedQuantity& quantity, const ParamVector& fit,
                       const Interval& profile, int j) {
  // Both ends are needed, since the check below walks from one to the other.
  if (!profile.low || !profile.high) return {};
  const Extended low = *profile.low;
  const Extended high = *profile.high;
  ParamVector p = fit;
  std::array<Extended, PROFILE_CHECKS + 1> values{};
  for (int k = 0; k <= PROFILE_CHECKS; ++k) {
    const Extended share = static_cast<Extended>(k) / PROFILE_CHECKS;
    p[j] = k == PROFILE_CHECKS ? high : low * (1.0L - share) + high * share;
    const MaybeReal value = DerivedValue(quantity, p);
    if (!value) return {};
    values[static_cast<std::size_t>(k)] = *value;
  }
  // A profile of zero width gives equal values, which would count as neither rising nor falling
  // below, so it is answered first.
  if (low == high) return Interval{values.front(), values.front()};
  // The ends map to the ends only while the formula is monotone. A square over -1 to 2 falls from
  // 1 to 0 and then rises to 4; its mapped ends 1 and 4 would miss the values below 1, so such an
  // interval is left empty. The comparisons are strict, so a flat step fails too.
  bool rising = true, falling = true;
  for (std::size_t k = 1; k < values.size(); ++k) {
    rising = rising && values[k] > values[k - 1];
    falling = falling && values[k] < values[k - 1];
  }
  if (!rising && !falling) return {};
  // A falling formula swaps the ends: 1/p over 2 to 4 runs from 0.5 down to 0.25, given as 0.25 to
  // 0.5.
  return Interval{std::min(values.front(), values.back()), std::max(values.front(), values.back())};
}

// Also the exact length of "not determined", so a missing value fills its column as a number does.
constexpr int VALUE_WIDTH = 14;

std::string Value(const MaybeReal& x) {
  return x ? FormatScientific(*x, VALUE_WIDTH) : FormatText("not determined", VALUE_WIDTH);
}

// Text already at or over the width comes back whole, never cut.
std::string PadRight(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

// `message` is set only when the result is empty. Columns in it count from 1 over the whole option
// text, not over the formula alone.
std::optional<DerivedQuantity> ParseDerived(std::string_view text, std::string& message) {
  std::size_t at = 0;
  const auto blank = [&](std::size_t i) { return text[i] == ' ' || text[i] == '\t'; };
  while (at < text.size() && blank(at)) ++at;
  const std::size_t start = at;
  if (at >= text.size() || !IsNameStart(text[at])) {
    message = Refusal(static_cast<int>(at) + 1, "expected the name of the quantity, then '='");
    return std::nullopt;
  }
  while (at < text.size() && IsNameChar(text[at])) ++at;
  const std::string_view name = text.substr(start, at - start);
  if (name.size() > static_cast<std::size_t>(MAX_NAME_LENGTH)) {
    message = Refusal(static_cast<int>(start) + 1,
                      "a name longer than " + std::to_string(MAX_NAME_LENGTH) + " characters");
    return std::nullopt;
  }
  while (at < text.size() && blank(at)) ++at;
  if (at >= text.size() || text[at] != '=') {
    message = Refusal(static_cast<int>(at) + 1, "expected '=' after the name");
    return std::nullopt;
  }
  ++at;
  // The formula is parsed from just after the '=', so its error columns need `at` added. In "t =
  // ln(2)/k" the body starts at offset 3, and the k at its column 8 is reported as column 11.
  const std::string_view body = text.substr(at);
  FormulaError error;
  std::optional<Formula> formula = Formula::Parse(body, error);
  if (!formula) {
    // Without a place the refusal is about the whole formula: no parameter.
    message = error.column > 0
                  ? Refusal(error.column + static_cast<int>(at), error.what)
                  : Refusal(static_cast<int>(at) + 1, "the formula names no parameter");
    return std::nullopt;
  }
  // The formula as shown: without the blanks around it.
  std::string shown(body);
  // Only the copy for display is trimmed; the offset kept in the quantity still refers to the
  // untrimmed body, so later column sums stay right.
  shown.erase(0, shown.find_first_not_of(" \t"));
  shown.erase(shown.find_last_not_of(" \t") + 1);
  // The map to the model's parameters starts out blank here and is filled by BindDerived.
  DerivedQuantity quantity{std::string(name), shown, std::move(*formula), static_cast<int>(at), {}};
  return quantity;
}

DerivedQuantity ParseDerivedOption(const ProgramDescription& program, std::string_view text) {
  std::string message;
  std::optional<DerivedQuantity> quantity = ParseDerived(text, message);
  if (!quantity) RefuseOption(program, message);
  // The dereference relies on RefuseOption not returning.
  return std::move(*quantity);
}

std::vector<DerivedQuantity> BoundDerived(const ProgramDescription& program,
                                          std::vector<DerivedQuantity> derived,
                                          const ModelDescriptor& model, int paramCount) {
  // `derived` is this function's own copy, so the binding reaches the caller only through the
  // returned vector.
  const std::string message = BindDerived(derived, model, paramCount);
  if (!message.empty()) RefuseOption(program, message);
  return derived;
}

bool ParseLegendOption(const ProgramDescription& program, std::string_view value,
                       const std::vector<DerivedQuantity>& derived) {
  if (value != "derived") RefuseOption(program, "option --legend: bad value " + std::string(value));
  // `derived` must already hold the quantities of the command line when this is called, or a valid
  // request would be refused.
  if (derived.empty()) RefuseOption(program, "option --legend derived needs --derive");
  return true;
}

std::string RepeatedDerivedName(const std::vector<DerivedQuantity>& derived) {
  // Each name is compared with those before it, so for a, b, a the third entry is the one that
  // matches. An empty string means no repeat.
  for (std::size_t i = 0; i < derived.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (derived[i].name == derived[j].name)
        return "--derive: the name '" + derived[i].name + "' is given twice";
  return {};
}

// Returns the first refusal, or an empty string once every quantity is bound. Quantities ahead of
// a refused one have already been changed by then.
std::string BindDerived(std::vector<DerivedQuantity>& derived, const ModelDescriptor& model,
                        int paramCount) {
  // Only parameters that enter the model count, both for clashes with a quantity's name and for
  // the names a formula may use.
  const int entering = model.Entering(paramCount);
  for (DerivedQuantity& quantity : derived) {
    const Formula& formula = quantity.formula;
    for (int i = 1; i <= entering; ++i)
      if (model.Name(i) == quantity.name)
        return "--derive: '" + quantity.name + "' is the name of a parameter of the model";
    if (formula.UsesX())
      return Refusal(quantity.formulaStart + formula.XColumn(),
                     "x is not a parameter: a derived quantity is a function of the "
                     "parameters alone (" +
                         NameList(model, entering) + ")");
    for (int k = 1; k <= formula.ParamCount(); ++k) {
      // Parameters are numbered from 1, which leaves 0 free to mean not found.
      int found = 0;
      for (int i = 1; i <= entering && found == 0; ++i)
        if (model.Name(i) == formula.ParamName(k)) found = i;
      if (found == 0) {
        std::string what = "'";
        what += formula.ParamName(k);
        what += "' is not a parameter of the model (";
        what += NameList(model, entering);
        what += ')';
        return Refusal(quantity.formulaStart + formula.ParamColumn(k), what);
      }
      // For a model with p1 and p2 and the formula ln(2)/p2, the formula's only parameter is p2,
      // so element 0 of the map becomes 2.
      quantity.parameter.at(static_cast<std::size_t>(k - 1)) = found;
    }
  }
  return {};
}

MaybeReal DerivedValue(const DerivedQuantity& quantity, const ParamVector& p,
                       ParamVector* gradient) {
  const Formula& formula = quantity.formula;
  ModelParams arguments{};
  for (int k = 1; k <= formula.ParamCount(); ++k)
    arguments[k] = p[quantity.parameter.at(static_cast<std::size_t>(k - 1))];
  ModelParams derivatives{};
  Extended value = 0.0L;
  const bool done = GuardedChecked([&] {
    // The 0 passed for x has no effect on a bound quantity, because BindDerived refuses formulas
    // that use x.
    value = gradient != nullptr ? formula.ValueAndGradient(arguments, 0.0L, derivatives)
                                : formula.Value(arguments, 0.0L);
  });
  if (!done || !std::isfinite(value)) return std::nullopt;
  if (gradient != nullptr) {
    *gradient = ParamVector{};
    // The gradient comes back in the model's numbering, with zeros for the parameters the formula
    // does not name. A derivative that is not finite empties the whole result even when the value
    // is finite, so a caller may read the gradient only when a value was returned.
    for (int k = 1; k <= formula.ParamCount(); ++k) {
      if (!std::isfinite(derivatives[k])) return std::nullopt;
      (*gradient)[quantity.parameter.at(static_cast<std::size_t>(k - 1))] = derivatives[k];
    }
  }
  return value;
}

MaybeReal Covariance(const FitInference& inference, int i, int j) {
  const MaybeReal& a = inference.parameter[i].standardError;
  const MaybeReal& b = inference.parameter[j].standardError;
  if (!a || !b) return std::nullopt;
  // The diagonal comes from the standard error alone and needs no correlation entry.
  if (i == j) return Finite(*a * *a);
  const MaybeReal& r = inference.correlation[i][j];
  if (!r) return std::nullopt;
  // Standard errors 0.3 and 0.4 with a correlation of 0.5 give 0.06.
  return Finite(*r * *a * *b);
}

std::vector<DerivedInference> InferDerived(const std::vector<DerivedQuantity>& derived,
                                           const FitOutcome& outcome,
                                           const FitInference& inference) {
  const ParamVector& fit = outcome.result.vector;
  const int p = inference.parameters;
  std::vector<DerivedInference> result;
  for (const DerivedQuantity& quantity : derived) {
    DerivedInference d;
    d.name = quantity.name;
    d.formula = quantity.text;
    ParamVector g{};
    d.value = DerivedValue(quantity, fit, &g);
    if (d.value) {
      // g'Cg over the parameters the quantity moves with.
      Extended variance = 0.0L;
      bool known = true;
      const bool done = GuardedChecked([&] {
        for (int i = 1; i <= p; ++i) {
          // Skipping zero derivatives is more than a saving: a parameter the quantity does not
          // depend on may have no standard error, and its missing covariance would otherwise leave
          // the variance unknown.
          if (g[i] == 0.0L) continue;
          for (int j = 1; j <= p; ++j) {
            if (g[j] == 0.0L) continue;
            const MaybeReal c = Covariance(inference, i, j);
            if (!c) known = false;
            // For a difference of two parameters g = (1, -1); with variances 0.09 and 0.16 and
            // covariance 0.06 the sum is 0.09 - 0.06 - 0.06 + 0.16 = 0.13.
            if (c) variance = variance + g[i] * g[j] * *c;
          }
        }
      });
      // The test for a negative sum comes before the square root, as rounding can push a variance
      // near zero below it.
      if (done && known && std::isfinite(variance) && variance >= 0.0L)
        d.standardError = Finite(std::sqrt(variance));
      if (d.standardError && inference.criticalValue) {
        const Extended half = *inference.criticalValue * *d.standardError;
        const MaybeReal low = Finite(*d.value - half);
        const MaybeReal high = Finite(*d.value + half);
        if (low && high) d.wald = Interval{low, high};
      }
    }
    // A profile interval belongs to one parameter, so only a formula of one parameter can carry it
    // over. This does not depend on the value or standard error above having been found.
    if (quantity.formula.ParamCount() == 1) {
      const int j = quantity.parameter.front();
      if (j <= p) d.profile = MappedProfile(quantity, fit, inference.parameter[j].profile, j);
    }
    result.push_back(std::move(d));
  }
  return result;
}

void WriteDerivedLines(const std::vector<DerivedInference>& derived, const ConfidenceLevel& level) {
  // Names get at least 10 columns, and the longest keeps one blank after it: a name of 12
  // characters makes the width 13.
  std::size_t width = 10;
  for (const DerivedInference& d : derived) width = std::max(width, d.name.size() + 1);
  WriteLine("derived quantities at the fit (" + LevelPercent(level.level) + "):");
  for (const DerivedInference& d : derived)
    WriteLine("  " + d.name + " = " + EscapeControlBytes(d.formula));
  WriteLine(PadRight("", width) + FormatText("estimate", VALUE_WIDTH) +
            FormatText("std. error", VALUE_WIDTH + 1));
  for (const DerivedInference& d : derived)
    WriteLine(PadRight(d.name, width) + Value(d.value) + " " + Value(d.standardError));
  // The extra 12 columns are those of the interval's kind in the rows below, so the two must
  // change together.
  WriteLine(PadRight(LevelPercent(level.level) + " intervals:", width + 12) +
            FormatText("low", VALUE_WIDTH) + " " + FormatText("high", VALUE_WIDTH));
  const auto row = [&](const DerivedInference& d, std::string_view kind, const Interval& i) {
    WriteLine(PadRight(d.name, width) + PadRight(std::string(kind), 12) + Value(i.low) + " " +
              Value(i.high));
  };
  for (const DerivedInference& d : derived) {
    row(d, "Wald", d.wald);
    row(d, "profile", d.profile);
    // InferDerived leaves the bootstrap intervals unset; these four rows appear only for a
    // quantity whose caller has filled them in.
    if (d.bootstrap) {
      row(d, "percentile", d.bootstrap->percentile);
      row(d, "basic", d.bootstrap->basic);
      row(d, "normal", d.bootstrap->normal);
      row(d, "BCa", d.bootstrap->bca);
    }
  }
}

}  // namespace fit
