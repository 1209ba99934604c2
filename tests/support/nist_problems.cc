/*
 * Turns a NIST data file into a least-squares problem that carries its own model function. A table
 * pairs each name with a parameter count and an evaluator; ReadNistProblem takes both from it and
 * fills in the data, starts and certified figures, and AsLmProblem hands the filled problem on as
 * the evaluator's context. The evaluators get the points back through that pointer and write
 * residuals as model minus observed value, with the Jacobian only when one is asked for.
 */
#include "tests/support/nist_problems.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

namespace fit::testing {
namespace {

using Eval = int (*)(void*, const LmParams&, LmResiduals&, LmJacobian*);

// The context must point to a NistProblem, as AsLmProblem sets it; the cast cannot check this.
const NistProblem& Of(void* context) { return *static_cast<const NistProblem*>(context); }

// y = b1 (1 - exp(-b2 x))  (Misra1a, BoxBOD)
int Exponential2(void* context, const LmParams& b, LmResiduals& r, LmJacobian* jac) {
  const NistProblem& p = Of(context);
  for (std::size_t k = 0; k < p.x.size(); ++k) {
    const long double x = p.x[k];
    const long double e = std::exp(-b(1) * x);
    // Parameters count from 0 here and from 1 in the formulas, so b(0) is b1.
    r(k) = b(0) * (1.0L - e) - p.y[k];
    if (jac != nullptr) {
      (*jac)(k, 0) = 1.0L - e;
      (*jac)(k, 1) = b(0) * x * e;
    }
  }
  return 0;
}

// y = exp(-b1 x) / (b2 + b3 x)  (Chwirut2)
int Chwirut(void* context, const LmParams& b, LmResiduals& r, LmJacobian* jac) {
  const NistProblem& p = Of(context);
  for (std::size_t k = 0; k < p.x.size(); ++k) {
    const long double x = p.x[k];
    const long double d = b(1) + b(2) * x;
    const long double f = std::exp(-b(0) * x) / d;
    r(k) = f - p.y[k];
    // The derivatives reuse f: the one by b2 is -exp(-b1 x) / d^2 = -f / d, and b3 brings in a
    // further factor x.
    if (jac != nullptr) {
      (*jac)(k, 0) = -x * f;
      (*jac)(k, 1) = -f / d;
      (*jac)(k, 2) = -x * f / d;
    }
  }
  return 0;
}

// y = b1 x^b2  (DanWood)
int Power(void* context, const LmParams& b, LmResiduals& r, LmJacobian* jac) {
  const NistProblem& p = Of(context);
  for (std::size_t k = 0; k < p.x.size(); ++k) {
    const long double x = p.x[k];
    // This form needs x > 0. At x = 0 the logarithm is minus infinity, and with a positive b2 the
    // second column would be 0 times infinity, a NaN.
    const long double power = std::exp(b(1) * std::log(x));
    r(k) = b(0) * power - p.y[k];
    if (jac != nullptr) {
      (*jac)(k, 0) = power;
      (*jac)(k, 1) = b(0) * power * std::log(x);
    }
  }
  return 0;
}

// y = b1 (x^2 + x b2) / (x^2 + x b3 + b4)  (MGH09)
int Rational22(void* context, const LmParams& b, LmResiduals& r, LmJacobian* jac) {
  const NistProblem& p = Of(context);
  for (std::size_t k = 0; k < p.x.size(); ++k) {
    const long double x = p.x[k];
    const long double num = x * x + x * b(1);
    const long double den = x * x + x * b(2) + b(3);
    r(k) = b(0) * num / den - p.y[k];
    // b1 is a plain factor, so its column is the model without it. b3 and b4 stand in the
    // denominator, which gives -1 / den^2, times x for b3.
    if (jac != nullptr) {
      (*jac)(k, 0) = num / den;
      (*jac)(k, 1) = b(0) * x / den;
      (*jac)(k, 2) = -b(0) * num * x / (den * den);
      (*jac)(k, 3) = -b(0) * num / (den * den);
    }
  }
  return 0;
}

// y = (b1 + b2 x + b3 x^2 + b4 x^3) / (1 + b5 x + b6 x^2 + b7 x^3)  (Thurber)
int Rational33(void* context, const LmParams& b, LmResiduals& r, LmJacobian* jac) {
  const NistProblem& p = Of(context);
  for (std::size_t k = 0; k < p.x.size(); ++k) {
    const long double x = p.x[k];
    const long double x2 = x * x;
    const long double x3 = x2 * x;
    const long double num = b(0) + b(1) * x + b(2) * x2 + b(3) * x3;
    const long double den = 1.0L + b(4) * x + b(5) * x2 + b(6) * x3;
    const long double f = num / den;
    r(k) = f - p.y[k];
    // A numerator coefficient of x^j gives x^j / den, and a denominator coefficient of x^j gives
    // -f x^j / den.
    if (jac != nullptr) {
      (*jac)(k, 0) = 1.0L / den;
      (*jac)(k, 1) = x / den;
      (*jac)(k, 2) = x2 / den;
      (*jac)(k, 3) = x3 / den;
      (*jac)(k, 4) = -f * x / den;
      (*jac)(k, 5) = -f * x2 / den;
      (*jac)(k, 6) = -f * x3 / den;
    }
  }
  return 0;
}

struct ModelRow {
  const char* name;
  int paramCount;
  Eval evaluate;
};

// The row order is the order of NistNames. Each count must equal the number of columns its
// evaluator writes and the number of parameter lines in the file.
constexpr ModelRow MODELS[] = {
    {"Misra1a", 2, Exponential2}, {"Chwirut2", 3, Chwirut}, {"DanWood", 2, Power},
    {"Thurber", 7, Rational33},   {"MGH09", 4, Rational22}, {"BoxBOD", 2, Exponential2},
};

}  // namespace

const std::vector<std::string>& NistNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const ModelRow& row : MODELS) all.push_back(row.name);
    return all;
  }();
  return names;
}

// Goes through the file once: parameter lines and the certified sum up to the column heading, then
// the points. The name is set last, when the counts agree, so a result with an empty name may
// still be partly filled.
NistProblem ReadNistProblem(const std::string& sourceDir, const std::string& name) {
  NistProblem p;
  const ModelRow* row = nullptr;
  for (const ModelRow& candidate : MODELS)
    if (name == candidate.name) row = &candidate;
  std::ifstream in(sourceDir + "/tests/data/nist/" + name + ".dat");
  if (row == nullptr || !in) return p;
  p.paramCount = row->paramCount;
  p.evaluate = row->evaluate;
  bool inData = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (inData) {
      long double y = 0.0L;
      long double x = 0.0L;
      std::istringstream values(line);
      // The file gives y before x. A line that does not begin with two numbers, such as a blank
      // one, is skipped.
      if (values >> y >> x) {
        p.y.push_back(y);
        p.x.push_back(x);
      }
    } else if (first.size() >= 2 && first[0] == 'b' && std::isdigit(first[1])) {
      // "  b1 =   25   0.25   1.9280693458E-01  1.1435312227E-02"
      std::string equals;
      long double s1 = 0.0L, s2 = 0.0L, c = 0.0L, e = 0.0L;
      // For the line above, start1 gets 25, start2 0.25, certified 0.19280693458 and
      // certifiedErrors 0.011435312227.
      fields >> equals >> s1 >> s2 >> c >> e;
      p.start1.push_back(s1);
      p.start2.push_back(s2);
      p.certified.push_back(c);
      p.certifiedErrors.push_back(e);
    } else if (line.starts_with("Residual Sum of Squares:")) {
      std::istringstream value(line.substr(line.find(':') + 1));
      value >> p.certifiedSum;
    } else if (first == "Data:" && line.find("y") != std::string::npos &&
               line.find("Response") == std::string::npos) {
      // A "Data:" line with the word Response describes the variables; the one that has a y but
      // not that word heads the columns. From here on every line is taken as data.
      inData = true;
    }
  }
  if (static_cast<int>(p.certified.size()) == p.paramCount && !p.x.empty()) p.name = name;
  return p;
}

LmProblem AsLmProblem(const NistProblem& p) {
  LmProblem problem;
  problem.pointCount = static_cast<int>(p.x.size());
  problem.paramCount = p.paramCount;
  problem.evaluate = p.evaluate;
  // The cast only fits the pointer to the context's type; Of makes it const again.
  problem.context = const_cast<NistProblem*>(&p);
  return problem;
}

LmParams ToParams(const std::vector<long double>& values) {
  LmParams params(static_cast<Eigen::Index>(values.size()));
  for (std::size_t j = 0; j < values.size(); ++j) params(static_cast<Eigen::Index>(j)) = values[j];
  return params;
}

}  // namespace fit::testing
