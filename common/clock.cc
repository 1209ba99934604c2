/*
 * Supplies time readings through a replaceable function pointer and converts them to seconds for
 * measuring intervals. TimeOfDay calls whichever source is installed; the default one looks at
 * FIT_CLOCK on each call and falls back to local time. SecondsOfDay and ElapsedSeconds are plain
 * arithmetic and never touch that pointer.
 */
#include "common/clock.h"

#include <cstdlib>
#include <ctime>
#include <string_view>

#include "common/number_syntax.h"

namespace fit {

namespace {

// Reads FIT_CLOCK=HH:MM:SS.hh; false when it is unset or malformed.
bool FixedClock(TimeReading& t) {
  const char* text = std::getenv("FIT_CLOCK");
  if (text == nullptr) return false;
  const std::string_view s = text;
  if (s.size() != 11 || s[2] != ':' || s[5] != ':' || s[8] != '.') return false;
  // Four fields of exactly two digits each, within their ranges.
  constexpr std::uint32_t LIMITS[4] = {23, 59, 59, 99};
  std::uint32_t values[4];
  for (int i = 0; i < 4; ++i) {
    std::string_view field = s.substr(static_cast<std::size_t>(i * 3), 2);
    // Fields start at 0, 3, 6 and 9; a leftover character, as in "1x", fails the empty test.
    if (!ConsumeDecimalDigits(field, LIMITS[i], values[i]) || !field.empty()) return false;
  }
  t = TimeReading{static_cast<std::uint16_t>(values[0]), static_cast<std::uint16_t>(values[1]),
                  static_cast<std::uint16_t>(values[2]), static_cast<std::uint16_t>(values[3])};
  return true;
}

TimeReading SystemClock() {
  TimeReading t;
  if (FixedClock(t)) return t;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  t.hours = static_cast<std::uint16_t>(local.tm_hour);
  t.minutes = static_cast<std::uint16_t>(local.tm_min);
  // A leap second shows as second 59.
  t.seconds = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  // Division truncates, so 999999999 ns gives 99 and never carries into the seconds.
  t.hundredths = static_cast<std::uint16_t>(now.tv_nsec / 10000000);
  return t;
}

ClockSource clockSource = SystemClock;

}  // namespace

TimeReading TimeOfDay() { return clockSource(); }

ClockSource SetClockSource(ClockSource source) {
  ClockSource previous = clockSource;
  // The pointer is never left null, so TimeOfDay calls it unchecked.
  clockSource = source != nullptr ? source : SystemClock;
  return previous;
}

Extended SecondsOfDay(const TimeReading& t) {
  const Extended hours = static_cast<Extended>(static_cast<std::int32_t>(t.hours) * 3600);
  const Extended minutes = static_cast<Extended>(static_cast<std::int32_t>(t.minutes) * 60);
  return hours + (minutes + (static_cast<Extended>(t.seconds) +
                             static_cast<Extended>(t.hundredths) / 100.0L));
}

Extended ElapsedSeconds(Extended start, Extended end) {
  Extended elapsed = end - start;
  // From 86390 to 5 the difference is -86385, giving 15 seconds; only one midnight can be made up
  // for.
  if (elapsed < 0.0L) elapsed = elapsed + 86400.0L;
  return elapsed;
}

}  // namespace fit
