#include "platform.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <new>
#include <string_view>
#include <system_error>

#include "command_line.h"
#include "real.h"
#include "stop.h"

namespace fit {

namespace {

std::atomic<bool> breakFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

thread_local int breakHolds = 0;

// The signal handler only records the break; the program acts on it at the
// next poll, where no line is half written.
extern "C" void OnBreak(int) { breakFlag.store(true, std::memory_order_relaxed); }

constexpr int OUT_OF_MEMORY = 203;
constexpr int UNCAUGHT_EXCEPTION = 217;

// An exception that no code catches ends the run through the stop sequence
// with a code of its own.  Nothing has been unwound, so the final handlers
// see the state of the moment, as for any other run-time error.
[[noreturn]] void OnTerminate() {
  int code = UNCAUGHT_EXCEPTION;
  if (const std::exception_ptr pending = std::current_exception()) {
    try {
      std::rethrow_exception(pending);
    } catch (const std::bad_alloc&) {
      code = OUT_OF_MEMORY;
    } catch (...) {
    }
  }
  detail::StopFromTerminate(code);
}

}  // namespace

void StartProgram(int argc, char** argv) {
  SetCommandLine(argc, argv);
  std::set_terminate(OnTerminate);
  ClearArithmeticFaults();
  // A closed pipe makes write fail with EPIPE instead of killing the process.
  ::signal(SIGPIPE, SIG_IGN);
  // Likewise a file-size limit makes the write fail (101) instead of killing.
  ::signal(SIGXFSZ, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnBreak;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
}

bool BreakRequested() { return breakFlag.load(std::memory_order_relaxed); }

void PollBreak() {
  if (BreakRequested() && !Stopping() && breakHolds == 0) [[unlikely]]
    StopProgram(255);
}

BreakHold::BreakHold() { ++breakHolds; }
BreakHold::~BreakHold() { --breakHolds; }

bool StartWorkerThread(std::thread& thread, std::function<void()> body) {
  // The new thread inherits the signal mask in force while it is made.
  sigset_t breakSignals;
  sigset_t previous;
  sigemptyset(&breakSignals);
  sigaddset(&breakSignals, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &breakSignals, &previous);
  bool started = true;
  try {
    thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    started = false;
  } catch (const std::bad_alloc&) {
    started = false;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

int PositiveIntegerFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return 0;
  long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (*p - '0');
    if (value > 1000000) return 0;
  }
  return static_cast<int>(value);
}

}  // namespace fit
