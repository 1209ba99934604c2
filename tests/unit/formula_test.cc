// Formulas: values and exact derivatives against references computed apart
// (60 digits), precedence, parameter order, refusals and faults.
#include "models/formula.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "models/decimal_power.h"

namespace fit {
namespace {

ModelParams Params(std::initializer_list<long double> values) {
  ModelParams p;
  int k = 0;
  for (const long double v : values) p[++k] = v;
  return p;
}

Formula Parsed(std::string_view text, std::optional<std::string_view> order = std::nullopt) {
  FormulaError error;
  std::optional<Formula> formula = Formula::Parse(text, error, order);
  EXPECT_TRUE(formula.has_value()) << text << ": " << error.Message();
  return formula.value_or(Formula::Parse("a", error).value());
}

// |got - want| relative to |want| (or to 1 below it).
long double Gap(long double got, long double want) {
  return std::fabs(got - want) / std::fmax(std::fabs(want), 1.0L);
}

TEST(Formula, ValuesAndDerivativesMatchReferences) {
  // Values and gradients computed apart with 60-digit arithmetic; the
  // parameters and x are exact binary fractions.
  const struct {
    const char* text;
    std::vector<long double> p;
    long double x;
    long double value;
    std::vector<long double> gradient;
  } cases[] = {
      {"p1 - log10(1 + 10^(p2 - x))",
       {4.5L, 7.0L},
       3.0L,
       4.999565727231373303626865e-1L,
       {1.0L, -9.99900009999000099990001e-1L}},
      {"Vm*x/(K + x)",
       {212.75L, 0.0625L},
       0.21875L,
       1.654722222222222222222222e+2L,
       {7.777777777777777777777778e-1L, -5.883456790123456790123457e+2L}},
      // Parameters in order of first appearance: Vm, n, K.
      {"Vm*x^n/(K^n + x^n)",
       {200.0L, 1.5L, 0.125L},
       0.3125L,
       1.596191852962670199658309e+2L,
       {7.980959264813350998291544e-1L, 2.953000120845798096363075e+1L,
        -3.867331646765627020045634e+2L}},
      {"A + (B - A)/(1 + exp((xmid - x)/scal))",
       {1.5L, 9.25L, 3.5L, 0.75L},
       2.875L,
       3.847790549268093585561052L,
       {6.970592839654072792824449e-1L, 3.029407160345927207175551e-1L,
        -2.182065598898090101362711L, 1.818387999081741751135592L}},
      {"Asym*exp(-b2*b3^x)",
       {80.0L, 4.5L, 0.625L},
       3.25L,
       3.011997520857667741895014e+1L,
       {3.764996901072084677368767e-1L, -6.538297332067225911656375L,
        -1.529961575703730863327592e+2L}},
      {"Asym - Drop*exp(-exp(lrc)*x^pwr)",
       {100.0L, 90.0L, -3.5L, 1.75L},
       4.5L,
       4.085674703190997097253609e+1L,
       {1.0L, -6.571472552010003225273768e-1L, 2.483112637103864339353007e+1L,
        3.734793591117449218520561e+1L}},
      {"sqrt(a*x) + abs(b - x) + sin(a)*cos(b) - tan(a/3)",
       {1.25L, 0.5L},
       2.5L,
       4.157998922412937808845427L,
       {5.852023890309063651622349e-1L, -1.454967462261656488347258L}},
      {"asin(a/4) + acos(b/5) + atan(a*x) + arctan(b)",
       {1.25L, -2.5L},
       0.75L,
       1.975080137600738902088852L,
       {6.623490771523067637527397e-1L, -9.300907319309168511400434e-2L}},
      {"sinh(a) * cosh(b/x) + tanh(a - b)",
       {1.25L, -2.5L},
       0.75L,
       2.3479665253221413583997e+1L,
       {2.650368858592827148562463e+1L, -2.99003751721331719081812e+1L}},
      {"exp(-b1*x)/(b2 + b3*x)",
       {0.1875L, 0.006103515625L, 0.0107421875L},
       3.5L,
       1.187137880736497655630992e+1L,
       {-4.154982582577741794708472e+1L, -2.716489809774689607522091e+2L,
        -9.50771433421141362632732e+2L}},
      {"a^b^c",
       {1.5L, 2.0L, 0.5L},
       0.0L,
       1.774314684182187944219506L,
       {1.672839926858790062155088L, 2.543543331717949163016994e-1L,
        7.052199556049384702494137e-1L}},
      {"-a^2 + 2^-b*x",
       {1.5L, 2.25L},
       3.0L,
       -1.619327688559714092726656L,
       {-3.0L, -4.371487345320579175905718e-1L}},
      {"ln(a) + log(b*x) + pi*e*a",
       {1.5L, 2.25L},
       3.0L,
       1.512460894700295343552461e+1L,
       {9.206400889340233732130218L, 4.444444444444444444444444e-1L}},
      {"b1*(x**2+x*b2) / (x**2+x*b3+b4)",
       {0.1875L, 0.1875L, 0.125L, 0.125L},
       0.5L,
       1.473214285714285714285714e-1L,
       {7.857142857142857142857143e-1L, 2.142857142857142857142857e-1L,
        -1.683673469387755102040816e-1L, -3.367346938775510204081633e-1L}},
      {"a+b*x+c*x^2+d*x^3+f*x^4+g*x^5+h*x^6+i*x^7+j*x^8",
       {1.0L, 0.5L, 0.25L, -0.125L, 0.0625L, 0.03125L, -1.0L, 2.0L, 0.75L},
       1.125L,
       6.315800711512565612792969L,
       {1.0L, 1.125L, 1.265625L, 1.423828125L, 1.601806640625L, 1.802032470703125L,
        2.027286529541015625L, 2.280697345733642578125L, 2.565784513950347900390625L}},
      {"(b1 + b2*x + b3*x**2 + b4*x**3) / (1 + b5*x + b6*x**2 + b7*x**3)",
       {1288.0L, 1491.0L, 583.25L, 75.375L, 0.96875L, 0.3984375L, 0.049560546875L},
       -1.5L,
       3.963232010611252348844921e+2L,
       {3.62197413507239969050514L, -5.43296120260859953575771L, 8.149441803912899303636565L,
        -1.222416270586934895545485e+1L, 2.153208575058740747766393e+3L,
        -3.229812862588111121649589e+3L, 4.844719293882166682474384e+3L}},
      {"x^a * 3^x + a^x",
       {0.75L},
       2.5L,
       3.147974871955808952590948e+1L,
       {3.002203840933561975985538e+1L}},
  };
  for (const auto& c : cases) {
    const Formula f = Parsed(c.text);
    ASSERT_EQ(f.ParamCount(), static_cast<int>(c.p.size())) << c.text;
    ModelParams p;
    for (std::size_t k = 0; k < c.p.size(); ++k) p[static_cast<int>(k) + 1] = c.p[k];
    ModelParams gradient;
    ClearArithmeticFaults();
    const long double value = f.ValueAndGradient(p, c.x, gradient);
    EXPECT_EQ(PendingArithmeticFault(), 0) << c.text;
    // A few units in the last place of the extended format (2^-63 = 1.1e-19).
    EXPECT_LT(Gap(value, c.value), 4e-18L) << c.text;
    EXPECT_EQ(f.Value(p, c.x), value) << c.text << ": the two paths differ";
    for (std::size_t k = 0; k < c.gradient.size(); ++k)
      EXPECT_LT(Gap(gradient[static_cast<int>(k) + 1], c.gradient[k]), 2e-17L)
          << c.text << " d/d" << f.ParamName(static_cast<int>(k) + 1);
  }
}

TEST(Formula, PrecedenceAndAssociativity) {
  const long double a = 3.0L;
  const struct {
    const char* text;
    long double want;
  } cases[] = {
      {"-a^2", -9.0L},
      {"a^2^0.5", std::pow(3.0L, std::pow(2.0L, 0.5L))},
      {"a**2**0.5", std::pow(3.0L, std::pow(2.0L, 0.5L))},
      {"2^-a", 0.125L},
      {"a - 2 - 1", 0.0L},
      {"a / 2 / 4", 0.375L},
      {"a + 2 * 4", 11.0L},
      {"(a + 2) * 4", 20.0L},
      {"- -a", 3.0L},
      {"+a * -2", -6.0L},
      {"2 * a ^ 2 / 3", 6.0L},
      {" a\t*x ", 6.0L},
      {"1.5e1 * a + .5 + 5. + 2E-1", 50.7L},
  };
  for (const auto& c : cases) {
    const Formula f = Parsed(c.text);
    EXPECT_EQ(f.Value(Params({a}), 2.0L), c.want) << c.text;
  }
}

TEST(Formula, ConstantsAndPowersOfTenAreExact) {
  EXPECT_EQ(Parsed("pi*a").Value(Params({1.0L}), 0.0L), 3.14159265358979323846264338327950288L);
  EXPECT_EQ(Parsed("e*a").Value(Params({1.0L}), 0.0L), 2.71828182845904523536028747135266250L);
  EXPECT_EQ(LN10, std::log(10.0L));
  // 10^k for k up to 27 is exact in 64 bits, and Exp10 gives it exactly.
  long double power = 1.0L;
  for (int k = 0; k <= 27; ++k) {
    EXPECT_EQ(Exp10(static_cast<long double>(k)), power) << k;
    power *= 10.0L;
  }
  // The decimal power agrees with the correctly rounded value within one
  // unit in the last place (references to 30 digits).
  const struct {
    long double t;
    const char* tenToT;
  } cases[] = {
      {0.5L, "3.16227766016837933199889354443"},
      {-3.25L, "5.62341325190349080394951039776e-4"},
      {123.4375L, "2.73841963426436129418869698739e123"},
      {-4000.5L, "3.16227766016837933199889354443e-4001"},
      {4931.0L, "1e4931"},
  };
  for (const auto& c : cases) {
    const long double want = std::strtold(c.tenToT, nullptr);
    EXPECT_LE(std::fabs(Exp10(c.t) - want), std::fabs(want) * LDBL_EPSILON) << c.t;
  }
}

TEST(Formula, DecimalLogarithmAgreesWithTheLibrary) {
  // Across the binades and near 1: within the library's own error (both
  // stay within 1.34 units in the last place of the exact value).
  std::uint64_t state = 88172645463325252ull;
  for (int i = 0; i < 200000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const long double m = 1.0L + static_cast<long double>(state >> 11) * 0x1p-53L;
    for (const long double x : {std::ldexp(m, static_cast<int>(state % 200) - 100),
                                0.7L + (m - 1.0L) * 0.6L, 1.0L + (m - 1.0L) * 1e-12L}) {
      const long double want = std::log10(x);
      ASSERT_LE(std::fabs(Log10(x) - want), 3.0L * std::fabs(want) * LDBL_EPSILON / 2.0L)
          << static_cast<double>(x);
    }
  }
  EXPECT_EQ(Log10(1.0L), 0.0L);
  EXPECT_FALSE(std::signbit(Log10(1.0L)));
}

TEST(Formula, ParametersInOrderOfFirstAppearanceOrAsListed) {
  const Formula first = Parsed("k*exp(-r*x) + k0 + r");
  ASSERT_EQ(first.ParamCount(), 3);
  EXPECT_EQ(first.ParamName(1), "k");
  EXPECT_EQ(first.ParamName(2), "r");
  EXPECT_EQ(first.ParamName(3), "k0");
  EXPECT_FALSE(Parsed("a + b").UsesX());
  EXPECT_TRUE(first.UsesX());

  const Formula listed = Parsed("k*exp(-r*x) + k0 + r", std::string_view("r,k0,k"));
  EXPECT_EQ(listed.ParamName(1), "r");
  EXPECT_EQ(listed.ParamName(2), "k0");
  EXPECT_EQ(listed.ParamName(3), "k");
  // The same curve with the values in the listed order, and the gradient too.
  ModelParams g1, g2;
  const long double v1 = first.ValueAndGradient(Params({2.0L, 0.5L, 7.0L}), 1.5L, g1);
  const long double v2 = listed.ValueAndGradient(Params({0.5L, 7.0L, 2.0L}), 1.5L, g2);
  EXPECT_EQ(v1, v2);
  EXPECT_EQ(g1[1], g2[3]);
  EXPECT_EQ(g1[2], g2[1]);
  EXPECT_EQ(g1[3], g2[2]);
}

TEST(Formula, RefusalsNameTheColumnAndWhatWasExpected) {
  const struct {
    const char* text;
    const char* order;  // nullptr: none
    const char* message;
  } cases[] = {
      {"exp(x*(a+b)", nullptr, "--model: column 12: expected ')'"},
      {"a*(x+1", nullptr, "--model: column 7: expected ')'"},
      {"", nullptr, "--model: column 1: expected a number, a name or '('"},
      {"a +", nullptr, "--model: column 4: expected a number, a name or '('"},
      {"a * / b", nullptr, "--model: column 5: expected a number, a name or '(', found '/'"},
      {"a b", nullptr, "--model: column 3: expected an operator"},
      {"a)", nullptr, "--model: column 2: unmatched ')'"},
      {"foo(x) * a", nullptr, "--model: column 1: unknown function 'foo'"},
      {"a * Exp(x)", nullptr, "--model: column 5: unknown function 'Exp'"},
      {"a * exp", nullptr, "--model: column 8: expected '(' after 'exp'"},
      {"a * 2e", nullptr, "--model: column 7: expected the digits of an exponent"},
      {"a * 1e5000", nullptr, "--model: column 5: number beyond the extended range"},
      {"a * . ", nullptr, "--model: column 5: expected a digit"},
      {"a # b", nullptr, "--model: column 3: expected an operator"},
      {"a + #", nullptr, "--model: column 5: expected a number, a name or '(', found '#'"},
      {"a + \x01", nullptr, "--model: column 5: expected a number, a name or '(', found byte 1"},
      {"2 * x + pi", nullptr, "--model: the formula has no parameters to fit"},
      {"a+b+c+d+f+g+h+i+j+k+l+m+n+o+q+r+s", nullptr, "--model: column 33: more than 16 parameters"},
      {"a*x + b", "b,c", "--params: column 3: 'c' is not a parameter of the formula"},
      {"a*x + b", "b,b", "--params: column 3: 'b' is named twice"},
      {"a*x + b", "b", "--params: the formula's parameter 'a' is not listed"},
      {"a*x + b", "b,,a", "--params: column 3: expected a parameter name"},
      {"a*x + b", "", "--params: column 1: expected a parameter name"},
  };
  for (const auto& c : cases) {
    FormulaError error;
    const std::optional<std::string_view> order =
        c.order != nullptr ? std::optional<std::string_view>(c.order) : std::nullopt;
    EXPECT_FALSE(Formula::Parse(c.text, error, order).has_value()) << c.text;
    EXPECT_EQ(error.Message(), c.message) << c.text;
  }
}

TEST(Formula, LimitsOfSizeAndDepth) {
  FormulaError error;
  // 64 levels of parentheses are taken, 65 are not; nor are 200 additions.
  const std::string deep = std::string(63, '(') + "a" + std::string(63, ')');
  EXPECT_TRUE(Formula::Parse(deep, error).has_value()) << error.Message();
  const std::string deeper = std::string(64, '(') + "a" + std::string(64, ')');
  EXPECT_FALSE(Formula::Parse(deeper, error).has_value());
  EXPECT_EQ(error.Message(), "--model: column 65: nested more than 64 deep");
  std::string longSum = "a";
  for (int i = 0; i < 200; ++i) longSum += "+a*x";
  EXPECT_FALSE(Formula::Parse(longSum, error).has_value());
  EXPECT_EQ(error.what, "more than 192 operations");
  const std::string longName(33, 'q');
  EXPECT_FALSE(Formula::Parse(longName, error).has_value());
  EXPECT_EQ(error.Message(), "--model: column 1: a name longer than 32 characters");
}

// The code that ends an evaluation at (p, x), checked as a fit checks it;
// 0 when it passes.
int FaultOf(const Formula& f, const ModelParams& p, long double x, bool gradient) {
  const std::optional<Fault> fault = CatchFault([&] {
    ClearArithmeticFaults();
    ModelParams g;
    Checked(gradient ? f.ValueAndGradient(p, x, g) : f.Value(p, x));
    if (gradient)
      for (int k = 1; k <= f.ParamCount(); ++k) Checked(g[k]);
  });
  ClearArithmeticFaults();
  return fault ? fault->code : 0;
}

TEST(Formula, FaultsEndWithTheSuitesCodes) {
  const struct {
    const char* text;
    long double a, x;
    int code;
  } cases[] = {
      {"log(a - x)", 1.0L, 2.0L, 207},
      {"ln(a - x)", 1.0L, 1.0L, 207},
      {"log10(a*x)", 1.0L, -1.0L, 207},
      {"a/x", 1.0L, 0.0L, 200},
      {"a*x/x", 1.0L, 0.0L, 207},
      {"exp(a*x)", 1.0L, 20000.0L, 205},
      {"10^(a*x)", 1.0L, 5000.0L, 205},
      {"a*x^x", 1.0L, 3000.0L, 205},
      {"sqrt(a - x)", 1.0L, 2.0L, 207},
      {"asin(a*x)", 1.0L, 2.0L, 207},
      {"(-a)^x", 1.0L, 0.5L, 207},
      {"a^x", 0.0L, -1.0L, 200},
      {"log(-1)*a", 1.0L, 0.0L, 207},
      {"1/0*a", 1.0L, 0.0L, 200},
      {"sinh(a*x)", 1.0L, 12000.0L, 205},
      // An underflow is no fault: these are 0.
      {"10^(a - x)", 1.0L, 6000.0L, 0},
      {"exp(-a*x)", 1.0L, 1e6L, 0},
      {"a*x", 1e-4000L, 1e-4000L, 0},
  };
  for (const auto& c : cases) {
    const Formula f = Parsed(c.text);
    EXPECT_EQ(FaultOf(f, Params({c.a}), c.x, false), c.code) << c.text;
  }
  // The derivatives fault where they do not exist: d/db of a^b for a < 0,
  // sqrt at 0; and not where the parameter is not involved.
  EXPECT_EQ(FaultOf(Parsed("(x)^b"), Params({2.0L}), -2.0L, true), 207);
  EXPECT_EQ(FaultOf(Parsed("sqrt(a*x)"), Params({0.0L}), 1.0L, true), 200);
  EXPECT_EQ(FaultOf(Parsed("a*sqrt(x)"), Params({2.0L}), 0.0L, true), 0);
  EXPECT_EQ(FaultOf(Parsed("a*x^b"), Params({2.0L, 1.5L}), 0.0L, true), 0);
}

TEST(Formula, SumOfSquaresFaultsAsPointByPoint) {
  // Point 1 overflows in exp, point 2 takes the logarithm of a negative
  // number: point by point the overflow comes first, so the stop at the
  // logarithm reports 205, though the logarithms of all points are formed
  // before the exponentials when the points go in blocks.
  const Formula f = Parsed("ln(a - x) + exp(b*x)");
  const ModelParams p = Params({5.0L, 20000.0L});
  const std::vector<long double> x = {1.0L, 10.0L, 2.0L}, y = {0.0L, 0.0L, 0.0L};
  auto codeOf = [&](auto body) {
    const std::optional<Fault> fault = CatchFault([&] {
      ClearArithmeticFaults();
      Checked(body());
    });
    ClearArithmeticFaults();
    return fault ? fault->code : 0;
  };
  EXPECT_EQ(codeOf([&] { return f.SumOfSquares(p, x, y); }), 205);
  EXPECT_EQ(codeOf([&] {
              long double sum = 0.0L;
              for (const long double xi : x) sum += f.Value(p, xi);
              return sum;
            }),
            205);
  // Without the overflow the logarithm's own 207.
  EXPECT_EQ(codeOf([&] { return f.SumOfSquares(Params({5.0L, 1.0L}), x, y); }), 207);
  // The logarithm last: point 1's square overflows in the sum, point 2's
  // logarithm is outside its domain, and the overflow still comes first.
  const Formula last = Parsed("a - log10(b - x)");
  const std::vector<long double> huge = {1e3000L, 0.0L, 0.0L};
  EXPECT_EQ(codeOf([&] { return last.SumOfSquares(Params({0.0L, 5.0L}), x, huge); }), 205);
  EXPECT_EQ(codeOf([&] { return last.SumOfSquares(Params({0.0L, 5.0L}), x, y); }), 207);
}

TEST(Formula, SumOfSquaresRunsInPointOrder) {
  // The points go in blocks of 16, with some steps formed together: the
  // sum must keep the bits of the point-by-point values, over several
  // blocks and a part block, for formulas that take each path.
  std::vector<long double> x, y;
  for (int i = 0; i < 37; ++i) {
    x.push_back(0.375L * i);
    y.push_back(std::sin(static_cast<long double>(i)));
  }
  const ModelParams p = Params({4.0L, 6.0L, 0.5L});
  for (const char* text :
       {"p1 - log10(1 + 10^(p2 - x))", "p1*exp(-p2*x/10) + p3", "ln(p1 + x) * sqrt(p2 + x) - p3^x",
        "p1", "x*p1 - (p2/(x + 1))^2",
        // A function alone and the arithmetic after it with one value.
        "p1 - log10(x + p2)*p3 + exp(x)/p2", "p3 / ln(x + 1) + 10^x * p1", "p2 - exp(p1)",
        // A function last, its residuals summed as they are formed.
        "log10(p1 + x)", "exp(x - p2)*p1", "10^(p1 - x)"}) {
    const Formula f = Parsed(text);
    long double sum = 0.0L;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const long double d = f.Value(p, x[i]) - y[i];
      sum = sum + d * d;
    }
    EXPECT_EQ(f.SumOfSquares(p, x, y), sum) << text;
  }
}

}  // namespace
}  // namespace fit
