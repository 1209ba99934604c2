// Model formulas: parsed once into a flat program, evaluated with exact
// derivatives and without touching the heap.
//
// Syntax (blanks and tabs between tokens are ignored):
//   formula  := sum
//   sum      := product (("+" | "-") product)*
//   product  := signed (("*" | "/") signed)*
//   signed   := ("-" | "+") signed | power
//   power    := primary (("^" | "**") signed)?       right-associative
//   primary  := number | name | name "(" sum ")" | "(" sum ")"
//   number   := digits ["." [digits]] | "." digits, then [("E"|"e") [+|-] digits]
//               (the suite's real syntax without a sign, correctly rounded)
//   name     := letter or "_", then letters, digits, "_" (at most 32; case counts)
// So -x^2 is -(x^2), 2^-x is 2^(-x) and a^b^c is a^(b^c).  The names:
//   x        the independent variable (a formula without x is a constant curve);
//   pi, e    the constants, rounded to the extended format;
//   exp log ln log10 sqrt abs sin cos tan asin acos atan arctan sinh cosh tanh
//            functions of one argument; log is the natural logarithm (as in R),
//            the same as ln; arctan is atan;
//   any other name is a parameter.  Parameters are numbered in the order of
//   their first appearance, or in the order of an explicit list.
//
// Values: every operation rounds once to the extended format, in the order
// written.  a^2 is a * a; 10^t is Exp10 (decimal_power.h); any other power is
// the library's powl.  exp is Exp, log and ln are Ln, log10 is Log10, the
// rest the library's long double functions.  Subexpressions of constants only
// are computed once at parse time, by the same operations.
//
// Faults keep the suite's rule (common/real.h): they raise the sticky flags,
// and the caller's checkpoint reports them (division by zero 200, overflow
// 205, an invalid operation such as sqrt(-1), asin(2) or (-8)^0.5 207); a
// logarithm of zero or below stops at once with 207, as Ln does.  Nothing is
// ever a NaN or an infinity without a flag raised.
//
// Derivatives: forward-mode over the program, exact to rounding (the chain
// rule step by step, never differences).  d(a^b)/db needs ln a: it is 0 for
// a = 0 and fault 207 for a < 0; |a| has the derivative sign(a), 0 at 0.
//
// Refusals: a FormulaError with the option, the 1-based column and what was
// expected, e.g. "--model: column 7: expected ')'".  Nothing is evaluated
// while parsing beyond the constant subexpressions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/one_based.h"
#include "common/real.h"

namespace fit {

// The most parameters a formula can have, and the slots of a parameter
// vector: one more, as in a fit's vector, which keeps its objective value
// after the parameters.
inline constexpr int MAX_FORMULA_PARAMS = 16;
inline constexpr int MAX_MODEL_PARAMS = MAX_FORMULA_PARAMS + 1;
// The most operations, constants, nesting levels and name length of a formula.
inline constexpr int MAX_FORMULA_STEPS = 192;
inline constexpr int MAX_FORMULA_CONSTANTS = 64;
inline constexpr int MAX_FORMULA_DEPTH = 64;
inline constexpr int MAX_NAME_LENGTH = 32;

// Parameter values (and gradients) by number, from 1: the same type as the
// fits' ParamVector.
using ModelParams = OneBased<Extended, MAX_MODEL_PARAMS>;

// Why a formula or a parameter list was refused.
struct FormulaError {
  std::string option;  // "--model" or "--params"
  int column = 0;      // 1-based; 0 when the refusal has no place
  std::string what;    // e.g. "expected ')'"

  // "--model: column 7: expected ')'" (without a column: "--model: what").
  std::string Message() const;
};

// The operations of a program.
enum class FormulaOp : std::uint8_t {
  NEGATE,
  ADD,
  SUBTRACT,
  MULTIPLY,
  DIVIDE,
  SQUARE,  // a^2
  EXP10,   // 10^b
  POWER,   // a^b
  EXP,
  LN,
  LOG10,
  SQRT,
  ABS,
  SIN,
  COS,
  TAN,
  ASIN,
  ACOS,
  ATAN,
  SINH,
  COSH,
  TANH,
};

class Formula {
 public:
  // The value slots of a program: x, the parameters, the constants, then one
  // slot per step.
  static constexpr int X_SLOT = 0;
  static constexpr int FIRST_PARAM_SLOT = 1;
  static constexpr int FIRST_CONSTANT_SLOT = FIRST_PARAM_SLOT + MAX_MODEL_PARAMS;
  static constexpr int FIRST_STEP_SLOT = FIRST_CONSTANT_SLOT + MAX_FORMULA_CONSTANTS;
  static constexpr int SLOTS = FIRST_STEP_SLOT + MAX_FORMULA_STEPS;

  // Bit k set: parameter k (its slot) is among the operands.
  using ParamMask = std::uint32_t;
  static_assert(FIRST_PARAM_SLOT + MAX_FORMULA_PARAMS <= 32);

  // One operation on earlier slots.
  struct Step {
    FormulaOp op = FormulaOp::ADD;
    std::uint16_t a = 0, b = 0;  // operand slots (b unused by functions)
    ParamMask uses = 0;          // bit k: the result depends on parameter k
    // Set on an arithmetic step whose only use is the function of the next
    // step: the sum of squares forms both at once, without storing this one.
    bool fused = false;
    // Set on a function step (after a fused one, or alone) whose only use
    // is the arithmetic of the next step with one value for all points:
    // formed with it too.
    bool postFused = false;
  };

  // Parses `text`.  `order`, when given, is the comma-separated list of the
  // parameters in the order wanted; it must name every parameter of the
  // formula exactly once and nothing else.  A formula without parameters is
  // refused (there is nothing to fit).
  static std::optional<Formula> Parse(std::string_view text, FormulaError& error,
                                      std::optional<std::string_view> order = std::nullopt);

  int ParamCount() const { return paramCount_; }
  // The name of parameter k, 1..ParamCount(); another k is RunError 201.
  std::string_view ParamName(int k,
                             std::source_location where = std::source_location::current()) const;
  // True when the formula names x.
  bool UsesX() const { return usesX_; }
  // The 1-based column of the first appearance of parameter k, and of x (0
  // when the formula does not name x): where a caller that takes only some
  // names points to the one it refuses.
  int ParamColumn(int k) const;
  int XColumn() const { return xColumn_; }
  // The text it was parsed from.
  const std::string& Text() const { return text_; }

  // The value at (p, x); faults as in the contract above.
  Extended Value(const ModelParams& p, Extended x) const;

  // The value, and in gradient[1..ParamCount()] its derivative with respect
  // to each parameter (slots beyond are left as they are).
  Extended ValueAndGradient(const ModelParams& p, Extended x, ModelParams& gradient) const;

  // The sum over points i of (value at x[i] - y[i])^2, from the first point
  // on; x and y of equal length.  Faults as for Value: the caller checks.
  Extended SumOfSquares(const ModelParams& p, std::span<const Extended> x,
                        std::span<const Extended> y) const;

 private:
  friend class FormulaParser;

  // Marks the steps that the sum of squares forms with the next one.
  void MarkFusedSteps();
  // The slots with the parameters and constants in place.
  void Load(const ModelParams& p, Extended* v) const;
  // Runs the steps on v (x in place) and returns the result.
  Extended Run(Extended* v) const;

  std::string text_;
  int paramCount_ = 0;
  bool usesX_ = false;
  int xColumn_ = 0;
  std::array<std::string, MAX_MODEL_PARAMS> names_;
  std::array<int, MAX_MODEL_PARAMS> columns_{};
  int constantCount_ = 0;
  std::array<Extended, MAX_FORMULA_CONSTANTS> constants_{};
  int stepCount_ = 0;
  std::array<Step, MAX_FORMULA_STEPS> steps_{};
  std::uint16_t result_ = 0;  // the slot of the value
};

// The value of one operation on its operands, as a program forms it (a and
// b are ignored where the operation has none).
Extended ApplyFormulaOp(FormulaOp op, Extended a, Extended b);

}  // namespace fit
