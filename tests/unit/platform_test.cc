// The environment variable that sets a count (BOOTFIT_THREADS), and the
// memory of a large table.
#include "common/platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

TEST(PositiveIntegerFromEnvironment, OnlyAWholePositiveDecimalCounts) {
  const struct {
    const char* text;  // nullptr: unset
    int value;
  } cases[] = {
      {nullptr, 0},
      {"", 0},
      {"4", 4},
      {"1", 1},
      {"007", 7},
      {"1000000", 1000000},
      {"0", 0},
      {"000", 0},
      {"1000001", 0},               // beyond the largest count taken
      {"99999999999999999999", 0},  // no overflow on the way
      {"-2", 0},
      {"+2", 0},
      {" 2", 0},
      {"2 ", 0},
      {"2x", 0},
      {"$10", 0},
      {"1e3", 0},
  };
  constexpr const char* NAME = "FIT_TEST_COUNT";
  for (const auto& c : cases) {
    if (c.text == nullptr) {
      ::unsetenv(NAME);
    } else {
      ::setenv(NAME, c.text, 1);
    }
    EXPECT_EQ(fit::PositiveIntegerFromEnvironment(NAME), c.value)
        << '"' << (c.text ? c.text : "unset") << '"';
  }
  ::unsetenv(NAME);
}

// Zeroed and writable to its last byte, on its own pages, for sizes below,
// at and above a huge page; nothing for 0 bytes.
TEST(MapTableMemory, ZeroedWritableWholePages) {
  EXPECT_EQ(fit::MapTableMemory(0), nullptr);
  for (const std::size_t bytes : {std::size_t{1}, std::size_t{4096} * 3 + 5, std::size_t{2} << 20,
                                  (std::size_t{5} << 20) + 17}) {
    auto* memory = static_cast<unsigned char*>(fit::MapTableMemory(bytes));
    ASSERT_NE(memory, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % 4096, 0u) << bytes;
    bool zero = true;
    for (std::size_t i = 0; i < bytes; i += 509) zero = zero && memory[i] == 0;
    EXPECT_TRUE(zero && memory[bytes - 1] == 0) << bytes;
    memory[0] = 1;
    memory[bytes - 1] = 2;
    EXPECT_EQ(memory[bytes - 1], 2) << bytes;
    EXPECT_EQ(memory[0], bytes > 1 ? 1 : 2) << bytes;
    fit::UnmapTableMemory(memory, bytes);
  }
  fit::UnmapTableMemory(nullptr, 0);  // nothing to give back
}

}  // namespace
