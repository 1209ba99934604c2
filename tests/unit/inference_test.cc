// The inference at a fit and of a bootstrap (inference/): the quantile
// functions against reference values, the model's derivative, the standard
// errors and profile intervals, the bootstrap intervals, the jackknife and
// the JSON text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fitproblem/plateau_model.h"
#include "inference/fit_inference.h"
#include "inference/json_report.h"
#include "inference/quantiles.h"
#include "inference/resampling.h"
#include "inference/summary_lines.h"
#include "simplex/simplex.h"

namespace fit {
namespace {

// |actual - expected| within `relative` of |expected|.
void ExpectRelative(Extended actual, Extended expected, Extended relative) {
  EXPECT_LE(std::fabs(actual - expected), relative * std::fabs(expected))
      << static_cast<double>(actual) << " against " << static_cast<double>(expected);
}

// The reference values are those of R's qnorm, pnorm and qt (here computed
// to 20 digits with arbitrary-precision arithmetic, which agrees with R).
TEST(Quantiles, NormalQuantileMatchesReferenceValues) {
  struct Case {
    Extended p, z;
  } cases[] = {
      {0.975L, 1.9599639845400542355L},  {0.025L, -1.9599639845400542355L},
      {0.995L, 2.575829303548900761L},   {0.9L, 1.281551565544600467L},
      {0.6L, 0.2533471031357997988L},    {0.3L, -0.52440051270804078404L},
      {1e-5L, -4.2648907939228246285L},  {1e-10L, -6.3613409024040562047L},
      {1e-20L, -9.2623400897984075737L}, {1e-6L, -4.7534243088228989482L},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<double>(c.p));
    ExpectRelative(NormalQuantile(c.p), c.z, 1e-15L);
  }
  EXPECT_EQ(NormalQuantile(0.5L), 0.0L);
}

TEST(Quantiles, NormalCdfMatchesReferenceValues) {
  struct Case {
    Extended x, p;
  } cases[] = {
      {0.0L, 0.5L},
      {1.0L, 0.84134474606854294859L},
      {-8.0L, 6.2209605742717841235e-16L},
      {3.5L, 0.99976737092096447496L},
      {-38.0L, 2.8854283600687843084e-316L},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<double>(c.x));
    ExpectRelative(NormalCdf(c.x), c.p, 1e-16L);
  }
}

TEST(Quantiles, StudentQuantileMatchesReferenceValues) {
  struct Case {
    Extended p;
    int v;
    Extended t;
  } cases[] = {
      {0.975L, 1, 12.706204736174704646L},   {0.975L, 2, 4.3026527297494638523L},
      {0.975L, 3, 3.1824463052837095927L},   {0.975L, 5, 2.5705818356363155147L},
      {0.975L, 10, 2.2281388519862747484L},  {0.95L, 10, 1.8124611228116764136L},
      {0.975L, 30, 2.04227245630123831L},    {0.995L, 4, 4.6040948713499932254L},
      {0.975L, 100, 1.9839715185235522866L}, {0.9995L, 1, 636.61924876871961621L},
      {0.6L, 7, 0.26316686135202281214L},    {1e-6L, 3, -103.29946778041934274L},
      {0.025L, 10, -2.2281388519862747484L}, {0.75L, 1000, 0.67473516460700943738L},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<double>(c.p));
    SCOPED_TRACE(c.v);
    ExpectRelative(StudentQuantile(c.p, c.v), c.t, 1e-14L);
    // The tail at the quantile gives the probability back.
    const Extended t = std::fabs(c.t);
    ExpectRelative(detail::StudentUpperTail(t, c.v), c.p < 0.5L ? c.p : 1.0L - c.p, 1e-14L);
  }
  EXPECT_EQ(StudentQuantile(0.5L, 4), 0.0L);
}

TEST(Quantiles, ArgumentsOutsideTheRangeGiveNotANumber) {
  const Extended nan = std::numeric_limits<Extended>::quiet_NaN();
  for (Extended p : {0.0L, 1.0L, -0.5L, 1.5L, nan}) {
    EXPECT_TRUE(std::isnan(NormalQuantile(p)));
    EXPECT_TRUE(std::isnan(StudentQuantile(p, 5)));
  }
  EXPECT_TRUE(std::isnan(StudentQuantile(0.9L, 0)));
  EXPECT_TRUE(std::isnan(detail::StudentUpperTail(-1.0L, 3)));
}

TEST(PlateauBendSlope, AgreesWithCentralDifferencesAndNeverOverflows) {
  for (Extended p2 : {-1.3L, 0.0L, 2.5L}) {
    for (Extended x : {-3.0L, -1.0L, 0.0L, 0.7L, 4.0L}) {
      const auto model = [&](Extended bend) {
        ParamVector p;
        p[1] = 2.0L;
        p[2] = bend;
        DataPoint pt;
        pt[1] = x;
        return PlateauModel(p, pt);
      };
      const Extended h = 1e-6L;
      const Extended difference = (model(p2 + h) - model(p2 - h)) / (2.0L * h);
      EXPECT_NEAR(static_cast<double>(PlateauBendSlope(p2, x)), static_cast<double>(difference),
                  1e-9);
    }
  }
  // Far from the bend the slope is -1 or 0, with no fault on the way.
  ClearArithmeticFaults();
  EXPECT_EQ(PlateauBendSlope(5000.0L, -5000.0L), -1.0L);
  EXPECT_EQ(PlateauBendSlope(-5000.0L, 5000.0L), 0.0L);
  EXPECT_EQ(PendingArithmeticFault(), 0);
}

TEST(ParseLevel, AcceptsOnlyARealStrictlyBetweenZeroAndOne) {
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {{"0.9", true}, {".95", true}, {"9.9E-1", true}, {"0.5", true},
               {"0", false},  {"1", false},  {"1.5", false},   {"-0.5", false},
               {"", false},   {"x", false},  {"0.9x", false},  {" 0.9", false}};
  for (const Case& c : cases) EXPECT_EQ(ParseLevel(c.text).has_value(), c.accepted) << c.text;
  const ConfidenceLevel level = LevelOf(*ParseLevel("0.95"));
  EXPECT_EQ(level.lowTail, 0.025L);
  EXPECT_EQ(level.highTail, 0.975L);
  EXPECT_EQ(LevelPercent(0.95L), "95 %");
  EXPECT_EQ(LevelPercent(0.995L), "99.5 %");
}

// A plateau problem from the model itself plus a fixed pattern of noise.
FitProblem PlateauProblem(int points, int params, Extended firstX = -2.0L, Extended step = 0.4L) {
  FitProblem problem;
  problem.desc.model = PLATEAU_MODEL;
  problem.desc.columnCount = 2;
  problem.desc.paramCount = static_cast<std::uint8_t>(params);
  problem.desc.pointCount = static_cast<std::int16_t>(points);
  problem.desc.iterationLimit = 5000;
  problem.desc.errorBound = 1e-12L;
  const Extended noise[] = {0.03L, -0.02L, 0.01L, -0.04L, 0.02L, 0.0L, -0.01L, 0.025L};
  ParamVector truth;
  truth[1] = 2.0L;
  truth[2] = 0.0L;
  for (int i = 1; i <= points; ++i) {
    DataPoint pt;
    pt[1] = firstX + step * static_cast<Extended>(i - 1);
    problem.points[i] = pt;
    problem.points[i][2] = PlateauModel(truth, pt) + noise[(i - 1) % 8];
  }
  problem.guesses[1] = 1.8L;
  problem.guesses[2] = 0.3L;
  for (int k = 3; k <= params; ++k) problem.guesses[k] = 1.0L;
  return problem;
}

// The fit of `problem` from its guesses.
FitOutcome Fitted(const FitProblem& problem) {
  return FitOutcome{problem, SimplexFit(problem.desc, problem.points, problem.guesses)};
}

bool HasCode(const FitInference& inference, const std::string& code, int parameter = 0) {
  for (const Diagnostic& d : inference.diagnostics)
    if (d.code == code && (parameter == 0 || d.parameter == parameter)) return true;
  return false;
}

TEST(InferAtFit, WaldAndProfileEndsMeetTheirDefinitions) {
  const FitProblem problem = PlateauProblem(12, 2);
  const FitOutcome outcome = Fitted(problem);
  const FitInference inference = InferAtFit(outcome, LevelOf(0.9L));
  ASSERT_TRUE(inference.objective && inference.criticalValue);
  EXPECT_EQ(inference.degreesOfFreedom, 10);
  ExpectRelative(*inference.criticalValue, 1.8124611228116764136L, 1e-14L);
  const Extended s = *inference.objective;
  const Extended target = s * (1.0L + *inference.criticalValue * *inference.criticalValue / 10.0L);
  for (int j = 1; j <= 2; ++j) {
    SCOPED_TRACE(j);
    const ParameterInference& par = inference.parameter[j];
    ASSERT_TRUE(par.standardError && par.wald.low && par.wald.high);
    ExpectRelative(*par.wald.high - par.value, *inference.criticalValue * *par.standardError,
                   1e-15L);
    ExpectRelative(par.value - *par.wald.low, *inference.criticalValue * *par.standardError,
                   1e-15L);
    ASSERT_TRUE(par.profile.low && par.profile.high);
    EXPECT_LT(*par.profile.low, par.value);
    EXPECT_GT(*par.profile.high, par.value);
    // At either end the profile sum of squares is the target.
    for (Extended end : {*par.profile.low, *par.profile.high}) {
      const MaybeReal profiled =
          detail::ProfileSumOfSquares(problem, outcome.result.vector, j, end);
      ASSERT_TRUE(profiled);
      ExpectRelative(*profiled, target, 1e-9L);
    }
  }
  ASSERT_TRUE(inference.correlation[1][2]);
  EXPECT_EQ(inference.correlation[1][2], inference.correlation[2][1]);
  EXPECT_TRUE(inference.diagnostics.empty());
}

TEST(InferAtFit, NoMorePointsThanParametersLeavesTheErrorsNotDetermined) {
  const FitProblem problem = PlateauProblem(2, 2);
  const FitInference inference = InferAtFit(Fitted(problem), ConfidenceLevel{});
  EXPECT_EQ(inference.degreesOfFreedom, 0);
  EXPECT_FALSE(inference.residualStandardError);
  for (int j = 1; j <= 2; ++j) {
    EXPECT_FALSE(inference.parameter[j].standardError);
    EXPECT_FALSE(inference.parameter[j].wald.low);
    EXPECT_FALSE(inference.parameter[j].profile.high);
  }
  EXPECT_TRUE(HasCode(inference, "few-points"));
}

TEST(InferAtFit, ParametersBeyondTheModelAndZeroGuessesAreNamed) {
  FitProblem problem = PlateauProblem(12, 3);
  problem.guesses[3] = 0.0L;
  const FitInference inference = InferAtFit(Fitted(problem), ConfidenceLevel{});
  // p3 never enters the model, so it takes no degree of freedom.
  EXPECT_EQ(inference.degreesOfFreedom, 10);
  EXPECT_TRUE(inference.parameter[1].standardError);
  EXPECT_FALSE(inference.parameter[3].standardError);
  EXPECT_FALSE(inference.parameter[3].wald.low);
  EXPECT_FALSE(inference.correlation[1][3]);
  EXPECT_FALSE(inference.correlation[3][3]);
  EXPECT_TRUE(HasCode(inference, "unused-parameter", 3));
  EXPECT_TRUE(HasCode(inference, "zero-start", 3));
  EXPECT_FALSE(HasCode(inference, "zero-start", 1));
}

TEST(InferAtFit, OneDistinctXIsNotIdentifiable) {
  FitProblem problem = PlateauProblem(6, 2);
  for (int i = 1; i <= 6; ++i) problem.points[i][1] = 0.5L;
  const FitInference inference = InferAtFit(Fitted(problem), ConfidenceLevel{});
  EXPECT_TRUE(HasCode(inference, "not-identifiable"));
  EXPECT_FALSE(inference.parameter[1].standardError);
  EXPECT_FALSE(inference.parameter[2].profile.low);
}

TEST(InferAtFit, AProfileThatRunsFarOutIsOpenAndEndsNothing) {
  // Points up to the bend only, with noise that a straight line fits nearly
  // as well: the plateau can lie anywhere above them, so the profile of p1
  // never reaches the level upwards.  The bracket walks out to the edge of
  // the range of the model's exponentials and no further; the run goes on,
  // the end is open and says that the data do not bound it, and no fault
  // stays pending.
  FitProblem problem = PlateauProblem(8, 2, -3.0L, 0.4L);
  for (int i = 1; i <= 8; ++i) problem.points[i][2] += i % 2 == 0 ? 0.2L : -0.2L;
  const FitInference inference = InferAtFit(Fitted(problem), ConfidenceLevel{});
  EXPECT_TRUE(inference.parameter[1].standardError);
  EXPECT_TRUE(inference.parameter[1].profile.low);
  EXPECT_FALSE(inference.parameter[1].profile.high);
  bool named = false;
  for (const Diagnostic& d : inference.diagnostics)
    named = named || (d.code == "open-profile" && d.parameter == 1 &&
                      d.text.find("upper end") != std::string::npos && d.reason == "unbounded" &&
                      d.text.find("the data do not bound it") != std::string::npos);
  EXPECT_TRUE(named);
  EXPECT_EQ(PendingArithmeticFault(), 0);
}

TEST(BootstrapSlot, IntervalsFollowTheirDefinitions) {
  // 1..9 around a full-data value of 5; type-7 percentiles at 0.025 and
  // 0.975 are 1.2 and 8.8.
  std::vector<Extended> values{9.0L, 1.0L, 8.0L, 2.0L, 7.0L, 3.0L, 6.0L, 4.0L, 5.0L};
  const SlotBootstrap slot =
      BootstrapSlot(values, 5.5L, 5.0L, 2.0L, 2.5L, ConfidenceLevel{}, true, 0.0L, "");
  EXPECT_NEAR(static_cast<double>(*slot.percentile.low), 1.2, 1e-15);
  EXPECT_NEAR(static_cast<double>(*slot.percentile.high), 8.8, 1e-15);
  EXPECT_NEAR(static_cast<double>(*slot.basic.low), 11.0 - 8.8, 1e-15);
  EXPECT_NEAR(static_cast<double>(*slot.basic.high), 11.0 - 1.2, 1e-15);
  // Normal: 5.5 - 0.5 -+ z 2.
  const double z = 1.9599639845400542355;
  EXPECT_NEAR(static_cast<double>(*slot.normal.low), 6.0 - z * 2.0, 1e-14);
  EXPECT_NEAR(static_cast<double>(*slot.normal.high), 6.0 + z * 2.0, 1e-14);
  EXPECT_EQ(*slot.median, 5.0L);
  // |v - 5| is 0, 1, 1, 2, 2, 3, 3, 4, 4: its median is 2.
  EXPECT_EQ(*slot.mad, 1.4826L * 2.0L);
  // 5 of 9 lie below 5.5.
  ExpectRelative(*slot.z0, NormalQuantile(5.0L / 9.0L), 1e-18L);
  ASSERT_TRUE(slot.bca.low && slot.bca.high);
  // With no acceleration BCa moves the percentile ends by 2 z0 on the z scale.
  const Extended low = NormalCdf(2.0L * *slot.z0 + NormalQuantile(0.025L));
  EXPECT_NEAR(static_cast<double>(*slot.bca.low), 1.0 + 8.0 * static_cast<double>(low), 1e-13);
  EXPECT_TRUE(slot.bcaProblem.empty());
}

TEST(BootstrapSlot, BcaIsNotGivenWithoutZ0OrAcceleration) {
  const std::vector<Extended> values{1.0L, 2.0L, 3.0L};
  struct Case {
    Extended full;
    MaybeReal acceleration;
  } cases[] = {{0.5L, 0.0L}, {3.5L, 0.0L}, {2.5L, std::nullopt}, {2.5L, 1e6L}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<double>(c.full));
    const SlotBootstrap slot = BootstrapSlot(values, c.full, 2.0L, 1.0L, std::nullopt,
                                             ConfidenceLevel{}, true, c.acceleration, "no fits");
    EXPECT_FALSE(slot.bca.low);
    EXPECT_FALSE(slot.bca.high);
    EXPECT_FALSE(slot.bcaProblem.empty());
    EXPECT_TRUE(slot.percentile.low);
  }
}

TEST(Acceleration, FollowsTheJackknifeFormula) {
  Jackknife jackknife;
  jackknife.complete = true;
  for (Extended v : {1.0L, 2.0L, 3.0L, 10.0L}) {
    ParamVector fit;
    fit[1] = v;
    jackknife.fits.push_back(fit);
  }
  // Mean 4; L = 3 (4 - v) = 9, 6, 3, -18: sum L^3 = 729 + 216 + 27 - 5832,
  // sum L^2 = 81 + 36 + 9 + 324 = 450.
  const double expected = (729.0 + 216.0 + 27.0 - 5832.0) / (6.0 * std::pow(450.0, 1.5));
  EXPECT_NEAR(static_cast<double>(*Acceleration(jackknife, 1)), expected, 1e-15);
  for (ParamVector& fit : jackknife.fits) fit[1] = 7.0L;
  EXPECT_FALSE(Acceleration(jackknife, 1));
  jackknife.complete = false;
  EXPECT_FALSE(Acceleration(jackknife, 1));
}

TEST(RunJackknife, TheSameFitsWhateverTheThreads) {
  const FitProblem problem = PlateauProblem(12, 2);
  const FitOutcome outcome = Fitted(problem);
  const Jackknife one = RunJackknife(problem, outcome.result.vector, 1);
  const Jackknife four = RunJackknife(problem, outcome.result.vector, 4);
  ASSERT_TRUE(one.complete);
  ASSERT_EQ(one.fits.size(), 12u);
  EXPECT_TRUE(one.fits == four.fits);
  // Fit 3 is the fit of the data without point 3, from the full-data fit.
  FitProblem without = problem;
  for (int i = 3; i < 12; ++i) without.points[i] = problem.points[i + 1];
  without.desc.pointCount = 11;
  const ParamVector direct =
      RunSimplexSearch(without.desc, without.points, outcome.result.vector).vector;
  EXPECT_TRUE(direct == one.fits[2]);
}

TEST(RunJackknife, AFitOnTheLimitMarksItIncomplete) {
  FitProblem problem = PlateauProblem(8, 2);
  const FitOutcome outcome = Fitted(problem);
  problem.desc.iterationLimit = 1;
  problem.desc.errorBound = 0.0L;
  const Jackknife jackknife = RunJackknife(problem, outcome.result.vector, 3);
  EXPECT_FALSE(jackknife.complete);
  EXPECT_EQ(jackknife.failedPoint, 1);
  EXPECT_FALSE(Acceleration(jackknife, 1));
}

TEST(FarOutReplicates, FindsValuesBeyondThreeInterquartileRanges) {
  // Quartiles of 1..8 (type 7) are 2.75 and 6.25: fences at -7.75 and 16.75.
  const std::vector<int> numbers{1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<std::vector<Extended>> values{
      {1.0L, 2.0L, 3.0L, 4.0L, 5.0L, 6.0L, 7.0L, 8.0L, 100.0L},
      {1.0L, 1.0L, 1.0L, 1.0L, 1.0L, 1.0L, 1.0L, 1.0L, 1.0L}};
  EXPECT_EQ(FarOutReplicates(numbers, values), std::vector<int>{9});
  const std::optional<Diagnostic> d = OutlyingDiagnostic({9});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->code, "outlying-replicates");
  EXPECT_EQ(d->firstReplicates, std::vector<int>{9});
  EXPECT_FALSE(OutlyingDiagnostic({}));
}

TEST(Json, NumbersThatADoubleCannotHoldAreNull) {
  // A JSON reader keeps a number in a double: what it cannot hold (it would
  // read infinity, 0, or a subnormal short of digits) is null, as a value
  // that is not finite.
  constexpr Extended DOUBLE_MAX = std::numeric_limits<double>::max();
  constexpr Extended DOUBLE_MIN = std::numeric_limits<double>::min();
  struct Case {
    MaybeReal x;
    const char* text;
  } cases[] = {
      {std::nullopt, "null"},
      {std::numeric_limits<Extended>::infinity(), "null"},
      {-std::numeric_limits<Extended>::infinity(), "null"},
      {std::numeric_limits<Extended>::quiet_NaN(), "null"},
      {0.5L, "5.00000000000000000000e-01"},
      {-1234.0L, "-1.23400000000000000000e+03"},
      {0.0L, "0.00000000000000000000e+00"},
      {DOUBLE_MAX, "1.79769313486231570815e+308"},
      {-DOUBLE_MAX, "-1.79769313486231570815e+308"},
      {DOUBLE_MIN, "2.22507385850720138309e-308"},
      {-DOUBLE_MIN, "-2.22507385850720138309e-308"},
      // Just beyond either end of the range, and far beyond.
      {DOUBLE_MAX * (1.0L + 0x1p-60L), "null"},
      {DOUBLE_MIN * (1.0L - 0x1p-60L), "null"},
      {1.07574374952581909559e+4900L, "null"},
      {-1e600L, "null"},
      {std::numeric_limits<double>::denorm_min(), "null"},
      {1e-4900L, "null"},
      {-std::numeric_limits<Extended>::denorm_min(), "null"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(detail::JsonNumber(c.x), c.text) << (c.x ? static_cast<double>(*c.x) : 0.0);
}

TEST(Json, NumbersAndStrings) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"run", "\"run\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("t\tab\x01", 5), "\"t\\u0009ab\\u0001\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},             // UTF-8 kept
      {"x\xe9y", "\"x\\ufffdy\""},                    // a Latin-1 byte is not UTF-8
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},             // an overlong form neither
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // nor a surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(detail::JsonString(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace fit

namespace fit {
namespace {

// A model with run-time state, as a parsed formula would be: the quadratic
// y = a + b (x - x0) + c (x - x0)^2 with x0 and the names in its context.
struct Quadratic {
  Extended x0 = 0.0L;
  const char* names[4] = {"", "a", "b", "c"};
};

Extended QuadraticValue(const void* context, ParamVector p, DataPoint pt) {
  const Extended u = pt[1] - static_cast<const Quadratic*>(context)->x0;
  return p[1] + p[2] * u + p[3] * u * u;
}

void QuadraticRow(const void* context, const ParamVector&, const DataPoint& pt, int count,
                  ParamVector& row) {
  const Extended u = pt[1] - static_cast<const Quadratic*>(context)->x0;
  row[1] = 1.0L;
  if (count >= 2) row[2] = u;
  if (count >= 3) row[3] = u * u;
}

std::string QuadraticName(const void* context, int k) {
  return static_cast<const Quadratic*>(context)->names[k];
}

// Seven points at x = 0..6 around x0 = 2, with noise that no quadratic fits.
FitProblem QuadraticProblem(const Quadratic& quadratic, Extended guessB) {
  FitProblem problem;
  problem.desc = FitSpec{.model = ModelDescriptor{.valueWith = QuadraticValue,
                                                  .context = &quadratic,
                                                  .name = QuadraticName,
                                                  .jacobianRow = QuadraticRow},
                         .columnCount = 2,
                         .paramCount = 3,
                         .pointCount = 7,
                         .iterationLimit = 20000,
                         .errorBound = 1e-14L};
  const Extended noise[] = {0.05L, -0.03L, 0.02L, -0.06L, 0.04L, 0.01L, -0.03L};
  for (int i = 1; i <= 7; ++i) {
    const Extended x = static_cast<Extended>(i - 1);
    problem.points[i][1] = x;
    problem.points[i][2] =
        1.0L + 0.5L * (x - 2.0L) - 0.25L * (x - 2.0L) * (x - 2.0L) + noise[i - 1];
  }
  problem.guesses[1] = 0.8L;
  problem.guesses[2] = guessB;
  problem.guesses[3] = -0.2L;
  return problem;
}

TEST(ModelWithState, ErrorsFromTheInverseOfJTJBeyondTwoParameters) {
  const Quadratic quadratic{.x0 = 2.0L};
  const FitProblem problem = QuadraticProblem(quadratic, 0.4L);
  const FitInference inference = InferAtFit(Fitted(problem), LevelOf(0.95L));
  ASSERT_TRUE(inference.objective && inference.residualStandardError);
  const Extended s2 = *inference.residualStandardError * *inference.residualStandardError;
  // The diagonal of (X'X)^-1 of this design: 2/7, 1/12, 1/84.
  const Extended diagonal[] = {2.0L / 7.0L, 1.0L / 12.0L, 1.0L / 84.0L};
  for (int j = 1; j <= 3; ++j) {
    ASSERT_TRUE(inference.parameter[j].standardError) << j;
    const Extended se = *inference.parameter[j].standardError;
    EXPECT_NEAR(se * se / s2, diagonal[j - 1], 1e-12L) << j;
    ASSERT_TRUE(inference.correlation[j][j]);
    EXPECT_EQ(*inference.correlation[j][j], 1.0L);
  }
  // The correlations come from the same inverse, symmetric; a and c, whose
  // columns 1 and u^2 are both positive, move against each other.
  ASSERT_TRUE(inference.correlation[1][3] && inference.correlation[3][1]);
  EXPECT_EQ(*inference.correlation[1][3], *inference.correlation[3][1]);
  EXPECT_LT(*inference.correlation[1][3], 0.0L);
}

TEST(ModelWithState, ProfileOfALinearModelIsItsWaldInterval) {
  // The sum of squares of a model linear in its parameters is quadratic, so
  // the profile with one parameter held (the others refitted) meets the
  // level exactly at the Wald ends: a check of which slots the held model
  // hands to the refit.
  const Quadratic quadratic{.x0 = 2.0L};
  const FitProblem problem = QuadraticProblem(quadratic, 0.4L);
  const FitInference inference = InferAtFit(Fitted(problem), LevelOf(0.9L));
  for (int j = 1; j <= 3; ++j) {
    const ParameterInference& par = inference.parameter[j];
    ASSERT_TRUE(par.wald.low && par.wald.high && par.profile.low && par.profile.high) << j;
    const Extended width = *par.wald.high - *par.wald.low;
    EXPECT_NEAR(*par.profile.low, *par.wald.low, 1e-4L * width) << j;
    EXPECT_NEAR(*par.profile.high, *par.wald.high, 1e-4L * width) << j;
  }
}

TEST(ModelWithState, TextsUseTheModelsNames) {
  const Quadratic quadratic{.x0 = 2.0L};
  const FitProblem problem = QuadraticProblem(quadratic, 0.0L);
  const FitInference inference = InferAtFit(Fitted(problem), LevelOf(0.95L));
  ASSERT_TRUE(HasCode(inference, "zero-start", 2));
  for (const Diagnostic& d : inference.diagnostics) {
    if (d.code == "zero-start") {
      EXPECT_NE(d.text.find("the starting guess of b is 0"), std::string::npos);
    }
  }
}

TEST(ModelWithState, NoDerivativesNoErrors) {
  const Quadratic quadratic{.x0 = 2.0L};
  FitProblem problem = QuadraticProblem(quadratic, 0.4L);
  problem.desc.model.jacobianRow = nullptr;
  const FitInference inference = InferAtFit(Fitted(problem), LevelOf(0.95L));
  EXPECT_TRUE(HasCode(inference, "no-derivatives"));
  EXPECT_TRUE(inference.residualStandardError);
  for (int j = 1; j <= 3; ++j) EXPECT_FALSE(inference.parameter[j].standardError) << j;
}

TEST(HeldParameterModel, HandsTheOtherParametersInOrder) {
  const Quadratic quadratic{.x0 = 0.0L};
  const ModelDescriptor model{.valueWith = QuadraticValue, .context = &quadratic};
  ParamVector at{};
  at[1] = 10.0L;
  at[2] = 20.0L;
  at[3] = 30.0L;
  DataPoint pt{};
  pt[1] = 2.0L;  // y = a + 2 b + 4 c
  ParamVector p{};
  p[1] = 1.0L;
  p[2] = 3.0L;
  const struct {
    int held;
    Extended expected;  // the held one at 100, the others 1 and 3 in order
  } cases[] = {{1, 100.0L + 2.0L * 1.0L + 4.0L * 3.0L},
               {2, 1.0L + 2.0L * 100.0L + 4.0L * 3.0L},
               {3, 1.0L + 2.0L * 3.0L + 4.0L * 100.0L}};
  for (const auto& c : cases) {
    const HeldParameterModel held(model, 3, at, c.held, 100.0L);
    EXPECT_EQ(held.ParamCount(), 2);
    EXPECT_EQ(held.Descriptor()(p, pt), c.expected) << c.held;
  }
}

}  // namespace
}  // namespace fit

namespace fit {
namespace {

// Parameter names for a descriptor: the context is the list.
std::string NameFromList(const void* context, int k) {
  return static_cast<const std::vector<std::string>*>(context)->at(static_cast<std::size_t>(k - 1));
}

TEST(SlotLabels, NumbersForThePlateauNamesForAnotherModelAlignedAtAnyLength) {
  struct Case {
    std::vector<std::string> names;  // empty: the plateau
    int paramCount;
    std::string row1, column1, last;  // Row(1), Column(1), Row(paramCount + 1)
    int width, correlationWidth;
  };
  const Case cases[] = {
      {{}, 2, "par  1", "    par  1", "par  3", 6, 10},
      // Names that are the numbered ones (a wrapped plateau): numbers.
      {{"p1", "p2"}, 2, "par  1", "    par  1", "par  3", 6, 10},
      {{"Vm", "K"}, 2, "Vm       ", "        Vm", "objective", 9, 10},
      {{"a", "a_rather_long_rate_name"},
       2,
       "a                      ",
       "                       a",
       "objective              ",
       23,
       24},
  };
  for (const Case& c : cases) {
    ModelDescriptor model = PLATEAU_MODEL;
    if (!c.names.empty()) {
      model.name = &NameFromList;
      model.context = &c.names;
    }
    const SlotLabels labels(model, c.paramCount);
    EXPECT_EQ(labels.Row(1), c.row1);
    EXPECT_EQ(labels.Column(1), c.column1);
    EXPECT_EQ(labels.Row(c.paramCount + 1), c.last);
    EXPECT_EQ(labels.Width(), c.width);
    EXPECT_EQ(labels.CorrelationWidth(), c.correlationWidth);
    // Every row label has the column's width, every column label its own.
    for (int k = 1; k <= c.paramCount + 1; ++k) {
      EXPECT_EQ(labels.Row(k).size(), static_cast<std::size_t>(c.width)) << k;
      EXPECT_EQ(labels.Column(k).size(), static_cast<std::size_t>(c.correlationWidth)) << k;
    }
  }
}

}  // namespace
}  // namespace fit
