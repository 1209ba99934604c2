// What the data and the arithmetic determine: the test of identifiability,
// the resolution of the sum of squares, and the classes of replicates.
#include "inference/identifiability.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fitproblem/plateau_model.h"
#include "inference/replicate_classes.h"
#include "simplex/simplex.h"

namespace fit {
namespace {

// One observation; ProblemOf puts x in column 1 and y in column 2 of the problem's points, the
// columns the plateau model is fitted from.
struct Point {
  Extended x, y;
};

// A plateau problem with the given points and guesses.
FitProblem ProblemOf(const std::vector<Point>& points, Extended g1, Extended g2,
                     std::int32_t limit = 5000, Extended bound = 1e-10L) {
  // The point count is narrowed to 16 bits here, so a caller must keep its list within that range;
  // the lists in these tests have 6 to 12 points.
  FitProblem problem;
  problem.desc = FitSpec{.model = PLATEAU_MODEL,
                         .columnCount = 2,
                         .paramCount = 2,
                         .pointCount = static_cast<std::int16_t>(points.size()),
                         .iterationLimit = limit,
                         .errorBound = bound};
  // The vector counts from 0 but the problem's points and columns count from 1, so points[0] goes
  // to row 1.
  for (std::size_t i = 0; i < points.size(); ++i) {
    problem.points[static_cast<int>(i) + 1][1] = points[i].x;
    problem.points[static_cast<int>(i) + 1][2] = points[i].y;
  }
  problem.guesses[1] = g1;
  problem.guesses[2] = g2;
  return problem;
}

// The fit of `problem` from its guesses.
FitOutcome Fitted(const FitProblem& problem) {
  return FitOutcome{problem, SimplexFit(problem.desc, problem.points, problem.guesses)};
}

// Points of the model at (2, 0) from `first` in steps of `step`, with a
// fixed pattern of noise scaled by `noise`.
std::vector<Point> Curve(int count, Extended first, Extended step, Extended noise) {
  // The largest entry is 0.04 in size, so dividing by 0.04 below makes `noise` the greatest
  // deviation from the curve: with noise 1e-3 the fourth point lies 1e-3 below it. The pattern is
  // fixed so that each run sees the same data, and it repeats after eight points.
  const Extended pattern[] = {0.03L, -0.02L, 0.01L, -0.04L, 0.02L, 0.0L, -0.01L, 0.025L};
  ParamVector truth;
  // Only p1 is set; the curve at (2, 0) relies on a new ParamVector holding 0 for p2.
  truth[1] = 2.0L;
  DataPoint pt;
  std::vector<Point> points;
  for (int i = 0; i < count; ++i) {
    // Each x is formed from its index and not by repeated addition, so rounding does not build up
    // along the curve. Curve(11, -2, 0.4, ...) runs from -2 to 2, with the bend at 0 in the
    // middle.
    pt[1] = first + step * static_cast<Extended>(i);
    points.push_back({pt[1], PlateauModel(truth, pt) + noise * pattern[i % 8] / 0.04L});
  }
  return points;
}

ParamVector Vector(Extended p1, Extended p2) {
  ParamVector v;
  v[1] = p1;
  v[2] = p2;
  return v;
}

// No search runs here: the matrix is formed at the vector each case states, so the result depends
// on the points and that vector alone, and the guesses of 1 given to ProblemOf play no part.
TEST(Identifiability, WhatJtJDeterminesAtAFit) {
  struct Case {
    const char* what;
    std::vector<Point> points;
    ParamVector fit;
    bool p1, p2;
  } cases[] = {
      {"points across the bend", Curve(11, -2.0L, 0.4L, 0.04L), Vector(2.0L, 0.0L), true, true},
      // The bend far below every x: the curve is flat in p2 (the derivative
      // is about 1e-11 to 1e-14), while the plateau fixes p1.
      {"the plateau alone", Curve(12, 3.0L, 0.25L, 0.04L), Vector(2.0L, -8.4L), true, false},
      // The bend far above every x: the straight line fixes p1 - p2 only.
      {"the rising line alone", Curve(12, -1.0L, 0.1L, 0.04L), Vector(20.0L, 19.1L), false, false},
      {"one x value", std::vector<Point>(6, Point{0.5L, 1.7L}), Vector(2.0L, 0.0L), false, false},
  };
  for (const Case& c : cases) {
    const FitProblem problem = ProblemOf(c.points, 1.0L, 1.0L);
    const NormalMatrix m =
        NormalMatrixAt(PLATEAU_MODEL, 2, problem.points, problem.desc.pointCount, c.fit);
    EXPECT_EQ(IsDetermined(m, 1), c.p1) << c.what;
    EXPECT_EQ(IsDetermined(m, 2), c.p2) << c.what;
  }
}

TEST(Identifiability, ThePlateauAloneStatesNoIntervalOfP2ButTheProfileEndItHas) {
  // Whatever the guesses, the fit of p2 wanders along the flat direction;
  // p1 keeps its intervals, p2 keeps only the upper profile end, which is a
  // refit and the same from either start.
  MaybeReal upper[2];
  // The second start lies far below the data, the first close to it, so an end that depended on
  // where p2 came to rest would differ between the two.
  const Extended guesses[2][2] = {{1.0L, 1.0L}, {2.0L, -30.0L}};
  for (int g = 0; g < 2; ++g) {
    const FitProblem problem =
        ProblemOf(Curve(12, 3.0L, 0.25L, 0.04L), guesses[g][0], guesses[g][1]);
    const FitOutcome outcome = Fitted(problem);
    const FitInference inference = InferAtFit(outcome, ConfidenceLevel{});
    EXPECT_TRUE(inference.parameter[1].determined);
    EXPECT_TRUE(inference.parameter[1].wald.low);
    EXPECT_FALSE(inference.parameter[2].determined);
    EXPECT_FALSE(inference.parameter[2].standardError);
    EXPECT_FALSE(inference.parameter[2].wald.high);
    EXPECT_FALSE(inference.correlation[1][2]);
    EXPECT_FALSE(inference.parameter[2].profile.low);
    upper[g] = inference.parameter[2].profile.high;
    // This one must stop the test, because both ends are dereferenced after the loop.
    ASSERT_TRUE(upper[g]);
    // The flags gather over the whole list, so neither the order of the diagnostics nor further
    // ones among them matter.
    bool named = false, unbounded = false;
    for (const Diagnostic& d : inference.diagnostics) {
      named = named || (d.code == "not-identifiable" && d.parameter == 2);
      unbounded = unbounded || (d.code == "open-profile" && d.reason == "unbounded");
    }
    EXPECT_TRUE(named);
    EXPECT_TRUE(unbounded);
  }
  // The comparison is between the two starts, not with a reference value: agreement to 1e-6 shows
  // that the end comes from the data.
  EXPECT_NEAR(static_cast<double>(*upper[0]), static_cast<double>(*upper[1]), 1e-6);
  EXPECT_LT(*upper[0], 3.0L);  // below the data's x: found, not run out of range
}

TEST(Identifiability, AFrozenOrUnconvergedFitStatesNoInterval) {
  // Two ways to miss the optimum: p2 starts at exactly 0 with the full limit of 5000, or it starts
  // at 0.3 and is cut off after 20 iterations. The data span the bend, so they are not the reason
  // for the missing intervals.
  struct Case {
    const char* what;
    Extended g2;
    std::int32_t limit;
  } cases[] = {{"a guess of 0", 0.0L, 5000}, {"a limit of 20", 0.3L, 20}};
  for (const Case& c : cases) {
    const FitProblem problem = ProblemOf(Curve(12, -2.0L, 0.4L, 0.04L), 1.8L, c.g2, c.limit);
    const FitOutcome outcome = Fitted(problem);
    const FitInference inference = InferAtFit(outcome, ConfidenceLevel{});
    bool said = false;
    for (const Diagnostic& d : inference.diagnostics) {
      said = said || d.code == "not-determined";
      // An open profile end would be a statement about the data, which a fit that did not reach
      // its optimum cannot support; not-determined has to stand in its place.
      EXPECT_NE(d.code, "open-profile") << c.what;
    }
    EXPECT_TRUE(said) << c.what;
    for (int k = 1; k <= 2; ++k) {
      EXPECT_FALSE(inference.parameter[k].determined) << c.what;
      EXPECT_FALSE(inference.parameter[k].wald.low) << c.what;
      EXPECT_FALSE(inference.parameter[k].profile.low) << c.what;
      EXPECT_FALSE(inference.parameter[k].profile.high) << c.what;
    }
  }
}

// The floor moves against the noise: from 1e-3 to 1e-6 the noise falls a thousandfold and the
// expected range rises a thousandfold. For the exact fit both limits are 0, which demands a floor
// of exactly 0.
TEST(Resolution, TheFloorFollowsTheResidualsAndAnExactFitHasNone) {
  struct Case {
    const char* what;
    Extended noise;
    Extended low, high;  // the floor lies between
  } cases[] = {
      {"noise 0.04", 0.04L, 1e-19L, 1e-17L},
      {"noise 1e-3", 1e-3L, 1e-17L, 1e-15L},
      {"noise 1e-6", 1e-6L, 1e-14L, 1e-12L},
      {"an exact fit", 0.0L, 0.0L, 0.0L},
  };
  for (const Case& c : cases) {
    const FitProblem problem = ProblemOf(Curve(12, -2.0L, 0.4L, c.noise), 1.8L, 0.3L);
    // The floor is taken at the true parameters (2, 0), so no search and no error of its own
    // enters the result.
    const Extended floor = ResolutionFloor(PLATEAU_MODEL, problem.points, problem.desc.pointCount,
                                           2, Vector(2.0L, 0.0L));
    EXPECT_GE(floor, c.low) << c.what;
    EXPECT_LE(floor, c.high) << c.what;
  }
  // In these cases the bound is the next power of ten above the floor, 3e-16 giving 1e-15, while a
  // floor of 0 still gives 1e-18 and not 0.
  struct Bound {
    Extended floor, bound;
  } bounds[] = {{0.0L, 1e-18L}, {3e-16L, 1e-15L}, {2e-12L, 1e-11L}, {0.5L, 1.0L}};
  for (const Bound& b : bounds) {
    const Extended bound = ReachableBound(b.floor);
    // The ratio is compared because the bounds span 18 decades; an absolute tolerance of 1e-12
    // would accept almost anything for the smallest of them.
    EXPECT_NEAR(static_cast<double>(bound / b.bound), 1.0, 1e-12) << static_cast<double>(b.floor);
  }
}

TEST(Resolution, ABoundBelowTheFloorGivesNoFalseFindings) {
  // Precise data at a bound of 1e-19: the search cannot meet it and stops
  // on the limit, yet the fit is the optimum; it counts as converged, and
  // its profile refits stop at a bound they meet.
  const FitProblem problem = ProblemOf(Curve(12, -2.0L, 0.4L, 1e-4L), 1.8L, 0.3L, 3000, 1e-19L);
  const FitOutcome outcome = Fitted(problem);
  // The rest of the test means something only if the search really ended on the limit, so a run
  // that met the bound stops here.
  ASSERT_TRUE(outcome.result.StoppedOnLimit());
  EXPECT_TRUE(ConvergedAtResolution(problem.desc, problem.points, outcome.result.vector));
  const FitInference inference = InferAtFit(outcome, ConfidenceLevel{});
  bool unreachable = false;
  for (const Diagnostic& d : inference.diagnostics) {
    EXPECT_NE(d.code, "iteration-limit");
    EXPECT_NE(d.code, "open-profile");
    // This finding takes the place of iteration-limit: the bound is named as the cause, not the
    // number of iterations.
    unreachable = unreachable || d.code == "bound-unreachable";
  }
  EXPECT_TRUE(unreachable);
  for (int k = 1; k <= 2; ++k) {
    EXPECT_TRUE(inference.parameter[k].wald.low);
    EXPECT_TRUE(inference.parameter[k].profile.low);
    EXPECT_TRUE(inference.parameter[k].profile.high);
  }
  // A limit far too small is no convergence, whatever the bound.
  FitProblem early = problem;
  // The copy keeps the data, guesses and bound and changes the limit alone, so the different
  // answer comes from the shortened search.
  early.desc.iterationLimit = 20;
  const FitResult fit = SimplexFit(early.desc, early.points, early.guesses);
  EXPECT_FALSE(ConvergedAtResolution(early.desc, early.points, fit.vector));
}

TEST(ReplicateClasses, EachKindOfReplicate) {
  // The problems are named locals because the cases below hold references to them; a temporary in
  // the table would be gone before the loop reads it.
  const FitProblem ordinary = ProblemOf(Curve(12, -2.0L, 0.4L, 0.04L), 1.8L, 0.3L);
  const FitResult ordinaryFit = SimplexFit(ordinary.desc, ordinary.points, ordinary.guesses);
  const ParamVector& fitted = ordinaryFit.vector;
  const std::int32_t iterations = ordinaryFit.iterations;
  const FitProblem precise = ProblemOf(Curve(12, -2.0L, 0.4L, 1e-4L), 1.8L, 0.3L, 3000, 1e-19L);
  const FitResult preciseFit = SimplexFit(precise.desc, precise.points, precise.guesses);
  const ParamVector& atResolution = preciseFit.vector;
  const std::int32_t preciseIterations = preciseFit.iterations;
  // Even entries are (-1, 1.0) and odd ones (1, 1.6), six of each without scatter, so two
  // parameters have just two distinct points to pass through.
  std::vector<Point> twoX;
  for (int i = 0; i < 12; ++i) twoX.push_back({i % 2 == 0 ? -1.0L : 1.0L, 1.0L + 0.6L * (i % 2)});
  const FitProblem interpolating = ProblemOf(twoX, 1.8L, 0.3L);
  const FitProblem plateau = ProblemOf(Curve(12, 3.0L, 0.25L, 0.04L), 1.8L, 0.3L);
  // Some cases borrow another's fit: the interpolating one takes the ordinary vector, so its class
  // must come from its x values, and the one on the limit differs from the ordinary fit only in
  // its count of 5000. In `determined` bit 0 stands for p1 and bit 1 for p2, so 3 is both and 1 is
  // p1 alone.
  struct Case {
    const char* what;
    const FitProblem& problem;
    ParamVector fit;
    std::int32_t iterations;
    ReplicateClass expected;
    unsigned determined;
  } cases[] = {
      {"an ordinary fit", ordinary, fitted, iterations, ReplicateClass::Fitted, 3u},
      {"an ordinary fit on the limit", ordinary, fitted, 5000, ReplicateClass::OnLimit, 0u},
      {"two distinct x", interpolating, fitted, iterations, ReplicateClass::Interpolating, 0u},
      {"the plateau alone", plateau, Vector(2.0L, -8.4L), 40, ReplicateClass::NotIdentifiable, 1u},
      {"at the arithmetic's resolution", precise, atResolution, preciseIterations,
       ReplicateClass::AtResolution, 3u},
      // The derivatives in p2 underflow: no fault may stay pending.
      {"the bend out of reach", plateau, Vector(2.0L, -590.0L), 40, ReplicateClass::NotIdentifiable,
       1u},
  };
  for (const Case& c : cases) {
    // No mask of two parameters can be 99, so a call that left the output unwritten would fail the
    // comparison below.
    unsigned determined = 99;
    EXPECT_EQ(ClassifyReplicate(c.problem.desc, c.problem.points, c.fit, c.iterations, &determined),
              c.expected)
        << c.what;
    EXPECT_EQ(determined, c.determined) << c.what;
    EXPECT_EQ(PendingArithmeticFault(), 0) << c.what;
  }
}

TEST(ReplicateClasses, TheCensusCountsExplainsAndSelects) {
  // The three vectors run in parallel, one entry per replicate, and replicates are numbered from
  // 1: entry 0 is replicate 1.
  ReplicateCensus census;
  census.classes = {ReplicateClass::Fitted,          ReplicateClass::Interpolating,
                    ReplicateClass::NotIdentifiable, ReplicateClass::AtResolution,
                    ReplicateClass::OnLimit,         ReplicateClass::Interpolating,
                    ReplicateClass::NotIdentifiable};
  census.consoleFitted = {true, false, true, false, false, true, false};
  // Replicates 3 and 7 share class and mask and differ only in consoleFitted, which is what lets 3
  // into UsedFor(1) and keeps 7 out. Replicate 4 is used although its consoleFitted is false,
  // since its class is AtResolution.
  census.determined = {3u, 0u, 1u, 3u, 0u, 0u, 1u};
  EXPECT_EQ(census.Count(ReplicateClass::Interpolating), 2);
  // Of the interpolating replicates 2 and 6, only 2 has consoleFitted false.
  EXPECT_EQ(census.NotFittedCount(ReplicateClass::Interpolating), 1);
  EXPECT_EQ(census.Used(), (std::vector<int>{1, 4}));
  // Replicate 3 still determines p1; replicate 7 stopped on the limit.
  EXPECT_EQ(census.UsedFor(1), (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(census.UsedFor(2), (std::vector<int>{1, 4}));
  // No mask has a bit for a third parameter; the answer is then the same as Used(), not an empty
  // list.
  EXPECT_EQ(census.UsedFor(3), (std::vector<int>{1, 4}));
  struct Expected {
    const char* code;
    int replicates, notFitted;
    std::vector<int> first;
  } expected[] = {{"interpolating-replicates", 2, 1, {2, 6}},
                  {"runaway-replicates", 2, 1, {3, 7}},
                  {"unconverged-replicates", 1, 1, {5}},
                  {"resolution-replicates", 1, 1, {4}}};
  const std::vector<Diagnostic> found = CensusDiagnostics(census, 2);
  // The loop indexes both lists by position, so the sizes must agree first; the order of the
  // diagnostics is thereby fixed as well.
  ASSERT_EQ(found.size(), std::size(expected));
  for (std::size_t k = 0; k < found.size(); ++k) {
    EXPECT_EQ(found[k].code, expected[k].code);
    EXPECT_EQ(found[k].replicates, expected[k].replicates) << expected[k].code;
    EXPECT_EQ(found[k].notFitted, expected[k].notFitted) << expected[k].code;
    EXPECT_EQ(found[k].firstReplicates, expected[k].first) << expected[k].code;
  }
  // All three vectors are cut to the same length together to keep one entry per replicate; with
  // nothing but fitted ones there is nothing to report.
  census.classes.assign(3, ReplicateClass::Fitted);
  census.consoleFitted.assign(3, true);
  census.determined.assign(3, 3u);
  EXPECT_TRUE(CensusDiagnostics(census, 2).empty());
}

TEST(ReplicateClasses, SmallSamplesAndIntervalsBeyondTheFences) {
  // The cases put the limit at five points per parameter: 9 points for 2 parameters warn and 10 do
  // not, 4 for 1 warn and 5 do not.
  struct Case {
    int points, parameters;
    bool warned;
  } cases[] = {{3, 2, true}, {9, 2, true}, {10, 2, false}, {4, 1, true}, {5, 1, false}};
  for (const Case& c : cases)
    EXPECT_EQ(SmallSampleDiagnostic(c.points, c.parameters).has_value(), c.warned)
        << c.points << " points, " << c.parameters << " parameters";
  // One inner list belongs to one slot. The value 100 stands far from the rest, which run from 1
  // to 8, and the first interval, 1.2 to 7.8, stays among those.
  const std::vector<std::vector<Extended>> values{
      {1.0L, 2.0L, 3.0L, 4.0L, 5.0L, 6.0L, 7.0L, 8.0L, 100.0L}};
  std::vector<SlotBootstrap> slots(1);
  slots[0].percentile = Interval{1.2L, 7.8L};
  EXPECT_FALSE(IntervalsReachFences(values, slots));
  // The percentile interval is left as it was, so one interval reaching out is enough: 90 lies in
  // the gap between 8 and 100.
  slots[0].bca = Interval{1.2L, 90.0L};
  EXPECT_TRUE(IntervalsReachFences(values, slots));
}

}  // namespace
}  // namespace fit
