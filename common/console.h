// The one writer for the standard output.
//
// Every byte the programs show goes through Write and WriteLineEnd.  Output
// is buffered (line by line on a terminal); a write that the system refuses
// or takes only in part (a full disk, a closed pipe) stops the program with
// RunError 101.  After each line end a pending Ctrl-C is acted on, so the
// stop sequence never cuts a line.
//
// A report that a test wants to read goes to an OutputSink that its caller
// hands in: the console (ConsoleOutput) in a run, a StringSink in a test.
#pragma once

#include <string>
#include <string_view>

namespace fit {

void Write(std::string_view text);
void WriteLineEnd();
// Write(text) then WriteLineEnd().
void WriteLine(std::string_view text = {});

// Writes `text`, the decimal digits of `number` and the line end.  Nothing
// here allocates, nor does any write while the program stops, so that a
// final handler can report when the memory has run out.
void WriteLineWithNumber(std::string_view text, long number);

// Sends everything buffered to the standard output; false when it failed.
bool FlushConsole();

// FlushConsole, and on a failure the stop that a failed write makes (101).
void FlushConsoleOrStop();

// The plus-minus sign as the console writes it: the one byte 0xF1 of the PC
// code page 437 (PLUS_MINUS), or its UTF-8 form C2 B1 when the environment
// holds FIT_CONSOLE=utf-8 (or utf8, in any case); any other value keeps the
// byte.
std::string_view ConsolePlusMinus();

// Where the lines of a report go.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // One line, given without its line end.
  virtual void WriteLine(std::string_view text = {}) = 0;
};

// The console as a sink: WriteLine above.
OutputSink& ConsoleOutput();

// While a ConsoleCapture lives, what this thread writes through Write,
// WriteLine and WriteLineEnd goes to its text (each line ended by CR LF)
// instead of the standard output; a pending break is still polled after
// each line end.  Other threads write as before.  For a report formed on a
// worker thread and written later by the main thread in its turn.  The
// capture holds while another thread runs the stop sequence (its lines
// alone reach the console, whole); on the thread that runs it, the lines go
// to the console.
// A capture inside another takes the lines until it ends.
class ConsoleCapture {
 public:
  explicit ConsoleCapture(std::string& text);
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

 private:
  std::string* saved_;
};

// The lines kept in memory, each ended by CR LF as on the console.
class StringSink final : public OutputSink {
 public:
  void WriteLine(std::string_view text = {}) override;
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace fit
