/*
 * Turns the model options of a run into a model, a minimiser and a full set of starting guesses.
 * The built-in plateau is represented by a null model pointer; another model is parsed and handed
 * to the caller as an owned object. Guesses already counted in the problem come first, a
 * self-start fills or replaces them, and the --param settings are written last. The functions that
 * return a refusal as text leave the decision to stop to their caller, while the others print the
 * line and end the program.
 */
#include "models/model_choice.h"

#include <cmath>

#include "common/console.h"
#include "common/fields.h"
#include "common/number_syntax.h"

namespace fit {

namespace {

// Being noreturn, it lets callers use an optional or a slot right after the check that would have
// refused it.
[[noreturn]] void Refuse(const std::string& line) {
  WriteLine(line);
  StopProgram(1);
}

// "Vm, K": the names of the model's parameters.
std::string NameList(const Formula& formula) {
  std::string list;
  for (int k = 1; k <= formula.ParamCount(); ++k) {
    if (k > 1) list += ", ";
    list += formula.ParamName(k);
  }
  return list;
}

// The slot of parameter `name`, or 0.
int SlotOf(const Formula& formula, std::string_view name) {
  // Slots are numbered from 1, which leaves 0 free to mean that no name matches; the comparison is
  // exact, so case counts.
  for (int k = 1; k <= formula.ParamCount(); ++k)
    if (formula.ParamName(k) == name) return k;
  return 0;
}

}  // namespace

std::optional<ParamSetting> ParseParamSetting(std::string_view text) {
  const std::size_t equals = text.find('=');
  // Both a missing "=" and an empty name are refused: "K=2" splits into K and 2, while "K" and
  // "=2" give nullopt. Whether the name belongs to the model is checked later, once the model is
  // known.
  if (equals == std::string_view::npos || equals == 0) return std::nullopt;
  ParamSetting setting{std::string(text.substr(0, equals)), 0.0L};
  if (!ParseRealToken(text.substr(equals + 1), setting.value)) return std::nullopt;
  if (!std::isfinite(setting.value)) return std::nullopt;
  return setting;
}

std::optional<FitMethod> ParseFitMethod(std::string_view text) {
  if (text == "simplex") return FitMethod::Simplex;
  if (text == "lm") return FitMethod::LevenbergMarquardt;
  return std::nullopt;
}

std::unique_ptr<ModelAsDescriptor> ChooseModelOrRefuse(const ModelRequest& request) {
  if (!request.OtherModel()) {
    if (request.order) Refuse("--params: only for a formula: plateau has its own parameters");
    return nullptr;
  }
  FormulaError error;
  std::optional<std::string_view> order;
  // The view refers to the string inside the request, which outlives the call.
  if (request.order) order = *request.order;
  std::optional<Model> model = ChooseModel(*request.model, order, error);
  if (!model) Refuse(error.Message());
  if (model->formula.ParamCount() > MAX_FITTED_PARAMS)
    Refuse("--model: the formula has " + std::to_string(model->formula.ParamCount()) +
           " parameters, at most " + std::to_string(MAX_FITTED_PARAMS) + " can be fitted");
  // The descriptor's context is this object's address, so the model gets a fixed place on the heap
  // and ownership can pass on without moving it.
  return std::make_unique<ModelAsDescriptor>(std::move(*model));
}

FitMethod ChosenMethod(const ModelRequest& request, const ModelAsDescriptor* model) {
  if (request.method) return *request.method;
  return model == nullptr ? FitMethod::Simplex : FitMethod::LevenbergMarquardt;
}

void SetModelGuesses(FitProblem& problem, const ModelAsDescriptor& model,
                     const ModelRequest& request, bool startFromData, GuessFiles files) {
  const std::string refusal = ModelGuessesRefusal(problem, model, request, startFromData, files);
  if (!refusal.empty()) Refuse(refusal);
}

std::string ParamNamesInWords(const ModelAsDescriptor& model) {
  const Formula& formula = model.model().formula;
  const int p = formula.ParamCount();
  std::string words;
  for (int k = 1; k <= p; ++k) {
    if (k > 1) words += k == p ? " and " : ", ";
    words += formula.ParamName(k);
  }
  return words;
}

CheckedParameters CheckedModelParameters(const ModelRequest& request) {
  CheckedParameters parameters;
  if (!request.OtherModel()) {
    parameters.zeroFreezes = ChosenMethod(request, nullptr) == FitMethod::Simplex;
    return parameters;
  }
  const std::unique_ptr<ModelAsDescriptor> chosen = ChooseModelOrRefuse(request);
  if (std::string refusal = ParamSettingsRefusal(*chosen, request); !refusal.empty())
    Refuse(refusal);
  const Formula& formula = chosen->model().formula;
  parameters.count = chosen->ParamCount();
  parameters.names = ParamNamesInWords(*chosen);
  parameters.plateauGuesses = false;
  parameters.zeroFreezes = ChosenMethod(request, chosen.get()) == FitMethod::Simplex;
  // Without a self-start a guess that no --param gives is STEM.cst's to give.
  const bool selfStart = chosen->model().selfStart != nullptr;
  // One entry per parameter, in slot order: empty when a self-start or a --param supplies the
  // guess, else the parameter's name. For the formula a*x + b with --param b=1 the entries are "a"
  // and "".
  for (int k = 1; k <= parameters.count; ++k) {
    bool set = false;
    for (const ParamSetting& setting : request.settings)
      set = set || SlotOf(formula, setting.name) == k;
    parameters.guessNeeded.push_back(selfStart || set ? std::string()
                                                      : std::string(formula.ParamName(k)));
  }
  return parameters;
}

std::string ParamSettingsRefusal(const ModelAsDescriptor& model, const ModelRequest& request) {
  const Formula& formula = model.model().formula;
  for (const ParamSetting& setting : request.settings)
    if (SlotOf(formula, setting.name) == 0)
      return "--param: '" + setting.name + "' is not a parameter of the model (" +
             NameList(formula) + ")";
  return {};
}

std::string ModelGuessesRefusal(FitProblem& problem, const ModelAsDescriptor& model,
                                const ModelRequest& request, bool startFromData, GuessFiles files) {
  const Formula& formula = model.model().formula;
  const int p = formula.ParamCount();
  // The count read here is replaced by P only on success, so a second call on the same problem
  // would take all P guesses as given. A refusal can leave the guesses partly changed.
  const int given = problem.desc.paramCount;
  if (given > p)
    return std::to_string(given) + " starting guesses for a model of " + std::to_string(p) +
           " parameters (" + NameList(formula) + ")";
  OneBased<bool, MAX_PARAMS> known{};
  for (int k = 1; k <= given; ++k) known[k] = true;
  for (int k = given + 1; k <= MAX_PARAMS; ++k) problem.guesses[k] = 0.0L;

  // This has to precede the marking below, since an unknown name would give slot 0, outside the
  // 1-based array.
  if (std::string refusal = ParamSettingsRefusal(model, request); !refusal.empty()) return refusal;
  OneBased<bool, MAX_PARAMS> set{};
  for (const ParamSetting& setting : request.settings) set[SlotOf(formula, setting.name)] = true;
  bool missing = false;
  for (int k = 1; k <= p; ++k)
    if (!known[k] && !set[k]) missing = true;
  const bool named = model.model().selfStart != nullptr;
  // A --param counts as present here, so michaelis-menten with Vm from the file and K from --param
  // skips the self-start. With K absent from both it runs, and only K is taken from it unless
  // startFromData is set.
  if (startFromData || (named && missing)) {
    std::vector<Extended> x, y;
    for (int i = 1; i <= problem.desc.pointCount; ++i) {
      x.push_back(problem.points[i][1]);
      y.push_back(problem.points[i][problem.desc.columnCount]);
    }
    ModelParams guesses{};
    std::string error;
    if (!model.model().StartFromData(ModelData{x, y}, guesses, error)) return error;
    for (int k = 1; k <= p; ++k) {
      if (startFromData || !known[k]) problem.guesses[k] = guesses[k];
      known[k] = true;
    }
  }
  // Written after the self-start so that these values win; when a name is repeated, its last
  // setting stays.
  for (const ParamSetting& setting : request.settings) {
    const int k = SlotOf(formula, setting.name);
    problem.guesses[k] = setting.value;
    known[k] = true;
  }
  // Only a formula without a self-start can fail here, because a named model with a gap has had
  // its slots filled above.
  for (int k = 1; k <= p; ++k)
    if (!known[k]) {
      const std::string name(formula.ParamName(k));
      return "no starting guess for " + name + ": give it " +
             (files == GuessFiles::Stem ? "in STEM.cst or " : "") + "as --param " + name + "=VALUE";
    }
  problem.desc.paramCount = static_cast<std::uint8_t>(p);
  return {};
}

void SetPlateauGuesses(FitProblem& problem, const ModelRequest& request) {
  for (const ParamSetting& setting : request.settings) {
    int k = 0;
    // Only slots already counted are searched, so a setting can replace a guess but not add one:
    // with 3 guesses, p4 is refused.
    for (int j = 1; j <= problem.desc.paramCount; ++j)
      if (setting.name == ParameterName(j)) k = j;
    if (k == 0)
      Refuse("--param: '" + setting.name + "' is not a parameter of the model (p1 to p" +
             std::to_string(problem.desc.paramCount) + ")");
    problem.guesses[k] = setting.value;
  }
}

}  // namespace fit
