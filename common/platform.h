// Start of a program, the break key, worker threads, and the memory of a
// large table.
//
// StartProgram must be the first call of every main: it clears the
// floating-point fault flags, makes a closed pipe and a
// file-size limit ordinary write failures (no SIGPIPE, no SIGXFSZ) and
// arranges that Ctrl-C, SIGTERM, SIGHUP and SIGQUIT only raise a flag (one
// that the parent process left ignored stays ignored, as a background job of
// a script or nohup expects).  The flag is polled at defined points (after
// every line end written to the console and at every arithmetic checkpoint),
// where it runs the stop sequence with code 255, so a break never cuts a line
// in two.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <thread>

namespace fit {

// The code of a run that a break ends: Ctrl-C, SIGTERM, SIGHUP, SIGQUIT.
inline constexpr int BREAK_CODE = 255;

// Also makes an exception that no code catches end through the stop sequence
// (RunError 203 for memory exhausted, 217 for any other), never by abort.
void StartProgram();

// The code an exception that nothing caught ends the run with: 203 for
// memory exhausted (std::bad_alloc), 217 for any other.
int UncaughtExceptionCode(std::exception_ptr pending);

// True once Ctrl-C has been pressed, or a termination, hang-up or quit signal
// has come (SIGTERM, SIGHUP, SIGQUIT): those are acted on like a break, and
// EndProcess then ends the process by that same signal.
bool BreakRequested();

// Once a break is pending: writes to the standard output (when it is not a
// regular file) no longer block, so that a pipe nobody reads cannot hold the
// run; the console then waits for room a short while in all (200 ms) and
// gives up what the output does not take.  EndProcess puts the old mode
// back.
void StopWaitingForOutput();

// The last step of the stop sequence: ends the process with `status`, or,
// after a termination, hang-up or quit signal, by that signal with its
// default action, so that whoever started the program sees what ended it.
// A Ctrl-C that came after the last poll turns a status of 0 into 255.
[[noreturn]] void EndProcess(int status);

// Runs the stop sequence with code 255 when a break is pending (a worker
// thread inside CatchFault gets a Fault with code 255 instead).
void PollBreak();

// For a call of the file layer that a break signal interrupted (EINTR) and
// that would block again (a FIFO without a writer, or one that sends
// nothing): a pending break ends the run here, with 255 or by its signal,
// whatever holds the break, unless the stop sequence already runs.
void StopOnBreakInFileCall();

// While an instance lives, PollBreak on this thread leaves a pending break
// alone; the holder polls BreakRequested itself (the parallel bootstrap acts
// on a break only where a fit would, so that it ends as a fit does).
class BreakHold {
 public:
  BreakHold();
  ~BreakHold();
  BreakHold(const BreakHold&) = delete;
  BreakHold& operator=(const BreakHold&) = delete;
};

// Starts body() on a new thread held in `thread`; false when the system
// cannot start one (memory or a process limit), so that the caller goes on
// with the threads it has.  The new thread leaves the break signals to the
// thread that started it, so that a signal always reaches the main thread
// (and interrupts its output even when that is blocked).
bool StartWorkerThread(std::thread& thread, std::function<void()> body);

// Holds `bytes` of address space (reserved, never touched) while it lives,
// so that what is started meanwhile under a limit of address space (the
// worker threads) leaves that much room for the rest of the run.
class AddressSpaceReserve {
 public:
  explicit AddressSpaceReserve(std::size_t bytes);
  ~AddressSpaceReserve();
  AddressSpaceReserve(const AddressSpaceReserve&) = delete;
  AddressSpaceReserve& operator=(const AddressSpaceReserve&) = delete;
  // False when the system could not give that much.
  bool Held() const { return start_ != nullptr; }

 private:
  void* start_ = nullptr;
  std::size_t bytes_ = 0;
};

// Zeroed memory of at least `bytes` for a large table that threads fill
// as they go: pages of its own, on 2 MiB pages where the kernel grants
// them (transparent huge pages, asked for with madvise; ordinary pages
// otherwise, silently), so that filling it takes few page faults.  A page
// is made when it is first touched.  nullptr when the system has not that
// much (or `bytes` is 0).
void* MapTableMemory(std::size_t bytes);

// Gives back what MapTableMemory gave for the same `bytes`.
void UnmapTableMemory(void* memory, std::size_t bytes);

// The number of processors this process may run on (its affinity mask).
int UsableProcessors();

// The environment variable `name` as a positive integer, or 0 when it is
// unset, empty or not wholly a positive decimal integer.
int PositiveIntegerFromEnvironment(const char* name);

}  // namespace fit
