// One model over several groups with some parameters shared: the layout of
// the global vector, its names, the value and the Jacobian row of each
// group's points, the --shared list, and the global fit of both Puromycin
// series against R's nls (tests/data/r_references.txt item (c)).
#include "models/shared_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "fitproblem/fit_problem.h"
#include "inference/fit_inference.h"
#include "inference/minimiser.h"
#include "models/model_descriptor.h"

namespace fit {
namespace {

// Builds the named model with no second choice given to ChooseModel. A refused text fails the
// running test with the parser's own message.
ModelAsDescriptor Chosen(const std::string& text) {
  FormulaError error;
  std::optional<Model> model = ChooseModel(text, std::nullopt, error);
  EXPECT_TRUE(model) << error.Message();
  return ModelAsDescriptor(std::move(*model));
}

// Slots not set here are zero. Groups count from 1 and travel with the point as a floating value,
// so the model can tell from the point alone whose parameters to use.
DataPoint GroupPoint(Extended x, Extended y, int group) {
  DataPoint pt{};
  pt[1] = x;
  pt[2] = y;
  pt[GROUP_COLUMN] = static_cast<Extended>(group);
  return pt;
}

// The tolerance scales with the expected value, so an expected 0 would demand an exact match. A
// NaN fails, because its comparison is false. The casts to double only shape the failure message.
void ExpectRelative(Extended actual, Extended expected, Extended tolerance) {
  EXPECT_LE(std::fabs(actual - expected), tolerance * std::fabs(expected))
      << static_cast<double>(actual) << " against " << static_cast<double>(expected);
}

TEST(SharedParameterModel, LaysOutSharedOnceAndOwnPerGroupInModelOrder) {
  const ModelAsDescriptor hill = Chosen("hill");  // Vm, K, n
  struct Case {
    std::vector<bool> shared;
    std::vector<std::string> names;
  };
  // Slots are handed out in model order, with one for a shared parameter and one per group for the
  // others. In the first case Vm takes slots 1 and 2, K slot 3, and n slots 4 and 5.
  const Case cases[] = {
      {{false, true, false}, {"Vm[a]", "Vm[b]", "K", "n[a]", "n[b]"}},
      {{true, false, true}, {"Vm", "K[a]", "K[b]", "n"}},
      {{true, true, true}, {"Vm", "K", "n"}},
      {{false, false, false}, {"Vm[a]", "Vm[b]", "K[a]", "K[b]", "n[a]", "n[b]"}},
  };
  for (const Case& c : cases) {
    const SharedParameterModel global(hill.Descriptor(), 3, c.shared, {"a", "b"});
    const ModelDescriptor descriptor = global.Descriptor();
    // Fatal, because the loop below indexes c.names up to ParamCount().
    ASSERT_EQ(global.ParamCount(), static_cast<int>(c.names.size()));
    EXPECT_EQ(descriptor.Entering(global.ParamCount()), global.ParamCount());
    for (int s = 1; s <= global.ParamCount(); ++s)
      EXPECT_EQ(descriptor.Name(s), c.names[static_cast<std::size_t>(s - 1)]);
    // Every group's slot of a parameter names it; a shared one has one slot.
    for (int k = 1; k <= 3; ++k) {
      // Both groups must land on the same slot exactly when the parameter is shared, so this fails
      // for a slot wrongly merged as well as for one wrongly split.
      EXPECT_EQ(global.Slot(k, 1) == global.Slot(k, 2), global.IsShared(k));
      // Only the leading characters are compared, so that "Vm[a]" and a shared "Vm" both match the
      // inner model's "Vm".
      for (int g = 1; g <= 2; ++g)
        EXPECT_EQ(descriptor.Name(global.Slot(k, g)).substr(0, hill.Descriptor().Name(k).size()),
                  hill.Descriptor().Name(k));
    }
  }
  // The arguments are the model's parameters, the shared ones among them and the groups: 1 + (3 -
  // 1) x 2 = 5, and below 1 + (2 - 1) x 1000 = 1001.
  EXPECT_EQ(GlobalParamCount(3, 1, 2), 5);
  EXPECT_EQ(GlobalParamCount(2, 1, 1000), 1001);
}

TEST(SharedParameterModel, EachPointSeesItsGroupsVector) {
  const ModelAsDescriptor hill = Chosen("hill");
  const SharedParameterModel global(hill.Descriptor(), 3, {false, true, false}, {"a", "b"});
  const ModelDescriptor descriptor = global.Descriptor();
  ParamVector p{};
  // Each value differs from the others, so a slot mixed up with another shows in the comparisons.
  const Extended values[] = {200.0L, 160.0L, 0.06L, 1.2L, 0.8L};  // Vm[a] Vm[b] K n[a] n[b]
  for (int s = 1; s <= 5; ++s) p[s] = values[s - 1];
  const ModelDescriptor inner = hill.Descriptor();
  for (int g = 1; g <= 2; ++g) {
    ParamVector own{};
    // GroupVector gathers one group's parameters back into the inner model's order. For g = 2 the
    // result is 160, 0.06, 1.2 replaced by 0.8: slots 2, 3 and 5 of p.
    global.GroupVector(p, g, own);
    EXPECT_EQ(own[1], p[g]);
    EXPECT_EQ(own[2], p[3]);
    EXPECT_EQ(own[3], p[3 + g]);
    for (const Extended x : {0.02L, 0.3L, 1.1L}) {
      const DataPoint pt = GroupPoint(x, 0.0L, g);
      // Exact equality is right here: the global model must hand the inner one the same numbers,
      // so no rounding may differ.
      EXPECT_EQ(descriptor(p, pt), inner(own, pt));
      ParamVector ownRow{};
      inner.JacobianRow(own, pt, 3, ownRow);
      ParamVector row{};
      // The filler proves that JacobianRow writes the zeros expected below. With a zeroed row, a
      // slot it skipped would pass unnoticed.
      row.fill(99.0L);
      descriptor.JacobianRow(p, pt, 5, row);
      for (int k = 1; k <= 3; ++k) EXPECT_EQ(row[global.Slot(k, g)], ownRow[k]);
      // The other group's own slots do not move this point.
      EXPECT_EQ(row[3 - g], 0.0L);
      // 3 - g is the other group, so for g = 1 the zeros are checked in slots 2 (Vm[b]) and 5
      // (n[b]).
      EXPECT_EQ(row[3 + (3 - g)], 0.0L);
      // A shorter row (the held parameter's refits ask for fewer) is cut.
      ParamVector cut{};
      // Slot 3 must keep this 7 when just two entries are asked for, which shows that nothing is
      // written past the requested length.
      cut.fill(7.0L);
      descriptor.JacobianRow(p, pt, 2, cut);
      EXPECT_EQ(cut[1], row[1]);
      EXPECT_EQ(cut[2], row[2]);
      EXPECT_EQ(cut[3], 7.0L);
    }
  }
}

// The flags come back in model order whatever the order of the list, so "n,Vm" gives true, false,
// true. Names are case-sensitive: "k" does not match K. A refused list returns no flags, and the
// message is then the sole account of why.
TEST(ParseSharedList, NamesTheModelsParametersOnce) {
  const ModelAsDescriptor hill = Chosen("hill");
  struct Case {
    const char* list;
    std::optional<std::vector<bool>> shared;
    const char* error;
  };
  const Case cases[] = {
      {"K", std::vector<bool>{false, true, false}, ""},
      {"n,Vm", std::vector<bool>{true, false, true}, ""},
      {"Vm,K,n", std::vector<bool>{true, true, true}, ""},
      {"k", std::nullopt, "option --shared: k is not a parameter of the model (Vm, K, n)"},
      {"K,", std::nullopt, "option --shared: an empty parameter name in K,"},
      {"", std::nullopt, "option --shared: an empty parameter name in "},
      {"K,n,K", std::nullopt, "option --shared: K is named twice"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so a message from an earlier refusal cannot leak into an accepted list,
    // which must leave it empty.
    std::string error;
    EXPECT_EQ(ParseSharedList(c.list, hill.Descriptor(), 3, error), c.shared) << c.list;
    EXPECT_EQ(error, c.error);
  }
}

// Both Puromycin series (treated 12 points, untreated 11) in one problem.
void FillPuromycin(FitProblem& problem) {
  // The first 12 values belong to the treated series and the remaining 11 to the untreated one,
  // which has a single reading at 1.1.
  const Extended conc[] = {0.02L, 0.02L, 0.06L, 0.06L, 0.11L, 0.11L, 0.22L, 0.22L,
                           0.56L, 0.56L, 1.1L,  1.1L,  0.02L, 0.02L, 0.06L, 0.06L,
                           0.11L, 0.11L, 0.22L, 0.22L, 0.56L, 0.56L, 1.1L};
  const Extended rate[] = {76, 47, 97, 107, 123, 139, 159, 152, 191, 201, 207, 200,
                           67, 51, 84, 86,  98,  115, 131, 124, 144, 158, 160};
  // Points count from 1 and the arrays from 0. Point 12 is (1.1, 200) in group 1, and point 13 is
  // (0.02, 67) in group 2.
  for (int i = 1; i <= 23; ++i)
    problem.points[i] = GroupPoint(conc[i - 1], rate[i - 1], i <= 12 ? 1 : 2);
  // The model and its parameter count are left to the caller, since they depend on which
  // parameters are shared.
  problem.desc.columnCount = 2;
  problem.desc.pointCount = 23;
  problem.desc.iterationLimit = 1000;
  problem.desc.method = FitMethod::LevenbergMarquardt;
}

TEST(SharedParameterModel, PuromycinGlobalFitsAgreeWithR) {
  const ModelAsDescriptor mm = Chosen("michaelis-menten");
  struct Case {
    std::vector<bool> shared;
    std::vector<Extended> estimates;
    std::vector<Extended> errors;
    Extended rss;
    int freedom;
  };
  // R's nls with indicator formulas: K shared (Vt, Vu, K), and K per series
  // (Vt, Vu, Kt, Ku).
  const Case cases[] = {
      {{false, true},
       {208.63007050788L, 166.604096920783L, 0.0579718329187717L},
       {5.80399286985524L, 5.80742958075001L, 0.00591017577358303L},
       2240.89143863643L,
       20},
      {{false, false},
       {212.683743142536L, 160.280046182714L, 0.064121281681567L, 0.0477081845059547L},
       {6.60809427432262L, 6.89601425407624L, 0.0078767918243159L, 0.00828115579147128L},
       2055.05310821873L,
       19},
  };
  for (const Case& c : cases) {
    const SharedParameterModel global(mm.Descriptor(), 2, c.shared, {"treated", "untreated"});
    FitProblem problem;
    FillPuromycin(problem);
    problem.desc.model = global.Descriptor();
    problem.desc.paramCount = static_cast<std::uint8_t>(global.ParamCount());
    // Guesses go in by slot, so one loop serves both layouts. With K shared, both passes write the
    // same value to the same slot.
    for (int g = 1; g <= 2; ++g) {
      problem.guesses[global.Slot(1, g)] = 200.0L;
      problem.guesses[global.Slot(2, g)] = 0.05L;
    }
    const FitResult fit = ChosenFit(problem.desc, problem.points, problem.guesses);
    const FitInference inference = InferAtFit(FitOutcome{problem, fit}, LevelOf(0.95L));
    // Fatal, because the loop below reads the reference estimates and errors by slot.
    ASSERT_EQ(inference.parameters, static_cast<int>(c.estimates.size()));
    EXPECT_EQ(inference.degreesOfFreedom, c.freedom);
    ASSERT_TRUE(inference.objective);
    // The sum of squares can be held tighter than the estimates: it is flat at the minimum, so a
    // small error in a parameter changes it only to second order.
    ExpectRelative(*inference.objective, c.rss, 1e-12L);
    for (int s = 1; s <= inference.parameters; ++s) {
      SCOPED_TRACE(global.Name(s));
      ExpectRelative(inference.parameter[s].value, c.estimates[static_cast<std::size_t>(s - 1)],
                     1e-9L);
      ASSERT_TRUE(inference.parameter[s].standardError);
      ExpectRelative(*inference.parameter[s].standardError,
                     c.errors[static_cast<std::size_t>(s - 1)], 1e-8L);
      // Both ends of the profile interval must have been found for every global parameter, shared
      // or not.
      EXPECT_TRUE(inference.parameter[s].profile.low && inference.parameter[s].profile.high);
    }
  }
}

}  // namespace
}  // namespace fit
