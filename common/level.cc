/*
 * Checks a level given as text, derives its two tails and prints it as a per cent.
 */
#include "common/level.h"

#include <cstdio>

#include "common/number_syntax.h"

namespace fit {

ConfidenceLevel LevelOf(Extended p) {
  // The default keeps its literal tails, which the rounded formulas below could miss by a last
  // bit.
  if (p == DEFAULT_LEVEL) return ConfidenceLevel{};
  return ConfidenceLevel{p, (1.0L - p) / 2.0L, (1.0L + p) / 2.0L};
}

std::optional<Extended> ParseLevel(std::string_view text) {
  Extended value = 0.0L;
  if (!ParseRealToken(text, value) || !(value > 0.0L && value < 1.0L)) return std::nullopt;
  return value;
}

std::string LevelPercent(Extended p) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.10Lg %%", 100.0L * p);
  return buffer;
}

}  // namespace fit
