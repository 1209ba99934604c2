#include "common/random.h"

#include <cstdlib>

#include "common/clock.h"

namespace fit {

Extended Random::NextRandom() {
  randomSeed_ = randomSeed_ * 134775813u + 1u;
  const std::int64_t s = static_cast<std::int32_t>(randomSeed_);
  // |s| is at most 2^31; the scaling by a power of two is exact.
  return static_cast<Extended>(std::llabs(s)) * 0x1p-31L;
}

std::uint32_t SeedFromClock() {
  const TimeReading t = TimeOfDay();
  return (static_cast<std::uint32_t>(t.seconds) * 256u + t.hundredths) * 65536u +
         (static_cast<std::uint32_t>(t.hours) * 256u + t.minutes);
}

}  // namespace fit
