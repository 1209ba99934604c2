#include "common/real.h"

#include <cfenv>

#include "common/platform.h"
#include "common/stop.h"

namespace fit {

void ClearArithmeticFaults() { std::feclearexcept(FE_ALL_EXCEPT); }

ArithmeticFlags SaveArithmeticFlags() {
  return ArithmeticFlags{static_cast<std::uint32_t>(std::fetestexcept(FE_ALL_EXCEPT))};
}

void RestoreArithmeticFlags(ArithmeticFlags flags) {
  std::feclearexcept(FE_ALL_EXCEPT);
  if (flags.bits != 0) std::feraiseexcept(static_cast<int>(flags.bits));
}

int PendingArithmeticFault() {
  const int flags = std::fetestexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID);
  if (flags == 0) [[likely]]
    return 0;
  // An infinity made by a division by zero or an overflow turns into an
  // invalid operation later on, never the other way round.
  if (flags & FE_DIVBYZERO) return 200;
  if (flags & FE_OVERFLOW) return 205;
  return 207;
}

void CheckArithmetic(FaultPlace where) {
  if (const int code = PendingArithmeticFault(); code != 0) [[unlikely]]
    RunError(code, where);
  PollBreak();
}

void LnDomainFault(std::source_location where) {
  // A NaN or infinity here comes from an earlier fault, which is the one to report.
  CheckArithmetic(where);
  RunError(207, where);
}

Extended Checked(Extended x, FaultPlace where) {
  if (PendingArithmeticFault() != 0 || !std::isfinite(x)) [[unlikely]] {
    CheckArithmetic(where);
    RunError(207, where);
  }
  PollBreak();
  return x;
}

}  // namespace fit
