// The pseudo-random generator: a 32-bit linear congruential sequence, as an
// object.  Whoever draws owns one; a copy draws the same sequence again.
//
//   step:        seed := seed * 134775813 + 1   (mod 2^32)
//   NextRandom:  one step, then |s| * 2^-31 with s the seed read as signed
//                32-bit; the result lies in [0, 1] and is exactly 1 only when
//                the seed is 2^31.
//   SeedFromClock: (seconds*256 + hundredths)*65536 + (hours*256 + minutes)
#pragma once

#include <cstdint>

#include "common/real.h"

namespace fit {

class Random {
 public:
  // A generator whose state (randomSeed) is `seed`; 0 until seeded.
  explicit Random(std::uint32_t seed = 0) : randomSeed_(seed) {}

  // One step, then the next value in [0, 1].
  Extended NextRandom();

  // The state: the seed it started from until the first step.
  std::uint32_t Seed() const { return randomSeed_; }

 private:
  std::uint32_t randomSeed_;
};

// The seed the time of day gives.
std::uint32_t SeedFromClock();

}  // namespace fit
