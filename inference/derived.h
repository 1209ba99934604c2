// Quantities derived from a fit's parameters (--derive NAME=FORMULA), and
// what the fit says of each: its value, its standard error by the delta
// method, its Wald interval, its profile interval where it is a monotone
// function of one parameter, and (bootfit) its bootstrap intervals from
// each fitted replicate's derived value.
//
// A formula has the syntax of the model library (models/formula.h); its
// names are the model's parameters (those that enter the model), by the
// descriptor's names: p1, p2 for the plateau.  x is no parameter, and a
// formula must name at least one.  With g the gradient of the formula in
// the parameters at the fitted vector t and C = s^2 (J'J)^-1 the covariance
// of the estimates (from the standard errors and correlations of the
// inference):
//   value     f(t)
//   error     sqrt(g'Cg)
//   Wald      f(t) -+ q error, q the inference's critical value
//   profile   a formula of one parameter p_j only, strictly monotone over
//             p_j's profile interval (checked at PROFILE_CHECKS + 1 even
//             points of it, both ends included: the values strictly
//             increasing or decreasing): the interval's ends mapped through
//             f, in ascending order; otherwise not determined, and also
//             when an end of p_j's profile is open
// A value that faults (an overflow, a logarithm of a negative number) or is
// not finite is not determined, never infinity or NaN, and nothing here
// ends the run: every evaluation runs guarded, the caller's arithmetic
// flags kept aside.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inference/fit_inference.h"
#include "inference/resampling.h"
#include "models/formula.h"
#include "options/program_options.h"

namespace fit {

// The points of the profile interval at which a derived value must move
// one way: PROFILE_CHECKS + 1 of them.
inline constexpr int PROFILE_CHECKS = 64;

// One NAME=FORMULA of --derive.
struct DerivedQuantity {
  std::string name;      // NAME
  std::string text;      // FORMULA, as given
  Formula formula;       // parsed
  int formulaStart = 0;  // the 0-based place of FORMULA in the option's value
  // parameter[k - 1]: the model's parameter that formula parameter k is
  // (set by BindDerived).
  std::array<int, MAX_MODEL_PARAMS> parameter{};
};

// Parses one value of --derive.  The refusal comes back in `message` as
// "--derive: column C: what", C counted from the first byte of `text`:
//   a NAME that is not a name (a letter or "_", then letters, digits, "_"),
//   no "=", a malformed formula, a formula without a parameter.
std::optional<DerivedQuantity> ParseDerived(std::string_view text, std::string& message);

// The value of --derive, parsed; a refused one ends the program as a
// refused option does (RefuseOption: the message, the usage line, exit 1).
DerivedQuantity ParseDerivedOption(const ProgramDescription& program, std::string_view text);

// The value of --legend: "derived", which needs --derive (`derived` not
// empty); anything else is refused as a bad value.
bool ParseLegendOption(const ProgramDescription& program, std::string_view value,
                       const std::vector<DerivedQuantity>& derived);

// The message for a NAME given twice among `derived`, or empty.
std::string RepeatedDerivedName(const std::vector<DerivedQuantity>& derived);

// Binds every formula's names to the parameters 1..model.Entering(paramCount)
// of `model`; returns the first refusal ("--derive: column C: 'p3' is not a
// parameter of the model (p1, p2)", x likewise, a NAME that is a parameter's
// name), or empty when all are bound.
std::string BindDerived(std::vector<DerivedQuantity>& derived, const ModelDescriptor& model,
                        int paramCount);

// `derived` bound to the parameters of `model` with `paramCount`
// parameters; a refusal ends the program as a refused option does.  Called
// once before the fit, so that a name that is not the model's is refused
// before anything is fitted.
std::vector<DerivedQuantity> BoundDerived(const ProgramDescription& program,
                                          std::vector<DerivedQuantity> derived,
                                          const ModelDescriptor& model, int paramCount);

// The derived value at the parameter vector `p` (model numbering), and with
// `gradient` its derivatives in the model's parameters 1..MAX_FITTED_PARAMS
// (0 for those it does not name); empty when it faults or is not finite.
MaybeReal DerivedValue(const DerivedQuantity& quantity, const ParamVector& p,
                       ParamVector* gradient = nullptr);

// What is known of one derived quantity.
struct DerivedInference {
  std::string name;
  std::string formula;
  MaybeReal value;
  MaybeReal standardError;
  Interval wald;
  Interval profile;
  std::optional<SlotBootstrap> bootstrap;  // bootfit: from the fitted replicates
};

// The value, error, Wald and profile of every quantity at the fit.
std::vector<DerivedInference> InferDerived(const std::vector<DerivedQuantity>& derived,
                                           const FitOutcome& outcome,
                                           const FitInference& inference);

// The covariance of the estimates of parameters i and j from the standard
// errors and correlations of `inference`; empty when either is not
// determined.
MaybeReal Covariance(const FitInference& inference, int i, int j);

// The console lines of the derived quantities, after the report (and after
// the parameters' inference lines when those are written):
//   derived quantities at the fit (95 %):
//     Vmax = 10^p1
//                   estimate     std. error
//   Vmax       2.12684E+0002  6.94715E+0000
//   95 % intervals:                 low           high
//   Vmax       Wald        1.97206E+0002  2.28163E+0002
//   Vmax       profile     ...
//   Vmax       percentile  ...       (bootfit: percentile, basic, normal, BCa)
// The name column is as wide as the longest name and a blank (at least 10).
void WriteDerivedLines(const std::vector<DerivedInference>& derived, const ConfidenceLevel& level);

}  // namespace fit
