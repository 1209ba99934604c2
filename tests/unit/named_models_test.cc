// The named models: their formulas and parameters, the choice by --model,
// and the self-starts on data of the shapes of R's examples.
#include "models/named_models.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fit {
namespace {

// A refused choice is only recorded as a failure: EXPECT_TRUE does not end the test, so the
// formula a*x is returned to give the caller a Model to go on with. The message is streamed before
// the second ChooseModel call reuses `error`. value_or takes a ready value, so a*x is parsed on
// each call, also when `text` was accepted.
Model Chosen(std::string_view text) {
  FormulaError error;
  std::optional<Model> model = ChooseModel(text, std::nullopt, error);
  EXPECT_TRUE(model.has_value()) << text << ": " << error.Message();
  return model.value_or(ChooseModel("a*x", std::nullopt, error).value());
}

// Joins the names with commas and no spaces, so one string comparison checks the count, the
// spelling and the order. Parameters are numbered from 1; a formula without any gives an empty
// string.
std::string Names(const Formula& f) {
  std::string names;
  for (int k = 1; k <= f.ParamCount(); ++k) {
    if (k > 1) names += ',';
    names += f.ParamName(k);
  }
  return names;
}

TEST(NamedModels, ParametersInRsOrder) {
  const struct {
    const char* name;
    const char* params;
  } cases[] = {
      {"michaelis-menten", "Vm,K"},         {"hill", "Vm,K,n"},
      {"logistic", "Asym,xmid,scal"},       {"logistic4", "A,B,xmid,scal"},
      {"asymptotic", "Asym,R0,lrc"},        {"asymptotic-origin", "Asym,lrc"},
      {"asymptotic-offset", "Asym,lrc,c0"}, {"biexponential", "A1,lrc1,A2,lrc2"},
      {"gompertz", "Asym,b2,b3"},           {"weibull", "Asym,Drop,lrc,pwr"},
  };
  for (const auto& c : cases) {
    const Model model = Chosen(c.name);
    EXPECT_EQ(model.name, c.name);
    EXPECT_EQ(Names(model.formula), c.params) << c.name;
    // A named model must bring a self-start; the formula in ChoiceRefusals shows the opposite
    // case.
    EXPECT_NE(model.selfStart, nullptr) << c.name;
  }
  // Hill's value with its parameters in that order.
  ModelParams p;
  p[1] = 100.0L;  // Vm
  p[2] = 2.0L;    // K
  p[3] = 3.0L;    // n
  // x equals K here, so x^n / (K^n + x^n) = 8 / 16 and the value is half of Vm. With K and n
  // exchanged it would be 100 * 4 / (9 + 4), about 30.8, so the check also catches a wrong order.
  EXPECT_EQ(Chosen("hill").formula.Value(p, 2.0L), 50.0L);
}

TEST(NamedModels, ChoiceRefusals) {
  FormulaError error;
  EXPECT_FALSE(ChooseModel("plateau", std::nullopt, error).has_value());
  EXPECT_EQ(error.Message(), "--model: plateau is the built-in model");
  // Even the model's own names in another order are refused.
  EXPECT_FALSE(ChooseModel("hill", std::string_view("K,Vm,n"), error).has_value());
  EXPECT_EQ(error.Message(), "--params: only for a formula: hill has its own parameters");
  // A text that names no model is read as a formula, so a misspelt name shows up as a formula
  // error with its column.
  EXPECT_FALSE(ChooseModel("hil(x)*a", std::nullopt, error).has_value());
  EXPECT_EQ(error.Message(), "--model: column 1: unknown function 'hil'");
  // A formula is a model without a self-start.
  const Model formula = Chosen("b*x/(c + x)");
  EXPECT_EQ(formula.name, "");
  ModelParams g;
  std::string why;
  const std::vector<Extended> x = {1, 2, 3}, y = {1, 2, 3};
  EXPECT_FALSE(formula.StartFromData({x, y}, g, why));
  EXPECT_EQ(why, "--start auto: a formula has no self-start; give a guess for every parameter");
}

// The treated rows of the Puromycin data (raw scale).
void PuromycinTreated(std::vector<Extended>& x, std::vector<Extended>& y) {
  std::ifstream in(FIT_SOURCE_DIR "/examples/puromycin.csv");
  // ASSERT_TRUE leaves only this helper, which must return void for it; the caller goes on with
  // empty vectors and stops at its own check of the size.
  ASSERT_TRUE(in) << "puromycin.csv";
  std::string line;
  // Drops the header line, which std::stold could not convert.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string conc, rate, state;
    std::getline(row, conc, ',');
    std::getline(row, rate, ',');
    std::getline(row, state, ',');
    // rfind with position 0 tests for a prefix: "untreated" does not match, while a carriage
    // return left at the end of the line does no harm.
    if (state.rfind("treated", 0) != 0) continue;
    x.push_back(std::stold(conc));
    y.push_back(std::stold(rate));
  }
}

TEST(NamedModels, MichaelisMentenStartsNearThePuromycinFit) {
  std::vector<Extended> x, y;
  PuromycinTreated(x, y);
  ASSERT_EQ(x.size(), 12u);
  ModelParams g;
  std::string error;
  ASSERT_TRUE(Chosen("michaelis-menten").StartFromData({x, y}, g, error)) << error;
  // The least-squares fit: Vm = 212.684, K = 0.0641213.
  EXPECT_NEAR(static_cast<double>(g[1]), 212.684, 0.3 * 212.684);
  // The guess for K may lie between about 0.0449 and 0.0834: a start for the fit, not the fit
  // itself.
  EXPECT_NEAR(static_cast<double>(g[2]), 0.0641213, 0.3 * 0.0641213);
}

// A small deterministic wobble of about 1 % of the value.
Extended Wobble(int i) { return 0.01L * static_cast<Extended>((i * 7) % 5 - 2) / 2.0L; }

TEST(NamedModels, SelfStartsLandNearTheCurveTheDataCameFrom) {
  // Curves of the shapes of R's examples for each model, sampled at their x
  // with a wobble of about 1 %; the guesses must lie within 30 % of the
  // curve's parameters (the rates exp(lrc) for log-rate parameters, and
  // within 30 % of the x span for a midpoint).
  const struct {
    const char* model;
    // The true parameters in the model's order; element 0 is parameter 1.
    std::vector<Extended> p;
    // In ascending order, because the span is taken as last minus first.
    std::vector<Extended> x;
    // Per parameter: s a scale, r a log rate, m a midpoint, t Weibull's log
    // rate, judged by the x at which the exponent reaches 1, exp(-lrc/pwr)
    // (lrc and pwr trade off against each other along the data).
    const char* kinds;
  } cases[] = {
      {"hill", {100, 2, 1.5}, {0.25, 0.5, 1, 2, 4, 8, 16, 32}, "sss"},
      {"logistic", {192.7, 728.8, 353.5}, {118, 484, 664, 1004, 1231, 1372, 1582}, "smm"},
      {"logistic4",
       {27.5, 348, 19.4, 6.7},
       {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 21, 24, 28, 32, 36},
       "ssms"},
      {"asymptotic", {94.1, -8.25, -3.22}, {3, 5, 10, 15, 20, 25}, "ssr"},
      {"asymptotic-origin", {100, -3}, {3, 5, 10, 15, 20, 25, 30}, "sr"},
      {"asymptotic-offset", {38.14, -4.38, 51.22}, {95, 175, 250, 350, 500, 675, 1000}, "srm"},
      {"biexponential",
       {2.03, 0.579, 0.192, -1.79},
       {0.25, 0.5, 0.75, 1, 1.25, 2, 3, 4, 5, 6, 8},
       "srsr"},
      {"gompertz", {4.6, 2.27, 0.716}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 10}, "sss"},
      {"weibull", {158.5, 110.9, -5.99, 2.65}, {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 21}, "ssts"},
  };
  for (const auto& c : cases) {
    const Model model = Chosen(c.model);
    ModelParams p;
    for (std::size_t k = 0; k < c.p.size(); ++k) p[static_cast<int>(k) + 1] = c.p[k];
    std::vector<Extended> y;
    for (std::size_t i = 0; i < c.x.size(); ++i) {
      const Extended v = model.formula.Value(p, c.x[i]);
      // The wobble scales with the size of v, not its sign: the factors for i = 0 to 4 are -0.01,
      // 0, 0.01, -0.005 and 0.005, and then repeat.
      y.push_back(v + std::fabs(v) * Wobble(static_cast<int>(i)));
    }
    ModelParams g;
    std::string error;
    // Without a start there are no guesses to judge, so a refusal ends the whole test, the
    // remaining models included.
    ASSERT_TRUE(model.StartFromData({c.x, y}, g, error)) << c.model << ": " << error;
    const Extended span = c.x.back() - c.x.front();
    for (std::size_t k = 0; k < c.p.size(); ++k) {
      const Extended want = c.p[k], got = g[static_cast<int>(k) + 1];
      switch (c.kinds[k]) {
        case 'r':
          // Compared as rates: 30 % of exp(lrc) lets lrc itself be about 0.36 too low or 0.26 too
          // high, whatever its size.
          EXPECT_NEAR(static_cast<double>(std::exp(got)), static_cast<double>(std::exp(want)),
                      0.3 * static_cast<double>(std::exp(want)))
              << c.model << " " << model.formula.ParamName(static_cast<int>(k) + 1);
          break;
        // Reads the parameter after this one as pwr, so a 't' can't be the last kind. For lrc =
        // -5.99 and pwr = 2.65 the wanted x is exp(5.99 / 2.65), about 9.59. The braces keep the
        // two constants out of the scope of the labels below, which could not otherwise be jumped
        // to.
        case 't': {
          const Extended wantX = std::exp(-want / c.p[k + 1]);
          const Extended gotX = std::exp(-got / g[static_cast<int>(k) + 2]);
          EXPECT_NEAR(static_cast<double>(gotX), static_cast<double>(wantX),
                      0.3 * static_cast<double>(wantX))
              << c.model << " " << model.formula.ParamName(static_cast<int>(k) + 1);
          break;
        }
        // A midpoint's size depends on where x has its origin, so the span sets the tolerance: for
        // logistic 0.3 * (1582 - 118) = 439.2.
        case 'm':
          EXPECT_NEAR(static_cast<double>(got), static_cast<double>(want),
                      0.3 * static_cast<double>(span))
              << c.model << " " << model.formula.ParamName(static_cast<int>(k) + 1);
          break;
        // Kind 's'. The tolerance needs fabs because a parameter may be negative: R0 = -8.25
        // allows 2.475 either way.
        default:
          EXPECT_NEAR(static_cast<double>(got), static_cast<double>(want),
                      0.3 * std::fabs(static_cast<double>(want)))
              << c.model << " " << model.formula.ParamName(static_cast<int>(k) + 1);
      }
    }
  }
}

// The point counts are of distinct x: three points at x = 1 count as one. In the Hanes case x/y is
// 0.125, 0.333, 0.75 and 2, and a plain least-squares line through these against x meets x = 0
// below zero, which would make K negative.
TEST(NamedModels, SelfStartRefusals) {
  const struct {
    const char* model;
    std::vector<Extended> x, y;
    const char* message;
  } cases[] = {
      {"michaelis-menten",
       {1, 1, 1},
       {2, 3, 4},
       "--start auto: michaelis-menten needs at least 2 points with distinct x; the data have 1"},
      {"logistic4",
       {1, 2, 3},
       {1, 2, 3},
       "--start auto: logistic4 needs at least 4 points with distinct x; the data have 3"},
      {"hill",
       {1, 2, 3, 4},
       {5, 5, 5, 5},
       "--start auto: hill: all y values are equal, so the data show no curve"},
      {"michaelis-menten",
       {1, 2, 3, 4},
       {8, 6, 4, 2},
       "--start auto: michaelis-menten: the data do not rise towards a plateau (Hanes line)"},
      {"logistic", {1, 2, 3}, {-1, -2, -3}, "--start auto: logistic: no y above 0"},
      {"biexponential",
       {1, 2, 3, 4, 5, 6},
       {1, 2, 3, 4, 5, 6},
       "--start auto: biexponential: the later half of the points does not decay"},
      {"asymptotic",
       {},
       {},
       "--start auto: asymptotic needs at least 3 points with distinct x; the data have 0"},
  };
  for (const auto& c : cases) {
    ModelParams g;
    // A mark that a self-start writing its guesses before it refuses would overwrite.
    g[1] = 77.0L;
    std::string error;
    EXPECT_FALSE(Chosen(c.model).StartFromData({c.x, c.y}, g, error)) << c.model;
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(g[1], 77.0L) << "a refused start leaves the guesses alone";
  }
}

TEST(NamedModels, SelfStartLeavesTheCallersFaultFlags) {
  // Data that overflow inside the self-start's trials: its flags are its own.
  const std::vector<Extended> x = {0, 1e4000L, 2e4000L}, y = {1, 2, 3.5};
  // Flags left by earlier code would otherwise be taken for the self-start's. The x values are
  // finite in extended precision, but the square of 1e4000 is not.
  ClearArithmeticFaults();
  ModelParams g;
  std::string error;
  // The result is not checked: whether a start is found does not matter here, only the flags left
  // behind.
  Chosen("asymptotic").StartFromData({x, y}, g, error);
  EXPECT_EQ(PendingArithmeticFault(), 0);
}

}  // namespace
}  // namespace fit
