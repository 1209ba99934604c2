// One objective evaluation and one whole fit of the plateau model on a fixed
// 512-point problem, beside a loop of 512 logl calls (the floor an exact
// extended-precision objective cannot go below) and the sum of squares of
// the same curve written as a formula.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <vector>

#include "fitproblem/plateau_model.h"
#include "models/formula.h"
#include "models/model_descriptor.h"
#include "simplex/search.h"
#include "simplex/simplex.h"

namespace {

fit::DataSet LoadPoints(int& count) {
  fit::DataSet points;
  std::ifstream in(BENCH_DATA);
  long double x, y;
  count = 0;
  while (count < fit::MAX_POINTS && in >> x >> y) {
    ++count;
    points[count][1] = x;
    points[count][2] = y;
  }
  return points;
}

void BM_Logl512(benchmark::State& state) {
  int count = 0;
  const fit::DataSet points = LoadPoints(count);
  // The very arguments the objective's logarithms get at (4, 6).
  long double args[fit::MAX_POINTS];
  const long double k4 = fit::PlateauExpOfLevel(4.0L);
  const long double b6 = fit::PlateauExpOfBend(6.0L);
  for (int k = 0; k < count; ++k) args[k] = fit::PlateauExpOfX(points[k + 1][1]) * (k4 * b6) + k4;
  for (auto _ : state) {
    long double sum = 0.0L;
    for (int k = 0; k < count; ++k) sum += std::log(args[k]);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Logl512);

void BM_Objective(benchmark::State& state, bool prepared) {
  int count = 0;
  const fit::DataSet points = LoadPoints(count);
  const fit::FitSpec fitSpec{.model = fit::PLATEAU_MODEL,
                             .columnCount = 2,
                             .paramCount = 2,
                             .pointCount = static_cast<std::int16_t>(count)};
  fit::detail::Search search(fitSpec, points);
  if (prepared) search.Prepare();
  fit::ParamVector v;
  v[1] = 4.0L;
  v[2] = 6.0L;
  for (auto _ : state) {
    search.Objective(v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK_CAPTURE(BM_Objective, Plateau, true);
BENCHMARK_CAPTURE(BM_Objective, PointByPoint, false);

// The plateau written as a formula with the exact ln 10, on the same points
// at the same (4, 6): its sum of squares beside the built-in objective's.
void BM_FormulaObjective(benchmark::State& state) {
  int count = 0;
  const fit::DataSet points = LoadPoints(count);
  std::vector<long double> x, y;
  for (int k = 1; k <= count; ++k) {
    x.push_back(points[k][1]);
    y.push_back(points[k][2]);
  }
  fit::FormulaError error;
  const std::optional<fit::Formula> formula =
      fit::Formula::Parse("p1 - log10(1 + 10^(p2 - x))", error);
  if (!formula) {
    state.SkipWithError(error.Message().c_str());
    return;
  }
  fit::ModelParams p;
  p[1] = 4.0L;
  p[2] = 6.0L;
  for (auto _ : state) {
    long double sum = formula->SumOfSquares(p, x, y);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_FormulaObjective);

// The same formula as the simplex's objective: through its descriptor's
// prepared sum of squares (one pass over the points), and point by point
// through the model call as before it had one.
void BM_FormulaSearchObjective(benchmark::State& state, bool prepared) {
  int count = 0;
  const fit::DataSet points = LoadPoints(count);
  fit::FormulaError error;
  std::optional<fit::Model> model =
      fit::ChooseModel("p1 - log10(1 + 10^(p2 - x))", std::nullopt, error);
  if (!model) {
    state.SkipWithError(error.Message().c_str());
    return;
  }
  const fit::ModelAsDescriptor chosen(std::move(*model));
  const fit::FitSpec fitSpec{.model = chosen.Descriptor(),
                             .columnCount = 2,
                             .paramCount = 2,
                             .pointCount = static_cast<std::int16_t>(count)};
  fit::detail::Search search(fitSpec, points);
  if (prepared) search.Prepare();
  fit::ParamVector v;
  v[1] = 4.0L;
  v[2] = 6.0L;
  for (auto _ : state) {
    search.Objective(v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK_CAPTURE(BM_FormulaSearchObjective, Prepared, true);
BENCHMARK_CAPTURE(BM_FormulaSearchObjective, PointByPoint, false);

void BM_WholeFit(benchmark::State& state) {
  int count = 0;
  const fit::DataSet points = LoadPoints(count);
  const fit::FitSpec fitSpec{.model = fit::PLATEAU_MODEL,
                             .columnCount = 2,
                             .paramCount = 2,
                             .pointCount = static_cast<std::int16_t>(count),
                             .iterationLimit = 5000,
                             .errorBound = 1e-8L};
  for (auto _ : state) {
    fit::ParamVector start;
    start[1] = 4.0L;
    start[2] = 6.0L;
    fit::FitResult result = fit::SimplexFit(fitSpec, points, start);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_WholeFit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
