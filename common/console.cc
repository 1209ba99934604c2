#include "console.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform.h"
#include "stop.h"

namespace fit {

namespace {

// Output waits in the buffer until this much has gathered (or a line ends on
// a terminal, or the program stops).
constexpr std::size_t FLUSH_SIZE = 1 << 15;

struct ConsoleState {
  std::string buffer;
  int interactive = -1;  // -1 unknown, else whether standard output is a terminal
  bool failed = false;   // a write failed; later output is dropped
};

ConsoleState console;

bool WriteAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Sends the buffer; a failure outside the stop sequence is RunError 101.
void FlushOrStop() {
  if (!FlushConsole() && !Stopping()) RunError(101);
}

}  // namespace

bool FlushConsole() {
  if (console.failed) {
    console.buffer.clear();
    return false;
  }
  const bool ok = WriteAll(console.buffer.data(), console.buffer.size());
  console.buffer.clear();
  if (!ok) console.failed = true;
  return ok;
}

void Write(std::string_view text) {
  console.buffer.append(text);
  if (console.buffer.size() >= 2 * FLUSH_SIZE) FlushOrStop();
}

void WriteLineEnd() {
  console.buffer.append("\r\n");
  if (console.interactive < 0) console.interactive = ::isatty(STDOUT_FILENO) ? 1 : 0;
  if (console.interactive == 1 || console.buffer.size() >= FLUSH_SIZE) FlushOrStop();
  if (!Stopping()) PollBreak();
}

void WriteLine(std::string_view text) {
  Write(text);
  WriteLineEnd();
}

}  // namespace fit
