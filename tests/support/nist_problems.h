// Six of NIST's reference problems for nonlinear least squares, as fits for
// the Levenberg-Marquardt minimiser: the data, both starts and the certified
// figures read from tests/data/nist/NAME.dat, and each model's residuals
// with their exact derivatives written out by hand.
#pragma once

#include <string>
#include <vector>

#include "levmar/levmar.h"

namespace fit::testing {

// A reference problem as its file gives it.
struct NistProblem {
  std::string name;
  int paramCount = 0;
  std::vector<long double> x, y;             // the data, point by point
  std::vector<long double> start1, start2;   // the far and the near start
  std::vector<long double> certified;        // the parameters
  std::vector<long double> certifiedErrors;  // their standard deviations
  long double certifiedSum = 0.0L;           // the residual sum of squares
  LmEvaluate evaluate = nullptr;             // residuals and Jacobian; context: this
};

// The names of the six problems.
const std::vector<std::string>& NistNames();

// Reads tests/data/nist/NAME.dat under `sourceDir` (empty name on failure).
NistProblem ReadNistProblem(const std::string& sourceDir, const std::string& name);

// The minimiser's problem for `p` (which must outlive it).
LmProblem AsLmProblem(const NistProblem& p);

// A parameter vector from a list.
LmParams ToParams(const std::vector<long double>& values);

}  // namespace fit::testing
