// The logarithm that Ln forms in place against the library's logl: the same
// bits and the same flags for every argument Ln can pass it (above zero,
// +inf), and for NaNs.  More than ten million arguments: every power of two
// with its neighbours, subnormals, 1 and its neighbours, both sides of the
// branch edge |x - 1| = 0.29, and random values in both branches and over
// the whole exponent range.  A difference here means the build must use the
// library call (-DFIT_INLINE_LOG=OFF), never a tolerance.
#include "common/real.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

#if FIT_INLINE_LOG

using fit::Extended;

// The library's logl, called as a function and never folded.
long double (*volatile libraryLog)(long double) = &::logl;

Extended FromBits(std::uint16_t signAndExponent, std::uint64_t significand) {
  Extended x = 0.0L;
  unsigned char bytes[sizeof(Extended)] = {};
  std::memcpy(bytes, &significand, 8);
  std::memcpy(bytes + 8, &signAndExponent, 2);
  std::memcpy(&x, bytes, sizeof x);
  return x;
}

std::string Hex(Extended x) {
  std::uint64_t significand = 0;
  std::uint16_t signAndExponent = 0;
  std::memcpy(&significand, &x, 8);
  std::memcpy(&signAndExponent, reinterpret_cast<const unsigned char*>(&x) + 8, 2);
  char text[40];
  std::snprintf(text, sizeof text, "%04x:%016llx", signAndExponent,
                static_cast<unsigned long long>(significand));
  return text;
}

bool SameBits(Extended a, Extended b) { return std::memcmp(&a, &b, 10) == 0; }

constexpr std::uint64_t TOP = std::uint64_t{1} << 63;  // the explicit integer bit

// Runs both on a block of arguments and keeps the first difference: of a
// value, or of the flags the block raised.  A block of one compares the
// flags of each argument.
class Comparison {
 public:
  static constexpr int BLOCK = 256;

  void Add(Extended x) {
    block_[size_++] = x;
    if (size_ == BLOCK) Flush();
  }
  // Compares what was added so far, as one block.
  void Flush() {
    if (size_ == 0) return;
    Extended inlined[BLOCK], library[BLOCK];
    std::feclearexcept(FE_ALL_EXCEPT);
    for (int i = 0; i < size_; ++i) inlined[i] = fit::LogSequence(block_[i]);
    const int inlineFlags = std::fetestexcept(FE_ALL_EXCEPT);
    std::feclearexcept(FE_ALL_EXCEPT);
    for (int i = 0; i < size_; ++i) library[i] = libraryLog(block_[i]);
    const int libraryFlags = std::fetestexcept(FE_ALL_EXCEPT);
    count_ += size_;
    for (int i = 0; i < size_ && firstDifference_.empty(); ++i) {
      if (!SameBits(inlined[i], library[i]) || (size_ == 1 && inlineFlags != libraryFlags))
        firstDifference_ = "x = " + Hex(block_[i]) + " (rounding " + std::to_string(rounding_) +
                           "): inline " + Hex(inlined[i]) + " flags " +
                           std::to_string(inlineFlags) + ", logl " + Hex(library[i]) + " flags " +
                           std::to_string(libraryFlags);
    }
    if (firstDifference_.empty() && inlineFlags != libraryFlags)
      firstDifference_ = "flags of a block at " + Hex(block_[0]) + ": inline " +
                         std::to_string(inlineFlags) + ", logl " + std::to_string(libraryFlags);
    size_ = 0;
  }
  // One argument, its own flags compared.
  void Single(Extended x) {
    Flush();
    Add(x);
    Flush();
  }
  // x and its neighbours up to `ulps` steps of the last bit away on each
  // side, each with its own flags.
  void Around(Extended x, int ulps) {
    Single(x);
    Extended up = x, down = x;
    for (int i = 0; i < ulps; ++i) {
      up = std::nextafter(up, std::numeric_limits<Extended>::infinity());
      down = std::nextafter(down, 0.0L);
      Single(up);
      Single(down);
    }
  }
  void SetRounding(int mode) { rounding_ = mode; }
  long count() const { return count_; }
  const std::string& firstDifference() const { return firstDifference_; }

 private:
  Extended block_[BLOCK];
  int size_ = 0;
  int rounding_ = FE_TONEAREST;
  long count_ = 0;
  std::string firstDifference_;
};

// The arguments whose every flag counts: the limits of the format, +inf and
// NaNs (quiet, signalling, negative), which the sequence takes on a path of
// their own; every power of two, normal and subnormal, with its neighbours;
// 1 and its neighbours (log 1 is +0 in every rounding); both sides of the
// branch edge |x - 1| = 0.29 (the double 0.29; 1 +- 0.29 are exact in 64
// bits); the smallest subnormals.
void CheckStructured(Comparison& c) {
  const Extended specials[] = {std::numeric_limits<Extended>::max(),
                               std::numeric_limits<Extended>::min(),
                               std::numeric_limits<Extended>::denorm_min(),
                               std::numeric_limits<Extended>::infinity(),
                               std::numeric_limits<Extended>::quiet_NaN(),
                               std::numeric_limits<Extended>::signaling_NaN(),
                               -std::numeric_limits<Extended>::quiet_NaN(),
                               1.0L,
                               2.0L,
                               0.5L};
  for (const Extended x : specials) c.Single(x);
  for (int e = std::numeric_limits<Extended>::min_exponent - 64;
       e < std::numeric_limits<Extended>::max_exponent; ++e)
    c.Around(std::ldexp(1.0L, e), 2);
  const Extended limit = static_cast<Extended>(0.29);
  for (const Extended x : {1.0L, 1.0L + limit, 1.0L - limit}) c.Around(x, 5000);
  for (std::uint64_t m = 1; m <= 5000; ++m) c.Single(FromBits(0, m));
}

TEST(Ln, SequenceIsTheLibraryLogl) {
  std::fenv_t saved;
  std::fegetenv(&saved);
  Comparison c;
  // The program rounds to nearest; the other modes show the branches that
  // only they reach (1 - 1 is -0 rounding downward).
  for (const int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
    std::fesetround(mode);
    c.SetRounding(mode);
    CheckStructured(c);
  }
  std::fesetenv(&saved);
  c.SetRounding(FE_TONEAREST);

  std::mt19937_64 random(20);
  // Random subnormals.
  for (int i = 0; i < 500000; ++i) c.Add(FromBits(0, random() >> 1));
  // The fyl2xp1 branch: uniform in [0.71, 1.29], and 1 +- 2^-k * u for
  // differences of every size down to a few ulps.
  std::uniform_real_distribution<double> inside(0.71, 1.29);
  for (int i = 0; i < 2000000; ++i) c.Add(static_cast<Extended>(inside(random)));
  for (int i = 0; i < 2000000; ++i) {
    const Extended u = FromBits(0x3FFF, random() | TOP) - 1.0L;  // in [0, 1)
    const Extended d = std::ldexp(u, -static_cast<int>(2 + random() % 63));
    c.Add(i % 2 == 0 ? 1.0L + d : 1.0L - d);
  }
  // Around the branch edge at every distance from it down to a few ulps:
  // fyl2x and fyl2xp1 differ in about one value in a hundred there, so an
  // edge that moved by more than a few ulps shows.
  const Extended limit = static_cast<Extended>(0.29);
  for (int i = 0; i < 2000000; ++i) {
    const Extended u = FromBits(0x3FFF, random() | TOP) - 1.0L;
    const Extended d = std::ldexp(u, -static_cast<int>(2 + random() % 63));
    const Extended edge = i % 4 < 2 ? 1.0L + limit : 1.0L - limit;
    c.Add(i % 2 == 0 ? edge + d : edge - d);
  }
  // The whole exponent range, random significands.
  for (int i = 0; i < 4000000; ++i) {
    const auto exponent = static_cast<std::uint16_t>(1 + random() % 0x7FFE);
    c.Add(FromBits(exponent, random() | TOP));
  }
  c.Flush();

  EXPECT_GE(c.count(), 10000000);
  EXPECT_EQ(c.firstDifference(), "");
}

#else

TEST(Ln, SequenceIsTheLibraryLogl) {
  GTEST_SKIP() << "built with the library call (FIT_INLINE_LOG off)";
}

#endif

}  // namespace
