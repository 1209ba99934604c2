// The --derive reader on arbitrary bytes: NAME=FORMULA parsed, bound to the
// parameters of a model and evaluated with its gradient.
//
// Every input is either refused with "--derive: column C: ..." (C inside
// the text or one past its end) or parsed; a parsed quantity is either
// refused by the binding with a message or bound, and a bound quantity's
// value at a few parameter vectors is either not determined or finite,
// with a finite gradient: never a crash, a hang, an infinity or a NaN, and
// no fault leaks out of the guarded evaluation.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fitproblem/plateau_model.h"
#include "inference/derived.h"
#include "models/model_descriptor.h"
#include "models/named_models.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Aborts unless `message` is a refusal with a column in 1..limit.
void RequireRefusal(const std::string& message, std::size_t limit) {
  const std::string head = "--derive: column ";
  if (message.compare(0, head.size(), head) != 0) std::abort();
  const long column = std::strtol(message.c_str() + head.size(), nullptr, 10);
  if (column < 1 || static_cast<std::size_t>(column) > limit) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fit::fuzz::Prepare();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string message;
  const std::optional<fit::DerivedQuantity> quantity = fit::ParseDerived(text, message);
  if (!quantity) {
    RequireRefusal(message, text.size() + 1);
    return 0;
  }
  // The plateau (p1, p2) and a named model of four parameters.
  static const fit::ModelAsDescriptor weibull(*[] {
    fit::FormulaError error;
    return fit::ChooseModel("weibull", std::nullopt, error);
  }());
  for (const auto& [model, count] :
       {std::pair{fit::PLATEAU_MODEL, 2}, std::pair{weibull.Descriptor(), 4}}) {
    std::vector<fit::DerivedQuantity> derived{*quantity};
    if (!fit::BindDerived(derived, model, count).empty()) continue;
    for (const long double scale : {0.0L, 1.0L, -3.5L, 1e4000L}) {
      fit::ParamVector p{};
      for (int k = 1; k <= count; ++k) p[k] = scale * k - 0.25L;
      fit::ParamVector gradient{};
      fit::ClearArithmeticFaults();
      const fit::MaybeReal value = fit::DerivedValue(derived.front(), p, &gradient);
      if (value && !std::isfinite(*value)) std::abort();
      if (value)
        for (int k = 1; k <= fit::MAX_FITTED_PARAMS; ++k)
          if (!std::isfinite(gradient[k])) std::abort();
      const fit::MaybeReal plain = fit::DerivedValue(derived.front(), p);
      if (plain && !std::isfinite(*plain)) std::abort();
      fit::fuzz::Settle();
    }
  }
  return 0;
}
