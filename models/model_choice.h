// The model of a run as its options choose it, and the starting guesses of
// a chosen model.
//
//   --model NAME | FORMULA   a named model (named_models.h) or a formula;
//                            "plateau" (or no --model) is the built-in model
//   --params a,b,...         the order of a formula's parameters
//   --param NAME=VALUE       a starting guess that overrides the others
//                            (repeatable; the plateau's names are p1, p2, ...)
//   --method simplex|lm      the minimiser; the simplex for the plateau and
//                            the Levenberg-Marquardt for every other model
//                            by default
//
// Refusals are one line and exit status 1: the formula's column and what
// was expected ("--model: column 7: expected ')'"), a --param that is not
// NAME=VALUE or names no parameter, a guess that no source gives.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fitproblem/fit_problem.h"
#include "fitproblem/input_check.h"
#include "models/model_descriptor.h"

namespace fit {

// One --param NAME=VALUE.
struct ParamSetting {
  std::string name;
  Extended value = 0.0L;
};

// What the options say of the model.
struct ModelRequest {
  std::optional<std::string> model;    // --model
  std::optional<std::string> order;    // --params
  std::vector<ParamSetting> settings;  // --param, in the order given
  std::optional<FitMethod> method;     // --method

  // True when a model other than the built-in plateau is asked for.
  bool OtherModel() const { return model.has_value() && *model != "plateau"; }
};

// "NAME=VALUE" with VALUE in the suite's real syntax; nullopt otherwise.
std::optional<ParamSetting> ParseParamSetting(std::string_view text);

// "simplex" or "lm"; nullopt otherwise.
std::optional<FitMethod> ParseFitMethod(std::string_view text);

// The model asked for, or nullptr for the plateau; a refused formula or
// --params ends the program with its one line.
std::unique_ptr<ModelAsDescriptor> ChooseModelOrRefuse(const ModelRequest& request);

// The minimiser of a run: --method, else the default of its model.
FitMethod ChosenMethod(const ModelRequest& request, const ModelAsDescriptor* model);

// Where a problem's first guesses come from, for the refusal's advice.
enum class GuessFiles {
  Stem,   // STEM.cst: "give it in STEM.cst or as --param NAME=VALUE"
  Table,  // a --data table, which has none: "give it as --param NAME=VALUE"
};

// After ReadProblem, which counted k guesses in STEM.cst (or ReadDataProblem
// for a model, which counts none): the guesses of `model` (P parameters) in
// problem.guesses[1..P] and paramCount := P.
// Slots 1..k come from STEM.cst (k > P is refused); with --start auto, or
// for a named model when some guess is missing, the self-start gives them
// (replacing STEM.cst's with --start auto, filling the missing slots
// otherwise); each --param then overrides its slot.  A slot left without a
// guess is refused.
void SetModelGuesses(FitProblem& problem, const ModelAsDescriptor& model,
                     const ModelRequest& request, bool startFromData,
                     GuessFiles files = GuessFiles::Stem);

// The names of the model's parameters in words: "Vm and K", "A, B, xmid
// and scal".
std::string ParamNamesInWords(const ModelAsDescriptor& model);

// The parameters --check counts the guesses and the points against: those
// of --model, else the plateau's; the minimiser of --method or the model's
// default.  A refused formula, --params or --param ends the check with its
// line, as it would end the run.
CheckedParameters CheckedModelParameters(const ModelRequest& request);

// The refusal of a --param that names no parameter of `model`, or empty.
std::string ParamSettingsRefusal(const ModelAsDescriptor& model, const ModelRequest& request);

// SetModelGuesses that returns the refusal's line instead of ending the
// program (empty when the guesses are set): for a fit among others, such as
// one group of a table, whose refusal does not stop the rest.  Safe on any
// thread.
std::string ModelGuessesRefusal(FitProblem& problem, const ModelAsDescriptor& model,
                                const ModelRequest& request, bool startFromData,
                                GuessFiles files = GuessFiles::Stem);

// For the plateau: each --param p1=... (p1..pn, n the guesses of STEM.cst)
// overrides its guess; another name is refused.
void SetPlateauGuesses(FitProblem& problem, const ModelRequest& request);

}  // namespace fit
