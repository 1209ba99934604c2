#include "platform.h"

#include <signal.h>

#include <atomic>

#include "command_line.h"
#include "real.h"
#include "stop.h"

namespace fit {

namespace {

std::atomic<bool> breakFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The signal handler only records the break; the program acts on it at the
// next poll, where no line is half written.
extern "C" void OnBreak(int) { breakFlag.store(true, std::memory_order_relaxed); }

}  // namespace

void StartProgram(int argc, char** argv) {
  SetCommandLine(argc, argv);
  ClearArithmeticFaults();
  // A closed pipe makes write fail with EPIPE instead of killing the process.
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnBreak;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
}

bool BreakRequested() { return breakFlag.load(std::memory_order_relaxed); }

void PollBreak() {
  if (BreakRequested() && !Stopping()) [[unlikely]]
    StopProgram(255);
}

}  // namespace fit
