#include "command_line.h"

#include <cstddef>

namespace fit {

namespace {

// The words the process received; argv[0] is the program itself.
struct CommandLine {
  int argc = 0;
  char** argv = nullptr;
};

CommandLine commandLine;

constexpr std::uint32_t DECIMAL_LIMIT = 2147483647u;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The result for a text that is unusable from the byte at `index` (0-based;
// the length of the text when it ends too early).
ParsedInteger FailAt(std::size_t index) {
  return ParsedInteger{0, static_cast<int>(index + 1)};
}

}  // namespace

void SetCommandLine(int argc, char** argv) {
  commandLine.argc = argv != nullptr && argc > 0 ? argc : 0;
  commandLine.argv = argv;
}

std::string CommandArgument(int n) {
  if (n < 1 || n >= commandLine.argc || commandLine.argv[n] == nullptr) return {};
  return commandLine.argv[n];
}

int CommandArgumentCount() { return commandLine.argc > 1 ? commandLine.argc - 1 : 0; }

ParsedInteger ParseInteger(std::string_view text) {
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size && text[i] == ' ') ++i;
  bool negative = false;
  if (i < size && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == size) return FailAt(size);
  std::uint32_t magnitude = 0;
  if (text[i] == '$') {
    ++i;
    if (i == size) return FailAt(size);
    for (; i < size; ++i) {
      const int digit = HexValue(text[i]);
      // A digit beyond the eighth significant one makes more than 32 bits.
      if (digit < 0 || magnitude > 0x0FFFFFFFu) return FailAt(i);
      magnitude = magnitude << 4 | static_cast<std::uint32_t>(digit);
    }
  } else {
    for (; i < size; ++i) {
      if (text[i] < '0' || text[i] > '9') return FailAt(i);
      const auto digit = static_cast<std::uint32_t>(text[i] - '0');
      if (magnitude > (DECIMAL_LIMIT - digit) / 10) return FailAt(i);
      magnitude = magnitude * 10 + digit;
    }
  }
  // The sign acts on the 32-bit pattern, so "-$80000000" stays INT32_MIN.
  const std::uint32_t pattern = negative ? 0u - magnitude : magnitude;
  return ParsedInteger{static_cast<std::int32_t>(pattern), 0};
}

}  // namespace fit
