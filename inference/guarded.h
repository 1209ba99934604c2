// Trial computations of the inference, which must never end the run.
//
// Guarded(body) runs body() with the caller's arithmetic flags put aside and
// restored afterwards: a fault inside it (a checkpoint that stops, a
// RunError) comes back as false instead of ending the run, and leaves no
// flag behind.  A break still ends the run, as a break during a fit does.
// GuardedChecked(body) also counts a fault that body raised but did not
// check: it places a checkpoint after body().
//
// Finite(x) is x, or not determined when x is an infinity or a NaN.
#pragma once

#include <cmath>
#include <optional>
#include <utility>

#include "common/common.h"
#include "inference/fit_inference.h"
#include "simplex/simplex.h"

namespace fit {

template <class Body>
bool Guarded(Body&& body) {
  const ArithmeticFlags saved = SaveArithmeticFlags();
  ClearArithmeticFaults();
  const std::optional<Fault> fault = CatchFault(std::forward<Body>(body));
  RestoreArithmeticFlags(saved);
  if (fault && fault->code == BREAK_CODE) AbnormalExit(*fault);
  return !fault;
}

template <class Body>
bool GuardedChecked(Body&& body) {
  return Guarded([&] {
    body();
    CheckArithmetic();
  });
}

inline MaybeReal Finite(Extended x) {
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

}  // namespace fit
