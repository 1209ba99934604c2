// The confidence level of every interval, band and percentile: one type,
// one default, one text.
//
//   DEFAULT_LEVEL            0.95: the tails 0.025 and 0.975 exactly
//   ParseLevel(".9")         0.9  (one real of the input syntax, 0 < p < 1)
//   LevelPercent(0.95L)      "95 %"
//   LevelPercent(0.9123456789L)  "91.23456789 %"
// The console, the pictures and every help text show a level as
// LevelPercent writes it: the per cent with up to ten significant digits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/real.h"

namespace fit {

inline constexpr Extended DEFAULT_LEVEL = 0.95L;

// The level of every interval and its two tail probabilities.  The default
// has the tails 0.025 and 0.975 exactly, the percentiles the summary has
// always used.
struct ConfidenceLevel {
  Extended level = DEFAULT_LEVEL;
  Extended lowTail = 0.025L;   // (1 - level) / 2
  Extended highTail = 0.975L;  // (1 + level) / 2
};

// The level p, 0 < p < 1.
ConfidenceLevel LevelOf(Extended p);

// A level as written on the command line: one real of the input syntax
// (0.9, .95, 9.9E-1) strictly between 0 and 1; nothing else.
std::optional<Extended> ParseLevel(std::string_view text);

// "95 %", "90 %", "99.5 %": the level as a per cent with the digits it
// needs, up to ten significant ones.
std::string LevelPercent(Extended p);

}  // namespace fit
