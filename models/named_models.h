// The named models, each a formula with a self-start, and the choice of a
// model by the text of --model.
//
//   michaelis-menten   Vm*x/(K + x)                               Vm, K
//   hill               Vm*x^n/(K^n + x^n)                         Vm, K, n
//   logistic           Asym/(1 + exp((xmid - x)/scal))            Asym, xmid, scal
//   logistic4          A + (B - A)/(1 + exp((xmid - x)/scal))     A, B, xmid, scal
//   asymptotic         Asym + (R0 - Asym)*exp(-exp(lrc)*x)        Asym, R0, lrc
//   asymptotic-origin  Asym*(1 - exp(-exp(lrc)*x))                Asym, lrc
//   asymptotic-offset  Asym*(1 - exp(-exp(lrc)*(x - c0)))         Asym, lrc, c0
//   biexponential      A1*exp(-exp(lrc1)*x) + A2*exp(-exp(lrc2)*x) A1, lrc1, A2, lrc2
//   gompertz           Asym*exp(-b2*b3^x)                         Asym, b2, b3
//   weibull            Asym - Drop*exp(-exp(lrc)*x^pwr)           Asym, Drop, lrc, pwr
//   plateau            the suite's built-in model (fitproblem/), not a formula here
//
// A self-start derives guesses from the data by the method told in
// docs/models.md; it refuses data it cannot start from (too few points with
// distinct x, all y equal, no usable point for its linearisation) with a
// message.  Its arithmetic runs with the fault flags of the caller put aside
// and given back; nothing it forms ever stops the program.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "models/formula.h"

namespace fit {

// The data a self-start reads: x and y of equal length.
struct ModelData {
  std::span<const Extended> x;
  std::span<const Extended> y;
};

// Fills guesses[1..paramCount] or returns false with a message in `error`.
using SelfStart = bool (*)(ModelData data, ModelParams& guesses, std::string& error);

// One named model.
struct NamedModel {
  std::string_view name;
  std::string_view formula;  // empty for the built-in plateau
  std::string_view params;   // the parameters in order, comma-separated
  SelfStart selfStart = nullptr;
};

// Every named model, plateau included.
std::span<const NamedModel> NamedModels();

// The named model called `name`, or nullptr.
const NamedModel* FindNamedModel(std::string_view name);

// A model chosen by --model: a named model's formula or a formula text.
struct Model {
  std::string name;  // the named model's name, empty for a formula
  Formula formula;
  SelfStart selfStart = nullptr;  // nullptr for a formula

  // Guesses from the data, or false with "--start auto: ..." in `error`.
  bool StartFromData(ModelData data, ModelParams& guesses, std::string& error) const;
};

// The model that `text` names (a named model) or spells (a formula), with
// the parameter order of `order` (--params, formulas only).  nullopt with
// the refusal in `error`; `text` "plateau" is refused here too, with the
// message "--model: plateau is the built-in model" (the programs take it
// before they come here).
std::optional<Model> ChooseModel(std::string_view text, std::optional<std::string_view> order,
                                 FormulaError& error);

}  // namespace fit
