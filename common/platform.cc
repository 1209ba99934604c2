#include "common/platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <string_view>
#include <system_error>

#include "common/number_syntax.h"
#include "common/real.h"
#include "common/stop.h"

namespace fit {

namespace {

// The first of the break signals that came, or 0.
std::atomic<int> breakSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

thread_local int breakHolds = 0;

// The flags of the standard output before StopWaitingForOutput, or -1.
int savedOutputFlags = -1;

// The signal handler only records the break; the program acts on it at the
// next poll, where no line is half written.  A write blocked at that moment
// returns (no SA_RESTART), so the console can give it up.
extern "C" void OnBreak(int signal) {
  int none = 0;
  breakSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
}

void CatchBreakSignal(int signal) {
  struct sigaction action {};
  action.sa_handler = OnBreak;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  struct sigaction previous {};
  ::sigaction(signal, nullptr, &previous);
  // A signal that the parent made the program ignore stays ignored: a
  // hang-up under nohup, a Ctrl-C for a job that a script put in the
  // background.
  if (previous.sa_handler == SIG_IGN) return;
  ::sigaction(signal, &action, nullptr);
}

void FillBreakSignals(sigset_t& set) {
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGQUIT);
}

// A standard descriptor (0, 1, 2) that the program was started without is
// taken by /dev/null opened for reading only, so that no file the program
// opens later gets its number (the console would write into that file); a
// write to the standard output then still fails, as on a closed one.
void ReserveClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int reserved;
    do reserved = ::open("/dev/null", O_RDONLY);
    while (reserved < 0 && errno == EINTR);
    if (reserved < 0 || reserved == fd) continue;
    // The lower numbers are open by now, so the open gives fd; should it
    // not, the descriptor is moved there.
    ::dup2(reserved, fd);
    ::close(reserved);
  }
}

// The stack of a worker thread.  A replicate fit keeps its arrays on the
// stack but needs less than 64 KiB of it (512 points, 8 parameters, or the
// prepared plateau sums); the system's default of 8 MiB per thread would
// take the address space a limit leaves for the rest of the run.  Under the
// sanitizers, whose frames are much larger, the default stays (0).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t WORKER_STACK_BYTES = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr std::size_t WORKER_STACK_BYTES = 0;
#else
constexpr std::size_t WORKER_STACK_BYTES = std::size_t{1} << 20;
#endif
#else
constexpr std::size_t WORKER_STACK_BYTES = std::size_t{1} << 20;
#endif

constexpr int OUT_OF_MEMORY = 203;
constexpr int UNCAUGHT_EXCEPTION = 217;

// The main thread's stack is grown this far at the start.  A run needs less
// than 150 KiB of it (bootfit; the fit keeps its arrays there, at their
// largest size whatever the data), a little more than the system maps at
// the start; under a limit of address space a stack that grows later can
// find no room and the process would die by SIGSEGV, while room found now is
// kept for the run.  No more is taken than a run needs: every byte of it is
// address space that the run cannot use otherwise.
constexpr std::size_t STACK_AT_START = std::size_t{160} << 10;
constexpr std::size_t PAGE_BYTES = 4096;

// Touches one byte in every page of a frame of `Bytes`, so that the stack
// below the caller is mapped.
template <std::size_t Bytes>
[[gnu::noinline]] void TouchStack() {
  char frame[Bytes];
  volatile char* const bytes = frame;
  for (std::size_t k = 0; k < Bytes; k += PAGE_BYTES) bytes[k] = 0;
  bytes[Bytes - 1] = 0;
}

// How far the stack is mapped below `here` already (the system maps some of
// it at the start), from the "[stack]" line of /proc/self/maps; 0 when that
// cannot be read.
std::size_t MappedStackBelow(const void* here) {
  // On the stack, which the start of the run has mapped already: a buffer
  // of static storage would take address space for the whole run.
  char maps[1 << 14];
  int fd;
  while ((fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (fd < 0) return 0;
  std::size_t filled = 0;
  for (;;) {
    const ssize_t n = ::read(fd, maps + filled, sizeof maps - 1 - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  const std::string_view text(maps, filled);
  const std::size_t mark = text.find("[stack]");
  if (mark == std::string_view::npos) return 0;
  const std::size_t line = text.rfind('\n', mark);
  std::uintptr_t start = 0;
  for (std::size_t k = line == std::string_view::npos ? 0 : line + 1; k < mark; ++k) {
    const char c = text[k];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) break;
    start = start * 16 + static_cast<std::uintptr_t>(digit);
  }
  const auto at = reinterpret_cast<std::uintptr_t>(here);
  return at > start ? at - start : 0;
}

// True when the stack can grow to `bytes` below the caller: the stack limit
// allows it, and the address space it takes beyond what is mapped can be had.
bool StackRoom(std::size_t bytes) {
  struct rlimit stack {};
  if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY &&
      stack.rlim_cur < bytes + (std::size_t{128} << 10))
    return false;
  const char here = 0;
  const std::size_t mapped = MappedStackBelow(&here);
  if (mapped >= bytes) return true;
  const std::size_t more = bytes - mapped;
  void* probe =
      ::mmap(nullptr, more, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) return false;
  ::munmap(probe, more);
  return true;
}

// Grows the stack at the start (see STACK_AT_START); without room for it,
// the run ends here as out of memory.
void GrowStack() {
  if (StackRoom(STACK_AT_START)) {
    TouchStack<STACK_AT_START>();
    return;
  }
  struct rlimit stack {};
  // A small stack limit, not the address space, is the user's own choice.
  if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY &&
      stack.rlim_cur < STACK_AT_START + (std::size_t{128} << 10))
    return;
  RunError(OUT_OF_MEMORY);
}

// Set once an allocation has failed.
std::atomic<bool> memoryRanOut{false};

// Called by operator new when the memory is exhausted: notes it, then fails
// the allocation as operator new would.  When even the exception cannot be
// made, std::terminate comes with no exception, and the note tells why.
void OnMemoryExhausted() {
  memoryRanOut.store(true, std::memory_order_relaxed);
  throw std::bad_alloc();
}

// An exception that no code catches ends the run through the stop sequence
// with a code of its own.  Nothing has been unwound, so the final handlers
// see the state of the moment, as for any other run-time error.  Nothing
// here allocates once the memory has run out: the exception is then taken
// as the memory exhausted without looking at it (looking rethrows it, which
// allocates).
[[noreturn]] void OnTerminate() {
  int code = OUT_OF_MEMORY;
  if (!memoryRanOut.load(std::memory_order_relaxed)) {
    const std::exception_ptr pending = std::current_exception();
    code = pending ? UncaughtExceptionCode(pending) : UNCAUGHT_EXCEPTION;
  }
  detail::StopFromTerminate(code);
}

}  // namespace

int UncaughtExceptionCode(std::exception_ptr pending) {
  int code = UNCAUGHT_EXCEPTION;
  if (pending) {
    try {
      std::rethrow_exception(pending);
    } catch (const std::bad_alloc&) {
      code = OUT_OF_MEMORY;
    } catch (...) {
    }
  }
  return code;
}

void StartProgram() {
  ReserveClosedStandardDescriptors();
  std::set_terminate(OnTerminate);
  std::set_new_handler(OnMemoryExhausted);
  ClearArithmeticFaults();
  // A closed pipe makes write fail with EPIPE instead of killing the process.
  ::signal(SIGPIPE, SIG_IGN);
  // Likewise a file-size limit makes the write fail (101) instead of killing.
  ::signal(SIGXFSZ, SIG_IGN);
  CatchBreakSignal(SIGINT);
  CatchBreakSignal(SIGTERM);
  CatchBreakSignal(SIGHUP);
  CatchBreakSignal(SIGQUIT);
  GrowStack();
}

bool BreakRequested() { return breakSignal.load(std::memory_order_relaxed) != 0; }

void StopWaitingForOutput() {
  if (savedOutputFlags >= 0) return;
  struct stat info {};
  if (::fstat(STDOUT_FILENO, &info) != 0 || S_ISREG(info.st_mode)) return;
  const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) != 0) return;
  if (::fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) == 0) savedOutputFlags = flags;
}

void EndProcess(int status) {
  // The mode belongs to the open file, which the shell may share.
  if (savedOutputFlags >= 0) ::fcntl(STDOUT_FILENO, F_SETFL, savedOutputFlags);
  // Read as late as can be, so that a break after the last poll still
  // counts: a run that would end with 0 ends with 255.
  const int signal = breakSignal.load(std::memory_order_relaxed);
  if (signal == SIGINT && status == 0) status = BREAK_CODE;
  if (signal == SIGTERM || signal == SIGHUP || signal == SIGQUIT) {
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
  }
  ::_exit(status);
}

void PollBreak() {
  if (BreakRequested() && !Stopping() && breakHolds == 0) [[unlikely]]
    StopProgram(BREAK_CODE);
}

void StopOnBreakInFileCall() {
  if (BreakRequested() && !Stopping()) StopProgram(BREAK_CODE);
}

BreakHold::BreakHold() { ++breakHolds; }
BreakHold::~BreakHold() { --breakHolds; }

bool StartWorkerThread(std::thread& thread, std::function<void()> body) {
  // The new thread inherits the signal mask in force while it is made.
  sigset_t breakSignals;
  sigset_t previous;
  FillBreakSignals(breakSignals);
  ::pthread_sigmask(SIG_BLOCK, &breakSignals, &previous);
  // std::thread takes the default attributes: they carry the small stack
  // while the thread is made, and are put back after.
  pthread_attr_t defaults;
  const bool haveDefaults = WORKER_STACK_BYTES > 0 && ::pthread_getattr_default_np(&defaults) == 0;
  bool smallStack = false;
  if (haveDefaults) {
    pthread_attr_t small;
    if (::pthread_getattr_default_np(&small) == 0) {
      smallStack = ::pthread_attr_setstacksize(&small, WORKER_STACK_BYTES) == 0 &&
                   ::pthread_setattr_default_np(&small) == 0;
      ::pthread_attr_destroy(&small);
    }
  }
  bool started = true;
  try {
    thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    started = false;
  } catch (const std::bad_alloc&) {
    started = false;
  }
  if (smallStack) ::pthread_setattr_default_np(&defaults);
  if (haveDefaults) ::pthread_attr_destroy(&defaults);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

AddressSpaceReserve::AddressSpaceReserve(std::size_t bytes) {
  void* start =
      ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (start == MAP_FAILED) return;
  start_ = start;
  bytes_ = bytes;
}

AddressSpaceReserve::~AddressSpaceReserve() {
  if (start_ != nullptr) ::munmap(start_, bytes_);
}

namespace {

// The size of a transparent huge page on x86-64.
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

std::size_t WholeHugePages(std::size_t bytes) {
  return (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
}

}  // namespace

void* MapTableMemory(std::size_t bytes) {
  if (bytes == 0 || bytes > (std::size_t{1} << 40)) return nullptr;
  // A huge page needs an aligned 2 MiB range: map one page more than the
  // table needs and give back what lies before and after the aligned span.
  const std::size_t size = WholeHugePages(bytes);
  const std::size_t span = size + HUGE_PAGE;
  void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto first = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t start = (first + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  if (start > first) ::munmap(mapped, start - first);
  const std::uintptr_t end = start + size;
  if (first + span > end) ::munmap(reinterpret_cast<void*>(end), first + span - end);
  auto* memory = reinterpret_cast<void*>(start);
#ifdef MADV_HUGEPAGE
  // A kernel without transparent huge pages refuses; ordinary pages serve.
  ::madvise(memory, size, MADV_HUGEPAGE);
#endif
  return memory;
}

void UnmapTableMemory(void* memory, std::size_t bytes) {
  if (memory != nullptr) ::munmap(memory, WholeHugePages(bytes));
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
  if (text == nullptr) return 0;
  std::string_view digits = text;
  std::uint32_t value = 0;
  if (!ConsumeDecimalDigits(digits, 1000000, value) || !digits.empty()) return 0;
  return static_cast<int>(value);
}

}  // namespace fit
