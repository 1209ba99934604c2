// A model of the models library as a descriptor, the held parameter's
// derivatives, the logarithm that does not stop, and the minimiser a fit
// asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/real.h"
#include "common/stop.h"
#include "fitproblem/fit_problem.h"
#include "fitproblem/plateau_model.h"
#include "inference/identifiability.h"
#include "inference/minimiser.h"
#include "models/decimal_power.h"
#include "models/model_descriptor.h"
#include "simplex/simplex.h"
#include "tests/support/fit_setups.h"

namespace fit {
namespace {

ModelAsDescriptor Chosen(const std::string& text) {
  FormulaError error;
  std::optional<Model> model = ChooseModel(text, std::nullopt, error);
  EXPECT_TRUE(model) << error.Message();
  return ModelAsDescriptor(std::move(*model));
}

DataPoint At(Extended x) {
  DataPoint pt{};
  pt[1] = x;
  return pt;
}

TEST(QuietDomainFaults, LogarithmsOfZeroAndBelowRaiseTheInvalidFlagInstead) {
  for (const Extended x : {0.0L, -0.0L, -1.0L, -1e300L}) {
    ClearArithmeticFaults();
    Extended ln = 0.0L, lg = 0.0L;
    {
      const QuietDomainFaults quiet;
      {
        const QuietDomainFaults nested;
        ln = Ln(x);
      }
      lg = Log10(x);  // still quiet: the outer one lives
    }
    EXPECT_TRUE(std::isnan(ln)) << x;
    EXPECT_TRUE(std::isnan(lg)) << x;
    EXPECT_EQ(PendingArithmeticFault(), 207) << x;
    ClearArithmeticFaults();
    // Without one the logarithm stops with 207 as it always has.
    const std::optional<Fault> fault = CatchFault([&] { (void)Ln(x); });
    ASSERT_TRUE(fault) << x;
    EXPECT_EQ(fault->code, 207);
  }
}

TEST(ModelAsDescriptor, NamesEnteringParametersValueAndExactJacobian) {
  const ModelAsDescriptor hill = Chosen("hill");
  const ModelDescriptor model = hill.Descriptor();
  EXPECT_EQ(hill.ParamCount(), 3);
  EXPECT_EQ(model.Name(1), "Vm");
  EXPECT_EQ(model.Name(3), "n");
  EXPECT_EQ(model.Name(4), "p4");  // a slot beyond the model's
  EXPECT_EQ(model.Entering(3), 3);
  EXPECT_EQ(model.Entering(5), 3);
  EXPECT_EQ(model.Entering(2), 2);
  ASSERT_TRUE(model.HasDerivatives());
  ParamVector p{};
  p[1] = 200.0L;
  p[2] = 0.07L;
  p[3] = 0.8L;
  for (const Extended x : {0.02L, 0.11L, 1.1L}) {
    ModelParams gradient{};
    const Extended value = hill.model().formula.ValueAndGradient(p, x, gradient);
    EXPECT_EQ(model(p, At(x)), value) << x;
    ParamVector row{};
    row[4] = 99.0L;
    model.JacobianRow(p, At(x), 4, row);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(row[k], gradient[k]) << x << " " << k;
    EXPECT_EQ(row[4], 0.0L);  // no parameter of the model: it does not move it
  }
}

TEST(HeldParameterModel, DerivativesAreThoseOfTheFreeParameters) {
  const ModelAsDescriptor quadratic = Chosen("a + b*x + c*x^2");
  const ModelDescriptor model = quadratic.Descriptor();
  ParamVector at{};
  at[1] = 1.0L;
  at[2] = 2.0L;
  at[3] = 3.0L;
  const Extended x = 1.5L;
  const struct {
    int held;
    Extended first, second;  // the derivatives in the two free parameters
  } cases[] = {{1, x, x * x}, {2, 1.0L, x * x}, {3, 1.0L, x}};
  for (const auto& c : cases) {
    const HeldParameterModel held(model, 3, at, c.held, 7.0L);
    const ModelDescriptor descriptor = held.Descriptor();
    ASSERT_TRUE(descriptor.HasDerivatives());
    ParamVector free{};
    free[1] = 4.0L;
    free[2] = 5.0L;
    ParamVector row{};
    descriptor.JacobianRow(free, At(x), 2, row);
    EXPECT_EQ(row[1], c.first) << c.held;
    EXPECT_EQ(row[2], c.second) << c.held;
    // The value and the row in one pass: the same as apart.
    ASSERT_NE(descriptor.valueAndJacobianRow, nullptr);
    ParamVector fused{};
    EXPECT_EQ(descriptor.valueAndJacobianRow(descriptor.context, free, At(x), 2, fused),
              descriptor(free, At(x)))
        << c.held;
    EXPECT_EQ(fused[1], row[1]) << c.held;
    EXPECT_EQ(fused[2], row[2]) << c.held;
  }
  // A model without derivatives gives a held model without them.
  const ModelDescriptor bare{.valueWith = model.valueWith, .context = model.context};
  const HeldParameterModel held(bare, 3, at, 1, 7.0L);
  EXPECT_FALSE(held.Descriptor().HasDerivatives());
}

// The minimiser takes the value and the row from one pass: they must be the
// bits of the value and of JacobianRow, for a model and each of its held
// models, and for the plateau (which has no such pass of its own), or a fit
// by Levenberg-Marquardt would move.
TEST(ValueAndJacobianRow, GivesTheBitsOfTheValueAndOfTheRow) {
  const ModelAsDescriptor logistic = Chosen("logistic4");
  const ModelAsDescriptor hill = Chosen("hill");
  ParamVector logisticAt{};
  logisticAt[1] = 3.1L;
  logisticAt[2] = 101.7L;
  logisticAt[3] = -0.37L;
  logisticAt[4] = 0.41L;
  ParamVector hillAt{};
  hillAt[1] = 212.7L;
  hillAt[2] = 0.064L;
  hillAt[3] = 0.77L;
  ParamVector plateauAt{};
  plateauAt[1] = 2.3L;
  plateauAt[2] = -1.27L;
  const struct {
    ModelDescriptor model;
    int count;
    ParamVector at;
  } cases[] = {{logistic.Descriptor(), 4, logisticAt},
               {hill.Descriptor(), 3, hillAt},
               {PLATEAU_MODEL, 2, plateauAt}};
  const auto expectSame = [](const ModelDescriptor& model, const ParamVector& p, int count,
                             Extended x) {
    ParamVector row{}, combined{};
    const Extended value = model(p, At(x));
    model.JacobianRow(p, At(x), count, row);
    EXPECT_EQ(model.ValueAndJacobianRow(p, At(x), count, combined), value) << x;
    for (int k = 1; k <= count; ++k) EXPECT_EQ(combined[k], row[k]) << x << " " << k;
  };
  for (const auto& c : cases) {
    if (!c.model.HasDerivatives()) continue;
    // x > 0, where the Hill curve's power is defined.
    for (const Extended x : {0.02L, 0.37L, 0.56L, 1.7L, 2.9L}) {
      expectSame(c.model, c.at, c.count, x);
      for (int held = 1; held <= c.count; ++held) {
        const HeldParameterModel heldModel(c.model, c.count, c.at, held, 1.25L * c.at[held]);
        ParamVector free{};
        for (int k = 1; k < c.count; ++k) free[k] = 0.9L * c.at[k < held ? k : k + 1];
        expectSame(heldModel.Descriptor(), free, c.count - 1, x);
      }
    }
  }
}

// Michaelis-Menten points at Vm = 200, K = 0.1, and a little noise.
DataSet MichaelisMentenPoints(int& count) {
  const Extended xs[] = {0.02L, 0.06L, 0.11L, 0.22L, 0.56L, 1.1L};
  const Extended noise[] = {1.0L, -2.0L, 1.5L, -0.5L, 2.0L, -1.0L};
  DataSet points{};
  count = 6;
  for (int i = 1; i <= count; ++i) {
    points[i][1] = xs[i - 1];
    points[i][2] = 200.0L * xs[i - 1] / (0.1L + xs[i - 1]) + noise[i - 1];
  }
  return points;
}

TEST(ChosenSearch, LevenbergMarquardtGivesTheFitAndItsSumOfSquaresInSlotNPlusOne) {
  const ModelAsDescriptor mm = Chosen("michaelis-menten");
  int count = 0;
  const DataSet points = MichaelisMentenPoints(count);
  FitSpec desc = testing::TwoColumnFit(mm.Descriptor(), 2, count, 1000, 1e-12L);
  desc.method = FitMethod::LevenbergMarquardt;
  ParamVector start{};
  start[1] = 150.0L;
  start[2] = 0.3L;
  start[4] = 42.0L;  // a slot beyond the fit keeps the start's value
  const FitResult fit = RunChosenSearch(desc, points, start);
  ASSERT_NE(fit.lmStop, nullptr);
  EXPECT_FALSE(fit.StoppedOnLimit()) << fit.lmStop;
  EXPECT_TRUE(fit.atMinimum);
  EXPECT_NEAR(static_cast<double>(fit.vector[1]), 200.0, 5.0);
  EXPECT_NEAR(static_cast<double>(fit.vector[2]), 0.1, 0.01);
  const Extended s = SumOfSquares(FitProblem{desc, start, points}, fit.vector);
  EXPECT_EQ(fit.vector[3], fit.objective);
  EXPECT_NEAR(static_cast<double>(fit.objective), static_cast<double>(s), 1e-12 * s);
  EXPECT_EQ(fit.vector[4], 42.0L);

  // On a limit of one iteration it has not converged, and says so.
  desc.iterationLimit = 1;
  const FitResult early = RunChosenSearch(desc, points, start);
  EXPECT_TRUE(early.StoppedOnLimit());
  EXPECT_STREQ(early.lmStop, "iteration-limit");
  EXPECT_EQ(early.iterations, 1);
}

TEST(ChosenSearch, TheSimplexIsThatOfSimplexH) {
  int count = 0;
  const DataSet points = MichaelisMentenPoints(count);
  const FitSpec desc = testing::TwoColumnFit(PLATEAU_MODEL, 2, count, 500, 1e-9L);
  ParamVector start{};
  start[1] = 2.0L;
  start[2] = -1.0L;
  const FitResult chosen = RunChosenSearch(desc, points, start);
  const FitResult simplex = RunSimplexSearch(desc, points, start);
  EXPECT_EQ(chosen.vector, simplex.vector);
  EXPECT_EQ(chosen.iterations, simplex.iterations);
  EXPECT_EQ(chosen.lmStop, nullptr);
}

// A simplex search of `model` from `start`: its vector and iterations, or
// its fault's code.
struct SimplexOutcome {
  FitResult fit;
  int fault = 0;
};

SimplexOutcome SimplexOf(const ModelDescriptor& model, int n, const DataSet& points, int count,
                         const ParamVector& start) {
  SimplexOutcome outcome;
  const FitSpec desc = testing::TwoColumnFit(model, n, count, 400, 1e-14L);
  ClearArithmeticFaults();  // as a run starts
  const std::optional<Fault> fault =
      CatchFault([&] { outcome.fit = RunSimplexSearch(desc, points, start); });
  ClearArithmeticFaults();
  if (fault) outcome.fault = fault->code;
  return outcome;
}

TEST(FormulaSumOfSquares, TheSimplexKeepsTheBitsAndFaultsOfThePointByPointObjective) {
  struct Case {
    const char* formula;
    std::vector<Extended> start;
    Extended xScale;  // x_i = xScale * i
    int points;       // more than one block of 16 for most
    int fault;        // the fault both paths end with, or 0
  };
  const Case cases[] = {
      {"p1 - log10(1 + 10^(p2 - x))", {2.0L, 0.3L}, 0.05L, 40, 0},
      {"Vm*x/(K + x)", {150.0L, 0.2L}, 0.03L, 37, 0},
      {"a + b*x + c*x^2 + d*exp(-x/s)", {1.0L, 0.5L, 0.1L, 2.0L, 0.7L}, 0.1L, 33, 0},
      // Trial vectors step out of the logarithm's domain: 207 on both paths.
      {"a*log(x - b)", {2.0L, 0.049L}, 0.05L, 20, 207},
      // An exponential beyond the range at the start: 205 on both paths.
      {"a*exp(b*x)", {1.0L, 2000.0L}, 10.0L, 18, 205},
  };
  for (const Case& c : cases) {
    const ModelAsDescriptor chosen = Chosen(c.formula);
    const ModelDescriptor prepared = chosen.Descriptor();
    ASSERT_NE(prepared.prepareSumOfSquares, nullptr);
    ModelDescriptor plain = prepared;
    plain.prepareSumOfSquares = nullptr;
    DataSet points{};
    for (int i = 1; i <= c.points; ++i) {
      const Extended x = c.xScale * static_cast<Extended>(i);
      points[i][1] = x;
      points[i][2] = 2.0L + Sqrt(x) + 0.01L * static_cast<Extended>(i % 3);
    }
    const int n = static_cast<int>(c.start.size());
    ParamVector start{};
    for (int k = 1; k <= n; ++k) start[k] = c.start[static_cast<std::size_t>(k - 1)];
    const SimplexOutcome fast = SimplexOf(prepared, n, points, c.points, start);
    const SimplexOutcome slow = SimplexOf(plain, n, points, c.points, start);
    ASSERT_EQ(fast.fault, c.fault) << c.formula;
    ASSERT_EQ(slow.fault, c.fault) << c.formula;
    EXPECT_EQ(fast.fit.iterations, slow.fit.iterations) << c.formula;
    for (int k = 1; k <= n + 1; ++k)
      EXPECT_EQ(std::memcmp(&fast.fit.vector[k], &slow.fit.vector[k], 10), 0)
          << c.formula << " slot " << k;
  }
}

TEST(ChosenSearch, AFaultAtTheStartIsItsCodeAndATrialFaultIsAFailedStep) {
  const ModelAsDescriptor logModel = Chosen("log(a)*x");
  DataSet points{};
  for (int i = 1; i <= 5; ++i) {
    points[i][1] = static_cast<Extended>(i);
    points[i][2] = 2.0L * static_cast<Extended>(i) + (i % 2 == 0 ? 0.01L : -0.01L);
  }
  FitSpec desc = testing::TwoColumnFit(logModel.Descriptor(), 1, 5, 1000, 1e-12L);
  desc.method = FitMethod::LevenbergMarquardt;
  ParamVector start{};
  start[1] = -1.0L;
  const std::optional<Fault> fault =
      CatchFault([&] { (void)RunChosenSearch(desc, points, start); });
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->code, 207);
  // From a = 1000 the Gauss-Newton step lands below 0: rejected, not fatal.
  start[1] = 1000.0L;
  FitResult fit;
  EXPECT_FALSE(CatchFault([&] { fit = RunChosenSearch(desc, points, start); }));
  EXPECT_NEAR(static_cast<double>(fit.vector[1]), std::exp(2.0), 0.01);
  EXPECT_FALSE(fit.StoppedOnLimit());
  EXPECT_EQ(PendingArithmeticFault(), 0);
}

}  // namespace
}  // namespace fit

namespace fit {
namespace {

// Determination does not hang on a formula's units: the same curve with its
// rate in units a thousand times larger is determined alike, and a curve whose
// two columns point the same way is not.
TEST(ModelAsDescriptor, DeterminationTakesTheColumnsInUnitsOfTheirOwn) {
  DataSet points{};
  const int count = 8;
  for (int i = 1; i <= count; ++i) {
    const Extended x = 100.0L * static_cast<Extended>(i);
    points[i][1] = x;
    points[i][2] = 240.0L * (1.0L - std::exp(-5.5e-4L * x)) + (i % 2 == 0 ? 0.1L : -0.1L);
  }
  const struct {
    const char* formula;
    Extended b1, b2;
    unsigned determined;
  } cases[] = {
      {"b1*(1-exp(-b2*x))", 240.0L, 5.5e-4L, 3u},
      {"b1*(1-exp(-b2*x/1000))", 240.0L, 0.55L, 3u},
      {"b1*x + b2*2*x", 1.0L, 1.0L, 0u},  // the same direction twice
  };
  for (const auto& c : cases) {
    const ModelAsDescriptor model = Chosen(c.formula);
    ParamVector fit{};
    fit[1] = c.b1;
    fit[2] = c.b2;
    EXPECT_EQ(DeterminedAt(model.Descriptor(), 2, points, count, fit), c.determined) << c.formula;
  }
}

}  // namespace
}  // namespace fit
