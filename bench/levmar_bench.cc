// Time per fit of NIST's six reference problems from both starts: the
// 80-bit Levenberg-Marquardt minimiser (levmar/) beside GSL's
// multifit_nlinear (double, analytic Jacobian, its Levenberg-Marquardt with
// geodesic acceleration and the second derivative by finite differences, the
// tolerances of its manual's example).  GSL's workspace is made outside the
// timed loop.  GSL is used here only, never in the programs.
#include <benchmark/benchmark.h>
#include <gsl/gsl_blas.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <gsl/gsl_vector.h>

#include <cmath>
#include <string>
#include <vector>

#include "levmar/levmar.h"
#include "tests/support/nist_problems.h"

namespace {

using fit::testing::NistProblem;

// Both benchmarks call this before their timed loops, so reading the data files never counts in a
// timing. The index is 0-based in the order of NistNames(), and at() throws when it is out of
// range.
const NistProblem& Problem(int index) {
  // Filled once, on the first call, and not changed afterwards, so the references handed out stay
  // valid for the rest of the run.
  static const std::vector<NistProblem> problems = [] {
    std::vector<NistProblem> all;
    for (const std::string& name : fit::testing::NistNames())
      all.push_back(fit::testing::ReadNistProblem(BENCH_SOURCE_DIR, name));
    return all;
  }();
  return problems.at(static_cast<std::size_t>(index));
}

// The models in double, with their Jacobians, for GSL.
int GslResiduals(const gsl_vector* b, void* context, gsl_vector* f) {
  // The context is the pointer that BM_Gsl stores in fdf.params.
  const NistProblem& p = *static_cast<const NistProblem*>(context);
  for (std::size_t k = 0; k < p.x.size(); ++k) {
    const double x = static_cast<double>(p.x[k]);
    double value = 0.0;
    const auto B = [&](int j) { return gsl_vector_get(b, static_cast<std::size_t>(j)); };
    if (p.name == "Misra1a" || p.name == "BoxBOD") {
      value = B(0) * (1.0 - std::exp(-B(1) * x));
    } else if (p.name == "Chwirut2") {
      value = std::exp(-B(0) * x) / (B(1) + B(2) * x);
    } else if (p.name == "DanWood") {
      value = B(0) * std::pow(x, B(1));
    } else if (p.name == "MGH09") {
      value = B(0) * (x * x + x * B(1)) / (x * x + x * B(2) + B(3));
    } else {
      // Every name not tested above lands here and reads B(0) to B(6), so a problem of another
      // form needs its own branch here and in GslJacobian.
      value = (B(0) + B(1) * x + B(2) * x * x + B(3) * x * x * x) /
              (1.0 + B(4) * x + B(5) * x * x + B(6) * x * x * x);
    }
    // Model minus data: the data do not depend on the parameters, so the Jacobian is that of the
    // model itself, with no change of sign.
    gsl_vector_set(f, k, value - static_cast<double>(p.y[k]));
  }
  return GSL_SUCCESS;
}

// Row k is a point and column j a parameter. The branches are derived by hand from those of
// GslResiduals and must change with them, or GSL would step along wrong slopes.
int GslJacobian(const gsl_vector* b, void* context, gsl_matrix* jac) {
  const NistProblem& p = *static_cast<const NistProblem*>(context);
  const auto B = [&](int j) { return gsl_vector_get(b, static_cast<std::size_t>(j)); };
  for (std::size_t k = 0; k < p.x.size(); ++k) {
    const double x = static_cast<double>(p.x[k]);
    const auto J = [&](int j, double v) { gsl_matrix_set(jac, k, static_cast<std::size_t>(j), v); };
    if (p.name == "Misra1a" || p.name == "BoxBOD") {
      const double e = std::exp(-B(1) * x);
      J(0, 1.0 - e);
      J(1, B(0) * x * e);
    } else if (p.name == "Chwirut2") {
      // Here f is the model value, which all three derivatives reuse. With b = (0, 2, 1) and x =
      // 2, d is 4 and f is 0.25, so the row is -0.5, -0.0625, -0.125.
      const double d = B(1) + B(2) * x;
      const double f = std::exp(-B(0) * x) / d;
      J(0, -x * f);
      J(1, -f / d);
      J(2, -x * f / d);
    } else if (p.name == "DanWood") {
      const double power = std::pow(x, B(1));
      J(0, power);
      // The derivative of x^B(1) by its exponent brings in ln x, so this branch needs x above 0.
      J(1, B(0) * power * std::log(x));
    } else if (p.name == "MGH09") {
      const double num = x * x + x * B(1);
      const double den = x * x + x * B(2) + B(3);
      J(0, num / den);
      J(1, B(0) * x / den);
      // The last two parameters stand only in the denominator, so the quotient rule gives
      // -num/den^2 times x for B(2) and times 1 for B(3).
      J(2, -B(0) * num * x / (den * den));
      J(3, -B(0) * num / (den * den));
    } else {
      const double den = 1.0 + B(4) * x + B(5) * x * x + B(6) * x * x * x;
      // The model value again: a numerator coefficient's derivative is its power of x over den, a
      // denominator coefficient's is the same times -f.
      const double f = (B(0) + B(1) * x + B(2) * x * x + B(3) * x * x * x) / den;
      J(0, 1.0 / den);
      J(1, x / den);
      J(2, x * x / den);
      J(3, x * x * x / den);
      J(4, -f * x / den);
      J(5, -f * x * x / den);
      J(6, -f * x * x * x / den);
    }
  }
  return GSL_SUCCESS;
}

// range(0) is the problem's index and range(1) the start, 1 or 2. The conversions to the
// minimiser's own types are done before the loop and are not timed.
void BM_LevMar(benchmark::State& state) {
  const NistProblem& p = Problem(static_cast<int>(state.range(0)));
  const fit::LmProblem problem = fit::testing::AsLmProblem(p);
  const fit::LmParams start = fit::testing::ToParams(state.range(1) == 1 ? p.start1 : p.start2);
  // Declared outside the loop so that the label and the iteration counter can read the last fit.
  fit::LmResult fit;
  for (auto _ : state) {
    fit = fit::LevMarFit(problem, start);
    // Marks the result as used, so that the compiler cannot drop the fit as dead code.
    benchmark::DoNotOptimize(fit.sumOfSquares);
  }
  state.SetLabel(p.name + "/start" + std::to_string(state.range(1)) +
                 (fit.converged() ? "" : " NOT CONVERGED"));
  state.counters["iterations"] = fit.iterations;
}

void BM_Gsl(benchmark::State& state) {
  const NistProblem& p = Problem(static_cast<int>(state.range(0)));
  const std::size_t m = p.x.size();
  const std::size_t n = static_cast<std::size_t>(p.paramCount);
  const std::vector<long double>& start = state.range(1) == 1 ? p.start1 : p.start2;
  gsl_multifit_nlinear_parameters params = gsl_multifit_nlinear_default_parameters();
  params.trs = gsl_multifit_nlinear_trs_lmaccel;
  // Sized for m points and n parameters, and used again by every pass of the loop.
  gsl_multifit_nlinear_workspace* work =
      gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &params, m, n);
  gsl_multifit_nlinear_fdf fdf{};
  fdf.f = GslResiduals;
  fdf.df = GslJacobian;
  fdf.fvv = nullptr;
  fdf.n = m;
  fdf.p = n;
  // The params field is a plain void*, hence the cast; both callbacks only read the problem.
  fdf.params = const_cast<NistProblem*>(&p);
  gsl_vector* x0 = gsl_vector_alloc(n);
  for (std::size_t j = 0; j < n; ++j) gsl_vector_set(x0, j, static_cast<double>(start[j]));
  int status = 0;
  int info = 0;
  for (auto _ : state) {
    // Puts the workspace back at x0 in every pass; without it the second pass would begin at the
    // first one's solution. It also evaluates the residuals and the Jacobian there, and that cost
    // is part of the timed fit.
    gsl_multifit_nlinear_init(x0, &fdf, work);
    // At most 1000 iterations, with 1e-8 as the tolerance for the step and for the gradient, and 0
    // for the change of the sum of squares.
    status = gsl_multifit_nlinear_driver(1000, 1e-8, 1e-8, 0.0, nullptr, nullptr, &info, work);
    benchmark::DoNotOptimize(gsl_multifit_nlinear_position(work));
  }
  state.SetLabel(p.name + "/start" + std::to_string(state.range(1)) +
                 (status == GSL_SUCCESS ? "" : " status " + std::to_string(status)));
  // The count belongs to the last fit, and has to be read before the workspace is freed.
  state.counters["iterations"] = static_cast<double>(gsl_multifit_nlinear_niter(work));
  gsl_vector_free(x0);
  gsl_multifit_nlinear_free(work);
}

// Registers 6 x 2 = 12 runs for each benchmark, from {0, 1} to {5, 2}. The first number goes to
// Problem(), so it must stay below the number of names there.
void AllProblems(benchmark::internal::Benchmark* b) {
  for (int problem = 0; problem < 6; ++problem)
    for (int start = 1; start <= 2; ++start) b->Args({problem, start});
}

BENCHMARK(BM_LevMar)->Apply(AllProblems);
BENCHMARK(BM_Gsl)->Apply(AllProblems);

}  // namespace

BENCHMARK_MAIN();
