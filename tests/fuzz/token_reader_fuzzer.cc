// The token reader and both number syntaxes on arbitrary bytes.
//
// A syntax written here apart from the program's decides for every token
// whether it is a valid integer or real; a real it accepts must come out of
// the program with the bits strtold gives for the same decimal number.  A
// token the syntax refuses must be refused by the program: ParseInteger gives
// 0 and an error position, and the reader stops with 106.  The reader is also
// run over the whole input as a file, token after token.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_support.h"

namespace {

using fit::Extended;

constexpr std::size_t INTEGER_KEEP = 32;
constexpr std::size_t REAL_KEEP = 64;

bool Digit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The integer syntax: [+-] then decimal digits up to 2147483647, or "$" and
// hexadecimal digits making at most 32 bits; the sign applies afterwards.
std::optional<std::int32_t> ExpectedInteger(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint64_t magnitude = 0;
  if (i < text.size() && text[i] == '$') {
    ++i;
    if (i == text.size()) return std::nullopt;
    for (; i < text.size(); ++i) {
      const int v = HexValue(text[i]);
      if (v < 0) return std::nullopt;
      magnitude = magnitude * 16 + static_cast<unsigned>(v);
      if (magnitude > 0xFFFFFFFFull) return std::nullopt;
    }
  } else {
    if (i == text.size()) return std::nullopt;
    for (; i < text.size(); ++i) {
      if (!Digit(text[i])) return std::nullopt;
      magnitude = magnitude * 10 + static_cast<unsigned>(text[i] - '0');
      if (magnitude > 2147483647ull) return std::nullopt;
    }
  }
  std::uint32_t pattern = static_cast<std::uint32_t>(magnitude);
  if (negative) pattern = 0u - pattern;
  std::int32_t value;
  std::memcpy(&value, &pattern, sizeof value);
  return value;
}

// The real syntax: [+-] digits [. digits] [(E|e) integer within -4998..4998],
// with a digit or the point after the sign; the value is the decimal number
// as strtold rounds it, refused when it is beyond the extended range.
std::optional<Extended> ExpectedReal(std::string_view text) {
  std::size_t i = 0;
  std::string decimal;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) decimal += text[i++];
  const std::size_t integerStart = i;
  while (i < text.size() && Digit(text[i])) ++i;
  std::string_view integerDigits = text.substr(integerStart, i - integerStart);
  bool point = false;
  std::string_view fractionDigits;
  if (i < text.size() && text[i] == '.') {
    point = true;
    const std::size_t fractionStart = ++i;
    while (i < text.size() && Digit(text[i])) ++i;
    fractionDigits = text.substr(fractionStart, i - fractionStart);
  }
  if (integerDigits.empty() && !point) return std::nullopt;
  std::int32_t exponent = 0;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    const std::optional<std::int32_t> e = ExpectedInteger(text.substr(i + 1));
    if (!e || *e < -4998 || *e > 4998) return std::nullopt;
    exponent = *e;
  } else if (i != text.size()) {
    return std::nullopt;
  }
  decimal += integerDigits.empty() ? std::string("0") : std::string(integerDigits);
  decimal += '.';
  decimal += fractionDigits.empty() ? std::string("0") : std::string(fractionDigits);
  decimal += 'e' + std::to_string(exponent);
  const Extended value = std::strtold(decimal.c_str(), nullptr);
  if (std::isinf(value)) return std::nullopt;
  return value;
}

bool SameBits(Extended a, Extended b) { return std::memcmp(&a, &b, 10) == 0; }

[[noreturn]] void Finding(const char* what, std::string_view token) {
  std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(token.size()), token.data());
  std::abort();
}

void CheckSyntaxes(std::string_view token) {
  const std::optional<std::int32_t> integer = ExpectedInteger(token);
  std::int32_t value = -7;
  const bool accepted = fit::ParseIntegerToken(token, value);
  if (accepted != integer.has_value()) Finding("integer token judged otherwise", token);
  if (accepted && value != *integer) Finding("integer token read as another value", token);

  // The command line's conversion skips leading blanks, then the same syntax.
  std::string_view trimmed = token;
  while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
  const std::optional<std::int32_t> argument = ExpectedInteger(trimmed);
  const fit::ParsedInteger parsed = fit::ParseInteger(token);
  if ((parsed.errorPosition == 0) != argument.has_value())
    Finding("argument judged otherwise", token);
  if (argument && parsed.value != *argument) Finding("argument read as another value", token);
  if (!argument && parsed.value != 0) Finding("refused argument is not 0", token);
  if (!argument && (parsed.errorPosition < 1 ||
                    static_cast<std::size_t>(parsed.errorPosition) > token.size() + 1))
    Finding("error position outside the text", token);

  const std::optional<Extended> real = ExpectedReal(token);
  Extended x = -7.0L;
  const bool realAccepted = fit::ParseRealToken(token, x);
  if (realAccepted != real.has_value()) Finding("real token judged otherwise", token);
  if (realAccepted && !SameBits(x, *real)) Finding("real token read as another value", token);
}

// The tokens of a file as the reader takes them: runs of bytes above 32, up
// to the first byte 26, each cut to `keep` bytes.
std::vector<std::string> Tokens(std::string_view bytes, std::size_t keep) {
  const std::size_t end = bytes.find('\x1a');
  if (end != std::string_view::npos) bytes = bytes.substr(0, end);
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < bytes.size()) {
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) <= 32) ++i;
    const std::size_t start = i;
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) > 32) ++i;
    if (i > start) tokens.emplace_back(bytes.substr(start, std::min(i - start, keep)));
  }
  return tokens;
}

void CheckReader(std::string_view bytes, bool integers) {
  const std::string path = fit::fuzz::ScratchPath("tokens.dat");
  fit::fuzz::WriteFile(path, bytes);
  const std::vector<std::string> tokens = Tokens(bytes, integers ? INTEGER_KEEP : REAL_KEEP);
  std::size_t next = 0;
  fit::TextReader reader;
  const std::optional<fit::Fault> fault = fit::CatchFault([&] {
    if (!reader.Open(path)) std::abort();
    while (!reader.AtEndOfData()) {
      if (next >= tokens.size()) Finding("the reader found a token too many", bytes);
      const std::string& token = tokens[next++];
      if (integers) {
        const std::int32_t value = reader.ReadInteger();
        const std::optional<std::int32_t> expected = ExpectedInteger(token);
        if (!expected || value != *expected) Finding("reader integer", token);
      } else {
        const Extended value = reader.ReadReal();
        const std::optional<Extended> expected = ExpectedReal(token);
        if (!expected || !SameBits(value, *expected)) Finding("reader real", token);
      }
    }
    // At the end every further read gives 0, without an error.
    if (integers ? reader.ReadInteger() != 0 : reader.ReadReal() != 0.0L)
      Finding("a read after the end is not 0", bytes);
  });
  reader.Close();
  fit::fuzz::Settle();
  if (!fault) {
    if (next != tokens.size()) Finding("the reader missed a token", bytes);
    return;
  }
  // The only way out is the invalid token, which must be one the syntax refuses.
  if (fault->code != 106 || next == 0) Finding("the reader stopped otherwise", bytes);
  const std::string& token = tokens[next - 1];
  if (integers ? ExpectedInteger(token).has_value() : ExpectedReal(token).has_value())
    Finding("the reader refused a valid token", token);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fit::fuzz::Prepare();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (size <= 80) CheckSyntaxes(bytes);
  CheckReader(bytes, false);
  CheckReader(bytes, true);
  return 0;
}
