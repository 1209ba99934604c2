// The pseudo-random generator: a 32-bit linear congruential sequence.
//
//   step:        randomSeed := randomSeed * 134775813 + 1   (mod 2^32)
//   NextRandom:  one step, then |s| * 2^-31 with s the seed read as signed
//                32-bit; the result lies in [0, 1] and is exactly 1 only when
//                the seed is 2^31.
//   SeedFromClock: randomSeed := (seconds*256 + hundredths)*65536
//                                + (hours*256 + minutes)
#pragma once

#include <cstdint>

#include "common/real.h"

namespace fit {

// State of the generator; 0 until seeded.
extern std::uint32_t randomSeed;

Extended NextRandom();
void SeedFromClock();

}  // namespace fit
