/*
 * Runs a fit with the simplex or with Levenberg-Marquardt, as the method in the FitSpec says, and
 * gives either result as a FitResult. On the second path RunLevMar hands LevMarFit a callback and
 * a context, is called back for residuals and Jacobian rows, and copies the outcome into one-based
 * slots. RunChosenSearch lets a fault of that path through to its caller, while ChosenFit catches
 * it and passes it to AbnormalExit.
 */
#include "inference/minimiser.h"

#include <cstring>

#include "levmar/levmar.h"

namespace fit {

namespace {

// What the residual callback needs of the fit.
struct ResidualContext {
  const FitSpec& desc;
  const DataSet& points;
  ParamVector vector;  // the start vector: slots beyond n keep its values
};

// r_i = model(v, point i) - observed, and row i of J from the descriptor.
int ModelResiduals(void* context, const LmParams& params, LmResiduals& residuals,
                   LmJacobian* jacobian) {
  ResidualContext& c = *static_cast<ResidualContext*>(context);
  const int n = c.desc.paramCount;
  ParamVector v = c.vector;
  // ParamVector counts from 1 and LmParams from 0, hence k - 1; points and Jacobian rows shift the
  // same way.
  for (int k = 1; k <= n; ++k) v[k] = params(k - 1);
  const ModelDescriptor& model = c.desc.model;
  const int column = c.desc.columnCount;
  ParamVector row{};
  for (int i = 1; i <= c.desc.pointCount; ++i) {
    const DataPoint& point = c.points[i];
    if (jacobian == nullptr) {
      residuals(i - 1) = model(v, point) - point[column];
      continue;
    }
    // The observed value does not depend on the parameters, so the model's derivatives are also
    // the residual's.
    residuals(i - 1) = model.ValueAndJacobianRow(v, point, n, row) - point[column];
    for (int k = 1; k <= n; ++k) (*jacobian)(i - 1, k - 1) = row[k];
  }
  return 0;
}

FitResult RunLevMar(const FitSpec& fitSpec, const DataSet& points, const ParamVector& start) {
  const int n = fitSpec.paramCount;
  // A model without derivatives cannot be fitted this way: refused by the
  // drivers before they come here.
  if (!fitSpec.model.HasDerivatives()) RunError(201);
  // The problem below keeps only this object's address, and the object refers to the caller's spec
  // and data, so all must outlive LevMarFit.
  ResidualContext context{fitSpec, points, start};
  const LmProblem problem{.pointCount = fitSpec.pointCount,
                          .paramCount = n,
                          .evaluate = &ModelResiduals,
                          .context = &context};
  LmOptions options;
  if (fitSpec.iterationLimit >= 1) options.iterationLimit = fitSpec.iterationLimit;
  LmParams first(n);
  for (int k = 1; k <= n; ++k) first(k - 1) = start[k];
  LmResult lm;
  {
    // The inner block ends the quieting before RunError can be reached.
    const QuietDomainFaults quiet;
    lm = LevMarFit(problem, first, options);
  }
  if (lm.stop == LmStop::Fault) RunError(lm.faultCode);
  FitResult result;
  result.vector = start;
  for (int k = 1; k <= n; ++k) result.vector[k] = lm.params(k - 1);
  // With n equal to MAX_PARAMS there is no slot left for the sum, and only objective carries it.
  if (n + 1 <= MAX_PARAMS) result.vector[n + 1] = lm.sumOfSquares;
  result.objective = lm.sumOfSquares;
  result.iterations = lm.iterations;
  // Every stop that did not converge becomes IterationLimit here; lmStop keeps which one it was.
  result.stopped = lm.converged() ? SearchStop::ErrorBound : SearchStop::IterationLimit;
  result.lmStop = LmStopName(lm.stop);
  result.atMinimum = lm.firstOrderPassed;
  result.largestCosine = lm.largestCosine;
  return result;
}

}  // namespace

FitResult RunChosenSearch(const FitSpec& fitSpec, const DataSet& points, const ParamVector& start,
                          SharedModelValues* shared) {
  if (fitSpec.method == FitMethod::Simplex) return RunSimplexSearch(fitSpec, points, start, shared);
  return RunLevMar(fitSpec, points, start);
}

FitResult ChosenFit(const FitSpec& fitSpec, const DataSet& points, const ParamVector& start,
                    SharedModelValues* shared) {
  if (fitSpec.method == FitMethod::Simplex) return SimplexFit(fitSpec, points, start, shared);
  FitResult result;
  const std::optional<Fault> fault =
      CatchFault([&] { result = RunLevMar(fitSpec, points, start); });
  if (fault) AbnormalExit(*fault);
  return result;
}

const char* StopWords(const FitResult& fit) {
  // RunLevMar sets lmStop from the stop's name, so null is taken to mean a simplex fit.
  if (fit.lmStop == nullptr)
    return fit.StoppedOnLimit() ? "the iteration limit" : "the error bound";
  if (std::strcmp(fit.lmStop, "gradient") == 0) return "the gradient";
  if (std::strcmp(fit.lmStop, "sum-of-squares") == 0) return "the sum of squares";
  if (std::strcmp(fit.lmStop, "relative-step") == 0) return "the relative step";
  return "the iteration limit";
}

}  // namespace fit
