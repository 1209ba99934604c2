// The formula parser on arbitrary bytes, with and without a parameter list.
//
// Every input either parses or is refused with a column inside the text (or
// one past its end) and a message; a parsed formula has 1..16 parameters
// whose names occur in the text, and its value and gradient at a few points
// either pass the checkpoint or end through the stop sequence with an
// arithmetic fault's code (200, 205, 207): never a crash, a hang or a NaN
// that passes unflagged.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "models/formula.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fit::fuzz::Prepare();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A byte '|' splits the input into the formula and a parameter list.
  const std::size_t bar = bytes.find('|');
  const std::string_view text = bytes.substr(0, bar);
  std::optional<std::string_view> order;
  if (bar != std::string_view::npos) order = bytes.substr(bar + 1);
  fit::FormulaError error;
  const std::optional<fit::Formula> formula = fit::Formula::Parse(text, error, order);
  if (!formula) {
    const std::size_t limit = (error.option == "--params" ? order->size() : text.size()) + 1;
    if (error.what.empty() || error.column < 0 || static_cast<std::size_t>(error.column) > limit)
      std::abort();
    return 0;
  }
  const int n = formula->ParamCount();
  if (n < 1 || n > fit::MAX_FORMULA_PARAMS) std::abort();
  for (int k = 1; k <= n; ++k)
    if (formula->ParamName(k).empty() || text.find(formula->ParamName(k)) == std::string_view::npos)
      std::abort();
  for (const long double x : {0.0L, 1.5L, -2.0L, 1e300L}) {
    fit::ModelParams p, g;
    for (int k = 1; k <= n; ++k) p[k] = 0.5L * k - 1.0L;
    const std::optional<fit::Fault> fault = fit::CatchFault([&] {
      fit::ClearArithmeticFaults();
      fit::Checked(formula->Value(p, x));
      fit::Checked(formula->ValueAndGradient(p, x, g));
      for (int k = 1; k <= n; ++k) fit::Checked(g[k]);
    });
    fit::fuzz::Settle();
    fit::fuzz::RequireEnd(fault, {200, 205, 207}, "formula evaluation");
  }
  return 0;
}
