/*
 * Turns the text of a model formula into a short linear program, then runs it for a single value,
 * for a sum of squared residuals over many points, or for a value with its analytic gradient. The
 * parser descends through the grammar and emits steps whose operands are slot numbers; one
 * numbering covers x, the parameters, the constants and the step results. Parsing ends by putting
 * the parameters in the wanted order and marking the steps that the sum of squares forms together.
 * Evaluation loads parameters and constants into a slot array and runs the steps in emission
 * order, which works because operands are emitted before the step that reads them.
 */
#include "models/formula.h"

#include <cmath>
#include <type_traits>

#include "common/number_syntax.h"
#include "models/decimal_power.h"

namespace fit {

namespace {

// Both literals carry more digits than the 64-bit significand of the extended format holds, so the
// stored value is the rounding of the constant itself and not of a shortened decimal.
constexpr Extended PI = 3.14159265358979323846264338327950288420L;
constexpr Extended E = 2.71828182845904523536028747135266249776L;

struct FunctionName {
  std::string_view name;
  FormulaOp op;
};

// Several spellings may share one operation: log and ln both give the natural logarithm, and the
// decimal one has to be written log10. A name in this table cannot serve as a parameter, because
// ParsePrimary looks here before it numbers a name.
constexpr FunctionName FUNCTIONS[] = {
    {"exp", FormulaOp::EXP},     {"log", FormulaOp::LN},    {"ln", FormulaOp::LN},
    {"log10", FormulaOp::LOG10}, {"sqrt", FormulaOp::SQRT}, {"abs", FormulaOp::ABS},
    {"sin", FormulaOp::SIN},     {"cos", FormulaOp::COS},   {"tan", FormulaOp::TAN},
    {"asin", FormulaOp::ASIN},   {"acos", FormulaOp::ACOS}, {"atan", FormulaOp::ATAN},
    {"arctan", FormulaOp::ATAN}, {"sinh", FormulaOp::SINH}, {"cosh", FormulaOp::COSH},
    {"tanh", FormulaOp::TANH},
};

const FunctionName* FindFunction(std::string_view name) {
  for (const FunctionName& f : FUNCTIONS)
    if (f.name == name) return &f;
  return nullptr;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }

// Lists the operations that read b; whatever is not listed counts as unary, so a new two-operand
// operation must be added here. EXP10 is listed although it computes from one number: it keeps the
// constant 10 in a and its exponent in b.
bool IsUnary(FormulaOp op) {
  return op != FormulaOp::ADD && op != FormulaOp::SUBTRACT && op != FormulaOp::MULTIPLY &&
         op != FormulaOp::DIVIDE && op != FormulaOp::EXP10 && op != FormulaOp::POWER;
}

// "'c'" for a printable byte, else its code.
std::string Shown(char c) {
  // Through unsigned char a byte above 127 gives its code and not a negative number: the first
  // byte of a UTF-8 e-acute, 0xC3, is shown as "byte 195".
  const auto byte = static_cast<unsigned char>(c);
  if (byte > 32 && byte < 127) {
    std::string quoted(3, '\'');
    quoted[1] = c;
    return quoted;
  }
  return "byte " + std::to_string(byte);
}

}  // namespace

std::string FormulaError::Message() const {
  // Column 0 stands for an error that belongs to no single place, such as a formula without
  // parameters; the message then leaves the column out.
  if (column <= 0) return option + ": " + what;
  return option + ": column " + std::to_string(column) + ": " + what;
}

namespace {

// The operation in place: the hot loops run it without a call.
[[gnu::always_inline]] inline Extended Apply(FormulaOp op, Extended a, Extended b) {
  // EXP10 is the one case that takes its operand from b alone, since a holds the base 10. The
  // unary cases ignore b, so callers may pass any readable value there.
  switch (op) {
    case FormulaOp::NEGATE:
      return -a;
    case FormulaOp::ADD:
      return a + b;
    case FormulaOp::SUBTRACT:
      return a - b;
    case FormulaOp::MULTIPLY:
      return a * b;
    case FormulaOp::DIVIDE:
      return a / b;
    case FormulaOp::SQUARE:
      return a * a;
    case FormulaOp::EXP10:
      return Exp10(b);
    case FormulaOp::POWER:
      return std::pow(a, b);
    case FormulaOp::EXP:
      return Exp(a);
    case FormulaOp::LN:
      return Ln(a);
    case FormulaOp::LOG10:
      return Log10(a);
    case FormulaOp::SQRT:
      return Sqrt(a);
    case FormulaOp::ABS:
      return std::fabs(a);
    case FormulaOp::SIN:
      return std::sin(a);
    case FormulaOp::COS:
      return std::cos(a);
    case FormulaOp::TAN:
      return std::tan(a);
    case FormulaOp::ASIN:
      return std::asin(a);
    case FormulaOp::ACOS:
      return std::acos(a);
    case FormulaOp::ATAN:
      return std::atan(a);
    case FormulaOp::SINH:
      return std::sinh(a);
    case FormulaOp::COSH:
      return std::cosh(a);
    case FormulaOp::TANH:
      return std::tanh(a);
  }
  return a;
}

}  // namespace

Extended ApplyFormulaOp(FormulaOp op, Extended a, Extended b) { return Apply(op, a, b); }

// A recursive-descent parser that emits the program as it goes: each rule
// returns the slot that holds its value.
class FormulaParser {
 public:
  FormulaParser(std::string_view text, Formula& out) : text_(text), out_(out) {}

  // On success the slot of the whole expression becomes the program's result. Text left over after
  // a complete sum is an error: "a b" stops at column 3 with a missing operator, and "a)" reports
  // the unmatched parenthesis. The result slot is not set on failure, and the steps emitted so far
  // stay in the output.
  bool ParseAll(FormulaError& error) {
    std::uint16_t slot = 0;
    if (!ParseSum(slot, 0)) {
      error = error_;
      return false;
    }
    SkipBlanks();
    if (at_ < text_.size()) {
      error = Error(text_[at_] == ')' ? "unmatched ')'" : "expected an operator");
      return false;
    }
    out_.result_ = slot;
    return true;
  }

  // The names of the parameters in order of first appearance.
  int NameCount() const { return nameCount_; }
  const std::string& Name(int i) const { return names_[static_cast<std::size_t>(i)]; }
  int FirstColumn(int i) const { return firstColumn_[static_cast<std::size_t>(i)]; }

 private:
  // The column is the current offset plus one, so a caller that wants to point at the start of a
  // name must move at_ back before it reports.
  FormulaError Error(std::string what) const {
    return FormulaError{"--model", static_cast<int>(at_) + 1, std::move(what)};
  }
  // Returns false so that a rule can end with "return Fail(...)". The rules pass that false
  // straight up, which keeps the first error and its column.
  bool Fail(std::string what) {
    error_ = Error(std::move(what));
    return false;
  }

  void SkipBlanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }
  // Blanks are skipped even when the character does not match, so a following error points at the
  // next visible character and not at the gap before it.
  bool Take(char c) {
    SkipBlanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool TakePower() {
    SkipBlanks();
    if (at_ < text_.size() && text_[at_] == '^') {
      ++at_;
      return true;
    }
    // at_ does not pass the end of the text, and substr at exactly the end gives an empty view, so
    // no length test is needed before this.
    if (text_.substr(at_).starts_with("**")) {
      at_ += 2;
      return true;
    }
    return false;
  }

  // The parameters a slot depends on, one bit each. The bit number is the slot number and not the
  // parameter index, and Renumber and ValueAndGradient rely on the same layout. x and constants
  // depend on no parameter and give 0.
  Formula::ParamMask UsesOf(std::uint16_t slot) const {
    if (slot >= Formula::FIRST_STEP_SLOT) return out_.steps_[slot - Formula::FIRST_STEP_SLOT].uses;
    if (slot >= Formula::FIRST_PARAM_SLOT && slot < Formula::FIRST_CONSTANT_SLOT)
      return Formula::ParamMask{1} << slot;
    return 0;
  }
  bool IsConstant(std::uint16_t slot) const {
    return slot >= Formula::FIRST_CONSTANT_SLOT && slot < Formula::FIRST_STEP_SLOT;
  }
  Extended ConstantOf(std::uint16_t slot) const {
    return out_.constants_[slot - Formula::FIRST_CONSTANT_SLOT];
  }

  // Equal values are not shared, and the operands of a folded operation keep their entries: "1+2"
  // uses three places (1, 2 and 3) of the limit.
  bool AddConstant(Extended value, std::uint16_t& slot) {
    if (out_.constantCount_ >= MAX_FORMULA_CONSTANTS)
      return Fail("more than " + std::to_string(MAX_FORMULA_CONSTANTS) + " constants");
    out_.constants_[static_cast<std::size_t>(out_.constantCount_)] = value;
    slot = static_cast<std::uint16_t>(Formula::FIRST_CONSTANT_SLOT + out_.constantCount_++);
    return true;
  }

  // Emits op on a (and b), folding it into a constant when its operands are
  // constants and forming it raises no fault.
  bool Emit(FormulaOp op, std::uint16_t a, std::uint16_t b, std::uint16_t& slot) {
    // The operands arrive by value while the result goes out by reference, so the rules can pass
    // the same variable as left operand and as result.
    const bool unary = IsUnary(op);
    // A logarithm of a constant at or below zero is kept out of the trial evaluation, because Ln
    // and Log10 report that fault on the spot. It stays a step, and the fault comes when the
    // formula is evaluated.
    if (IsConstant(a) && (unary || IsConstant(b)) &&
        !((op == FormulaOp::LN || op == FormulaOp::LOG10) && !(ConstantOf(a) > 0.0L))) {
      // The flags are cleared first so that a fault found afterwards belongs to this operation,
      // and restored so that parsing leaves no trace in them. "2*3" folds to 6, while "1/0" is not
      // finite and is emitted as an ordinary step.
      const ArithmeticFlags before = SaveArithmeticFlags();
      ClearArithmeticFaults();
      const Extended value = ApplyFormulaOp(op, ConstantOf(a), unary ? 0.0L : ConstantOf(b));
      const bool clean = PendingArithmeticFault() == 0 && std::isfinite(value);
      RestoreArithmeticFlags(before);
      if (clean) return AddConstant(value, slot);
    }
    if (out_.stepCount_ >= MAX_FORMULA_STEPS)
      return Fail("more than " + std::to_string(MAX_FORMULA_STEPS) + " operations");
    Formula::Step& step = out_.steps_[static_cast<std::size_t>(out_.stepCount_)];
    step.op = op;
    step.a = a;
    // A unary step repeats a in b, so that loops which load both operands without looking at the
    // operation read a valid slot.
    step.b = unary ? a : b;
    // The mask is the union over the operands, so a step knows at once whether a parameter reaches
    // it by whatever path; ValueAndGradient skips steps whose mask is 0.
    step.uses = UsesOf(a) | (unary ? 0 : UsesOf(b));
    slot = static_cast<std::uint16_t>(Formula::FIRST_STEP_SLOT + out_.stepCount_++);
    return true;
  }

  // Bounds the recursion, and with it the stack, for input such as a long run of signs or
  // parentheses. Levels 0 to MAX_FORMULA_DEPTH - 1 pass.
  bool Deeper(int depth) {
    if (depth < MAX_FORMULA_DEPTH) return true;
    return Fail("nested more than " + std::to_string(MAX_FORMULA_DEPTH) + " deep");
  }

  // The loosest level of the grammar. The value so far is the left operand of the next operation,
  // which makes the operators group from the left: "a-b-c" emits a-b first and then subtracts c
  // from it.
  bool ParseSum(std::uint16_t& slot, int depth) {
    if (!ParseProduct(slot, depth)) return false;
    for (;;) {
      FormulaOp op;
      if (Take('+'))
        op = FormulaOp::ADD;
      else if (Take('-'))
        op = FormulaOp::SUBTRACT;
      else
        return true;
      std::uint16_t right = 0;
      if (!ParseProduct(right, depth) || !Emit(op, slot, right, slot)) return false;
    }
  }

  bool ParseProduct(std::uint16_t& slot, int depth) {
    if (!ParseSigned(slot, depth)) return false;
    for (;;) {
      SkipBlanks();
      if (text_.substr(at_).starts_with("**")) return true;  // a power, not a product
      FormulaOp op;
      if (Take('*'))
        op = FormulaOp::MULTIPLY;
      else if (Take('/'))
        op = FormulaOp::DIVIDE;
      else
        return true;
      std::uint16_t right = 0;
      if (!ParseSigned(right, depth) || !Emit(op, slot, right, slot)) return false;
    }
  }

  // A sign binds looser than a power, since its operand is parsed by this rule and then by
  // ParsePower: "-x^2" is -(x^2). ParseProduct also takes its factors from here, so "a*-b" is
  // accepted. Each sign goes one level deeper.
  bool ParseSigned(std::uint16_t& slot, int depth) {
    if (!Deeper(depth)) return false;
    if (Take('-')) {
      std::uint16_t operand = 0;
      return ParseSigned(operand, depth + 1) && Emit(FormulaOp::NEGATE, operand, 0, slot);
    }
    if (Take('+')) return ParseSigned(slot, depth + 1);
    return ParsePower(slot, depth);
  }

  // The exponent goes through ParseSigned, which allows "x^-1" and groups powers from the right:
  // "2^3^2" parses 3^2 = 9 first and gives 2^9 = 512.
  bool ParsePower(std::uint16_t& slot, int depth) {
    if (!ParsePrimary(slot, depth)) return false;
    if (!TakePower()) return true;
    std::uint16_t exponent = 0;
    if (!ParseSigned(exponent, depth + 1)) return false;
    // The test is on the value, so "x^(3-1)" becomes a square as well. It comes before the test
    // for base 10; "10^2" is therefore emitted as a square of a constant and folds to 100.
    if (IsConstant(exponent) && ConstantOf(exponent) == 2.0L)
      return Emit(FormulaOp::SQUARE, slot, 0, slot);
    // A constant base of exactly 10 takes the faster Exp10 in place of the general power. The base
    // stays in a, where no evaluation reads it.
    if (IsConstant(slot) && ConstantOf(slot) == 10.0L)
      return Emit(FormulaOp::EXP10, slot, exponent, slot);
    return Emit(FormulaOp::POWER, slot, exponent, slot);
  }

  // Finds the extent of the number first and converts it afterwards. Digits on one side of the
  // point are enough, so "5." and ".5" pass and "." alone does not. at_ moves past the number only
  // once it has been converted, so a range error points at its first character.
  bool ParseNumber(std::uint16_t& slot) {
    const std::size_t start = at_;
    std::size_t end = at_;
    while (end < text_.size() && IsDigit(text_[end])) ++end;
    bool digits = end > start;
    if (end < text_.size() && text_[end] == '.') {
      ++end;
      const std::size_t fraction = end;
      while (end < text_.size() && IsDigit(text_[end])) ++end;
      digits = digits || end > fraction;
    }
    if (!digits) return Fail("expected a digit");
    if (end < text_.size() && (text_[end] == 'e' || text_[end] == 'E')) {
      std::size_t exponent = end + 1;
      if (exponent < text_.size() && (text_[exponent] == '+' || text_[exponent] == '-')) ++exponent;
      std::size_t exponentEnd = exponent;
      while (exponentEnd < text_.size() && IsDigit(text_[exponentEnd])) ++exponentEnd;
      // After a number, e is taken as an exponent mark and not as the constant e: "2e" is an error
      // here, and a product has to be written "2*e".
      if (exponentEnd == exponent) {
        at_ = exponentEnd;
        return Fail("expected the digits of an exponent");
      }
      end = exponentEnd;
    }
    Extended value = 0.0L;
    if (!ParseRealToken(text_.substr(start, end - start), value))
      return Fail("number beyond the extended range");
    at_ = end;
    return AddConstant(value, slot);
  }

  // The slot of parameter `name`, numbered when it is new.
  bool ParamSlot(std::string_view name, std::size_t column, std::uint16_t& slot) {
    // A name seen before gives back its old slot, so repeated uses share one parameter. A new name
    // takes the next number, which makes the first numbering the order of appearance;
    // Formula::Parse may change it later.
    for (int i = 0; i < nameCount_; ++i) {
      if (names_[static_cast<std::size_t>(i)] == name) {
        slot = static_cast<std::uint16_t>(Formula::FIRST_PARAM_SLOT + i);
        return true;
      }
    }
    if (nameCount_ >= MAX_FORMULA_PARAMS) {
      at_ = column;
      return Fail("more than " + std::to_string(MAX_FORMULA_PARAMS) + " parameters");
    }
    names_[static_cast<std::size_t>(nameCount_)] = std::string(name);
    firstColumn_[static_cast<std::size_t>(nameCount_)] = static_cast<int>(column) + 1;
    slot = static_cast<std::uint16_t>(Formula::FIRST_PARAM_SLOT + nameCount_++);
    return true;
  }

  // The tightest level: a number, a sum in parentheses, a function call, or a name. Parentheses
  // and arguments go back to ParseSum one level deeper, which closes the recursion of the grammar.
  bool ParsePrimary(std::uint16_t& slot, int depth) {
    if (!Deeper(depth)) return false;
    SkipBlanks();
    if (at_ >= text_.size()) return Fail("expected a number, a name or '('");
    const char c = text_[at_];
    if (IsDigit(c) || c == '.') return ParseNumber(slot);
    if (c == '(') {
      ++at_;
      if (!ParseSum(slot, depth + 1)) return false;
      if (!Take(')')) return Fail("expected ')'");
      return true;
    }
    if (!IsNameStart(c)) return Fail("expected a number, a name or '(', found " + Shown(c));
    const std::size_t start = at_;
    while (at_ < text_.size() && IsNameChar(text_[at_])) ++at_;
    const std::string_view name = text_.substr(start, at_ - start);
    if (name.size() > static_cast<std::size_t>(MAX_NAME_LENGTH)) {
      at_ = start;
      return Fail("a name longer than " + std::to_string(MAX_NAME_LENGTH) + " characters");
    }
    SkipBlanks();
    // Blanks may stand between a function name and its parenthesis. Whether one follows decides
    // how the name is read, so "x(2)" is reported as an unknown function and not as x followed by
    // something.
    const bool call = at_ < text_.size() && text_[at_] == '(';
    const FunctionName* function = FindFunction(name);
    if (call) {
      if (function == nullptr) {
        at_ = start;
        return Fail("unknown function '" + std::string(name) + "'");
      }
      ++at_;
      std::uint16_t argument = 0;
      if (!ParseSum(argument, depth + 1)) return false;
      if (!Take(')')) return Fail("expected ')'");
      return Emit(function->op, argument, 0, slot);
    }
    // at_ is already past the name and the blanks after it, so the column shows where the
    // parenthesis was expected.
    if (function != nullptr) return Fail("expected '(' after '" + std::string(name) + "'");
    if (name == "x") {
      if (!out_.usesX_) out_.xColumn_ = static_cast<int>(start) + 1;
      out_.usesX_ = true;
      slot = Formula::X_SLOT;
      return true;
    }
    if (name == "pi") return AddConstant(PI, slot);
    if (name == "e") return AddConstant(E, slot);
    return ParamSlot(name, start, slot);
  }

  // A view, so the caller's text must outlive the parser. The output is written while parsing goes
  // on; after a failure it is half filled, and Formula::Parse drops it.
  std::string_view text_;
  Formula& out_;
  std::size_t at_ = 0;
  FormulaError error_;
  int nameCount_ = 0;
  std::array<std::string, MAX_MODEL_PARAMS> names_;
  std::array<int, MAX_MODEL_PARAMS> firstColumn_{};
};

namespace {

// Renumbers parameter slots of a program: parameter i (0-based) becomes
// newIndex[i].
void Renumber(std::array<Formula::Step, MAX_FORMULA_STEPS>& steps, int stepCount,
              std::uint16_t& result, const std::array<int, MAX_MODEL_PARAMS>& newIndex) {
  // Only slots in the parameter range change; x, constants and step results keep their numbers, so
  // steps can be rewritten in place and in any order.
  auto map = [&](std::uint16_t slot) -> std::uint16_t {
    if (slot >= Formula::FIRST_PARAM_SLOT && slot < Formula::FIRST_CONSTANT_SLOT)
      return static_cast<std::uint16_t>(
          Formula::FIRST_PARAM_SLOT +
          newIndex[static_cast<std::size_t>(slot - Formula::FIRST_PARAM_SLOT)]);
    return slot;
  };
  // Builds a fresh mask, since moving bits inside the old one would mix them when two parameters
  // swap places. With newIndex {1, 0} the bit of parameter 0 goes to the place of parameter 1 and
  // the other way round.
  auto mapUses = [&](Formula::ParamMask uses) {
    Formula::ParamMask mapped = 0;
    for (int i = 0; i < MAX_FORMULA_PARAMS; ++i)
      if (uses & (Formula::ParamMask{1} << (Formula::FIRST_PARAM_SLOT + i)))
        mapped |= Formula::ParamMask{1}
                  << (Formula::FIRST_PARAM_SLOT + newIndex[static_cast<std::size_t>(i)]);
    return mapped;
  };
  for (int s = 0; s < stepCount; ++s) {
    Formula::Step& step = steps[static_cast<std::size_t>(s)];
    step.a = map(step.a);
    step.b = map(step.b);
    step.uses = mapUses(step.uses);
  }
  result = map(result);
}

}  // namespace

// Parses the text, then, when an order is given, checks that it names each parameter exactly once
// and renumbers the program to match. An error in the formula is reported under --model and one in
// the list under --params.
std::optional<Formula> Formula::Parse(std::string_view text, FormulaError& error,
                                      std::optional<std::string_view> order) {
  Formula formula;
  formula.text_ = std::string(text);
  FormulaParser parser(text, formula);
  if (!parser.ParseAll(error)) return std::nullopt;
  const int count = parser.NameCount();
  if (count == 0) {
    error = FormulaError{"--model", 0, "the formula has no parameters to fit"};
    return std::nullopt;
  }
  formula.paramCount_ = count;
  std::array<int, MAX_MODEL_PARAMS> newIndex{};
  // Without a list the parameters keep the order in which they first appear.
  for (int i = 0; i < count; ++i) newIndex[static_cast<std::size_t>(i)] = i;
  if (order) {
    // Each listed name in turn: a parameter of the formula, named once.
    std::array<bool, MAX_MODEL_PARAMS> listed{};
    int position = 0;
    std::size_t at = 0;
    const std::string_view list = *order;
    for (;;) {
      // Names are cut at commas and compared as they stand, blanks included. An empty list, a
      // doubled comma and a trailing comma all give an empty name, which is refused below.
      const std::size_t comma = list.find(',', at);
      const std::string_view name =
          list.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
      const int column = static_cast<int>(at) + 1;
      int found = -1;
      for (int i = 0; i < count; ++i)
        if (parser.Name(i) == name) found = i;
      if (name.empty()) {
        error = FormulaError{"--params", column, "expected a parameter name"};
        return std::nullopt;
      }
      if (found < 0) {
        error = FormulaError{"--params", column,
                             "'" + std::string(name) + "' is not a parameter of the formula"};
        return std::nullopt;
      }
      if (listed[static_cast<std::size_t>(found)]) {
        error = FormulaError{"--params", column, "'" + std::string(name) + "' is named twice"};
        return std::nullopt;
      }
      listed[static_cast<std::size_t>(found)] = true;
      // The position in the list becomes the new index. For "a*x+b" with the list "b,a", b (found
      // = 1) gets 0 and a (found = 0) gets 1.
      newIndex[static_cast<std::size_t>(found)] = position++;
      if (comma == std::string_view::npos) break;
      at = comma + 1;
    }
    // The loop above has refused unknown and repeated names; this one finds the parameters left
    // out. Together they make newIndex a permutation, which Renumber needs so that no two
    // parameters share a slot.
    for (int i = 0; i < count; ++i) {
      if (!listed[static_cast<std::size_t>(i)]) {
        error = FormulaError{"--params", 0,
                             "the formula's parameter '" + parser.Name(i) + "' is not listed"};
        return std::nullopt;
      }
    }
    Renumber(formula.steps_, formula.stepCount_, formula.result_, newIndex);
  }
  for (int i = 0; i < count; ++i) {
    // Names and columns move with the renumbering, so that ParamName(k) and ParamColumn(k)
    // describe the value that p[k] supplies.
    const std::size_t k = static_cast<std::size_t>(newIndex[static_cast<std::size_t>(i)]);
    formula.names_[k] = parser.Name(i);
    formula.columns_[k] = parser.FirstColumn(i);
  }
  formula.MarkFusedSteps();
  return formula;
}

int Formula::ParamColumn(int k) const {
  if (k < 1 || k > paramCount_) [[unlikely]]
    RangeFault(std::source_location::current());
  return columns_[static_cast<std::size_t>(k - 1)];
}

std::string_view Formula::ParamName(int k, std::source_location where) const {
  if (k < 1 || k > paramCount_) [[unlikely]]
    RangeFault(where);
  return names_[static_cast<std::size_t>(k - 1)];
}

namespace {

bool IsArithmetic(FormulaOp op) {
  return op == FormulaOp::ADD || op == FormulaOp::SUBTRACT || op == FormulaOp::MULTIPLY ||
         op == FormulaOp::DIVIDE;
}

// The functions that the sum of squares forms together with the arithmetic
// step before them.
bool IsFusableFunction(FormulaOp op) {
  return op == FormulaOp::EXP10 || op == FormulaOp::LN || op == FormulaOp::LOG10 ||
         op == FormulaOp::EXP;
}

}  // namespace

// Marks groups of steps that SumOfSquares can form in one loop without storing the values between
// them. In a*10^(b*x), the product b*x is fused with the power after it, and the power is
// postFused with the multiplication by a. The marks leave the program as it is; Run and
// ValueAndGradient do not look at them.
void Formula::MarkFusedSteps() {
  // How often each step's value is read. A fused value is not stored in its row, so a second
  // reader would find nothing there; the marks below demand exactly one.
  std::array<int, MAX_FORMULA_STEPS> readers{};
  auto count = [&](std::uint16_t slot) {
    if (slot >= FIRST_STEP_SLOT) ++readers[static_cast<std::size_t>(slot - FIRST_STEP_SLOT)];
  };
  for (int s = 0; s < stepCount_; ++s) {
    const Step& step = steps_[static_cast<std::size_t>(s)];
    count(step.a);
    // A unary step repeats its operand in b, and counting that copy would show two readers and
    // prevent the fusion.
    if (!IsUnary(step.op)) count(step.b);
  }
  // The final result is a read too, so a step that supplies it is not counted as having the next
  // step for its sole reader.
  count(result_);
  for (int s = 0; s + 1 < stepCount_; ++s) {
    Step& step = steps_[static_cast<std::size_t>(s)];
    const Step& next = steps_[static_cast<std::size_t>(s + 1)];
    const auto slot = static_cast<std::uint16_t>(FIRST_STEP_SLOT + s);
    const std::uint16_t argument = next.op == FormulaOp::EXP10 ? next.b : next.a;
    step.fused = IsArithmetic(step.op) && IsFusableFunction(next.op) && argument == slot &&
                 readers[static_cast<std::size_t>(s)] == 1;
  }
  // A value that is the same at every point: a parameter or a constant. x and step results vary
  // over a block and would need a row of their own.
  auto isScalar = [](std::uint16_t slot) { return slot != X_SLOT && slot < FIRST_STEP_SLOT; };
  // A function step (formed with the arithmetic before it or alone) whose
  // only use is the arithmetic of the next step with one value for all
  // points: formed with it too.
  for (int s = 0; s + 1 < stepCount_; ++s) {
    // In exp(a*log10(x)) the multiplication is already fused with exp, so the logarithm before it
    // is not postFused: one step belongs to one group.
    Step& step = steps_[static_cast<std::size_t>(s)];
    const Step& next = steps_[static_cast<std::size_t>(s + 1)];
    const auto slot = static_cast<std::uint16_t>(FIRST_STEP_SLOT + s);
    // (An arithmetic step already formed with the function after it stays so.)
    step.postFused = IsFusableFunction(step.op) && IsArithmetic(next.op) && !next.fused &&
                     readers[static_cast<std::size_t>(s)] == 1 &&
                     ((next.a == slot && isScalar(next.b)) || (next.b == slot && isScalar(next.a)));
  }
}

// Fills the parameter and constant slots from the 1-based p. The x slot and the step slots are
// left unset: the caller supplies x, and Run writes the step results.
void Formula::Load(const ModelParams& p, Extended* v) const {
  for (int k = 1; k <= paramCount_; ++k) v[FIRST_PARAM_SLOT + k - 1] = p[k];
  for (int c = 0; c < constantCount_; ++c)
    v[FIRST_CONSTANT_SLOT + c] = constants_[static_cast<std::size_t>(c)];
}

// One pass is enough, because each step reads slots that were loaded or written before it. The
// result may also be a plain parameter: the formula "a" has no steps and returns its slot at once.
Extended Formula::Run(Extended* v) const {
  Extended* out = v + FIRST_STEP_SLOT;
  for (int s = 0; s < stepCount_; ++s) {
    const Step& step = steps_[static_cast<std::size_t>(s)];
    out[s] = Apply(step.op, v[step.a], v[step.b]);
  }
  return v[result_];
}

Extended Formula::Value(const ModelParams& p, Extended x) const {
  Extended v[SLOTS];
  Load(p, v);
  v[X_SLOT] = x;
  return Run(v);
}

namespace {

// Points evaluated together by the sum of squares: each step runs over a
// block of points before the next step, so the dispatch is paid once per
// block and the x87 work of neighbouring points overlaps.
constexpr int BLOCK = 16;

// The natural and decimal logarithms of a positive argument, as Ln and
// Log10 form them, for the block loop; a block whose argument is not
// positive is marked instead, and its evaluation is made again point by
// point, where the stop comes in the order of the points.
inline Extended BlockLn(Extended a) {
#if FIT_INLINE_LOG
  return LogSequence(a);
#else
  return std::log(a);
#endif
}
inline Extended BlockLog10(Extended a) { return Log10Sequence(a); }

// The value of point i of a block into its row, out[i]; or, for the last
// step of a sum of squares, a callable out(i, value) that takes it.
template <class Out>
[[gnu::always_inline]] inline void Put(Out& out, int i, Extended value) {
  if constexpr (std::is_pointer_v<Out>)
    out[i] = value;
  else
    out(i, value);
}

// out[i] = op(a[i], b[i]) over a block, where an operand of stride 0 is one
// value for the whole block: kept in a register, not loaded per point.
// ForBlock with f applied to the arithmetic op's result, kept in a register.
template <class F, class Out>
[[gnu::always_inline]] inline void ForFusedBlock(FormulaOp op, int m, const Extended* a, int sa,
                                                 const Extended* b, int sb, Out out, F f);

// Strides are 0 or 1. The first loop also serves two scalars, since b[i * 0] stays at the one
// value. The points are taken in ascending order, which the caller needs when it adds to a sum
// instead of filling a row.
template <class Op, class Out>
[[gnu::always_inline]] inline void ForBlock(int m, const Extended* a, int sa, const Extended* b,
                                            int sb, Out out, Op op) {
  if (sa == 0) {
    const Extended a0 = *a;
    for (int i = 0; i < m; ++i) Put(out, i, op(a0, b[i * sb]));
  } else if (sb == 0) {
    const Extended b0 = *b;
    for (int i = 0; i < m; ++i) Put(out, i, op(a[i], b0));
  } else {
    for (int i = 0; i < m; ++i) Put(out, i, op(a[i], b[i]));
  }
}

template <class F, class Out>
[[gnu::always_inline]] inline void ForFusedBlock(FormulaOp op, int m, const Extended* a, int sa,
                                                 const Extended* b, int sb, Out out, F f) {
  // The choice of operation is made once, outside the loop over the points. The default stands for
  // division, as a fused step is one of the four arithmetic operations.
  switch (op) {
    case FormulaOp::ADD:
      ForBlock(
          m, a, sa, b, sb,
          out, [&](Extended u, Extended w) __attribute__((always_inline)) { return f(u + w); });
      break;
    case FormulaOp::SUBTRACT:
      ForBlock(
          m, a, sa, b, sb,
          out, [&](Extended u, Extended w) __attribute__((always_inline)) { return f(u - w); });
      break;
    case FormulaOp::MULTIPLY:
      ForBlock(
          m, a, sa, b, sb,
          out, [&](Extended u, Extended w) __attribute__((always_inline)) { return f(u * w); });
      break;
    default:
      ForBlock(
          m, a, sa, b, sb,
          out, [&](Extended u, Extended w) __attribute__((always_inline)) { return f(u / w); });
      break;
  }
}

}  // namespace

Extended Formula::SumOfSquares(const ModelParams& p, std::span<const Extended> x,
                               std::span<const Extended> y) const {
  if (x.size() != y.size()) [[unlikely]]
    RangeFault(std::source_location::current());
  Extended v[SLOTS];
  // The x slot stays unset in the block loops, where operand() hands out the x array itself. These
  // loops write to rows and not to v, so v still holds the loaded values if the points have to be
  // run again.
  Load(p, v);
  // Every value is formed from the same operands by the same operation as
  // point by point, so the values and the sum (in point order) have the
  // same bits and the flags raised are the same set.  Only a logarithm of
  // zero or below stops at once, which must come after the faults of the
  // points before it: such an evaluation is made again point by point from
  // the flags it started with.
  const ArithmeticFlags before = SaveArithmeticFlags();
  bool domain = false;
  // One row per step for the current block. The row of a step formed inside a group stays
  // unwritten; its single reader is in the same group.
  Extended rows[MAX_FORMULA_STEPS][BLOCK];
  Extended sum = 0.0L;
  const std::size_t count = x.size();
  for (std::size_t start = 0; start < count; start += BLOCK) {
    // The last block may be short: 35 points run as 16, 16 and 3.
    const int m = static_cast<int>(count - start < BLOCK ? count - start : BLOCK);
    const Extended* xs = x.data() + start;
    // The values of a slot over the block: a row, or one value (step 0).
    auto operand = [&](std::uint16_t slot, int& stride) -> const Extended* {
      if (slot >= FIRST_STEP_SLOT) {
        stride = 1;
        return rows[slot - FIRST_STEP_SLOT];
      }
      if (slot == X_SLOT) {
        stride = 1;
        return xs;
      }
      stride = 0;
      return &v[slot];
    };
    // True when the last step put the block's residuals into the sum.
    bool summed = false;
    for (int s = 0; s < stepCount_; ++s) {
      const Step& step = steps_[static_cast<std::size_t>(s)];
      if (step.fused) continue;  // formed with the next step
      Extended* out = rows[s];
      if (s > 0 && steps_[static_cast<std::size_t>(s - 1)].fused) {
        // The function of this step on the arithmetic of the one before.
        const Step& inner = steps_[static_cast<std::size_t>(s - 1)];
        int sa = 0, sb = 0;
        const Extended* a = operand(inner.a, sa);
        const Extended* b = operand(inner.b, sb);
        // The arithmetic after the function, with its other operand.
        FormulaOp postOp = FormulaOp::ADD;
        bool functionFirst = true;
        Extended postOther = 0.0L;
        // The mark guarantees that the other operand is a parameter or a constant, so it can be
        // read from v once for the block. The values then belong to the following step and go to
        // its row.
        if (step.postFused) {
          const Step& post = steps_[static_cast<std::size_t>(s + 1)];
          const auto slot = static_cast<std::uint16_t>(FIRST_STEP_SLOT + s);
          postOp = post.op;
          // Subtraction and division depend on the side: 10^t - c and c - 10^t use the same two
          // values in opposite order.
          functionFirst = post.a == slot;
          postOther = v[functionFirst ? post.b : post.a];
          out = rows[s + 1];
        }
        const bool hasPost = step.postFused;
        // The formula's last step, its value the result: each point's
        // residual goes into the sum as the value is formed, in point order
        // as the loop after the steps would add it, without the trip of the
        // value through its row.
        const int last = step.postFused ? s + 1 : s;
        // Both tests are needed: the group has to end the program, and its value has to be the
        // formula's result. Otherwise the values go to a row as usual.
        const bool summing =
            last == stepCount_ - 1 && result_ == static_cast<std::uint16_t>(FIRST_STEP_SLOT + last);
        const Extended* ys = y.data() + start;
        auto into = [&](int i, Extended value) __attribute__((always_inline)) {
          const Extended d = value - ys[i];
          sum = sum + d * d;
        };
        auto after = [&](Extended f) __attribute__((always_inline))->Extended {
          if (!hasPost) return f;
          const Extended u = functionFirst ? f : postOther, w = functionFirst ? postOther : f;
          switch (postOp) {
            case FormulaOp::ADD:
              return u + w;
            case FormulaOp::SUBTRACT:
              return u - w;
            case FormulaOp::MULTIPLY:
              return u * w;
            default:
              return u / w;
          }
        };
        auto run = [&](auto put) __attribute__((always_inline)) {
          switch (step.op) {
            case FormulaOp::EXP10:
              ForFusedBlock(
                  inner.op, m, a, sa, b, sb,
                  put, [&](Extended t) __attribute__((always_inline)) { return after(Exp10(t)); });
              break;
            case FormulaOp::EXP:
              ForFusedBlock(
                  inner.op, m, a, sa, b, sb,
                  put, [&](Extended t) __attribute__((always_inline)) { return after(Exp(t)); });
              break;
            case FormulaOp::LN:
              ForFusedBlock(
                  inner.op, m, a, sa, b, sb, put, [&](Extended t) __attribute__((always_inline)) {
                    if (t > 0.0L) [[likely]]
                      return after(BlockLn(t));
                    // The 1 only fills the place of a value that cannot be formed. Whatever is
                    // computed from it, flags and sum included, is thrown away when the points are
                    // run again.
                    domain = true;
                    return 1.0L;
                  });
              break;
            default:
              ForFusedBlock(
                  inner.op, m, a, sa, b, sb, put, [&](Extended t) __attribute__((always_inline)) {
                    if (t > 0.0L) [[likely]]
                      return after(BlockLog10(t));
                    domain = true;
                    return 1.0L;
                  });
              break;
          }
        };
        if (summing)
          run(into);
        else
          run(out);
        summed = summing;
        // Together with the loop's own increment this passes over the arithmetic step, whose row
        // is already filled or whose values are already in the sum.
        if (step.postFused) ++s;  // the arithmetic after it is formed
        continue;
      }
      if (step.postFused) {
        // The function of this step on a value of its own, and the
        // arithmetic after it with its other operand, into that one's row.
        const Step& post = steps_[static_cast<std::size_t>(s + 1)];
        const auto slot = static_cast<std::uint16_t>(FIRST_STEP_SLOT + s);
        const bool functionFirst = post.a == slot;
        const Extended other = v[functionFirst ? post.b : post.a];
        const FormulaOp postOp = post.op;
        int st = 0;
        // The argument may be x, an earlier row or a scalar. With stride 0 the function is formed
        // again from the same value at each point.
        const Extended* t = operand(step.op == FormulaOp::EXP10 ? step.b : step.a, st);
        Extended* into = rows[s + 1];
        auto run = [&](auto function) __attribute__((always_inline)) {
          for (int i = 0; i < m; ++i) {
            Extended f = 0.0L;
            // The function reports false for an argument outside its domain, which covers zero,
            // negative numbers and NaN. The rest of the block still runs, so the marking costs no
            // early exit.
            if (!function(t[i * st], f)) {
              domain = true;
              into[i] = 1.0L;
              continue;
            }
            const Extended u = functionFirst ? f : other, w = functionFirst ? other : f;
            switch (postOp) {
              case FormulaOp::ADD:
                into[i] = u + w;
                break;
              case FormulaOp::SUBTRACT:
                into[i] = u - w;
                break;
              case FormulaOp::MULTIPLY:
                into[i] = u * w;
                break;
              default:
                into[i] = u / w;
                break;
            }
          }
        };
        switch (step.op) {
          case FormulaOp::EXP10:
            run([](Extended u, Extended & f) __attribute__((always_inline)) {
              f = Exp10(u);
              return true;
            });
            break;
          case FormulaOp::EXP:
            run([](Extended u, Extended & f) __attribute__((always_inline)) {
              f = Exp(u);
              return true;
            });
            break;
          case FormulaOp::LN:
            run([](Extended u, Extended & f) __attribute__((always_inline)) {
              if (!(u > 0.0L)) [[unlikely]]
                return false;
              f = BlockLn(u);
              return true;
            });
            break;
          default:
            run([](Extended u, Extended & f) __attribute__((always_inline)) {
              if (!(u > 0.0L)) [[unlikely]]
                return false;
              f = BlockLog10(u);
              return true;
            });
            break;
        }
        ++s;  // the arithmetic after it is formed
        continue;
      }
      int sa = 0, sb = 0;
      const Extended* a = operand(step.a, sa);
      const Extended* b = operand(step.b, sb);
      switch (step.op) {
        case FormulaOp::ADD:
          ForBlock(m, a, sa, b, sb, out, [](Extended u, Extended w) { return u + w; });
          break;
        case FormulaOp::SUBTRACT:
          ForBlock(m, a, sa, b, sb, out, [](Extended u, Extended w) { return u - w; });
          break;
        case FormulaOp::MULTIPLY:
          ForBlock(m, a, sa, b, sb, out, [](Extended u, Extended w) { return u * w; });
          break;
        case FormulaOp::DIVIDE:
          ForBlock(m, a, sa, b, sb, out, [](Extended u, Extended w) { return u / w; });
          break;
        case FormulaOp::EXP10:
          // The exponent is in b; a holds the constant base.
          for (int i = 0; i < m; ++i) out[i] = Exp10(b[i * sb]);
          break;
        case FormulaOp::LN:
          for (int i = 0; i < m; ++i) {
            const Extended ai = a[i * sa];
            if (ai > 0.0L) [[likely]]
              out[i] = BlockLn(ai);
            else {
              out[i] = 1.0L;
              domain = true;
            }
          }
          break;
        case FormulaOp::LOG10:
          for (int i = 0; i < m; ++i) {
            const Extended ai = a[i * sa];
            if (ai > 0.0L) [[likely]]
              out[i] = BlockLog10(ai);
            else {
              out[i] = 1.0L;
              domain = true;
            }
          }
          break;
        default:
          // Takes the remaining operations, among them POWER and the unary functions without a
          // case of their own. Reading b for a unary step is valid because Emit copied a into it.
          for (int i = 0; i < m; ++i) out[i] = Apply(step.op, a[i * sa], b[i * sb]);
          break;
      }
    }
    // Tested once per block, after its steps. The later blocks are not needed, since the
    // evaluation starts over at the first point.
    if (domain) break;
    if (summed) continue;
    int sr = 0;
    // The result can be a row, x itself or a scalar; the stride covers the three. Without points
    // the outer loop does not run and the sum is 0.
    const Extended* result = operand(result_, sr);
    for (int i = 0; i < m; ++i) {
      const Extended d = result[i * sr] - y[start + static_cast<std::size_t>(i)];
      sum = sum + d * d;
    }
  }
  if (!domain) return sum;
  // Drops the flags raised by the block run, some of which may come from filler values or from
  // points after the failing one. The second pass then raises them in point order.
  RestoreArithmeticFlags(before);
  sum = 0.0L;
  for (std::size_t i = 0; i < count; ++i) {
    v[X_SLOT] = x[i];
    const Extended d = Run(v) - y[i];
    sum = sum + d * d;
  }
  return sum;
}

// Forward differentiation: each step's value is followed at once by its derivatives, formed by the
// chain rule from those of its operands. Writes gradient[1] to gradient[n] and returns the value.
Extended Formula::ValueAndGradient(const ModelParams& p, Extended x, ModelParams& gradient) const {
  Extended v[SLOTS];
  Load(p, v);
  v[X_SLOT] = x;
  // g[s][k]: the derivative of step s by parameter k + 1, set only where
  // the step depends on that parameter.
  Extended g[MAX_FORMULA_STEPS][MAX_FORMULA_PARAMS];
  const int n = paramCount_;
  // The derivative of slot `slot` by parameter k + 1, which it depends on.
  auto d = [&](std::uint16_t slot, int k) -> Extended {
    // The caller must test the mask first. For x or a constant this would also return 1, so in a+x
    // the derivative by a would come out as 2 instead of 1.
    if (slot >= FIRST_STEP_SLOT) return g[slot - FIRST_STEP_SLOT][k];
    return 1.0L;  // the parameter's own slot
  };
  auto uses = [&](std::uint16_t slot) -> ParamMask {
    if (slot >= FIRST_STEP_SLOT) return steps_[slot - FIRST_STEP_SLOT].uses;
    if (slot >= FIRST_PARAM_SLOT && slot < FIRST_CONSTANT_SLOT) return ParamMask{1} << slot;
    return 0;
  };
  for (int s = 0; s < stepCount_; ++s) {
    const Step& step = steps_[static_cast<std::size_t>(s)];
    const Extended a = v[step.a], b = v[step.b];
    const Extended c = Apply(step.op, a, b);
    v[FIRST_STEP_SLOT + s] = c;
    // Besides saving work, this avoids faults in derivatives nobody needs: sqrt(x) at x = 0 has a
    // value, but its factor 0.5 / c would divide by zero. The unset row of g is not read later, as
    // the mask is 0.
    if (step.uses == 0) continue;
    const ParamMask ua = uses(step.a), ub = IsUnary(step.op) ? 0 : uses(step.b);
    Extended* gs = g[s];
    // The factor f'(a) of a function of one operand.
    Extended factor = 0.0L;
    switch (step.op) {
      case FormulaOp::ADD:
      case FormulaOp::SUBTRACT:
      case FormulaOp::MULTIPLY:
      case FormulaOp::DIVIDE:
      case FormulaOp::POWER:
      case FormulaOp::EXP10:
        break;
      case FormulaOp::NEGATE:
        factor = -1.0L;
        break;
      case FormulaOp::SQUARE:
        factor = 2.0L * a;
        break;
      case FormulaOp::EXP:
        factor = c;
        break;
      case FormulaOp::LN:
        factor = 1.0L / a;
        break;
      case FormulaOp::LOG10:
        factor = 1.0L / (a * LN10);
        break;
      case FormulaOp::SQRT:
        factor = 0.5L / c;
        break;
      case FormulaOp::ABS:
        // The absolute value has no derivative at 0; 0 is used there.
        factor = a > 0.0L ? 1.0L : a < 0.0L ? -1.0L : 0.0L;
        break;
      case FormulaOp::SIN:
        factor = std::cos(a);
        break;
      case FormulaOp::COS:
        factor = -std::sin(a);
        break;
      case FormulaOp::TAN:
        // Uses the value just formed instead of a second function call: tan' = 1 + tan^2. TANH
        // below does the same with 1 - tanh^2.
        factor = 1.0L + c * c;
        break;
      case FormulaOp::ASIN:
        factor = 1.0L / Sqrt(1.0L - a * a);
        break;
      case FormulaOp::ACOS:
        factor = -1.0L / Sqrt(1.0L - a * a);
        break;
      case FormulaOp::ATAN:
        factor = 1.0L / (1.0L + a * a);
        break;
      case FormulaOp::SINH:
        factor = std::cosh(a);
        break;
      case FormulaOp::COSH:
        factor = std::sinh(a);
        break;
      case FormulaOp::TANH:
        factor = 1.0L - c * c;
        break;
    }
    for (int k = 0; k < n; ++k) {
      const ParamMask bit = ParamMask{1} << (FIRST_PARAM_SLOT + k);
      const bool inA = (ua & bit) != 0, inB = (ub & bit) != 0;
      if (!inA && !inB) {
        gs[k] = 0.0L;
        continue;
      }
      // The operands are told apart by the mask so that only derivatives that were set are read.
      // With a = 6, b = 3 and only b depending on the parameter (b' = 1), division has c = 2 and
      // gives -(2 * 1) / 3 = -2/3, the same as -a / b^2.
      switch (step.op) {
        case FormulaOp::ADD:
          gs[k] = inA && inB ? d(step.a, k) + d(step.b, k) : inA ? d(step.a, k) : d(step.b, k);
          break;
        case FormulaOp::SUBTRACT:
          gs[k] = inA && inB ? d(step.a, k) - d(step.b, k) : inA ? d(step.a, k) : -d(step.b, k);
          break;
        case FormulaOp::MULTIPLY:
          gs[k] = inA && inB ? d(step.a, k) * b + a * d(step.b, k)
                  : inA      ? d(step.a, k) * b
                             : a * d(step.b, k);
          break;
        case FormulaOp::DIVIDE:
          // (a' - c b') / b
          gs[k] = inA && inB ? (d(step.a, k) - c * d(step.b, k)) / b
                  : inA      ? d(step.a, k) / b
                             : -(c * d(step.b, k)) / b;
          break;
        case FormulaOp::EXP10:
          gs[k] = (c * LN10) * d(step.b, k);
          break;
        case FormulaOp::POWER: {
          Extended sum = 0.0L;
          // Formed only when the base depends on the parameter. For x^p at x = 0 and p = 0.5 it
          // would otherwise compute 0 to the power -0.5, a division by zero, for a term that is
          // not there.
          if (inA) sum = (b * std::pow(a, b - 1.0L)) * d(step.a, k);
          // Likewise the logarithm is taken only when the exponent depends on the parameter, so
          // the derivative of p^3 by p works for negative p: at p = -2 it is 3 * 4 = 12.
          if (inB) {
            // c ln a: 0 at a = 0 (where c is 0 or the value itself faulted).
            const Extended byB = a == 0.0L ? 0.0L : (c * Ln(a)) * d(step.b, k);
            sum = inA ? sum + byB : byB;
          }
          gs[k] = sum;
          break;
        }
        default:
          gs[k] = factor * d(step.a, k);
          break;
      }
    }
  }
  const ParamMask resultUses = uses(result_);
  for (int k = 0; k < n; ++k) {
    const ParamMask bit = ParamMask{1} << (FIRST_PARAM_SLOT + k);
    // The test covers a result that does not depend on this parameter, as in "a*0+b-b" style
    // programs where folding or the result slot leaves its bit unset; for the formula "a" alone, d
    // gives 1.
    gradient[k + 1] = (resultUses & bit) != 0 ? d(result_, k) : 0.0L;
  }
  return v[result_];
}

}  // namespace fit
