#include "console.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "files.h"
#include "platform.h"
#include "stop.h"

namespace fit {

namespace {

// Output waits in the buffer until this much has gathered (or a line ends on
// a terminal, or the program stops).
constexpr std::size_t FLUSH_SIZE = 1 << 15;

struct ConsoleState {
  std::string buffer;
  int interactive = -1;        // -1 unknown, else whether standard output is a terminal
  bool failed = false;         // a write failed; later output is dropped
  std::size_t unfinished = 0;  // bytes sent since the last line end sent
};

ConsoleState console;

// Sends as much as the output takes: the number of bytes written.  Once a
// break is pending nothing waits: a write that would block (a pipe nobody
// reads) is given up, so that the break ends the run at once.
std::size_t WriteSome(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    if (BreakRequested()) StopWaitingForOutput();
    const ssize_t n = ::write(STDOUT_FILENO, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Counts the bytes of `sent` that follow its last line end.
void NoteSent(std::string_view sent) {
  const std::size_t lastEnd = sent.rfind('\n');
  console.unfinished = lastEnd == std::string_view::npos ? console.unfinished + sent.size()
                                                         : sent.size() - lastEnd - 1;
}

// Sends the buffer; a failure outside the stop sequence is RunError 101.
void FlushOrStop() {
  if (FlushConsole() || Stopping()) return;
  // Output given up for a break ends the run as the break does.
  if (BreakRequested()) StopProgram(255);
  RunError(101);
}

}  // namespace

bool FlushConsole() {
  if (console.failed) {
    console.buffer.clear();
    return false;
  }
  const std::size_t done = WriteSome(console.buffer.data(), console.buffer.size());
  const bool ok = done == console.buffer.size();
  NoteSent(std::string_view(console.buffer).substr(0, done));
  console.buffer.clear();
  if (!ok) {
    console.failed = true;
    // A regular file that took part of a line (a full disk, a file-size
    // limit) is cut back to its last whole line.
    CutBack(STDOUT_FILENO, console.unfinished);
    console.unfinished = 0;
  }
  return ok;
}

void FlushConsoleOrStop() { FlushOrStop(); }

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
