// The bands and the derived quantities with a model other than the plateau:
// Michaelis-Menten as a parsed formula behind a descriptor, at R's fit of
// the treated Puromycin rows, against R's delta-method bands
// (tests/data/r_references.txt); and the grid.
#include "inference/bands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "inference/derived.h"
#include "models/named_models.h"

namespace fit {
namespace {

// Puts a fit together by hand from stored reference estimates, so that the inference code is
// checked apart from the search that normally finds them. The fixture parses the formula, reads
// the data rows and fills a problem and a result. The tests then join the two into an outcome, run
// InferAtFit on it and pass both on to DeltaBand or InferDerived. The descriptor reaches the
// formula through an untyped context pointer, which the three adapter functions cast back. The
// grid test stands apart and needs only points.
const std::string SOURCE_DIR = FIT_SOURCE_DIR;

// A formula as a model descriptor: its names, values and exact gradient.
Extended FormulaValue(const void* context, ParamVector p, DataPoint pt) {
  return static_cast<const Formula*>(context)->Value(p, pt[1]);
}
void FormulaRow(const void* context, const ParamVector& p, const DataPoint& pt, int,
                ParamVector& row) {
  static_cast<const Formula*>(context)->ValueAndGradient(p, pt[1], row);
}
std::string FormulaName(const void* context, int k) {
  return std::string(static_cast<const Formula*>(context)->ParamName(k));
}

// The figures of one section of the R references, by the first word of
// each line.
std::vector<std::vector<std::string>> ReferenceLines(const std::string& section) {
  std::ifstream file(SOURCE_DIR + "/tests/data/r_references.txt");
  std::vector<std::vector<std::string>> lines;
  bool inside = false;
  for (std::string line; std::getline(file, line);) {
    // Each "== " header switches the section on or off, so reading stops at the next header. The
    // name must match to the end of the line, and the header itself never becomes a row.
    if (line.starts_with("== ")) inside = line == "== " + section;
    if (!inside || line.starts_with("==")) continue;
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string word; words >> word;) row.push_back(word);
    // Blank lines are dropped, so every row has a first word and Line may call front() on it.
    if (!row.empty()) lines.push_back(row);
  }
  return lines;
}

std::vector<std::string> Line(const std::vector<std::vector<std::string>>& lines,
                              const std::string& first) {
  for (const auto& row : lines)
    if (row.front() == first) return row;
  // A fatal ASSERT cannot be used in a function that returns a value, so the failure is recorded
  // and an empty row goes back to the caller.
  ADD_FAILURE() << "no line " << first;
  return {};
}

class MichaelisMenten : public testing::Test {
 protected:
  void SetUp() override {
    FormulaError error;
    std::optional<Model> model = ChooseModel("michaelis-menten", std::nullopt, error);
    ASSERT_TRUE(model) << error.Message();
    // The formula moves into the fixture before its address becomes the descriptor's context; the
    // address of the local model's formula would dangle once SetUp returns.
    formula_ = std::move(model->formula);
    problem_.desc = FitSpec{.model = ModelDescriptor{.valueWith = FormulaValue,
                                                     .context = &formula_,
                                                     .name = FormulaName,
                                                     .jacobianRow = FormulaRow},
                            .columnCount = 2,
                            .paramCount = 2,
                            .pointCount = 0,
                            .iterationLimit = 5000,
                            .errorBound = 1e-10L};
    std::ifstream table(SOURCE_DIR + "/examples/puromycin.csv");
    std::string line;
    std::getline(table, line);  // the header
    int n = 0;
    while (std::getline(table, line)) {
      // The comma is part of the match: without it "untreated" rows would pass too.
      if (line.find(",treated") == std::string::npos) continue;
      ++n;
      problem_.points[n][1] = std::stold(line.substr(0, line.find(',')));
      // stold stops at the first character that is no part of a number, so from "76,treated" it
      // reads 76.
      problem_.points[n][2] = std::stold(line.substr(line.find(',') + 1));
    }
    problem_.desc.pointCount = static_cast<std::int16_t>(n);
    const auto estimates = Line(ReferenceLines("michaelis-menten treated puromycin"), "estimates");
    // The label and two values: estimates[0] is the word "estimates", so the parameters start at
    // index 1, as they do in the vector.
    ASSERT_EQ(estimates.size(), 3u);
    fit_.vector[1] = std::stold(estimates[1]);
    fit_.vector[2] = std::stold(estimates[2]);
    // Slot 3, one past the two parameters, holds the objective. It can be computed only now, when
    // the points, their count and both parameters are in place.
    fit_.vector[3] = SumOfSquaresAt(problem_, fit_.vector);
    // The fit started from R's estimates, none of them 0.
    problem_.guesses = fit_.vector;
    fit_.objective = fit_.vector[3];
  }

  Formula formula_;
  FitProblem problem_;
  FitResult fit_;
};

TEST_F(MichaelisMenten, DeltaBandsAgreeWithR) {
  ASSERT_EQ(problem_.desc.pointCount, 12);
  const FitOutcome outcome{problem_, fit_};
  const FitInference inference = InferAtFit(outcome, ConfidenceLevel{});
  const auto lines = ReferenceLines("bands of michaelis-menten treated puromycin, level 0.95");
  EXPECT_NEAR(*inference.criticalValue, std::stold(Line(lines, "t_quantile")[1]), 1e-13L);
  std::vector<Extended> xs;
  std::vector<std::vector<Extended>> want;
  for (const auto& row : lines) {
    if (row.front() != "band") continue;
    xs.push_back(std::stold(row[1]));
    std::vector<Extended> figures;
    for (std::size_t k = 2; k < row.size(); ++k) figures.push_back(std::stold(row[k]));
    want.push_back(figures);
  }
  // Without this count a missing section would leave the lists empty and the loop below would pass
  // without comparing a thing.
  ASSERT_EQ(xs.size(), 5u);
  const std::vector<BandRow> rows = DeltaBand(outcome, inference, xs);
  ASSERT_EQ(rows.size(), xs.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(static_cast<double>(xs[i]));
    const BandRow& row = rows[i];
    // fitted, se_fit, conf_lo, conf_hi, pred_lo, pred_hi: R's own figures
    // at its estimates, held to 1e-9 of their size.
    const std::vector<Extended>& r = want[i];
    const auto near = [](const MaybeReal& got, Extended expected) {
      // Inside the lambda a failed ASSERT leaves only the lambda: the empty value is not
      // dereferenced and the remaining figures are still checked.
      ASSERT_TRUE(got.has_value());
      EXPECT_NEAR(*got, expected, 1e-9L * std::fabs(expected));
    };
    near(row.fitted, r[0]);
    near(row.confidence.low, r[2]);
    near(row.confidence.high, r[3]);
    near(row.prediction.low, r[4]);
    near(row.prediction.high, r[5]);
  }
}

TEST_F(MichaelisMenten, DerivedQuantitiesTakeTheModelsNames) {
  const FitOutcome outcome{problem_, fit_};
  const FitInference inference = InferAtFit(outcome, ConfidenceLevel{});
  std::vector<DerivedQuantity> derived;
  std::string message;
  for (const char* text : {"half = Vm / 2", "slope=Vm/K", "Kms=K*1000"}) {
    std::optional<DerivedQuantity> q = ParseDerived(text, message);
    ASSERT_TRUE(q) << message;
    derived.push_back(std::move(*q));
  }
  // An empty string means success; otherwise the text is the error message, as at the end of this
  // test.
  ASSERT_EQ(BindDerived(derived, problem_.desc.model, 2), "");
  const std::vector<DerivedInference> known = InferDerived(derived, outcome, inference);
  const Extended vm = fit_.vector[1], k = fit_.vector[2];
  const Extended se1 = *inference.parameter[1].standardError;
  const Extended se2 = *inference.parameter[2].standardError;
  // The covariance is recovered from the correlation: c12 = r12 * se1 * se2.
  const Extended c12 = *inference.correlation[1][2] * se1 * se2;
  EXPECT_EQ(known[0].name, "half");
  EXPECT_EQ(known[0].formula, "Vm / 2");
  EXPECT_NEAR(*known[0].standardError, se1 / 2.0L, 1e-15L * se1);
  // Vm/K moves with both: the covariance term counts.
  const Extended g1 = 1.0L / k, g2 = -vm / (k * k);
  const Extended var = g1 * g1 * se1 * se1 + 2.0L * g1 * g2 * c12 + g2 * g2 * se2 * se2;
  EXPECT_NEAR(*known[1].standardError, std::sqrt(var), 1e-12L * std::sqrt(var));
  EXPECT_FALSE(known[1].profile.low.has_value());
  // A linear map of one parameter: the profile ends scaled.
  EXPECT_NEAR(*known[2].profile.low, 1000.0L * *inference.parameter[2].profile.low, 1e-12L);
  EXPECT_NEAR(*known[2].profile.high, 1000.0L * *inference.parameter[2].profile.high, 1e-12L);

  std::vector<DerivedQuantity> plateauNames;
  // Parsing accepts the unknown name, since it is given no model; only binding rejects it. Columns
  // count from 1 over the whole text: in "V=10^p1" the p is the sixth character.
  plateauNames.push_back(*ParseDerived("V=10^p1", message));
  EXPECT_EQ(BindDerived(plateauNames, problem_.desc.model, 2),
            "--derive: column 6: 'p1' is not a parameter of the model (Vm, K)");
}

TEST(GridAbscissae, EndsAndSpacing) {
  FitProblem problem;
  problem.desc.pointCount = 3;
  problem.desc.columnCount = 2;
  // The abscissae are out of order, so the default ends -1 and 4 must come from the smallest and
  // largest, not from the first and last point.
  problem.points[1][1] = 4.0L;
  problem.points[2][1] = -1.0L;
  problem.points[3][1] = 2.0L;
  struct Case {
    // The count, then the optional first and last abscissa. With 3 points from 10 to the default
    // end 4 the step is (4 - 10) / 2 = -3, so a grid may also run downwards: 10, 7, 4.
    BandGrid grid;
    std::vector<Extended> xs;
  };
  // The distance from -big to big is twice the largest finite value, so taking that difference
  // first would give infinity.
  const Extended big = std::numeric_limits<Extended>::max();
  const Case cases[] = {
      {BandGrid{2, {}, {}}, {-1.0L, 4.0L}},
      {BandGrid{6, {}, {}}, {-1.0L, 0.0L, 1.0L, 2.0L, 3.0L, 4.0L}},
      {BandGrid{3, 10.0L, {}}, {10.0L, 7.0L, 4.0L}},
      {BandGrid{3, {}, 0.0L}, {-1.0L, -0.5L, 0.0L}},
      // Ends at the edge of the range: no step overflows.
      {BandGrid{3, -big, big}, {-big, 0.0L, big}},
  };
  for (const Case& c : cases) EXPECT_EQ(GridAbscissae(problem, c.grid), c.xs);
}

}  // namespace
}  // namespace fit
