#include "common/console.h"

#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "common/fields.h"
#include "common/files.h"
#include "common/platform.h"
#include "common/stop.h"

namespace fit {

namespace {

// Output waits in the buffer until this much has gathered (or a line ends on
// a terminal, or the program stops).
constexpr std::size_t FLUSH_SIZE = 1 << 15;

// The room the buffer has from its first use on, so that the lines of the
// stop sequence (a handler's line, the report line) fit without growing it.
constexpr std::size_t ROOM_FOR_THE_STOP = 4096;

// Once a break is pending, a write that cannot go on waits for room this
// long in all, so that a reader that is still reading gets the whole lines
// produced so far, while a pipe nobody reads cannot hold the run.
constexpr int BREAK_WAIT_MS = 200;

struct ConsoleState {
  std::string buffer;
  int interactive = -1;        // -1 unknown, else whether standard output is a terminal
  int pipe = -1;               // -1 unknown, else whether it is a pipe or FIFO
  bool failed = false;         // a write failed; later output is dropped
  std::size_t unfinished = 0;  // bytes sent since the last line end sent
  bool breakSeen = false;      // the break wait below has started
  std::chrono::steady_clock::time_point breakWaitEnd;
};

ConsoleState console;

// The text of this thread's ConsoleCapture, or nullptr.
thread_local std::string* capturedText = nullptr;

bool OutputIsPipe() {
  if (console.pipe < 0) {
    struct stat info {};
    console.pipe = ::fstat(STDOUT_FILENO, &info) == 0 && S_ISFIFO(info.st_mode) ? 1 : 0;
  }
  return console.pipe == 1;
}

// The bytes of `data` to send in one write.  On a pipe a write of at most
// PIPE_BUF bytes is taken whole or not at all, so the pieces end on a line
// end and are no longer than that: a signal that cuts the output short can
// only drop whole lines.  A line longer than PIPE_BUF (and the unfinished
// rest of the buffer) goes in one piece.
std::size_t PieceSize(const char* data, std::size_t size) {
  if (size <= PIPE_BUF || !OutputIsPipe()) return size;
  const std::string_view text(data, size);
  const std::size_t lastEnd = text.rfind('\n', PIPE_BUF - 1);
  if (lastEnd != std::string_view::npos) return lastEnd + 1;
  const std::size_t nextEnd = text.find('\n', PIPE_BUF);
  return nextEnd == std::string_view::npos ? size : nextEnd + 1;
}

// After a break: waits until the standard output takes more or the break
// wait is over; true when there is room.
bool WaitForRoomAfterBreak() {
  const auto now = std::chrono::steady_clock::now();
  if (!console.breakSeen) {
    console.breakSeen = true;
    console.breakWaitEnd = now + std::chrono::milliseconds(BREAK_WAIT_MS);
  }
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        console.breakWaitEnd - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    const int ready = ::poll(&output, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && (output.revents & POLLOUT) != 0;
  }
}

// How the console's writes go on.  Once a break is pending a write no longer
// blocks: one that would wait (a pipe nobody reads) waits for room a short
// while, then is given up, so that the break ends the run soon.
constexpr WriteHooks CONSOLE_WRITES{
    PieceSize,
    [] {
      if (BreakRequested()) StopWaitingForOutput();
    },
    [] { return BreakRequested() && WaitForRoomAfterBreak(); },
    // A break waits for the line being written, so an interrupted write goes on.
    false,
};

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
  if (BreakRequested()) StopProgram(BREAK_CODE);
  RunError(101);
}

}  // namespace

bool FlushConsole() {
  if (console.failed) {
    console.buffer.clear();
    return false;
  }
  const std::size_t done =
      WriteSome(STDOUT_FILENO, console.buffer.data(), console.buffer.size(), CONSOLE_WRITES);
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

namespace {

// While the program stops, the buffer never grows: the stop may come from
// memory that ran out.  Text that does not fit the room the buffer has goes
// out after what is buffered, straight to the output.
void AppendWhileStopping(std::string_view text) {
  if (console.buffer.capacity() - console.buffer.size() < text.size() && FlushConsole() &&
      console.buffer.capacity() < text.size()) {
    const std::size_t done = WriteSome(STDOUT_FILENO, text.data(), text.size(), CONSOLE_WRITES);
    NoteSent(text.substr(0, done));
    if (done != text.size()) {
      console.failed = true;
      CutBack(STDOUT_FILENO, console.unfinished);
      console.unfinished = 0;
    }
    return;
  }
  if (console.failed || console.buffer.capacity() - console.buffer.size() < text.size()) return;
  console.buffer.append(text);
}

}  // namespace

void Write(std::string_view text) {
  if (capturedText != nullptr && !StoppingOnThisThread()) [[unlikely]] {
    capturedText->append(text);
    return;
  }
  if (Stopping()) [[unlikely]] {
    AppendWhileStopping(text);
    return;
  }
  if (console.buffer.capacity() < ROOM_FOR_THE_STOP) [[unlikely]]
    console.buffer.reserve(ROOM_FOR_THE_STOP);
  console.buffer.append(text);
  if (console.buffer.size() >= 2 * FLUSH_SIZE) FlushOrStop();
}

void WriteLineWithNumber(std::string_view text, long number) {
  char digits[24];
  std::size_t n = sizeof digits;
  unsigned long rest =
      number < 0 ? 0ul - static_cast<unsigned long>(number) : static_cast<unsigned long>(number);
  do digits[--n] = static_cast<char>('0' + rest % 10);
  while ((rest /= 10) != 0);
  if (number < 0) digits[--n] = '-';
  Write(text);
  Write(std::string_view(digits + n, sizeof digits - n));
  WriteLineEnd();
}

void WriteLineEnd() {
  if (capturedText != nullptr && !StoppingOnThisThread()) [[unlikely]] {
    capturedText->append(LINE_END);
    PollBreak();
    return;
  }
  if (Stopping()) [[unlikely]] {
    AppendWhileStopping(LINE_END);
  } else {
    if (console.buffer.capacity() < ROOM_FOR_THE_STOP) [[unlikely]]
      console.buffer.reserve(ROOM_FOR_THE_STOP);
    console.buffer.append(LINE_END);
  }
  if (console.interactive < 0) console.interactive = ::isatty(STDOUT_FILENO) ? 1 : 0;
  if (console.interactive == 1 || console.buffer.size() >= FLUSH_SIZE) FlushOrStop();
  if (!Stopping()) PollBreak();
}

void WriteLine(std::string_view text) {
  Write(text);
  WriteLineEnd();
}

std::string_view ConsolePlusMinus() {
  static const bool utf8 = [] {
    const char* value = std::getenv("FIT_CONSOLE");
    if (value == nullptr) return false;
    std::string name(value);
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name == "utf-8" || name == "utf8";
  }();
  return utf8 ? std::string_view("\xC2\xB1") : std::string_view(&PLUS_MINUS, 1);
}

namespace {

class ConsoleSink final : public OutputSink {
 public:
  void WriteLine(std::string_view text) override { fit::WriteLine(text); }
};

}  // namespace

OutputSink& ConsoleOutput() {
  static ConsoleSink console;
  return console;
}

ConsoleCapture::ConsoleCapture(std::string& text) : saved_(capturedText) { capturedText = &text; }

ConsoleCapture::~ConsoleCapture() { capturedText = saved_; }

void StringSink::WriteLine(std::string_view text) {
  text_.append(text);
  text_.append(LINE_END);
}

}  // namespace fit
