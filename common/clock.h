// The time of day and elapsed times.
//
// TimeOfDay reads the local clock as hours, minutes, seconds and hundredths.
// For reproducible runs the environment variable FIT_CLOCK=HH:MM:SS.hh fixes
// every reading (tests use it); a test in the same process may also replace
// the clock with SetClockSource.
#pragma once

#include <cstdint>

#include "common/real.h"

namespace fit {

struct TimeReading {
  std::uint16_t hours = 0;
  std::uint16_t minutes = 0;
  std::uint16_t seconds = 0;
  std::uint16_t hundredths = 0;
};

using ClockSource = TimeReading (*)();

TimeReading TimeOfDay();

// Replaces the clock (nullptr restores the system clock); returns the old one.
ClockSource SetClockSource(ClockSource source);

// hours*3600 + (minutes*60 + (seconds + hundredths/100.0)) in extended.
Extended SecondsOfDay(const TimeReading& t);

// end - start, plus one day when the clock passed midnight in between.
Extended ElapsedSeconds(Extended start, Extended end);

}  // namespace fit
