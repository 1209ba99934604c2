// The generator sequence, its seeding from the clock, and seconds of the day.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/common.h"

namespace {

fit::TimeReading fixedReading;
fit::TimeReading FixedClock() { return fixedReading; }

TEST(NextRandom, SequenceFromSeedZero) {
  fit::Random generator;
  const struct {
    std::uint32_t seed;
    long double value;
  } steps[] = {
      {1u, 0x1p-31L},
      {134775814u, 134775814.0L * 0x1p-31L},
      {3698175007u, (4294967296.0L - 3698175007.0L) * 0x1p-31L},
  };
  for (const auto& step : steps) {
    const long double r = generator.NextRandom();
    EXPECT_EQ(generator.Seed(), step.seed);
    EXPECT_EQ(r, step.value);
  }
  EXPECT_EQ(fit::FormatScientific(0x1p-31L, 26), " 4.65661287307739258E-0010");
}

TEST(NextRandom, OnlySeedTwoToThe31GivesOne) {
  // The seed before 2^31 in the sequence: solve s * 134775813 + 1 = 2^31.
  // 134775813 is odd, so it has an inverse modulo 2^32.
  std::uint32_t inverse = 1;
  for (int i = 0; i < 5; ++i) inverse *= 2u - 134775813u * inverse;
  fit::Random generator((0x80000000u - 1u) * inverse);
  EXPECT_EQ(generator.NextRandom(), 1.0L);
  EXPECT_EQ(generator.Seed(), 0x80000000u);
  EXPECT_LT(generator.NextRandom(), 1.0L);
}

TEST(NextRandom, ACopyDrawsTheSameSequenceAndLeavesTheOriginalAlone) {
  fit::Random generator(12345u);
  generator.NextRandom();
  fit::Random copy = generator;
  const long double a = generator.NextRandom();
  const long double b = generator.NextRandom();
  EXPECT_EQ(copy.NextRandom(), a);
  EXPECT_EQ(copy.NextRandom(), b);
  EXPECT_EQ(copy.Seed(), generator.Seed());
}

TEST(SeedFromClock, PacksTheReading) {
  fixedReading = {13, 45, 30, 25};
  const fit::ClockSource old = fit::SetClockSource(FixedClock);
  const std::uint32_t seed = fit::SeedFromClock();
  fit::SetClockSource(old);
  EXPECT_EQ(seed, 504958253u);
}

TEST(SecondsOfDay, ReadingsAndElapsedTimes) {
  EXPECT_EQ(fit::SecondsOfDay({10, 59, 59, 50}), 39599.5L);
  EXPECT_EQ(fit::SecondsOfDay({11, 0, 0, 25}), 39600.25L);
  EXPECT_EQ(fit::ElapsedSeconds(39599.5L, 39600.25L), 0.75L);
  EXPECT_EQ(fit::FormatFixed(fit::ElapsedSeconds(39599.5L, 39600.25L), 9, 3), "    0.750");
  // Across midnight the difference is one day short; it is made whole.
  const long double before = fit::SecondsOfDay({23, 59, 59, 90});
  const long double after = fit::SecondsOfDay({0, 0, 0, 40});
  EXPECT_EQ(fit::FormatFixed(fit::ElapsedSeconds(before, after), 8, 2), "    0.50");
  // The hundredths are divided by 100.0 in extended: 0.01 is not exact.
  EXPECT_EQ(fit::SecondsOfDay({0, 0, 0, 1}), 1.0L / 100.0L);
}

bool SameReading(const fit::TimeReading& a, const fit::TimeReading& b) {
  return a.hours == b.hours && a.minutes == b.minutes && a.seconds == b.seconds &&
         a.hundredths == b.hundredths;
}

// FIT_CLOCK=HH:MM:SS.hh fixes every reading; any other form is ignored and
// the system clock is read.
TEST(TimeOfDay, FixedClockOnlyInItsExactForm) {
  const fit::ClockSource old = fit::SetClockSource(nullptr);
  const struct {
    const char* text;
    fit::TimeReading reading;
  } fixed[] = {
      {"13:45:30.25", {13, 45, 30, 25}},
      {"00:00:00.00", {0, 0, 0, 0}},
      {"23:59:59.99", {23, 59, 59, 99}},
  };
  for (const auto& c : fixed) {
    ::setenv("FIT_CLOCK", c.text, 1);
    EXPECT_TRUE(SameReading(fit::TimeOfDay(), c.reading)) << c.text;
  }
  // None of these has the exact form (or a possible time), so the system
  // clock is read: the reading lies between two readings of it taken around.
  const char* ignored[] = {
      "24:00:00.00",  "12:60:00.00",  "12:00:60.00",  "2:22:22.22",  "02:22:22.2",
      "02:22:22.222", " 02:22:22.22", "02:22:22.22 ", "02-22-22.22", "02:22:22,22",
      "02:22:22",     "0x:22:22.22",  "02:22:2a.22",  "+2:22:22.22", "",
  };
  for (const char* text : ignored) {
    ::unsetenv("FIT_CLOCK");
    const long double before = fit::SecondsOfDay(fit::TimeOfDay());
    ::setenv("FIT_CLOCK", text, 1);
    const long double reading = fit::SecondsOfDay(fit::TimeOfDay());
    ::unsetenv("FIT_CLOCK");
    const long double after = fit::SecondsOfDay(fit::TimeOfDay());
    if (after < before) continue;  // midnight passed in between
    EXPECT_GE(reading, before) << '"' << text << '"';
    EXPECT_LE(reading, after) << '"' << text << '"';
  }
  ::unsetenv("FIT_CLOCK");
  fit::SetClockSource(old);
}

}  // namespace
